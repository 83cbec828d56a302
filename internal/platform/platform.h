// platform: the few operating-system services whose Windows and POSIX forms
// differ. Each is one small function so that callers (and their tests) never
// touch the OS directly.
//
//   if (tqr::platform::IsTTY(0) && tqr::platform::IsTTY(1)) { ... wizard ... }
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tqr::platform {

// What separates the folders of a list such as SSL_CERT_DIR or PATH: a colon
// on POSIX, a semicolon on Windows, where a colon follows every drive letter.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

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

// Opens a folder in the file explorer without waiting for it (Windows:
// explorer.exe; POSIX: xdg-open). The process is reaped by a task of its own
// that is not joined. Returns the error text when it cannot be started,
// empty on success.
std::string OpenFolder(const std::string& path);

// Puts UTF-8 text on the clipboard as plain text (Windows: the clipboard
// API; POSIX: wl-copy under Wayland, else xclip or xsel under X). Returns the
// error text, empty on success; without any of these tools it is an error.
std::string CopyToClipboard(const std::string& text);

// The console's output code page (Windows: GetConsoleOutputCP, looked up in
// kernel32.dll at the time of the call; 0 when that fails). POSIX consoles
// have none: always 0.
std::uint32_t WinOutputCP();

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

// Sets an environment variable of this process (setenv; Windows: _putenv_s).
void SetEnv(const char* name, const char* value);
// Removes one (unsetenv; Windows: _putenv_s with an empty value).
void UnsetEnv(const char* name);

// timegm: a broken-down UTC time to seconds since 1970 (Windows: _mkgmtime).
std::time_t TimeGM(std::tm* tm);
// gmtime_r / localtime_r (Windows: gmtime_s / localtime_s). False on failure.
bool GmTime(std::time_t t, std::tm& out);
bool LocalTime(std::time_t t, std::tm& out);

// A failed file-system step: the platform's error and the step ("open",
// "write", "close") for the message.
struct FileError {
  std::error_code code;
  std::string op;
};

// Creates the folder `path` (its parent must exist) for the current user
// alone: POSIX mode 0700; Windows: access for the user and nobody else,
// nothing inherited from the parent, passed on to what is made inside. A
// name that is taken gives std::errc::file_exists.
std::error_code MakePrivateFolder(const std::string& path);

// A folder held open by a handle: files made through it land in that very
// folder even if its path is swapped for a link afterwards. Move-only.
//
//   auto dir = platform::Folder::Open("/home/ana/TELQAR-Reports");
//   if (dir && dir->OwnedByCurrentUser() && !dir->WritableByOthers())
//     dir->WriteNewFile("report.txt", text);
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens `path` as a folder without following a link in its last
  // component: a link or a file there fails (POSIX: ELOOP or ENOTDIR).
  static std::expected<Folder, std::error_code> Open(const std::string& path);

  // The folder belongs to the user running the program (Windows: or to
  // SYSTEM or the Administrators group, which own folders made from an
  // elevated console).
  bool OwnedByCurrentUser() const;
  // Group or others may create, rename or delete entries in it (Windows:
  // an account other than the user, SYSTEM and Administrators is allowed to
  // add, delete or change rights).
  bool WritableByOthers() const;

  // Creates `name` in the folder exclusively (never over an existing name,
  // never through a link or junction), owner read/write only, and writes all of
  // `bytes`. A write or close that fails removes the file again, so no
  // half-written file stays. A taken name gives std::errc::file_exists.
  std::expected<void, FileError> WriteNewFile(std::string_view name, std::string_view bytes) const;
  // Removes `name` from the folder; errors are ignored.
  void Remove(std::string_view name) const;

 private:
  int fd_ = -1;             // POSIX: the folder's descriptor
  std::string path_;        // Windows: the folder's path
  void* handle_ = nullptr;  // Windows: the folder's handle, held open
};

}  // namespace tqr::platform
