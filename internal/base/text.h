// Text helpers shared by the engine, the flag parser and the test servers.
//
//   base::EqualFold("Content-Length", "content-length")  -> true
//   base::Quote("a\"b\xff")                              -> "\"a\\\"b\\xff\""
#pragma once

#include <string>
#include <string_view>

namespace tqr::base {

// Equal ignoring ASCII case; other bytes must match exactly.
bool EqualFold(std::string_view a, std::string_view b);

// ASCII lower case; other bytes unchanged.
std::string AsciiLower(std::string_view s);

// The first byte in ASCII lower case: a system's error sentence ("Connection
// refused") read on inside one of ours ("dial tcp: connection refused").
std::string LowerFirst(std::string_view s);

// Without ASCII white space (blank, \t, \n, \v, \f, \r) at either end.
std::string_view TrimAsciiSpace(std::string_view s);

// The text in double quotes, escaped so that it prints as one safe line: a
// quote and a backslash get a backslash, controls become \n, \t, \x1b and the
// like, bytes that are not UTF-8 become \xNN, and characters beyond ASCII
// that would not show (spaces other than the blank, invisible format
// characters, private use, non-characters) become \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view text);

// Overwrites every byte the string's buffer holds (up to its capacity) with
// zeros in a way the compiler keeps, then empties it. For secrets.
void SecureWipe(std::string& s);

// "host:port", an IPv6 literal in brackets ("[::1]:443").
std::string JoinHostPort(std::string_view host, int port);

// The host as it stands in a URL: an IPv6 literal in brackets.
std::string UrlHost(std::string_view host);

}  // namespace tqr::base
