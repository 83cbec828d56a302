// NormalizePin on typed text: an accepted pin is 64 lower-case hex digits
// and normalises to itself.
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/connectors/sapb1/cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pin = tqr::sapb1::NormalizePin(text);
  if (!pin) return 0;
  if (pin->size() != 64) std::abort();
  for (char c : *pin) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  }
  const auto again = tqr::sapb1::NormalizePin(*pin);
  if (!again || *again != *pin) std::abort();
  return 0;
}
