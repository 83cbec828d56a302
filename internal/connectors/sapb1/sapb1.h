// Helpers of the SAP Business One connector that the stages share: password
// redaction and the classification of network errors into codes and reasons.
#pragma once

#include <string>
#include <string_view>

#include "internal/net/error.h"

namespace tqr::sapb1 {

// Tokens of at least this many characters are redacted wherever they occur.
inline constexpr size_t kRedactAnywhereMinChars = 4;

// `text` with `token` replaced by "[REDACTED]"; an empty token changes
// nothing. A server may echo a password glued to other text, so a token of
// kRedactAnywhereMinChars or more UTF-8 characters is replaced wherever it
// occurs, and occurrences that overlap become one "[REDACTED]". A shorter
// token would also match inside ordinary words, so it is replaced only as a
// whole word: not where a letter or digit (ASCII only) touches it on a side
// where the token itself begins or ends with a letter or digit. Every other
// byte, the underscore and bytes of multi-byte characters included,
// separates words. Matching is case-sensitive.
//
//   redactToken("password s3cret rejected", "s3cret") -> "password [REDACTED] rejected"
//   redactToken("xxs3cretyy", "s3cret")               -> "xx[REDACTED]yy"
//   redactToken("pw abc rejected", "abc")             -> "pw [REDACTED] rejected"
//   redactToken("xabc", "abc")                        -> "xabc" (inside a word)
//   redactToken("x!pw", "!pw")                        -> "x[REDACTED]"
std::string redactToken(std::string_view text, std::string_view token);

// "CONNECTION_TIMEOUT" when the error is a time-out (the context's deadline
// or the operation's own limit); otherwise `default_code`. A cancellation by
// the user is not a time-out.
std::string classify(const net::Error& err, std::string_view default_code);

// A connection error as a short reason: "timeout", "refused" (the peer
// refused the connection), or the error's full text.
std::string classifyTCP(const net::Error& err);

}  // namespace tqr::sapb1
