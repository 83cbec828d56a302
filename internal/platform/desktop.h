// desktop: handing things to the user's desktop (the file explorer, the
// clipboard).
//
//   if (auto err = platform::CopyToClipboard(path); !err.empty()) show(err);
#pragma once

#include <string>
#include <string_view>

namespace tqr::platform {

// Opens a folder in the file explorer without waiting for it (Windows:
// explorer.exe; POSIX: xdg-open). The process is reaped by a task of its own
// that is not joined. Returns the error text when it cannot be started,
// empty on success.
std::string OpenFolder(const std::string& path);

// How OpenFolder starts the Windows file explorer: by its full path in the
// system's Windows folder `windowsDir`, never by bare name, which Windows
// looks for in the program's own folder first (a Downloads folder may hold
// an "explorer.exe" of anyone's). Text in UTF-8.
struct ExplorerLaunch {
  std::string program;      // the application started
  std::string commandLine;  // what it is given, its own name first
};
inline ExplorerLaunch ExplorerLaunchFor(std::string_view windowsDir, std::string_view folder) {
  std::string dir(windowsDir);
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return {dir + "explorer.exe", "explorer.exe \"" + std::string(folder) + "\""};
}

// Puts UTF-8 text on the clipboard as plain text (Windows: the clipboard
// API; POSIX: wl-copy under Wayland, else xclip or xsel under X). Returns the
// error text, empty on success; without any of these tools it is an error.
std::string CopyToClipboard(const std::string& text);

}  // namespace tqr::platform
