// UTF-8 <-> UTF-16 for the wide Windows calls; internal to the platform
// layer's Windows files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tqr::platform::detail {

// UTF-8 to UTF-16; empty for empty or invalid input.
inline std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// A NUL-terminated UTF-16 text (null allowed) to UTF-8; empty when it
// cannot be converted.
inline std::string Narrow(const wchar_t* w) {
  if (w == nullptr || *w == L'\0') return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace tqr::platform::detail
