/*
 * Implements a one-line editor that keeps its value as UTF-32 code points in chars_, with the
 * cursor index pos_ between 0 and the length. Update sends a key's text to Insert and named keys
 * to HandleKey, then scrubs the buffer and restarts the blink. Blink messages count only when
 * their id and tag match the current ones. When sensitive_ is set, Reserve, Scrub and Wipe work
 * together so that growing, shrinking or emptying the value leaves zeros instead of old characters
 * in memory. View converts chars_ back to UTF-8 through the Styles, scrolling a window around the
 * cursor when a width is set.
 */
#include "internal/tui/runtime/textinput.h"

#include <algorithm>
#include <atomic>

#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui::rt {
namespace {

// The counter is atomic, so inputs built on different threads still get distinct ids. fetch_add
// returns the old value, so the first id is 1.
std::atomic<int> g_next_id{1};

// Insert turns tabs and line breaks into spaces, so U+0020 is the only blank word motions need.
bool IsSpace(char32_t c) {
  return c == U' ';
}

std::string ToUtf8(std::u32string_view s) {
  std::string out;
  // This reserve is only a lower bound, because a code point can take up to four UTF-8 bytes.
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

}  // namespace

TextInput::TextInput() : id_(g_next_id.fetch_add(1)) {}

void TextInput::SetSensitive(bool on) {
  sensitive_ = on;
  // With no limit, 64 characters are reserved, and later growth goes through Reserve.
  if (on) Reserve(limit_ > 0 ? static_cast<std::size_t>(limit_) : 64);
}

void TextInput::Reserve(std::size_t n) {
  // The buffer never shrinks here.
  if (n <= chars_.capacity()) return;
  if (!sensitive_) {
    chars_.reserve(n);
    return;
  }
  // reserve() would free the old buffer with the text still in it.
  std::u32string bigger;
  bigger.reserve(n);
  bigger.assign(chars_);
  Wipe();
  chars_.swap(bigger);
}

void TextInput::Scrub() {
  if (!sensitive_) return;
  // Growing within the capacity writes zeros over what erase() left behind
  // the end, without reallocating.
  const std::size_t n = chars_.size();
  // Example: with "abc" left in a capacity of 7, resizing to 7 zeroes slots 3 to 6, and resizing
  // back to 3 restores the length.
  chars_.resize(chars_.capacity(), U'\0');
  chars_.resize(n);
}

void TextInput::Wipe() {
  // Zeroing the live characters does not depend on sensitive_. Scrub then clears the spare
  // capacity only for sensitive inputs.
  std::fill(chars_.begin(), chars_.end(), U'\0');
  chars_.clear();
  Scrub();
  pos_ = 0;
}

std::size_t TextInput::StaleChars() const {
  // The buffer holds capacity() + 1 characters, all written by the string
  // or by Scrub.
  const char32_t* d = chars_.data();
  std::size_t n = 0;
  // The loop runs to capacity() inclusive, so the terminator slot is counted too.
  for (std::size_t i = chars_.size(); i <= chars_.capacity(); ++i) n += d[i] != U'\0';
  return n;
}

std::string TextInput::TakeValue() {
  std::string out;
  // Four bytes per code point is the UTF-8 maximum, so out never has to move the text into a new
  // allocation.
  out.reserve(chars_.size() * 4);  // no reallocation while it holds the text
  for (char32_t c : chars_) AppendUtf8(out, c);
  if (sensitive_) {
    Wipe();
  } else {
    chars_.clear();
    pos_ = 0;
  }
  return out;
}

void TextInput::SetCharLimit(int n) {
  // A negative limit becomes 0, meaning no limit. Cutting keeps the first limit characters, clamps
  // the cursor, and scrubs the cut tail.
  limit_ = n < 0 ? 0 : n;
  if (limit_ > 0 && chars_.size() > static_cast<std::size_t>(limit_)) {
    chars_.resize(static_cast<std::size_t>(limit_));
    pos_ = std::min(pos_, chars_.size());
    Scrub();
  }
}

Cmd TextInput::Focus() {
  focused_ = true;
  return BlinkCmd();
}

void TextInput::Blur() {
  focused_ = false;
  ++blink_tag_;  // a blink already on its way is stale now
}

Cmd TextInput::BlinkCmd() {
  // The cursor is shown at once even without focus, and an empty Cmd is returned then.
  cursor_on_ = true;
  if (!focused_) return {};
  // Each call takes a new tag, so only the newest chain survives. Example: if tag 3 is scheduled
  // and a key press issues tag 4, the tag-3 message is dropped in Update.
  const int tag = ++blink_tag_;
  return Tick(blink_interval_, [id = id_, tag](std::chrono::steady_clock::time_point) -> Msg {
    return CursorBlinkMsg{id, tag};
  });
}

void TextInput::SetValue(std::string_view v) {
  if (sensitive_) {
    Wipe();
  } else {
    chars_.clear();
  }
  pos_ = 0;
  Insert(v);
}

std::string TextInput::Value() const {
  return ToUtf8(chars_);
}

void TextInput::SetCursor(int pos) {
  // The clamp is done in int, so a negative position becomes 0.
  pos_ = static_cast<std::size_t>(std::clamp(pos, 0, static_cast<int>(chars_.size())));
}

// Inserts at the cursor until the limit: line breaks and tabs become spaces
// (the input is one line), other control characters are dropped.
void TextInput::Insert(std::string_view utf8) {
  std::u32string add;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const int n = DecodeUtf8(utf8, i, cp);
    if (n <= 0) {
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(n);
    if (cp == U'\n' || cp == U'\r' || cp == U'\t') cp = U' ';
    // After line breaks and tabs become spaces, this drops the remaining C0 controls, DEL and the
    // C1 range. Example: "a\tb\x01" inserts "a b".
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
    add.push_back(cp);
  }
  if (limit_ > 0) {
    // Example: with a limit of 5 and 3 characters held, pasting "hello" is cut to "he".
    const std::size_t room = chars_.size() >= static_cast<std::size_t>(limit_)
                                 ? 0
                                 : static_cast<std::size_t>(limit_) - chars_.size();
    if (add.size() > room) add.resize(room);
  }
  // Growing first through Reserve means insert itself never has to move the buffer.
  Reserve(chars_.size() + add.size());
  chars_.insert(pos_, add);
  pos_ += add.size();
  if (sensitive_) {
    // add held its own copy of the text, so it is zeroed, including its spare capacity, before it
    // is destroyed.
    std::fill(add.begin(), add.end(), U'\0');
    add.resize(add.capacity(), U'\0');
  }
}

// This skips spaces and then non-spaces backward. "foo bar" with the cursor at 7 gives 4, and "foo
// " at 4 gives 0.
std::size_t TextInput::WordStartBefore(std::size_t pos) const {
  while (pos > 0 && IsSpace(chars_[pos - 1])) --pos;
  while (pos > 0 && !IsSpace(chars_[pos - 1])) --pos;
  return pos;
}

std::size_t TextInput::WordEndAfter(std::size_t pos) const {
  while (pos < chars_.size() && IsSpace(chars_[pos])) ++pos;
  while (pos < chars_.size() && !IsSpace(chars_[pos])) ++pos;
  return pos;
}

// Erasing here does not wipe anything. Update scrubs afterwards, but only when this returns true,
// and unknown keys return false.
bool TextInput::HandleKey(const std::string& name) {
  if (name == "backspace" || name == "ctrl+h") {
    if (pos_ > 0) chars_.erase(--pos_, 1);
  } else if (name == "delete" || name == "ctrl+d") {
    if (pos_ < chars_.size()) chars_.erase(pos_, 1);
  } else if (name == "left" || name == "ctrl+b") {
    if (pos_ > 0) --pos_;
  } else if (name == "right" || name == "ctrl+f") {
    if (pos_ < chars_.size()) ++pos_;
  } else if (name == "home" || name == "ctrl+a") {
    pos_ = 0;
  } else if (name == "end" || name == "ctrl+e") {
    pos_ = chars_.size();
  } else if (name == "ctrl+u") {
    chars_.erase(0, pos_);
    pos_ = 0;
  } else if (name == "ctrl+k") {
    // This erases from the cursor to the end, leaving pos_ equal to the new length.
    chars_.erase(pos_);
  } else if (name == "ctrl+w" || name == "alt+backspace") {
    const std::size_t start = WordStartBefore(pos_);
    chars_.erase(start, pos_ - start);
    pos_ = start;
  } else if (name == "alt+d" || name == "alt+delete") {
    chars_.erase(pos_, WordEndAfter(pos_) - pos_);
  } else if (name == "alt+left" || name == "ctrl+left" || name == "alt+b") {
    pos_ = WordStartBefore(pos_);
  } else if (name == "alt+right" || name == "ctrl+right" || name == "alt+f") {
    pos_ = WordEndAfter(pos_);
  } else {
    return false;
  }
  return true;
}

Cmd TextInput::Update(const Msg& msg) {
  if (const auto* b = msg.As<CursorBlinkMsg>()) {
    if (!focused_ || b->id != id_ || b->tag != blink_tag_) return {};
    // The toggled state is taken before BlinkCmd forces cursor_on_ to true, then written back, so
    // an on cursor turns off.
    const bool on = !cursor_on_;
    Cmd next = BlinkCmd();
    cursor_on_ = on;
    return next;
  }
  const auto* k = msg.As<KeyMsg>();
  if (k == nullptr || !focused_) return {};
  // A key that carries text is always typed, whatever its name.
  if (!k->text.empty()) {
    Insert(k->text);
  } else if (!HandleKey(k->name)) {
    return {};
  }
  Scrub();
  return BlinkCmd();  // solid cursor while typing, blinking again after a pause
}

std::string TextInput::View() const {
  std::string out = prompt_.empty() ? std::string() : styles.prompt.Render(prompt_);
  const bool show_cursor = focused_ && cursor_on_;

  if (chars_.empty() && !placeholder_.empty()) {
    std::string ph = placeholder_;
    if (width_ > 0) ph = Truncate(ph, width_);
    if (!show_cursor) return out + styles.placeholder.Render(ph);
    char32_t first = 0;
    // The cursor covers the placeholder's first character. An undecodable first byte is treated as
    // one byte long.
    const int n = DecodeUtf8(ph, 0, first);
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    out += styles.cursor.Render(ph.substr(0, len));
    if (len < ph.size()) out += styles.placeholder.Render(ph.substr(len));
    return out;
  }

  const std::u32string_view shown =
      echo_ == EchoMode::kNone ? std::u32string_view() : std::u32string_view(chars_);
  // In kNone mode nothing is shown and the cursor sits at 0, so only the cursor cell appears.
  const std::size_t cur = echo_ == EchoMode::kNone ? 0 : pos_;

  // The visible window: everything, or when a width is set, a span that
  // keeps the cursor cell in sight.
  std::size_t begin = 0;
  std::size_t end = shown.size();
  if (width_ > 0) {
    auto w = [&](std::size_t i) { return CharWidth(shown[i]); };
    // The cursor cell counts at least one column, since past the end it is drawn as a space. The
    // window grows left first, then right. Example: with width 4, "abcdef" and the cursor at 6,
    // begin becomes 3, showing "def" plus the cursor.
    const int cursor_w = cur < shown.size() ? std::max(w(cur), 1) : 1;
    int used = cursor_w;
    begin = cur;
    while (begin > 0 && used + w(begin - 1) <= width_) used += w(--begin);
    end = cur < shown.size() ? cur + 1 : cur;
    while (end < shown.size() && used + w(end) <= width_) used += w(end++);
  }

  const std::string before = ToUtf8(shown.substr(begin, cur - begin));
  if (!before.empty()) out += styles.text.Render(before);
  if (focused_) {
    const std::string at = cur < shown.size() ? ToUtf8(shown.substr(cur, 1)) : std::string(" ");
    out += show_cursor ? styles.cursor.Render(at) : styles.text.Render(at);
    if (cur + 1 < end) out += styles.text.Render(ToUtf8(shown.substr(cur + 1, end - cur - 1)));
  } else if (cur < end) {
    out += styles.text.Render(ToUtf8(shown.substr(cur, end - cur)));
  }
  return out;
}

}  // namespace tqr::tui::rt
