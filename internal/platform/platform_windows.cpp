// Windows forms of the platform seams; compiled only on Windows.
#include "internal/platform/console.h"
#include "internal/platform/desktop.h"
#include "internal/platform/env_time.h"
#include "internal/platform/files.h"
#include "internal/platform/memory.h"
#include "internal/platform/process.h"
#include "internal/platform/text_writer.h"

// windows.h first: the others build on its types.
#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <malloc.h>
#include <sddl.h>

#include "internal/platform/windows_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tqr::platform {
namespace {

using detail::Narrow;
using detail::Widen;

std::string lastError(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// kernel32 is always loaded; looked up by name so that the call is made only
// where the function exists.
FARPROC kernel32(const char* name) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  if (k == nullptr) k = LoadLibraryW(L"kernel32.dll");
  return k == nullptr ? nullptr : GetProcAddress(k, name);
}

}  // namespace

bool IsTTY(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

std::string OSLocale() {
  constexpr DWORD kMUILanguageName = 8;  // MUI_LANGUAGE_NAME
  ULONG count = 0;
  ULONG size = 0;
  if (GetUserPreferredUILanguages(kMUILanguageName, &count, nullptr, &size) && size != 0) {
    std::vector<wchar_t> buf(size);
    if (GetUserPreferredUILanguages(kMUILanguageName, &count, buf.data(), &size)) {
      return Narrow(buf.data());  // first name of the NUL-separated list
    }
  }
  wchar_t name[85] = {};  // LOCALE_NAME_MAX_LENGTH
  if (GetUserDefaultLocaleName(name, 85) > 0) return Narrow(name);
  return {};
}

std::string HomeDir() {
  // %USERPROFILE% is the profile folder; HOMEDRIVE + HOMEPATH is the older
  // spelling of the same place.
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return Narrow(profile);
  }
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* path = _wgetenv(L"HOMEPATH");
  if (drive == nullptr || path == nullptr || *drive == L'\0' || *path == L'\0') return {};
  return Narrow(drive) + Narrow(path);
}

std::vector<std::string> Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
  return args;
}

void RestrictLibrarySearch() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::string OpenFolder(const std::string& path) {
  // The system's Windows folder, not a per-user one.
  wchar_t dir[MAX_PATH] = {};
  const UINT n = GetSystemWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return lastError("GetSystemWindowsDirectory");
  const ExplorerLaunch launch = ExplorerLaunchFor(Narrow(dir), path);
  const std::wstring exe = Widen(launch.program);
  std::wstring cmd = Widen(launch.commandLine);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return lastError("explorer.exe");
  }
  CloseHandle(pi.hThread);
  // Not joined: ends with the explorer process or with the program.
  std::thread([h = pi.hProcess] {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }).detach();
  return {};
}

std::string CopyToClipboard(const std::string& text) {
  const std::wstring w = Widen(text);
  const size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (mem == nullptr) return lastError("GlobalAlloc");
  void* p = GlobalLock(mem);
  if (p == nullptr) {
    GlobalFree(mem);
    return lastError("GlobalLock");
  }
  std::memcpy(p, w.c_str(), bytes);
  GlobalUnlock(mem);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(mem);
    return lastError("OpenClipboard");
  }
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, mem) == nullptr) {
    std::string err = lastError("SetClipboardData");
    CloseClipboard();
    GlobalFree(mem);
    return err;
  }
  CloseClipboard();  // the clipboard owns mem now
  return {};
}

std::optional<ConsoleBackground> ConsoleBackgroundOf(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFOEX ex{};
  ex.cbSize = sizeof ex;
  if (GetConsoleScreenBufferInfoEx(h, &ex)) {
    ConsoleBackground bg;
    bg.index = (ex.wAttributes >> 4) & 0x0F;
    const COLORREF c = ex.ColorTable[bg.index];
    bg.rgb = ConsoleBackground::RGB{GetRValue(c), GetGValue(c), GetBValue(c)};
    return bg;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(h, &info)) return std::nullopt;
  return ConsoleBackground{(info.wAttributes >> 4) & 0x0F, std::nullopt};
}

