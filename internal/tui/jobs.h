// jobs: the wizard's background work and the messages it answers with. An
// engine run is a Job: its cancel function, the queue of stages it reports
// while it runs, and its result. The report save is a Pending<SavedReports>.
// Both are filled on worker threads; the messages only say that something is
// ready, so the loop and the shutdown after it read the same values.
//
//   auto job = std::make_shared<Job>();
//   rt::Cmd run = RunEngine(job, engine, ctx, cfg);   // answers SearchDoneMsg{job}
//   rt::Cmd listen = ListenStages(job);               // answers StageMsg, then nothing
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/connectors/connector.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/records.h"
#include "internal/i18n/i18n.h"
#include "internal/net/context.h"
#include "internal/report/summary.h"
#include "internal/report/text_report.h"
#include "internal/tui/pending.h"
#include "internal/tui/runtime/msg.h"

namespace tqr::tui {

// Runs one discovery. Called on a worker thread.
using EngineFunc =
    std::function<sapb1::DiscoverResult(const net::ContextPtr&, sapb1::DiscoverConfig)>;

// One engine run, shared by pointer between the model and the run's tasks.
class Job {
 public:
  static constexpr std::size_t kQueue = 16;

  net::CancelFunc cancel;  // idempotent
  bool login = false;      // the sign-in run; set before the run starts

  // Offers a finished stage without waiting: false (dropped) when the queue
  // is full. Called by the engine on the run's thread.
  bool Offer(const connectors::Check& c);
  // Gives the run's result and wakes the stage listener. Called once, by the
  // run's task, as its last step.
  void Finish(sapb1::DiscoverResult r);
  // The result once the run has finished.
  const Pending<sapb1::DiscoverResult>& Result() const { return result_; }
  // Blocks until a record can be taken (taken first when both are ready),
  // the run has finished, or `st` asks to stop; the record, or nothing.
  std::optional<connectors::Check> Next(std::stop_token st);

 private:
  Pending<sapb1::DiscoverResult> result_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<connectors::Check> stages_;
};

// Where the reports went, or why they did not.
struct SavedReports {
  std::string json, txt, dir;
  std::optional<std::string> err;
};

// A stage the running job reported.
struct StageMsg {
  std::shared_ptr<Job> job;
  connectors::Check check;
};
// The job's result is ready.
struct SearchDoneMsg {
  std::shared_ptr<Job> job;
};
// The report save has answered.
struct ReportSavedMsg {
  std::shared_ptr<const Pending<SavedReports>> save;
};
// A summary action (open the folder, copy the path) answered with this
// catalog key.
struct ActionMsg {
  std::string key;
};

// Runs `engine` on the loop's worker and answers SearchDoneMsg once the
// job's result is given. An engine that fails abnormally still gives one
// (FallbackResult); the job's context is cancelled on every way out.
rt::Cmd RunEngine(std::shared_ptr<Job> job, EngineFunc engine, net::ContextPtr ctx,
                  sapb1::DiscoverConfig cfg);
// Waits for the next stage record of a job; answers StageMsg, or nothing at
// the end of the run.
rt::Cmd ListenStages(std::shared_ptr<Job> job);
// The result given when the engine fails abnormally.
sapb1::DiscoverResult FallbackResult(const std::string& host);

// What the report save needs, copied for its worker.
struct SaveRequest {
  std::string dir;  // empty: found when saving
  i18n::Lang lang;
  std::string version;
  report::Moment now;
  report::Summary summary;
  sapb1::DiscoverResult result;
};
// Saves both reports, gives the outcome to `into` and answers ReportSavedMsg.
rt::Cmd SaveReports(std::shared_ptr<Pending<SavedReports>> into, SaveRequest req);

}  // namespace tqr::tui
