#include "internal/tui/jobs.h"

#include <exception>
#include <utility>

#include "internal/base/scope_guard.h"
#include "internal/report/report_files.h"

namespace tqr::tui {

bool Job::Offer(const connectors::Check& c) {
  {
    std::lock_guard lock(mu_);
    if (stages_.size() >= kQueue) return false;
    stages_.push_back(c);
  }
  cv_.notify_all();
  return true;
}

void Job::Finish(sapb1::DiscoverResult r) {
  result_.Set(std::move(r));
  {
    std::lock_guard lock(mu_);  // a listener between its check and its wait sees it
  }
  cv_.notify_all();
}

std::optional<connectors::Check> Job::Next(std::stop_token st) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, st, [&] { return !stages_.empty() || result_.Ready(); });
  if (stages_.empty()) return std::nullopt;  // finished, or asked to stop
  connectors::Check c = std::move(stages_.front());
  stages_.pop_front();
  return c;
}

sapb1::DiscoverResult FallbackResult(const std::string& host) {
  sapb1::DiscoverResult r;
  r.Tool = "tqr-connect";
  r.Host = host;
  r.Ports = {};  // present and empty
  return r;
}

rt::Cmd RunEngine(std::shared_ptr<Job> job, EngineFunc engine, net::ContextPtr ctx,
                  sapb1::DiscoverConfig cfg) {
  return [job = std::move(job), engine = std::move(engine), ctx = std::move(ctx),
          cfg = std::move(cfg)]() -> rt::Msg {
    std::optional<sapb1::DiscoverResult> result;
    // On every way out: the context cancelled, then the result given, last.
    base::ScopeGuard finish([&] {
      job->cancel();
      job->Finish(result ? std::move(*result) : FallbackResult(cfg.Host));
    });
    try {
      result = engine(ctx, cfg);
    } catch (...) {
      result.reset();  // an engine that fails abnormally still gives the screen a result
    }
    return SearchDoneMsg{job};
  };
}

rt::Cmd ListenStages(std::shared_ptr<Job> job) {
  return [job = std::move(job)](std::stop_token st) -> rt::Msg {
    auto c = job->Next(st);
    if (!c) return {};  // the run ended (or the loop did): the listener stops
    return StageMsg{job, std::move(*c)};
  };
}

rt::Cmd SaveReports(std::shared_ptr<Pending<SavedReports>> into, SaveRequest req) {
  return [into = std::move(into), req = std::move(req)]() -> rt::Msg {
    SavedReports s;
    s.dir = req.dir;
    if (s.dir.empty()) {
      auto found = report::ReportDir();
      s.dir = found.Path;
      if (found.Err) s.err = found.Err->Message;
    }
    if (!s.err) {
      auto saved =
          report::SaveReport(s.dir, req.lang, req.version, req.now, req.summary, req.result);
      if (!saved) {
        s.err = saved.error().Message;
      } else {
        s.json = saved->JSON;
        s.txt = saved->Text;
      }
    }
    into->Set(std::move(s));
    return ReportSavedMsg{into};
  };
}

}  // namespace tqr::tui
