// Which system this build is for, as a value: callers branch with an
// ordinary `if`, and the one `#ifdef` stays here.
//
//   if (platform::kWindows) ...
#pragma once

namespace tqr::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace tqr::platform
