#include "internal/tui/model.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "internal/connectors/sapb1/cert.h"
#include "internal/platform/desktop.h"
#include "internal/report/text_report.h"

namespace tqr::tui {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ticks(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

const sapb1::Recommendation* State::rec() const {
  if (!result || !result->Recommended) return nullptr;
  return &*result->Recommended;
}

bool State::certTrusted() const {
  const auto* r = rec();
  if (r == nullptr) return false;
  return r->Trust == sapb1::TrustKind::kSystem || r->Trust == sapb1::TrustKind::kPinned ||
         r->Trust == sapb1::TrustKind::kCA;
}

const sapb1::CertInfo* State::observedCert() const {
  const auto* r = rec();
  if (r == nullptr) return nullptr;
  for (const auto& p : result->Ports) {
    if (p.Port == r->Port) return p.Cert ? &*p.Cert : nullptr;
  }
  return nullptr;
}

bool State::certConfirmed() const {
  if (!pinOK) return false;
  const sapb1::CertInfo* cert = observedCert();
  if (cert == nullptr) return false;
  const auto seen = sapb1::NormalizePin(cert->SHA256);
  const auto typed = sapb1::NormalizePin(pinTyped);
  return seen && typed && *seen == *typed;
}

report::Confirmation State::certConfirmation() const {
  if (!certConfirmed()) return report::Confirmation::kNone;
  return pinBySHA1 ? report::Confirmation::kSHA1Thumbprint : report::Confirmation::kFingerprint;
}

Model::Model(Options o) {
  opts = std::move(o);
  if (!opts.Engine) {
    opts.Engine = [version = opts.Version](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
      return sapb1::Discover(ctx, version, std::move(cfg));
    };
  }
  if (!opts.Hub) opts.Hub = std::make_shared<hubclient::OfflineStub>();
  if (!opts.Now) opts.Now = [] { return std::chrono::system_clock::now(); };
  if (opts.Ports.empty())
    opts.Ports.assign(sapb1::kDefaultPorts.begin(), sapb1::kDefaultPorts.end());
  if (!opts.OpenDir) opts.OpenDir = platform::OpenFolder;
  if (!opts.CopyText) opts.CopyText = platform::CopyToClipboard;

  theme = NewTheme(opts.Unicode, opts.Background);
  lang = opts.Lang;
  hubUnavailable = !hubclient::Available(net::Background(), *opts.Hub);

  for (rt::TextInput* in :
       {&hostInput, &pinInput, &credInputs[kCompany], &credInputs[kUser], &credInputs[kPassword]}) {
    in->SetPrompt("");
    in->SetCharLimit(256);
  }
  // Room for a fingerprint pasted with its label or a line of a report.
  pinInput.SetCharLimit(512);
  credInputs[kPassword].SetEchoMode(rt::EchoMode::kNone);
  credInputs[kPassword].SetSensitive(true);

  if (opts.Unicode) {
    spinner = rt::Spinner({"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"},
                          std::chrono::nanoseconds(83'333'333), theme.Accent);
  } else {
    spinner = rt::Spinner({"|", "/", "-", "\\"}, std::chrono::milliseconds(100), theme.Accent);
  }
}

std::unique_ptr<Model> New(Options opts) {
  return std::make_unique<Model>(std::move(opts));
}

std::string Model::t(std::string_view key, std::initializer_list<std::string_view> pairs) const {
  return i18n::T(lang, key, pairs);
}

std::string Model::t(const Notice& n) const {
  return i18n::T(lang, n.key, n.args);
}

bool Model::SessionMayBeOpen() const {
  if (!loginStarted) return false;
  // Once the sign-in run has started it is the only run, so a job still
  // present means its result never came (a stuck run, a loop error).
  if (!result || job) return true;
  if (!result->API) return interrupted;  // an interrupted run may have stopped anywhere
  const auto& api = *result->API;
  if (api.LoggedOut) return false;
  if (api.LoginOK) return true;                // signed in, sign-out not confirmed
  if (api.LoginHTTPStatus != 0) return false;  // answered and refused: no session
  return interrupted || api.LoginAttempted;    // sent, never answered
}

int Model::ExitCode() const {
  if (interrupted) return 130;
  if (summary) return summary->ExitCode;
  return 1;
}

std::pair<std::string, std::string> Model::ReportPaths() const {
  if (!saved) return {};
  return {saved->json, saved->txt};
}

std::string_view Model::ClosingKey() const {
  // Only a sign-in run has a sign-out to wait for, and only before a forced
  // quit does another Ctrl+C change anything.
  if (!job || job->Result().Ready() || forced) return "quit.closing";
  return job->login ? "quit.closing.force" : "quit.closing.search";
}

rt::Cmd Model::Update(const rt::Msg& msg) {
  if (const auto* m = msg.As<StageMsg>()) {
    if (!job || m->job != job) return {};  // a late record of a replaced run
    liveStages.push_back(m->check);
    return ListenStages(job);
  }
  if (const auto* m = msg.As<ActionMsg>()) {
    notice = Notice{m->key, {}};
    return {};
  }
  if (const auto* m = msg.As<SearchDoneMsg>()) {
    if (!job || m->job != job) return {};
    rt::Cmd save = finishRun();
    if (quitting) {
      // The one sign-in is not repeated: its outcome is still summed up and
      // saved (Shutdown waits for the save), and the exit code stays 130.
      if (save) return rt::Batch({std::move(save), rt::Quit()});
      return rt::Quit();
    }
    return save;
  }
  if (msg.Is<rt::SpinnerTickMsg>()) {
    if (opts.NoAnim || !job) return {};
    return spinner.Update(msg);
  }
  if (const auto* m = msg.As<rt::WindowSizeMsg>()) {
    windowWidth = m->width;
    windowHeight = m->height;
    return {};
  }
  if (const auto* m = msg.As<ReportSavedMsg>()) {
    if (m->save == saving_) applySaved();
    return {};
  }
  if (const auto* k = msg.As<rt::KeyMsg>()) return onKey(*k);
  return passToInputs(msg);
}

rt::Cmd Model::interrupt() {
  if (quitting) {
    if (job && !forced) {
      forced = true;
      std::int64_t none = 0;
      forcedAt_.compare_exchange_strong(none, ticks(Clock::now()));
      return rt::Quit();
    }
    return {};
  }
  quitting = true;
  interrupted = true;
  for (auto& in : credInputs) in.Reset();
  if (job) {
    job->cancel();
    return {};  // the run's final message ends the loop
  }
  return rt::Quit();
}

rt::Cmd Model::startRun(bool login, sapb1::DiscoverConfig cfg) {
  auto [ctx, cancel] = net::WithTimeout(net::Background(), sapb1::kRunCap);
  auto j = std::make_shared<Job>();
  j->cancel = cancel;
  j->login = login;
  job = j;
  liveStages.clear();
  started = opts.Now();
  // Offered without waiting: a full queue drops the record, the engine goes on.
  cfg.OnStage = [jw = std::weak_ptr<Job>(j)](const connectors::Check& c) {
    if (auto jj = jw.lock()) jj->Offer(c);
  };
  return withProgress(RunEngine(j, opts.Engine, ctx, std::move(cfg)));
}

rt::Cmd Model::withProgress(rt::Cmd cmd) {
  if (opts.NoAnim) return cmd;
  return rt::Batch({std::move(cmd), spinner.Tick(), ListenStages(job)});
}

rt::Cmd Model::finishRun() {
  std::optional<sapb1::DiscoverResult> r = job->Result().Get();
  const bool login = job->login;
  job = nullptr;
  if (!r) return {};
  result = std::move(*r);
  // A sign-in result cannot be repeated: it always gets its summary and
  // its reports, once. So does a search the user stopped: its reports say
  // it was interrupted and keep what it measured before.
  if ((login || interrupted) && !summary) return enterSummary();
  return {};
}

void Model::applySaved() {
  if (saving_) {
    if (auto s = saving_->Get()) saved = std::move(*s);
  }
}

rt::Cmd Model::enterCreds() {
  screen = Screen::kCreds;
  credFocus = kCompany;
  return credInputs[kCompany].Focus();
}

report::Summary Model::summarize() const {
  return report::Summarize(lang, certConfirmation(), result.value_or(sapb1::DiscoverResult{}));
}

rt::Cmd Model::enterSummary() {
  screen = Screen::kSummary;
  notice.reset();
  summary = summarize();
  saving_ = std::make_shared<Pending<SavedReports>>();
  return SaveReports(saving_, {opts.ReportDir, lang, opts.Version, report::LocalMoment(opts.Now()),
                               *summary, result.value_or(sapb1::DiscoverResult{})});
}

bool Model::ShutdownWaits() const {
  return (job && !job->Result().Ready()) || (saving_ && !saving_->Ready());
}

void Model::Force() {
  std::int64_t none = 0;
  forcedAt_.compare_exchange_strong(none, ticks(Clock::now()));
}

std::optional<std::chrono::nanoseconds> Model::ForcedTimeLeft() const {
  const std::int64_t at = forcedAt_.load();
  if (at == 0) return std::nullopt;
  const auto end = Clock::time_point(std::chrono::nanoseconds(at)) + opts.ForcedRunGrace;
  return std::max<std::chrono::nanoseconds>(end - Clock::now(), std::chrono::nanoseconds::zero());
}

std::chrono::nanoseconds Model::timeLeft(Clock::time_point deadline) const {
  auto left = std::chrono::nanoseconds(deadline - Clock::now());
  if (auto forcedLeft = ForcedTimeLeft()) left = std::min(left, *forcedLeft);
  return std::max(left, std::chrono::nanoseconds::zero());
}

void Model::Shutdown() {
  if (job) {
    job->cancel();
    // Waits in short steps so that a late Force() still shortens the wait.
    const auto deadline = Clock::now() + opts.RunGrace;
    while (!job->Result().Ready()) {
      const auto left = timeLeft(deadline);
      if (left <= std::chrono::nanoseconds::zero()) break;
      job->Result().WaitFor(
          std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50)));
    }
    // The run ended after the loop did: its message was never read. A run
    // still going stays as `job`, which SessionMayBeOpen reads as "no answer".
    if (job->Result().Ready()) {
      if (rt::Cmd save = finishRun()) {
        // Not joined: the wait below is bounded, the save may outlive it.
        std::thread([save = std::move(save)] { (void)save(); }).detach();
      }
    }
  }
  // The reports the summary promised: give a save in progress a short time,
  // and take its paths from the save itself, read by the loop or not.
  if (saving_ && saving_->WaitFor(timeLeft(Clock::now() + opts.SaveGrace))) applySaved();
}

}  // namespace tqr::tui
