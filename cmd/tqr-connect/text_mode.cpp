// The plain-text mode: one discovery without credentials, the text report on
// standard output, the summary's exit code.
#include "cmd/tqr-connect/text_mode.h"

#include "cmd/tqr-connect/run.h"
#include "internal/base/warm_up.h"
#include "internal/platform/interrupt.h"
#include "internal/report/summary.h"

namespace tqr::cmd {

int runTextWith(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
                std::ostream& err, const TextSeams& seams) {
  if (host.empty()) {
    err << i18n::T(lang, noTUI ? "cli.host.required" : "nontui.msg") << "\n";
    return 2;
  }

  // PortTimeout stays unset: the engine settles on 3 s.
  sapb1::DiscoverConfig cfg = sapb1::DefaultConfig(host);
  if (!sapb1::ValidateDiscover(cfg)) {
    // The catalog's sentence, in the user's language; the engine's is English.
    err << i18n::T(lang, "cli.host.invalid") << "\n";
    return 2;
  }

  const net::ScopedContext interruptible(net::WithCancel(net::Background()));
  const platform::InterruptWatcher interrupts(interruptible.Canceller());
  const net::ScopedContext ctx(net::WithTimeout(interruptible, sapb1::kRunCap));

  // The report's texts are decoded while the network is asked. Started after
  // the interrupt watcher, so that this thread too leaves Ctrl+C to the watcher.
  std::jthread texts = base::WarmUp([&lang] { i18n::Preload(lang); });
  const sapb1::DiscoverResult result = seams.discover(ctx, kVersion, std::move(cfg));
  const report::Summary summary =
      report::Summarize(lang, /*certConfirmed=*/false, result, report::Mode::kText);
  out << report::TextReport(lang, kVersion, seams.now(), summary, result);
  out.flush();
  return summary.ExitCode;
}

int runText(const i18n::Lang& lang, const std::string& host, bool noTUI, std::ostream& out,
            std::ostream& err) {
  return runTextWith(lang, host, noTUI, out, err, TextSeams{});
}

}  // namespace tqr::cmd
