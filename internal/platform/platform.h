// platform: the few operating-system services whose Windows and POSIX forms
// differ. Each is one small function so that callers (and their tests) never
// touch the OS directly.
//
//   if (tqr::platform::IsTTY(0) && tqr::platform::IsTTY(1)) { ... wizard ... }
#pragma once

#include <string>

namespace tqr::platform {

// True when the descriptor is a console/terminal (Windows: its console mode
// can be read; POSIX: isatty).
bool IsTTY(int fd);

// The user's preferred UI language as the OS reports it (e.g. "es-ES"), or an
// empty text when unknown. On POSIX the locale environment variables already
// decide, so this is always empty there.
std::string OSLocale();

// The user's home folder (Windows: the user profile folder), or an empty text
// when it cannot be found. POSIX: HOME when set and not empty, else the
// password database's entry for the real user.
std::string HomeDir();

}  // namespace tqr::platform