int ConsoleProcessCount() {
  using Fn = DWORD(WINAPI*)(LPDWORD, DWORD);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(kernel32("GetConsoleProcessList")));
  if (fn == nullptr) return 0;
  DWORD ids[4] = {};
  return static_cast<int>(fn(ids, 4));
}

void SetEnv(const char* name, const char* value) {
  ::_putenv_s(name, value);
}

void UnsetEnv(const char* name) {
  ::_putenv_s(name, "");
}

std::time_t TimeGM(std::tm* tm) {
  return ::_mkgmtime(tm);
}

bool GmTime(std::time_t t, std::tm& out) {
  return ::gmtime_s(&out, &t) == 0;
}

bool LocalTime(std::time_t t, std::tm& out) {
  return ::localtime_s(&out, &t) == 0;
}

namespace {

std::error_code lastError() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// The current user's SID (from the process token), or empty.
std::vector<unsigned char> currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::vector<unsigned char> sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    const auto* p = static_cast<unsigned char*>(user);
    sid.assign(p, p + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

// A security descriptor that grants the current user, and nobody else, full
// access (protected: nothing inherited from the parent). Windows form of the
// owner-only modes 0700 and 0600. `inherit` passes it on to new files.
class PrivateAccess {
 public:
  explicit PrivateAccess(bool inherit) {
    auto sid = currentUserSid();
    LPWSTR text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return;
    const std::wstring sddl = std::wstring(L"O:") + text + L"D:P(A;" + (inherit ? L"OICI" : L"") +
                              L";FA;;;" + text + L")";
    LocalFree(text);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_,
                                                         nullptr);
  }
  ~PrivateAccess() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;

  // Null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* get() {
    if (sd_ == nullptr) return nullptr;
    sa_ = {sizeof sa_, sd_, FALSE};
    return &sa_;
  }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

// The well-known accounts that hold full access to every profile folder.
bool isSystemOrAdmins(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

long systemWrite(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

}  // namespace

std::error_code WriteAll(int fd, std::string_view bytes) {
  return detail::WriteAllWith(systemWrite, fd, bytes);
}

TextWriter::TextWriter(int fd, LineEnds ends) : fd_(fd), encoder_(ends) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr) {
    sink_ = TextSinkFor(GetFileType(h) == FILE_TYPE_CHAR, GetConsoleMode(h, &mode) != 0);
  }
}

std::error_code TextWriter::Write(std::string_view utf8) {
  // A pipe or a file: the bytes, through the C runtime (whose text mode
  // turns LF into CR LF, as it always has for this program's output).
  if (sink_ == TextSink::kBytes) return WriteAll(fd_, utf8);
  // A console: UTF-16, which it shows as it is whatever its code page.
  const std::u16string text = encoder_.Feed(utf8);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  std::u16string_view rest = text;
  while (!rest.empty()) {
    // Small writes: older consoles fail on large ones.
    const std::size_t n = ConsoleChunk(rest, 8192);
    DWORD written = 0;
    if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(n), &written, nullptr)) {
      return lastError();
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
  }
  return {};
}

std::error_code MakePrivateFolders(const std::string& path) {
  // Missing parents as the system makes them; the folder itself for the
  // user alone. Someone else may make it in between: as good.
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  if (const auto parent = p.parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return ec;
  }
  const std::error_code made = MakePrivateFolder(path);
  if (made != std::errc::file_exists) return made;
  return std::filesystem::is_directory(p, ec) ? std::error_code()
                                              : std::make_error_code(std::errc::not_a_directory);
}

std::error_code MakePrivateFolder(const std::string& path) {
  PrivateAccess access(/*inherit=*/true);
  if (access.get() == nullptr) return lastError();
  if (CreateDirectoryW(Widen(path).c_str(), access.get())) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return lastError();
}

// Windows has no openat(); the folder is held open instead, without
// FILE_SHARE_DELETE: while the handle lives, nobody can rename, delete or
// replace the folder (or a folder above it), so names made by path land in
// the folder that was checked.
Folder::~Folder() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

