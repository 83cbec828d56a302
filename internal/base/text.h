// Text helpers shared by the engine, the flag parser and the test servers.
//
//   base::EqualFold("Content-Length", "content-length")  -> true
//   base::Quote("a\"b\xff")                              -> "\"a\\\"b\\xff\""
//   base::PeerText("CN=a\xc2\x9b2J")                      -> "CN=a\\u009b2J"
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

// Text a peer chose (a certificate's names, a response header, an error
// message from a server) made fit to show on a terminal and to store, once,
// where it enters: escaped as Quote escapes, but without the quotes and with
// quotes and backslashes left as they are (the RFC 4514 escapes in a name
// stay as they were). So no control (C0, DEL, C1), bidi or other invisible
// format character and no ill-formed UTF-8 remains raw. Longer than
// `max_bytes`, it is cut before the first character or escape that does not
// fit and ends in "...". Safe text within the limit comes back unchanged.
inline constexpr std::size_t kPeerTextMax = 1024;
std::string PeerText(std::string_view text, std::size_t max_bytes = kPeerTextMax);

// Overwrites every byte the string's buffer holds (up to its capacity) with
// zeros in a way the compiler keeps, then empties it. For secrets.
void SecureWipe(std::string& s);

// "host:port", an IPv6 literal in brackets ("[::1]:443").
std::string JoinHostPort(std::string_view host, int port);

// The host as it stands in a URL: an IPv6 literal in brackets.
std::string UrlHost(std::string_view host);

}  // namespace tqr::base
