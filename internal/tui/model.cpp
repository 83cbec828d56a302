#include "internal/tui/model.h"

#include <thread>
#include <utility>

#include "internal/platform/desktop.h"
#include "internal/report/report_files.h"
#include "internal/report/text_report.h"

namespace tqr::tui {

std::string OpenFolder(const std::string& path) {
  return platform::OpenFolder(path);
}

std::string CopyToClipboard(const std::string& text) {
  return platform::CopyToClipboard(text);
}

void doneSignal::Raise() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool doneSignal::Raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

bool doneSignal::Wait(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return raised_; });
}

bool job::Offer(const connectors::Check& c) {
  {
    std::lock_guard lock(mu_);
    if (stages_.size() >= kQueue) return false;
    stages_.push_back(c);
  }
  cv_.notify_all();
  return true;
}

void job::Finish() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

bool job::Finished() const {
  std::lock_guard lock(mu_);
  return done_;
}

bool job::WaitDone(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return done_; });
}

void job::Keep(const sapb1::DiscoverResult& r) {
  std::lock_guard lock(mu_);
  kept_ = r;
}

std::optional<sapb1::DiscoverResult> job::Kept() const {
  std::lock_guard lock(mu_);
  return kept_;
}

void reportSave::Answer(const reportSavedMsg& m) {
  {
    std::lock_guard lock(mu_);
    msg_ = m;
  }
  done_.Raise();
}

std::optional<reportSavedMsg> reportSave::Answered() const {
  std::lock_guard lock(mu_);
  return msg_;
}

std::optional<connectors::Check> job::Next(std::stop_token st) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, st, [&] { return !stages_.empty() || done_; });
  if (stages_.empty()) return std::nullopt;  // done, or asked to stop
  connectors::Check c = std::move(stages_.front());
  stages_.pop_front();
  return c;
}

Model::Model(Options o) : opts(std::move(o)) {
  if (!opts.Engine) {
    opts.Engine = [version = opts.Version](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
      return sapb1::Discover(ctx, version, std::move(cfg));
    };
  }
  if (!opts.Hub) opts.Hub = std::make_shared<hubclient::OfflineStub>();
  if (!opts.Now) opts.Now = [] { return std::chrono::system_clock::now(); };
  if (opts.Ports.empty()) opts.Ports = {50000, 50001, 443, 8443};
  if (!opts.OpenDir) opts.OpenDir = OpenFolder;
  if (!opts.CopyText) opts.CopyText = CopyToClipboard;

  theme = NewTheme(opts.Unicode);
  lang = opts.Lang;
  hubSoon = !hubclient::Available(net::Background(), *opts.Hub);

  for (rt::TextInput* in : {&hostIn, &pinIn, &credIn[0], &credIn[1], &credIn[2]}) {
    in->SetPrompt("");
    in->SetCharLimit(256);
  }
  pinIn.SetCharLimit(95);
  credIn[2].SetEchoMode(rt::EchoMode::kNone);
  credIn[2].SetSensitive(true);

  if (opts.Unicode) {
    spin = rt::Spinner({"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"},
                       std::chrono::nanoseconds(83'333'333), theme.Accent);
  } else {
    spin = rt::Spinner({"|", "/", "-", "\\"}, std::chrono::milliseconds(100), theme.Accent);
  }
}

std::unique_ptr<Model> New(Options opts) {
  return std::make_unique<Model>(std::move(opts));
}

std::string Model::t(std::string_view key, std::initializer_list<std::string_view> pairs) const {
  return i18n::T(lang, key, pairs);
}

const sapb1::Recommendation* Model::rec() const {
  if (!hasRes || !res.Recommended) return nullptr;
  return &*res.Recommended;
}

bool Model::certTrusted() const {
  const auto* r = rec();
  if (r == nullptr) return false;
  const std::string& ct = r->CertTrust;
  return ct == "system-trusted" || ct.starts_with("pinned") || ct.starts_with("ca-trusted");
}

const sapb1::CertInfo* Model::observedCert() const {
  const auto* r = rec();
  if (r == nullptr) return nullptr;
  for (const auto& p : res.Ports) {
    if (p.Port == r->Port) return p.Cert ? &*p.Cert : nullptr;
  }
  return nullptr;
}

bool Model::SessionMayBeOpen() const {
  if (!loginStarted) return false;
  // Once the sign-in run has started it is the only run, so a job still
  // present means its result never came (a stuck run, a loop error).
  if (!hasRes || job) return true;
  if (!res.API) return interrupted;  // an interrupted run may have stopped anywhere
  const auto& api = *res.API;
  if (api.LoggedOut) return false;
  if (api.LoginOK) return true;                // signed in, sign-out not confirmed
  if (api.LoginHTTPStatus != 0) return false;  // answered and refused: no session
  return interrupted || api.LoginAttempted;    // sent, never answered
}

int Model::ExitCode() const {
  if (interrupted) return 130;
  if (hasSummary) return summary.ExitCode;
  return 1;
}

