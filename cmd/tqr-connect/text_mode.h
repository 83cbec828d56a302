// Plain-text mode internals: the seams runText reaches through (the engine
// and the clock).
//
//   TextSeams seams;
//   seams.discover = [](auto&&...) { return canned; };
//   int code = runTextWith(i18n::kEnglish, "sap01", true, out, err, seams);
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/connectors/sapb1/discover.h"
#include "internal/i18n/i18n.h"
#include "internal/net/context.h"
#include "internal/report/text_report.h"

namespace tqr::cmd {

struct TextSeams {
  std::function<sapb1::DiscoverResult(const net::ContextPtr&, std::string_view version,
                                      sapb1::DiscoverConfig)>
      discover = sapb1::Discover;
  std::function<report::Moment()> now = report::Now;
};

// runText with its outside world replaced.
int runTextWith(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
                std::ostream& err, const TextSeams& seams);

}  // namespace tqr::cmd
