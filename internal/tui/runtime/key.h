// key: keyboard input as canonical key names, decoded from terminal bytes.
//
// The decoder is shared by every terminal backend and is a pure function of
// the bytes and the times they arrived: no clock, no terminal queries. A lone
// Escape is told apart from the start of an escape sequence by a timer.
//
//   KeyDecoder dec;
//   dec.Feed("\x1b", 0ms);               // {} : held, could start a sequence
//   dec.Feed("[A", 10ms);                // {"up"}
//   dec.Feed("\x1b", 20ms);              // {}
//   *dec.Deadline();                     // 70ms: call Expire then
//   dec.Expire(70ms);                    // {"esc"}
//
// Names: "enter", "tab", "shift+tab", "esc", "backspace", "delete", "insert",
// "up", "down", "left", "right", "home", "end", "pgup", "pgdown", "f1".."f12",
// "space", "ctrl+a".."ctrl+z" (but "tab", "enter", "backspace" for their
// bytes), "ctrl+@", "ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_"; modified keys as
// "ctrl+alt+shift+<key>" (in that order, only the modifiers pressed); a typed
// character is its own name ("a", "A", "é", "漢"); Escape followed quickly by a
// character is "alt+<char>"; pasted text is one key named "paste". "CSI 27 u"
// (and 9, 13, 127) names Escape (Tab, Enter, Backspace) without waiting for
// the timer. An "enter" (in any encoding) read together with typed or pasted
// characters before it is marked `after_text`.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqr::tui::rt {

struct KeyMsg {
  std::string name;  // canonical name, see above
  std::string text;  // characters the key carries: the typed character or the
                     // pasted text; empty for keys that type nothing (alt+x too)
  bool paste = false;
  // "enter" only: it came in the same read after typed characters or a
  // paste's end marker, as it does inside text pasted without bracketed
  // paste or typed by a password manager (an Enter a person presses arrives
  // in a read of its own). Screens where a pasted line end must not act as
  // Enter check it.
  bool after_text = false;

  const std::string& String() const { return name; }
  friend bool operator==(const KeyMsg&, const KeyMsg&) = default;
};

class KeyDecoder {
 public:
  using Duration = std::chrono::nanoseconds;
  static constexpr Duration kEscTimeout = std::chrono::milliseconds(50);
  // A paste larger than this keeps only its first kMaxPaste bytes.
  static constexpr std::size_t kMaxPaste = std::size_t{1} << 20;

  explicit KeyDecoder(Duration esc_timeout = kEscTimeout) : timeout_(esc_timeout) {}

  // Decodes bytes that arrived at `now` (any monotonic time base). Held bytes
  // whose timer ran out before `now` are resolved first.
  std::vector<KeyMsg> Feed(std::string_view bytes, Duration now);

  // Resolves held bytes whose timer has run out at `now`: a lone Escape
  // becomes "esc", "ESC [" becomes "alt+[", an unfinished sequence or
  // character is dropped. Nothing happens before the deadline or while a
  // paste is open (a paste ends only with its end marker).
  std::vector<KeyMsg> Expire(Duration now);

  // When held bytes wait for the timer: the moment to call Expire. Empty when
  // nothing waits (or a paste is open).
  std::optional<Duration> Deadline() const;

 private:
  void Decode(std::vector<KeyMsg>& out, bool flush);

  Duration timeout_;
  std::string buf_;  // bytes not yet decoded
  Duration last_{};  // arrival of the newest held byte
  bool in_paste_ = false;
  std::string paste_;  // raw pasted bytes so far
};

}  // namespace tqr::tui::rt
