/*
 * Writes a point in time as RFC 3339 text in UTC with whole seconds; the time_t and current-clock
 * overloads convert to sys_seconds and call the one formatter.
 */
#include "internal/base/time.h"

#include <cstdio>

namespace tqr::base {

std::string Rfc3339Utc(std::chrono::sys_seconds t) {
  // floor rather than a cast, so a time before the epoch lands on its own day: -1 s gives
  // 1969-12-31 and 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string Rfc3339Utc(std::time_t t) {
  return Rfc3339Utc(std::chrono::sys_seconds{std::chrono::seconds{t}});
}

std::string Rfc3339UtcNow() {
  return Rfc3339Utc(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace tqr::base
