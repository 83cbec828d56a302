#include "internal/tui/host_name.h"

#include <utf8proc.h>

#include <algorithm>

#include "internal/connectors/sapb1/discover.h"
#include "internal/net/resolve.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

// Unicode White_Space.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// A code point with the byte offset where it starts; a byte that is not
// UTF-8 counts as one character that is neither a space nor a digit.
struct Decoded {
  std::size_t at;
  std::size_t len;
  char32_t cp;  // 0xFFFD for a broken byte
};
std::vector<Decoded> decode(std::string_view s) {
  std::vector<Decoded> out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const int n = rt::DecodeUtf8(s, i, cp);
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    out.push_back({i, len, n > 0 ? cp : char32_t{0xFFFD}});
    i += len;
  }
  return out;
}

bool allDecimalDigits(std::string_view s) {
  if (s.empty()) return false;
  const auto cps = decode(s);
  return std::all_of(cps.begin(), cps.end(), [](const Decoded& d) {
    return d.cp != 0xFFFD &&
           utf8proc_category(static_cast<utf8proc_int32_t>(d.cp)) == UTF8PROC_CATEGORY_ND;
  });
}

bool isLetter(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Words in any language ("Servidor", "Server name (SL)"), as a label before
// a colon is written; never a name, an address or a URL, which hold digits,
// dots or slashes.
bool isLabel(std::string_view s) {
  const auto cps = decode(s);
  bool letter = false;
  for (const Decoded& d : cps) {
    if (isLetter(d.cp)) {
      letter = true;
    } else if (!isSpace(d.cp) && d.cp != '-' && d.cp != '(' && d.cp != ')' && d.cp != '\'') {
      return false;
    }
  }
  return letter;
}

}  // namespace

std::string trimUnicodeSpace(std::string_view s) {
  const auto cps = decode(s);
  auto first =
      std::find_if(cps.begin(), cps.end(), [](const Decoded& d) { return !isSpace(d.cp); });
  if (first == cps.end()) return {};
  auto last =
      std::find_if(cps.rbegin(), cps.rend(), [](const Decoded& d) { return !isSpace(d.cp); });
  return std::string(s.substr(first->at, last->at + last->len - first->at));
}

std::string cleanHost(std::string_view text) {
  std::string s = trimUnicodeSpace(text);
  // The label a line of an e-mail gives the name ("Servidor: sap01"): a
  // colon after words, then white space. A port or an IPv6 address has no
  // space after its colon.
  if (const auto colon = s.find(':'); colon != std::string::npos) {
    const std::string_view after = std::string_view(s).substr(colon + 1);
    char32_t first = 0;
    const std::string rest = trimUnicodeSpace(after);
    if (!after.empty() && rt::DecodeUtf8(after, 0, first) > 0 && isSpace(first) && !rest.empty() &&
        isLabel(std::string_view(s).substr(0, colon))) {
      s = rest;
    }
  }
  // A Windows share as Explorer copies it: \\SAPSERVER or \\SAPSERVER\share.
  if (s.starts_with("\\\\")) s.erase(0, 2);
  if (auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  if (auto p = s.find_first_of("/?#\\"); p != std::string::npos) s.erase(p);
  if (auto p = s.rfind('@'); p != std::string::npos) s.erase(0, p + 1);
  // One colon: a port after a name or an IPv4 address. Several: an IPv6
  // literal, left alone.
  if (const auto colon = s.find(':'); colon != std::string::npos &&
                                      s.find(':', colon + 1) == std::string::npos &&
                                      allDecimalDigits(std::string_view(s).substr(colon + 1))) {
    s.erase(colon);
  }
  return s;
}

std::string_view HostProblem(std::string_view text, const std::vector<int>& ports) {
  if (text.empty()) return "host.err.empty";
  if (text.find("://") != std::string_view::npos) return "host.err.scheme";
  if (text.find_first_of("/?#\\") != std::string_view::npos) return "host.err.path";
  if (text.find(':') != std::string_view::npos && !net::CanonicalIP(text)) return "host.err.port";
  sapb1::DiscoverConfig cfg = sapb1::DefaultConfig(std::string(text));
  cfg.Ports = ports;
  if (!sapb1::ValidateDiscover(cfg)) return "host.err.chars";  // its own text is never shown
  return {};
}

}  // namespace tqr::tui
