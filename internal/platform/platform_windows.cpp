// Windows forms of the platform seams; compiled only on Windows.
#include "internal/platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tqr::platform {
namespace {

std::string narrow(const wchar_t* w) {
  if (w == nullptr || *w == L'\0') return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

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
      return narrow(buf.data());  // first name of the NUL-separated list
    }
  }
  wchar_t name[85] = {};  // LOCALE_NAME_MAX_LENGTH
  if (GetUserDefaultLocaleName(name, 85) > 0) return narrow(name);
  return {};
}

std::string HomeDir() {
  // %USERPROFILE% is the profile folder; HOMEDRIVE + HOMEPATH is the older
  // spelling of the same place.
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return narrow(profile);
  }
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* path = _wgetenv(L"HOMEPATH");
  if (drive == nullptr || path == nullptr || *drive == L'\0' || *path == L'\0') return {};
  return narrow(drive) + narrow(path);
}

std::string OpenFolder(const std::string& path) {
  std::wstring cmd = L"explorer.exe \"" + widen(path) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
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
  const std::wstring w = widen(text);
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

std::uint32_t WinOutputCP() {
  using Fn = UINT(WINAPI*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(kernel32("GetConsoleOutputCP")));
  return fn == nullptr ? 0 : fn();
}

int ConsoleProcessCount() {
  using Fn = DWORD(WINAPI*)(LPDWORD, DWORD);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(kernel32("GetConsoleProcessList")));
  if (fn == nullptr) return 0;
  DWORD ids[4] = {};
  return static_cast<int>(fn(ids, 4));
}

void FlushConsoleInput() {
  // The console side is filled in with the rest of the Windows console work.
}

}  // namespace tqr::platform

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::error_code lastError() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  // Windows has no descriptor for a folder that later names can be resolved
  // against; the folder is checked once (a plain folder, not a reparse point)
  // and files are created by path with CREATE_NEW semantics, which never
  // follow or replace an existing name.
  Folder::~Folder() = default;
  Folder::Folder(Folder && other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {}
  Folder& Folder::operator=(Folder&& other) noexcept {
    path_ = std::move(other.path_);
    return *this;
  }

  std::expected<Folder, std::error_code> Folder::Open(const std::string& path) {
    const DWORD attrs = GetFileAttributesW(widen(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(lastError());
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    Folder f;
    f.path_ = path;
    return f;
  }

  bool Folder::OwnedByCurrentUser() const {
    return true;
  }

  bool Folder::WritableByOthers() const {
    return false;
  }

  std::expected<void, FileError> Folder::WriteNewFile(std::string_view name, std::string_view bytes)
      const {
    const std::wstring full = widen(path_ + "\\" + std::string(name));
    const int fd = ::_wopen(full.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0)
      return std::unexpected(FileError{std::error_code(errno, std::generic_category()), "open"});
    int writeErr = 0;
    for (size_t done = 0; done < bytes.size();) {
      const auto chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
      const int w = ::_write(fd, bytes.data() + done, chunk);
      if (w < 0) {
        writeErr = errno;
        break;
      }
      done += static_cast<size_t>(w);
    }
    const int closeErr = ::_close(fd) != 0 ? errno : 0;
    if (writeErr == 0 && closeErr == 0) return {};
    ::_wunlink(full.c_str());
    if (writeErr != 0) {
      return std::unexpected(
          FileError{std::error_code(writeErr, std::generic_category()), "write"});
    }
    return std::unexpected(FileError{std::error_code(closeErr, std::generic_category()), "close"});
  }

  void Folder::Remove(std::string_view name) const {
    ::_wunlink(widen(path_ + "\\" + std::string(name)).c_str());
  }

}  // namespace tqr::platform
