#include "internal/tui/runtime/console_input.h"

#include <algorithm>
#include <string>

#include "internal/tui/runtime/text.h"

namespace tqr::tui::rt {
namespace {

using namespace console;

// xterm's modifier parameter: 1 + shift(1) + alt(2) + ctrl(4).
std::string Param(int mods) {
  return std::to_string(1 + mods);
}

// "ESC [ A" or, modified, "ESC [ 1 ; m A".
std::string Letter(char final, int mods) {
  if (mods == 0) return std::string("\x1b[") + final;
  return "\x1b[1;" + Param(mods) + final;
}

// "ESC [ n ~" or, modified, "ESC [ n ; m ~".
std::string Tilde(int code, int mods) {
  std::string s = "\x1b[" + std::to_string(code);
  if (mods != 0) s += ";" + Param(mods);
  return s + "~";
}

// The bytes a POSIX terminal sends for a key that types no text of its own;
// empty for every other key.
std::string Special(std::uint16_t vk, int mods) {
  switch (vk) {
    case kVkUp:
      return Letter('A', mods);
    case kVkDown:
      return Letter('B', mods);
    case kVkRight:
      return Letter('C', mods);
    case kVkLeft:
      return Letter('D', mods);
    case kVkHome:
      return Letter('H', mods);
    case kVkEnd:
      return Letter('F', mods);
    case kVkInsert:
      return Tilde(2, mods);
    case kVkDelete:
      return Tilde(3, mods);
    case kVkPrior:
      return Tilde(5, mods);
    case kVkNext:
      return Tilde(6, mods);
    case kVkEscape:
      // The decoder takes a lone ESC byte for the start of a sequence until
      // its timer runs out, and joins it with a key typed quickly after into
      // Alt+key. The key code says it is Escape: say so without doubt.
      return mods == 0 ? "\x1b[27u" : "\x1b[27;" + Param(mods) + "u";
    case kVkTab:
      return (mods & 1) != 0 ? "\x1b[Z" : "\t";
    case kVkReturn:
      return "\r";
    case kVkBack:
      return (mods & 2) != 0 ? "\x1b\x7f" : "\x7f";
    default:
      break;
  }
  if (vk >= kVkF1 && vk <= kVkF12) {
    const int n = vk - kVkF1;
    if (n < 4) {
      const char final = static_cast<char>('P' + n);
      return mods == 0 ? std::string("\x1bO") + final : Letter(final, mods);
    }
    static constexpr int kCodes[] = {15, 17, 18, 19, 20, 21, 23, 24};
    return Tilde(kCodes[n - 4], mods);
  }
  return {};
}

void Repeat(std::string& out, const std::string& s, int times) {
  for (int i = 0; i < times; ++i) out += s;
}

}  // namespace

void ConsoleInputMapper::Map(std::span<const ConsoleInputRecord> records, WaitResult& out) {
  for (const ConsoleInputRecord& r : records) {
    switch (r.kind) {
      case ConsoleInputRecord::Kind::kKey:
        Key(r.key, out.input);
        break;
      case ConsoleInputRecord::Kind::kBufferSize:
        out.resized = true;
        break;
      case ConsoleInputRecord::Kind::kOther:
        break;
    }
  }
}

void ConsoleInputMapper::Key(const ConsoleKeyEvent& k, std::string& out) {
  if (!k.down) {
    // Alt and a code on the number pad: the character comes with the
    // release of Alt.
    if (k.vk == kVkMenu && k.ch >= 0x20) Unit(k.ch, out);
    return;
  }
  const bool alt = (k.state & (kLeftAlt | kRightAlt)) != 0;
  const bool ctrl = (k.state & (kLeftCtrl | kRightCtrl)) != 0;
  const bool shift = (k.state & kShift) != 0;
  const int mods = (shift ? 1 : 0) | (alt ? 2 : 0) | (ctrl ? 4 : 0);
  const int times = std::max<int>(k.repeat, 1);

  if (const std::string seq = Special(k.vk, mods); !seq.empty()) {
    Repeat(out, seq, times);
    return;
  }
  if (k.ch == 0) {
    // Ctrl with a letter that typed nothing (Ctrl+Alt+letter on layouts that
    // have no AltGr character there) is still that control key.
    if (ctrl && k.vk >= 'A' && k.vk <= 'Z')
      Repeat(out, std::string(1, static_cast<char>(k.vk - 'A' + 1)), times);
    return;  // a modifier alone, a dead key, or a key that types nothing
  }
  std::string text;
  Unit(k.ch, text);
  if (text.empty()) return;  // half of a surrogate pair
  // Alt alone with a character is Alt+key. With Ctrl too it is AltGr (Windows
  // reports AltGr as Right Alt + Left Ctrl, and takes Ctrl+Alt for AltGr): the
  // character the layout made is text. Records the console made up (no key
  // code) are escape sequences already.
  const bool printable = k.ch >= 0x20 && k.ch != 0x7f;
  if (alt && !ctrl && printable && k.vk != 0) text.insert(0, 1, '\x1b');
  Repeat(out, text, times);
}

void ConsoleInputMapper::Unit(char16_t ch, std::string& out) {
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    high_ = ch;  // waits for its partner, which may come in the next batch
    return;
  }
  char32_t cp = ch;
  if (ch >= 0xDC00 && ch <= 0xDFFF) {
    if (high_ == 0) return;  // a lone low half: nothing to type
    cp = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (ch - 0xDC00);
  }
  high_ = 0;
  AppendUtf8(out, cp);
}

}  // namespace tqr::tui::rt