Folder::Folder(Folder&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::expected<Folder, std::error_code> Folder::Open(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, never its
  // target; the attributes below then refuse it.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return std::unexpected(std::error_code(static_cast<int>(e), std::system_category()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    const auto err = lastError();
    CloseHandle(h);
    return std::unexpected(err);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  Folder f;
  f.path_ = path;
  f.handle_ = h;
  return f;
}

bool Folder::OwnedByCurrentUser() const {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (handle_ == nullptr ||
      GetSecurityInfo(static_cast<HANDLE>(handle_), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  auto user = currentUserSid();
  // Folders an administrator makes may belong to the Administrators group.
  const bool ok = owner != nullptr &&
                  ((!user.empty() && EqualSid(owner, user.data())) || isSystemOrAdmins(owner));
  LocalFree(sd);
  return ok;
}

bool Folder::WritableByOthers() const {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (handle_ == nullptr ||
      GetSecurityInfo(static_cast<HANDLE>(handle_), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return true;  // unknown: not safe
  }
  auto user = currentUserSid();
  bool others = dacl == nullptr;  // no DACL: everyone has full access
  constexpr DWORD kChange = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                            WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; !others && dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace == nullptr) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChange) == 0) continue;
    PSID sid = &allowed->SidStart;
    if (!user.empty() && EqualSid(sid, user.data())) continue;
    if (isSystemOrAdmins(sid)) continue;
    others = true;
  }
  LocalFree(sd);
  return others;
}

std::expected<void, FileError> Folder::WriteNewFile(std::string_view name,
                                                    std::string_view bytes) const {
  const std::wstring full = Widen(path_ + "\\" + std::string(name));
  PrivateAccess access(/*inherit=*/false);
  // CREATE_NEW fails on any existing name, a link or junction included, so
  // nothing is ever followed; the handle is not inherited by child processes.
  HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, access.get(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    const auto code = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS
                          ? std::make_error_code(std::errc::file_exists)
                          : std::error_code(static_cast<int>(e), std::system_category());
    return std::unexpected(FileError{code, "open"});
  }
  std::error_code writeErr;
  for (size_t done = 0; done < bytes.size();) {
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
      writeErr = lastError();
      break;
    }
    done += written;
  }
  const std::error_code closeErr = CloseHandle(h) ? std::error_code() : lastError();
  if (!writeErr && !closeErr) return {};
  DeleteFileW(full.c_str());
  if (writeErr) return std::unexpected(FileError{writeErr, "write"});
  return std::unexpected(FileError{closeErr, "close"});
}

void Folder::Remove(std::string_view name) const {
  DeleteFileW(Widen(path_ + "\\" + std::string(name)).c_str());
}

bool ConsoleTakesEscapes(int inFd, int outFd) {
  HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(inFd));
  HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(outFd));
  DWORD inMode = 0, outMode = 0;
  if (!GetConsoleMode(in, &inMode) || !GetConsoleMode(out, &outMode)) return false;
  // The legacy console refuses these flags (error 87); tried and undone.
  const bool ok = SetConsoleMode(out, outMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                          DISABLE_NEWLINE_AUTO_RETURN) &&
                  SetConsoleMode(in, inMode | ENABLE_VIRTUAL_TERMINAL_INPUT);
  SetConsoleMode(out, outMode);
  SetConsoleMode(in, inMode);
  return ok;
}

std::optional<std::string> ReadLine(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  std::string line;
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    // In UTF-16: the console's code page would turn what it lacks into "?".
    std::wstring w;
    for (wchar_t c = 0;;) {
      DWORD got = 0;
      if (!ReadConsoleW(h, &c, 1, &got, nullptr) || got != 1) {
        if (w.empty()) return std::nullopt;
        break;
      }
      if (c == L'\n') break;
      w += c;
    }
    line = Narrow(w.c_str());
  } else {
    char c = 0;
    int n = 0;
    while ((n = ::_read(fd, &c, 1)) == 1 && c != '\n') line += c;
    if (n != 1 && line.empty()) return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void SkipLine(int fd) {
  char c = 0;
  while (::_read(fd, &c, 1) == 1 && c != '\n') {
  }
}

void FlushConsoleInput() {
  // Keys typed before the pause (a second Enter) must not answer it. Not a
  // console (a pipe): nothing to flush, and the call fails harmlessly.
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}

std::size_t BlockSize(void* p) {
  return p == nullptr ? 0 : ::_msize(p);
}

}  // namespace tqr::platform
