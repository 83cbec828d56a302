// Windows forms of the platform seams; compiled only on Windows.
#include "internal/platform/platform.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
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

}  // namespace tqr::platform
