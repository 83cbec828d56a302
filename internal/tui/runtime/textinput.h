// textinput: a single-line text input with prompt, placeholder, character
// limit, echo mode, focus and a blinking cursor.
//
//   TextInput in;
//   in.SetCharLimit(256);
//   in.SetPlaceholder("server.example.com");
//   Cmd blink = in.Focus();            // return it from Update: the cursor blinks
//   // in Update: keys and blink messages go to the input
//   Cmd c = in.Update(msg);
//   // in View:
//   "Server: " + in.View();
//
// The limit counts characters (code points), not bytes or columns. Keys edit
// only while the input has the focus. Each input has its own id; blink
// messages carry it and a tag, so inputs ignore each other's blinks and a
// blink chain that was restarted (by a key or a new focus) stops.
//
// A sensitive input (a password) keeps its text in one buffer that is never
// reallocated behind its back and is overwritten with zeros whenever text
// leaves it (editing, Reset, TakeValue), so no stale copy stays in memory:
//
//   pw.SetSensitive(true);
//   connectors::Secret s(pw.TakeValue());   // the input is empty and wiped
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/tui/runtime/msg.h"
#include "internal/tui/runtime/style.h"

namespace tqr::tui::rt {

enum class EchoMode {
  kNormal,  // the text as typed
  kNone,    // nothing of the text is drawn (not even mask characters)
};

struct CursorBlinkMsg {
  int id = 0;
  int tag = 0;
};

class TextInput {
 public:
  static constexpr std::chrono::milliseconds kBlinkInterval{530};

  TextInput();

  struct Styles {
    Style prompt;
    Style text;
    Style placeholder = Style().Foreground(Color("240"));
    Style cursor = Style().Reverse();
  };
  Styles styles;

  void SetPrompt(std::string p) { prompt_ = std::move(p); }
  const std::string& prompt() const { return prompt_; }
  void SetPlaceholder(std::string p) { placeholder_ = std::move(p); }
  const std::string& placeholder() const { return placeholder_; }
  // Most characters the value may hold; 0 for no limit. A shorter limit cuts
  // the current value.
  void SetCharLimit(int n);
  int char_limit() const { return limit_; }
  void SetEchoMode(EchoMode m) { echo_ = m; }
  // Wipe freed text (see above). Also reserves room for the limit.
  void SetSensitive(bool on);
  bool sensitive() const { return sensitive_; }
  // Non-zero characters left in the buffer past the value's end (tests: a
  // sensitive input has none).
  std::size_t StaleChars() const;
  EchoMode echo_mode() const { return echo_; }
  // Columns the text may take in View (the view scrolls to keep the cursor
  // in sight); 0 for no limit.
  void SetWidth(int w) { width_ = w < 0 ? 0 : w; }
  int width() const { return width_; }
  void SetBlinkInterval(std::chrono::nanoseconds d) { blink_interval_ = d; }

  // Gives the focus; returns the blink command.
  Cmd Focus();
  // Takes the focus (the cursor is no longer drawn).
  void Blur();
  bool Focused() const { return focused_; }
  // (Re)starts blinking: the cursor is shown now and toggles every
  // kBlinkInterval while focused.
  Cmd BlinkCmd();

  // Replaces the value (cut to the limit; control characters removed) and
  // puts the cursor at its end.
  void SetValue(std::string_view v);
  std::string Value() const;
  // Characters in the value (no copy of it is made: fine for a password).
  int Length() const { return static_cast<int>(chars_.size()); }
  // The value handed over: returned as UTF-8, then the input is emptied (and
  // wiped when sensitive). The cursor goes to the start.
  std::string TakeValue();
  void Reset() { SetValue({}); }
  // Cursor position in characters, 0..length.
  int Position() const { return static_cast<int>(pos_); }
  void SetCursor(int pos);
  void CursorStart() { SetCursor(0); }
  void CursorEnd() { SetCursor(static_cast<int>(chars_.size())); }

  // Keys (typing, pasting, editing) while focused, and this input's blinks.
  // Returns the blink command after an edit or movement, and the next blink
  // after a blink.
  Cmd Update(const Msg& msg);

  // Prompt, then the text (or the placeholder when empty) with the cursor
  // when focused.
  std::string View() const;

 private:
  void Insert(std::string_view utf8);
  bool HandleKey(const std::string& name);
  std::size_t WordStartBefore(std::size_t pos) const;
  std::size_t WordEndAfter(std::size_t pos) const;
  void Reserve(std::size_t n);  // room for n characters, wiping a moved buffer
  void Scrub();                 // zeros in the unused part of the buffer
  void Wipe();                  // zeros everywhere, then empty

  std::u32string chars_;
  std::size_t pos_ = 0;
  std::string prompt_;
  std::string placeholder_;
  int limit_ = 0;
  int width_ = 0;
  EchoMode echo_ = EchoMode::kNormal;
  bool focused_ = false;
  bool sensitive_ = false;
  bool cursor_on_ = true;
  std::chrono::nanoseconds blink_interval_ = kBlinkInterval;
  int id_;
  int blink_tag_ = 0;
};

}  // namespace tqr::tui::rt
