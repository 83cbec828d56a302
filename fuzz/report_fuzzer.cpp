// The summary, the sanitised copy, the text report and the JSON report on
// results made of arbitrary bytes, in both languages.
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_result.h"
#include "internal/report/report_files.h"
#include "internal/report/summary.h"
#include "internal/report/text_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The flag and the record are shared by both language passes below.
  const bool confirmed = in.ConsumeBool();
  const tqr::sapb1::DiscoverResult r = tqr::fuzz::Result(in);
  // Up to eight bytes, possibly empty, handed to the JSON report.
  const std::string secret = in.ConsumeRandomLengthString(8);
  tqr::report::Moment at;
  at.Zone = "UTC";
  for (const auto& lang : {tqr::i18n::kEnglish, tqr::i18n::kSpanish}) {
    const tqr::report::Summary s = tqr::report::Summarize(lang, confirmed, r);
    // For any record, the summary must hold at least one check and exactly one next step.
    if (s.Checks.empty() || s.Next.size() != 1) std::abort();
    // Exit codes other than 0, 1 and 3 abort the run.
    if (s.ExitCode != 0 && s.ExitCode != 1 && s.ExitCode != 3) std::abort();
    const std::string text = tqr::report::TextReport(lang, "0.0.0-fuzz", at, s, r);
    if (text.empty() || text.back() != '\n') std::abort();
    // The JSON report is built from this sanitised copy, not from r.
    const auto clean = tqr::report::sanitize(lang, r, s);
    const std::string json = tqr::report::reportJSON(lang, "0.0.0-fuzz", at, s, clean, secret);
    if (nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false).is_discarded())
      std::abort();
  }
  return 0;
}
