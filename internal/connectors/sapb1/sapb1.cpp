#include "internal/connectors/sapb1/sapb1.h"

#include "internal/connectors/connector.h"

namespace tqr::sapb1 {
namespace {

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string redactToken(std::string_view text, std::string_view token) {
  if (token.empty()) return std::string(text);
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

std::string classify(const net::Error& err, std::string_view default_code) {
  if (err.IsTimeout()) return std::string(connectors::kConnectionTimeout);
  return std::string(default_code);
}

std::string classifyTCP(const net::Error& err) {
  if (err.IsTimeout()) return "timeout";
  if (err.message.find("refused") != std::string::npos) return "refused";
  return err.message;
}

}  // namespace tqr::sapb1
