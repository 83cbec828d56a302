#include "internal/tui/fingerprint.h"

#include <cctype>

#include "internal/base/text.h"
#include "internal/connectors/sapb1/cert.h"

namespace tqr::tui {

std::string hexFilter(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':') {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> groupFP(std::string_view fp) {
  const auto norm = sapb1::NormalizePin(fp);
  if (!norm) return {std::string(fp)};
  std::vector<std::string> lines(2);
  for (std::size_t i = 0; i < 32; ++i) {
    std::string& line = lines[i / 16];
    if (!line.empty()) line.push_back(':');
    for (std::size_t j = 0; j < 2; ++j) {
      line.push_back(
          static_cast<char>(std::toupper(static_cast<unsigned char>((*norm)[2 * i + j]))));
    }
  }
  return lines;
}

bool isSHA1Thumbprint(std::string_view text) {
  int digits = 0;
  for (char c : base::TrimAsciiSpace(text)) {
    if (c == ':' || c == ' ') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    ++digits;
  }
  return digits == 40;
}

}  // namespace tqr::tui
