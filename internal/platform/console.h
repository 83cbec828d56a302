// console: what the program asks of the console or terminal it runs in.
//
//   if (platform::IsTTY(0) && platform::IsTTY(1)) { ... wizard ... }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tqr::platform {

// True when the descriptor is a console/terminal (Windows: its console mode
// can be read; POSIX: isatty).
bool IsTTY(int fd);

// True when the console on `inFd`/`outFd` takes virtual-terminal sequences
// both ways, as the wizard needs (Windows: the modes can be switched on; they
// cannot before Windows 10 1511 or with "Use legacy console" ticked). The
// modes are left as they were. POSIX: always true.
bool ConsoleTakesEscapes(int inFd, int outFd);

// One line typed on `fd`, in UTF-8 and without its line end; absent at the
// end of input or on an error (Windows: read from the console in UTF-16, as
// typed whatever the console's code page; from a pipe as bytes).
std::optional<std::string> ReadLine(int fd);

// How long a console control handler holds the process after a close event
// (the console window is being closed). Windows ends the process when the
// handler returns, or after about five seconds whatever it does; holding it
// that long lets a cancelled sign-in still send its sign-out, and the program
// ends the process itself as soon as it is done.
inline constexpr std::chrono::milliseconds kConsoleCloseHold{5000};

// The console's background colour: the attribute's colour index (0-15) and,
// when the console reports its colour table, that entry's colour.
struct ConsoleBackground {
  int index = 0;
  struct RGB {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const RGB&, const RGB&) = default;
  };
  std::optional<RGB> rgb;
  friend bool operator==(const ConsoleBackground&, const ConsoleBackground&) = default;
};

// The background colour of the console screen buffer on `fd` (Windows: its
// current attributes and colour table, an API call rather than a terminal
// query); absent when it cannot be asked. POSIX: always absent.
std::optional<ConsoleBackground> ConsoleBackgroundOf(int fd);

// How many processes share this console (Windows: GetConsoleProcessList with
// room for four; 0 when the call fails). POSIX: 0.
int ConsoleProcessCount();

// Drops keys typed into the console but not read yet, so that an Enter
// pressed earlier does not answer a prompt unseen (Windows: the console's
// input buffer; POSIX: standard input's pending input when it is a
// terminal, else nothing).
void FlushConsoleInput();

// Reads from `fd` up to and including a line feed, or to the end of input or
// an error, and drops what it read (an interrupted read is retried).
void SkipLine(int fd);

}  // namespace tqr::platform
