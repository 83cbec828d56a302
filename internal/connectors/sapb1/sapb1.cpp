#include "internal/connectors/sapb1/sapb1.h"

#include <algorithm>

#include "internal/connectors/connector.h"

namespace tqr::sapb1 {
namespace {

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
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
  if (err.kind == net::ErrorKind::Refused) return "refused";
  return err.message;
}

}  // namespace tqr::sapb1
