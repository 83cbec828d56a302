// desktop: handing things to the user's desktop (the file explorer, the
// clipboard).
//
//   if (auto err = platform::CopyToClipboard(path); !err.empty()) show(err);
#pragma once

#include <string>

namespace tqr::platform {

// Opens a folder in the file explorer without waiting for it (Windows:
// explorer.exe; POSIX: xdg-open). The process is reaped by a task of its own
// that is not joined. Returns the error text when it cannot be started,
// empty on success.
std::string OpenFolder(const std::string& path);

// Puts UTF-8 text on the clipboard as plain text (Windows: the clipboard
// API; POSIX: wl-copy under Wayland, else xclip or xsel under X). Returns the
// error text, empty on success; without any of these tools it is an error.
std::string CopyToClipboard(const std::string& text);

}  // namespace tqr::platform
