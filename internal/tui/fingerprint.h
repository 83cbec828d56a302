// fingerprint: how the certificate screen reads and shows a fingerprint.
//
//   findFingerprint("Huella: EE:10:...")   // {kSHA256, "ee10..."}
//   lookalikeDigit('O')                    // '0'
//   groupFP(cert.SHA256)                   // two lines of 16 "AB" pairs
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tqr::tui {

// What a pasted or typed text holds: people paste a fingerprint with its
// label ("SHA256 Fingerprint=", "Huella:", a JSON member, a report line) and
// separate its pairs with colons, spaces or dashes.
struct FoundFingerprint {
  enum class Kind {
    kNone,     // no run of 64 or 40 hex digits
    kSHA256,   // one SHA-256 fingerprint
    kSHA1,     // one SHA-1 thumbprint (Windows' certificate window, openssl's default)
    kSeveral,  // more than one, different from each other
  };
  Kind kind = Kind::kNone;
  std::string hex;  // kSHA256, kSHA1: the lower-case digits alone
  int longest = 0;  // kNone: the hex digits of the longest run, to say how far off it is
  // kNone: the first letter that only looks like a digit inside a run that
  // would otherwise be hex ("O" for "0"), or 0.
  char lookalike = 0;

  bool operator==(const FoundFingerprint&) const = default;
};

// The one fingerprint in `text`. Runs are hex words joined by separators
// (":", "-", "." and any white space; invisible marks are ignored); a word
// holding another letter ("Fingerprint", "SHA256") ends a run. A run of 64
// or 40 digits is a fingerprint; in a longer run, so is a stretch whose
// separators are all the same (the label's last hex word, "CA: EE:10:...",
// stays out). The same fingerprint found twice counts once.
FoundFingerprint findFingerprint(std::string_view text);

// The digit a letter is often mistaken for when a fingerprint is read out or
// copied by hand ('O' and 'o' for '0'; 'l', 'I' and 'i' for '1'), or 0.
char lookalikeDigit(char c);

// A fingerprint as two lines of 16 upper-case pairs joined by ":"; a value
// that is not one stays as one line, unchanged.
std::vector<std::string> groupFP(std::string_view fp);

}  // namespace tqr::tui
