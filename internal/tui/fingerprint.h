// fingerprint: how the certificate screen reads and shows a fingerprint.
//
//   hexFilter("AA:bb cc\u200e")   // "AA:bbcc"
//   groupFP(cert.SHA256)          // two lines of 16 "AB" pairs
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tqr::tui {

// Only "0"-"9", ":", "a"-"f" and "A"-"F", in their order: what a fingerprint
// may hold (spaces and the invisible marks a certificate viewer copies go).
std::string hexFilter(std::string_view text);
// A fingerprint as two lines of 16 upper-case pairs joined by ":"; a value
// that is not one stays as one line, unchanged.
std::vector<std::string> groupFP(std::string_view fp);
// 40 hex digits (colons and blanks aside): a SHA-1 thumbprint, what the
// Windows certificate window shows, not the SHA-256 fingerprint asked for.
bool isSHA1Thumbprint(std::string_view text);

}  // namespace tqr::tui
