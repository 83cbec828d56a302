#include "internal/connectors/sapb1/sapb1.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "internal/connectors/connector.h"

namespace tqr::sapb1 {
namespace {

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Decodes one UTF-8 sequence at s[i]; returns its length (0 when invalid).
int DecodeUTF8(std::string_view s, size_t i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len;
  char32_t cp, min;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

// Characters beyond ASCII that a message must not carry raw: controls,
// spaces other than the blank, invisible format characters, line and
// paragraph separators, private use and non-characters.
bool IsUnprintable(char32_t r) {
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
         (r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
         (r & 0xFFFE) == 0xFFFE || r >= 0xF0000;
}

// UTF-8 characters in `s` (bytes that do not continue a sequence).
size_t CharCount(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Every occurrence, overlapping ones too: each run of text that occurrences
// cover without a gap between them becomes one "[REDACTED]", so no piece of
// the token stays readable where two occurrences overlap.
std::string redactEverywhere(std::string_view text, std::string_view token) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this is written or redacted
  size_t pos = text.find(token);
  while (pos != std::string_view::npos) {
    out.append(text.substr(copied, pos - copied));
    size_t end = pos + token.size();
    // Occurrences that begin inside this one extend the covered run.
    for (size_t next = text.find(token, pos + 1); next != std::string_view::npos && next < end;
         next = text.find(token, next + 1)) {
      end = next + token.size();
    }
    out += connectors::Secret::kRedacted;
    copied = end;
    pos = text.find(token, end);
  }
  out.append(text.substr(copied));
  return out;
}

// Whole-word occurrences only, leftmost first.
std::string redactWholeWords(std::string_view text, std::string_view token) {
  const bool first_alnum = IsAlnum(static_cast<unsigned char>(token.front()));
  const bool last_alnum = IsAlnum(static_cast<unsigned char>(token.back()));
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with(token)) {
      const size_t end = i + token.size();
      const bool glued_before =
          i > 0 && first_alnum && IsAlnum(static_cast<unsigned char>(text[i - 1]));
      const bool glued_after =
          end < text.size() && last_alnum && IsAlnum(static_cast<unsigned char>(text[end]));
      if (!glued_before && !glued_after) {
        out += connectors::Secret::kRedacted;
        i = end;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace

std::string redactToken(std::string_view text, std::string_view token) {
  if (token.empty()) return std::string(text);
  if (CharCount(token) >= kRedactAnywhereMinChars) return redactEverywhere(text, token);
  return redactWholeWords(text, token);
}

std::string classify(const net::Error& err, std::string_view default_code) {
  if (err.IsTimeout()) return std::string(connectors::kConnectionTimeout);
  return std::string(default_code);
}

std::string classifyTCP(const net::Error& err) {
  if (err.IsTimeout()) return "timeout";
  if (err.message.find("refused") != std::string::npos) return "refused";
  return err.message;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t r = 0;
    const int len = DecodeUTF8(text, i, &r);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (len == 1) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    } else if (IsUnprintable(r)) {
      if (r < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
      }
      out += buf;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace tqr::sapb1
