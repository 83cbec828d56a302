// console_input: what the Windows console's input records mean to the loop,
// as a function of records in our own shape, so that it is tested on every
// platform. The Windows backend copies each record it reads into a
// ConsoleInputRecord and hands the batch to a ConsoleInputMapper.
//
// Key records come in two forms. In virtual-terminal input mode the console
// sends most keys as the escape sequences a POSIX terminal sends, one
// character per record and no key code; those characters go to the shared key
// decoder unchanged. Records that still carry a key code are translated here:
// arrows, Escape and the like into sequences the decoder knows, characters
// into text. A character typed with AltGr (Right Alt + Left Ctrl, or Ctrl+Alt)
// is text, never Alt+key: on a Spanish keyboard "@", "#", "€", "\", "|", "[",
// "]" are all AltGr characters, and a lost "@" in a password locks a user out.
//
//   ConsoleInputMapper map;
//   WaitResult r;
//   map.Map(records, r);          // r.input for the KeyDecoder, r.resized
#pragma once

#include <cstdint>
#include <span>

#include "internal/tui/runtime/terminal.h"

namespace tqr::tui::rt {

// Control-key state flags and virtual-key codes as the console reports them.
namespace console {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kNumLock = 0x0020;
inline constexpr std::uint32_t kCapsLock = 0x0080;
inline constexpr std::uint32_t kEnhanced = 0x0100;

inline constexpr std::uint16_t kVkBack = 0x08;
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkShift = 0x10;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkMenu = 0x12;  // Alt
inline constexpr std::uint16_t kVkEscape = 0x1B;
inline constexpr std::uint16_t kVkSpace = 0x20;
inline constexpr std::uint16_t kVkPrior = 0x21;  // Page Up
inline constexpr std::uint16_t kVkNext = 0x22;   // Page Down
inline constexpr std::uint16_t kVkEnd = 0x23;
inline constexpr std::uint16_t kVkHome = 0x24;
inline constexpr std::uint16_t kVkLeft = 0x25;
inline constexpr std::uint16_t kVkUp = 0x26;
inline constexpr std::uint16_t kVkRight = 0x27;
inline constexpr std::uint16_t kVkDown = 0x28;
inline constexpr std::uint16_t kVkInsert = 0x2D;
inline constexpr std::uint16_t kVkDelete = 0x2E;
inline constexpr std::uint16_t kVkF1 = 0x70;
inline constexpr std::uint16_t kVkF12 = 0x7B;
}  // namespace console

struct ConsoleKeyEvent {
  bool down = true;
  std::uint16_t repeat = 1;  // the key was held: the record stands for this many presses
  std::uint16_t vk = 0;      // virtual-key code; 0 when the console made the record up
  char16_t ch = 0;           // the UTF-16 unit typed; 0 for none
  std::uint32_t state = 0;   // console::k* flags
};

struct ConsoleInputRecord {
  enum class Kind { kKey, kBufferSize, kOther };
  Kind kind = Kind::kOther;
  ConsoleKeyEvent key;
  int columns = 0;  // buffer-size event: the new screen buffer size
  int rows = 0;

  static ConsoleInputRecord Key(ConsoleKeyEvent k) {
    ConsoleInputRecord r;
    r.kind = Kind::kKey;
    r.key = k;
    return r;
  }
  static ConsoleInputRecord BufferSize(int columns, int rows) {
    ConsoleInputRecord r;
    r.kind = Kind::kBufferSize;
    r.columns = columns;
    r.rows = rows;
    return r;
  }
};

// Turns console input records into what one Wait of a terminal reports:
// bytes for the shared key decoder (appended to `out.input`) and, for a
// buffer-size event, `out.resized` (the loop then asks the backend for the
// visible window's size, which a buffer with scroll-back does not give).
// Mouse, focus and menu events are ignored. Keeps a UTF-16 high surrogate
// until its partner arrives, possibly in the next batch.
class ConsoleInputMapper {
 public:
  void Map(std::span<const ConsoleInputRecord> records, WaitResult& out);

 private:
  void Key(const ConsoleKeyEvent& k, std::string& out);
  void Unit(char16_t ch, std::string& out);

  char16_t high_ = 0;
};

}  // namespace tqr::tui::rt
