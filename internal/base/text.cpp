#include "internal/base/text.h"

#include <algorithm>
#include <cstdio>

#include "internal/base/utf8.h"

namespace tqr::base {
namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Characters beyond ASCII that a message must not carry raw: controls,
// spaces other than the blank, invisible format characters (bidi marks,
// embeddings, overrides and isolates among them), fillers that draw nothing,
// line and paragraph separators, private use and non-characters.
bool isUnprintable(char32_t r) {
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || (r >= 0x600 && r <= 0x605) || r == 0x61C ||
         r == 0x6DD || r == 0x70F || r == 0x890 || r == 0x891 || r == 0x8E2 || r == 0x115F ||
         r == 0x1160 || r == 0x180E || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
         r == 0x3164 || (r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || r == 0xFFA0 ||
         (r >= 0xFFF9 && r <= 0xFFFB) || r == 0x110BD || r == 0x110CD ||
         (r >= 0x13430 && r <= 0x1343F) || (r >= 0x1BCA0 && r <= 0x1BCA3) ||
         (r >= 0x1D173 && r <= 0x1D17A) || (r >= 0xE0000 && r <= 0xE0FFF) ||
         (r & 0xFFFE) == 0xFFFE || r >= 0xF0000;
}

// The shown form of one ASCII byte: itself, or its escape.
std::string_view asciiPiece(unsigned char c, bool quoting, char (&buf)[16]) {
  switch (c) {
    case '"':
      return quoting ? "\\\"" : "\"";
    case '\\':
      return quoting ? "\\\\" : "\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
  }
  buf[0] = static_cast<char>(c);
  buf[1] = '\0';
  return std::string_view(buf, 1);
}

// Appends `text` with every control, invisible character and ill-formed
// byte escaped (quotes and backslashes too when `quoting`). Stops before a
// piece that would take `out` past `limit` bytes and then returns false, so
// a cut never splits a character or an escape.
bool appendEscaped(std::string& out, std::string_view text, bool quoting, std::size_t limit) {
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    char32_t r = 0;
    const int len = DecodeUtf8(text, i, r);
    const std::size_t step = len > 0 ? static_cast<std::size_t>(len) : 1;
    std::string_view piece;
    if (len <= 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      piece = buf;
    } else if (len == 1) {
      piece = asciiPiece(static_cast<unsigned char>(text[i]), quoting, buf);
    } else if (isUnprintable(r)) {
      if (r < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
      }
      piece = buf;
    } else {
      piece = text.substr(i, step);
    }
    if (out.size() + piece.size() > limit) return false;
    out += piece;
    i += step;
  }
  return true;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string LowerFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty()) out[0] = lowerAscii(out[0]);
  return out;
}

std::string_view TrimAsciiSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, text, /*quoting=*/true, std::string::npos);
  out += '"';
  return out;
}

std::string PeerText(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + 3);
  if (!appendEscaped(out, text, /*quoting=*/false, max_bytes)) out += "...";
  return out;
}

std::string UrlHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
  return std::string(host);
}

std::string JoinHostPort(std::string_view host, int port) {
  return UrlHost(host) + ":" + std::to_string(port);
}

void SecureWipe(std::string& s) {
  // Growing to the capacity writes over what shorter contents left behind,
  // without reallocating; the volatile writes are not optimised away.
  s.resize(s.capacity());
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = '\0';
  s.clear();
}

}  // namespace tqr::base
