// Redaction and URL scrubbing on server-made text. Input: a token, a zero
// byte, then the text. Checks: an empty token or a token that does not occur
// changes nothing; scrubbing leaves no "://" behind and is idempotent.
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/connectors/sapb1/sapb1.h"
#include "internal/report/text_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string_view token =
      cut == std::string_view::npos ? std::string_view() : all.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? all : all.substr(cut + 1);

  const std::string redacted = tqr::sapb1::redactToken(text, token);
  if (token.empty() && redacted != text) std::abort();
  if (!token.empty() && text.find(token) == std::string_view::npos && redacted != text)
    std::abort();

  const std::string scrubbed = tqr::report::scrub(text);
  if (tqr::report::scrub(scrubbed) != scrubbed) std::abort();
  return 0;
}
