// The Service Layer's error body, the one reader of it. Both forms a server
// sends are the same shape to us:
//   v1: {"error":{"code":-304,"message":{"lang":"en-us","value":"Fail to ..."}}}
//   v2: {"error":{"code":"-304","message":"Fail to ...","details":[...]}}
// The service stage judges an answer by it (classifySL) and the api stage
// quotes it in a refused sign-in's message (sapError).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tqr::sapb1 {

struct sapErrorBody {
  // The code's JSON text as the server sent it, without the white space
  // around it: -304, "-304", 1e3, "\u00e9".
  std::string code;
  // The message text: v1's message "value", or v2's message string. Bytes
  // that were not UTF-8 are U+FFFD.
  std::string value;
};

// The body decoded as the error shape, or nullopt when it is anything else.
// The shape: a JSON object whose member "error" is an object holding a
// "code" that is a non-empty JSON value (not null, "", [] or {}) and a
// "message" that is either a non-empty string or an object whose "value" is
// a non-empty string. Names match exactly, else without regard to letter
// case; of several candidates the first in the text wins; other members are
// ignored. The body is read as UTF-8 with ill-formed bytes replaced, and a
// body nesting deeper than connectors::kMaxPeerJSONDepth is not the shape.
std::optional<sapErrorBody> parseSapError(std::string_view body);

// " (SAP code %s: %s)" with the code's JSON text and the message, or "" when
// the body is not of the error shape. Appended to messages such as
// "login rejected: HTTP 401".
std::string sapError(std::string_view body);

}  // namespace tqr::sapb1
