// env_time: the process environment, the user's locale and the C library's
// time conversions, whose names differ between the systems.
//
//   platform::SetEnv("TZ", "UTC");
//   std::tm tm{};
//   if (platform::LocalTime(std::time(nullptr), tm)) ...
#pragma once

#include <ctime>
#include <string>

namespace tqr::platform {

// What separates the folders of a list such as SSL_CERT_DIR or PATH: a colon
// on POSIX, a semicolon on Windows, where a colon follows every drive letter.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// Sets an environment variable of this process (setenv; Windows: _putenv_s).
void SetEnv(const char* name, const char* value);
// Removes one (unsetenv; Windows: _putenv_s with an empty value).
void UnsetEnv(const char* name);

// The user's preferred UI language as the OS reports it (e.g. "es-ES"), or an
// empty text when unknown. On POSIX the locale environment variables already
// decide, so this is always empty there.
std::string OSLocale();

// timegm: a broken-down UTC time to seconds since 1970 (Windows: _mkgmtime).
std::time_t TimeGM(std::tm* tm);
// gmtime_r / localtime_r (Windows: gmtime_s / localtime_s). False on failure.
bool GmTime(std::time_t t, std::tm& out);
bool LocalTime(std::time_t t, std::tm& out);

}  // namespace tqr::platform
