// How the service stage tells a Service Layer answer from any other web
// server's: the paths it asks for and the marks it looks for.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tqr::sapb1 {

// Requested on every port, in this order (each also without its trailing
// slash unless the first form is already confirmed).
inline constexpr std::array<std::string_view, 2> candidatePaths = {"/b1s/v1/", "/b1s/v2/"};
// Cookies that only a Service Layer sets (compared ignoring case).
inline constexpr std::array<std::string_view, 2> sessionCookieNames = {"B1SESSION", "ROUTEID"};
// Bytes of an answer body that are read and judged.
inline constexpr size_t kProbeBodyLimit = 8192;

struct SLJudgement {
  bool serviceLayer = false;  // carries a Service Layer mark: confirmed
  bool possible = false;      // a bare 401, 403 or 405: a gateway would say the same

  bool operator==(const SLJudgement&) const = default;
};

// Judges one answer by its status, the names of the cookies it sets and (at
// most kProbeBodyLimit bytes of) its body. Service-Layer-like, whatever the
// status, when the body mentions "odata" or "service layer" (any case), or
// is the Service Layer's error object of either version (parseSapError), or
// a session cookie is set. Otherwise possible for 401, 403 and 405. Callers
// leave redirects and gateway errors unjudged.
SLJudgement classifySL(int status, const std::vector<std::string>& cookie_names,
                       std::string_view body);

}  // namespace tqr::sapb1
