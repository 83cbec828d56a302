// The result record's JSON on results made of arbitrary bytes: the writer
// never throws (invalid UTF-8 is replaced) and what it writes parses back.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_result.h"
#include "internal/connectors/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const tqr::sapb1::DiscoverResult r = tqr::fuzz::Result(in);
  const nlohmann::ordered_json j = r;
  for (int indent : {-1, 2}) {
    const std::string text = tqr::connectors::DumpJSON(j, indent);
    if (nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded())
      std::abort();
  }
  return 0;
}
