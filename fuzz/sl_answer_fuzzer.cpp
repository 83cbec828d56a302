// The Service Layer answer and error decoders on whatever a server sends:
// the first bytes choose the status and the cookie names, the rest is the
// body. Besides memory safety and bounded depth, checks that the error text
// is empty or has its fixed frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/connectors/sapb1/sap_error.h"
#include "internal/connectors/sapb1/service_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int status = in.ConsumeIntegralInRange<int>(100, 599);
  std::vector<std::string> cookies(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (auto& c : cookies) c = in.ConsumeRandomLengthString(16);
  const std::string body = in.ConsumeRemainingBytesAsString();

  const auto judged = tqr::sapb1::classifySL(status, cookies, body);
  if (judged.serviceLayer && judged.possible) std::abort();

  const std::string text = tqr::sapb1::sapError(body);
  if (!text.empty() && (!text.starts_with(" (SAP code ") || !text.ends_with(")"))) std::abort();
  return 0;
}
