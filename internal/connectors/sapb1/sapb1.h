// Helpers of the SAP Business One connector that the stages share: password
// redaction and the classification of network errors into codes and reasons.
#pragma once

#include <string>
#include <string_view>

#include "internal/net/error.h"

namespace tqr::sapb1 {

// `text` with every whole-word occurrence of `token` replaced by
// "[REDACTED]"; an empty token changes nothing. A match is not a whole word
// when a letter or digit (ASCII only) touches it on a side where the token
// itself begins or ends with a letter or digit. Every other byte, the
// underscore and bytes of multi-byte characters included, separates words.
//
//   redactToken("password s3cret rejected", "s3cret") -> "password [REDACTED] rejected"
//   redactToken("xs3cret", "s3cret")                  -> "xs3cret" (inside a word)
//   redactToken("x!pw", "!pw")                        -> "x[REDACTED]"
std::string redactToken(std::string_view text, std::string_view token);

// "CONNECTION_TIMEOUT" when the error is a time-out (the context's deadline
// or the operation's own limit); otherwise `default_code`. A cancellation by
// the user is not a time-out.
std::string classify(const net::Error& err, std::string_view default_code);

// A connection error as a short reason: "timeout", "refused" (any error whose
// text says "refused"), or the error's full text.
std::string classifyTCP(const net::Error& err);

}  // namespace tqr::sapb1
