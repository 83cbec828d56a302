// Times as this program writes them: RFC 3339 in UTC with whole seconds.
//
//   base::Rfc3339Utc(std::chrono::sys_seconds{}) -> "1970-01-01T00:00:00Z"
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace tqr::base {

// "2026-01-02T03:04:05Z". Years outside 0..9999 are written with as many
// digits as they need.
std::string Rfc3339Utc(std::chrono::sys_seconds t);
std::string Rfc3339Utc(std::time_t t);

// The system clock's current time, in the form above.
std::string Rfc3339UtcNow();

}  // namespace tqr::base
