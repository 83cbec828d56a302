// The Service Layer's error body:
//   {"error": {"code": -304, "message": {"lang": "en-us", "value": "Login failed"}}}
// Member names match without regard to letter case; other members are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tqr::sapb1 {

struct sapErrorBody {
  std::string
      code;  // the code's JSON text: digits for a number, quoted for a string; "" when absent
  std::string value;  // the message text
};

// The body decoded as the error shape, or nullopt when it is not JSON of that
// shape ("error" an object whose "message" is an object with a string
// "value"). An empty value still decodes.
std::optional<sapErrorBody> parseSapError(std::string_view body);

// " (SAP code %s: %s)" with the code's JSON text and the message, or "" when
// the body is not of the error shape or its message is empty. Appended to
// messages such as "login rejected: HTTP 401".
std::string sapError(std::string_view body);

}  // namespace tqr::sapb1