rt::Cmd Model::Update(const rt::Msg& msg) {
  if (const auto* m = msg.As<stageMsg>()) {
    if (!job || m->j != job) return {};  // a late record of a replaced run
    live.push_back(m->c);
    return listenStages(job);
  }
  if (const auto* m = msg.As<actionMsg>()) {
    note = t(m->key);
    return {};
  }
  if (const auto* m = msg.As<discDoneMsg>()) return onDiscDone(*m);
  if (msg.Is<rt::SpinnerTickMsg>()) {
    if (opts.NoAnim || !job) return {};
    return spin.Update(msg);
  }
  if (const auto* m = msg.As<rt::WindowSizeMsg>()) {
    w = m->width;
    h = m->height;
    return {};
  }
  if (const auto* m = msg.As<reportSavedMsg>()) {
    repJSON = m->json;
    repTxt = m->txt;
    repDir = m->dir;
    repErr = m->err.has_value();
    return {};
  }
  if (const auto* k = msg.As<rt::KeyMsg>()) return onKey(*k);
  return passToInputs(msg);
}

namespace {

using KeyHandler = rt::Cmd (Model::*)(const rt::KeyMsg&);

// One key handler per screen, by screen number; the summary's for any other.
constexpr KeyHandler kKeyHandlers[] = {
    &Model::keyWelcome, &Model::keySystem, &Model::keyHost,  &Model::keyDiscover,
    &Model::keyCert,    &Model::keyCreds,  &Model::keyLogin, &Model::keySummary,
};

}  // namespace

rt::Cmd Model::onKey(const rt::KeyMsg& k) {
  if (k.name == "ctrl+c") return interrupt();
  if (quitting) return {};
  if (k.name == "ctrl+l" || k.name == "f2") {
    lang = lang.Other();
    hostErr.clear();
    note.clear();
    pinErr.clear();
    credErr.clear();
    return {};
  }
  const auto i = static_cast<std::size_t>(screen);
  const KeyHandler handler = i < std::size(kKeyHandlers) ? kKeyHandlers[i] : &Model::keySummary;
  return (this->*handler)(k);
}

rt::Cmd Model::interrupt() {
  if (quitting) {
    if (job && !forced) {
      forced = true;
      return rt::Quit();
    }
    return {};
  }
  quitting = true;
  interrupted = true;
  for (auto& in : credIn) in.Reset();
  if (job) {
    job->cancel();
    return {};  // the run's final message ends the loop
  }
  return rt::Quit();
}

rt::Cmd Model::passToInputs(const rt::Msg& msg) {
  switch (screen) {
    case ScreenHost:
      return hostIn.Update(msg);
    case ScreenCert:
      return typeIntoPin(msg);
    case ScreenCreds:
      return typeIntoCred(msg);
    default:
      return {};
  }
}

rt::Cmd Model::enterCreds() {
  screen = ScreenCreds;
  credFocus = 0;
  return credIn[0].Focus();
}

report::Summary Model::summarize() const {
  return report::Summarize(lang, certConfirmed(), res);
}

rt::Cmd Model::enterSummary() {
  screen = ScreenSummary;
  note.clear();
  summary = summarize();
  hasSummary = true;

  const report::Moment now = report::LocalMoment(opts.Now());
  auto save = std::make_shared<reportSave>();
  saving_ = save;
  return [save, now, dir = opts.ReportDir, lang = lang, version = opts.Version, sum = summary,
          result = res]() -> rt::Msg {
    reportSavedMsg m;
    m.dir = dir;
    if (m.dir.empty()) {
      auto found = report::ReportDir();
      m.dir = found.Path;
      if (found.Err) m.err = found.Err->Message;
    }
    if (!m.err) {
      auto saved = report::SaveReport(m.dir, lang, version, now, sum, result);
      if (!saved) {
        m.err = saved.error().Message;
      } else {
        m.json = saved->JSON;
        m.txt = saved->Text;
      }
    }
    save->Answer(m);  // kept for Shutdown too: the loop may be gone
    return m;
  };
}

bool Model::ShutdownWaits() const {
  return (job && !job->Finished()) || (saving_ && !saving_->Answered());
}

void Model::Shutdown() {
  if (job) {
    job->cancel();
    // Waits in short steps so that a late Force() still shortens the wait.
    const auto start = std::chrono::steady_clock::now();
    while (!job->Finished()) {
      const auto limit = (forced || forcedLate_.load()) ? graceF : graceN;
      const auto left = limit - (std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::nanoseconds::zero()) break;
      job->WaitDone(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50)));
    }
    // The run ended after the loop did: its message was never read. A
    // sign-in result is the one that cannot be repeated, so it still gets
    // its summary and its reports. A run still going stays as `job`, which
    // SessionMayBeOpen reads as "no answer".
    if (job->Finished()) {
      const bool login = job->login;
      std::optional<sapb1::DiscoverResult> kept = job->Kept();
      job = nullptr;
      if (kept) {
        res = std::move(*kept);
        hasRes = true;
        if (login && !hasSummary) {
          rt::Cmd save = enterSummary();
          // Not joined: the wait below is bounded, the save may outlive it.
          std::thread([save = std::move(save)] { (void)save(); }).detach();
        }
      }
    }
  }
  // The reports the summary promised: give a save in progress a short time,
  // and take its paths from the save itself, read by the loop or not.
  if (saving_ && saving_->Wait(opts.SaveGrace)) {
    if (auto m = saving_->Answered()) {
      repJSON = m->json;
      repTxt = m->txt;
      repDir = m->dir;
      repErr = m->err.has_value();
    }
  }
}

}  // namespace tqr::tui
