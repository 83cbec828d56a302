// The discovery screen: the stages of the search as they finish, then what
// was found.
#include <fmt/format.h>

#include <algorithm>

#include "internal/report/summary.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {
namespace {

// Only these four stages get a row, in this order; stageRows makes a row for each name even when
// the run has not reported it.
constexpr std::string_view kShownStages[] = {"dns", "tcp", "tls", "service"};

}  // namespace

// Every piece of fingerprint state is cleared before the new search, so a fingerprint confirmed
// for an earlier server can never carry over to this one; startLogin passes true where this passes
// false.
rt::Cmd Model::startDiscovery() {
  screen = Screen::kDiscover;
  result.reset();
  pinOK = false;
  pinBySHA1 = false;
  pinTyped.clear();
  pinError.reset();
  revealFP = false;
  pinInput.Reset();

  sapb1::DiscoverConfig cfg = sapb1::DefaultConfig(host);
  cfg.Ports = opts.Ports;
  cfg.DialContext = opts.Dial;
  return startRun(false, std::move(cfg));
}

rt::Cmd Model::keyDiscover(const rt::KeyMsg& k) {
  // While the search runs, every key is ignored here.
  if (!ready()) return {};
  // "R" too: the screen says "Press R", and Caps Lock sends it.
  if (k.name == "r" || k.name == "R") return startDiscovery();
  if (k.name == "esc") {
    screen = Screen::kHost;
    return hostInput.Focus();
  }
  // An http or missing recommendation skips the certificate and credentials screens, since
  // canLogin refuses anything but https; a trusted certificate needs no typing, so the input is
  // left unfocused.
  if (k.name == "enter") {
    const auto* r = rec();
    if (r == nullptr || r->Scheme != "https") return enterSummary();
    screen = Screen::kCert;
    if (certTrusted()) return {};
    pinInput.SetPlaceholder("AA:BB:CC:...");
    return pinInput.Focus();
  }
  return {};
}

// Uses the finished result once ready, or else the live stages. If a name appears twice, the last
// match wins because the loop does not break.
std::vector<StageRow> Model::stageRows() const {
  const bool done = ready();
  const std::vector<connectors::Check>& src = done ? result->Stages : liveStages;
  std::vector<StageRow> rows;
  for (std::string_view name : kShownStages) {
    StageRow row{std::string(name), StageStatus::kPending, 0};
    bool seen = false;
    for (const auto& c : src) {
      if (c.Name != name) continue;
      seen = true;
      row.ms = c.DurationMs;
      row.status = StageStatusOf(report::toStatus(c.Status));
    }
    // An unreported stage is skipped once done. While running, it is marked running only if it is
    // the first row or the row before it has settled; otherwise it stays pending. Example: with
    // only dns passed, tcp is running and tls and service are pending.
    if (!seen) {
      if (done) {
        row.status = StageStatus::kSkipped;
      } else if (rows.empty() || (rows.back().status != StageStatus::kPending &&
                                  rows.back().status != StageStatus::kRunning)) {
        row.status = StageStatus::kRunning;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Model::stageList(int width, bool compact) const {
  // The name column is the widest translated stage name plus 2, so the status words line up in any
  // language.
  int nameW = 0;
  for (std::string_view s : kShownStages) {
    nameW = std::max(nameW, rt::DisplayWidth(t(fmt::format("stage.{}.name", s))));
  }
  nameW += 2;
  std::string out;
  for (const StageRow& row : stageRows()) {
    out += icon(row.status) + " ";
    out += theme.Text.Render(pad(t(fmt::format("stage.{}.name", row.name)), nameW));
    out += styleStatus(row.status, pad(statusWord(row.status), 9));
    // Only finished stages carry a duration; pending, running and skipped rows show none.
    if (row.status == StageStatus::kPassed || row.status == StageStatus::kFailed ||
        row.status == StageStatus::kWarning) {
      out += theme.Muted.Render(dur(row.ms));
    }
    out += "\n";
    if (!compact) {
      const std::string desc =
          theme.Muted.Render(wrap(width - 2, t(fmt::format("stage.{}.desc", row.name))));
      out += rt::JoinHorizontal({std::string_view("  "), std::string_view(desc)}) + "\n";
    }
  }
  // The trailing newline is dropped so callers choose the spacing after the list.
  if (!out.empty()) out.pop_back();
  return out;
}

std::string Model::elapsed() const {
  long long s = 0;
  // A zero start time means nothing has started yet, so this shows 0 s. A clock that moved
  // backwards would give a negative count, which is clamped to 0.
  if (started != std::chrono::system_clock::time_point{}) {
    s = std::chrono::duration_cast<std::chrono::seconds>(opts.Now() - started).count();
    if (s < 0) s = 0;
  }
  return t("disc.elapsed", {"s", std::to_string(s)});
}

std::string Model::viewDiscover(int width, bool compact) const {
  std::string out;
  // While running there is no result yet, only the elapsed time and the live stage list.
  if (!ready()) {
    out += theme.Title.Render(t("disc.title.running", {"host", host})) + "\n";
    out += theme.Muted.Render(wrap(width, t("disc.running"))) + "\n";
    out += theme.Accent.Render(elapsed()) + "\n\n";
    out += stageList(width, compact);
    return out;
  }
  out += theme.Title.Render(t("disc.title.done", {"host", host})) + "\n\n";
  out += stageList(width, compact) + "\n\n";
  // A recommendation means something was found. Its trust line has three cases: https with a
  // trusted certificate, https with an untrusted one, and plain http.
  if (const auto* r = rec()) {
    out += theme.Success.Render(theme.Icons.Passed + " " + t("disc.found")) + "\n";
    out += wrap(width, t("disc.found.url", {"url", r->BaseURL})) + "\n";
    if (r->Scheme == "https" && certTrusted()) {
      out += theme.Muted.Render(wrap(width, t("disc.trust.system"))) + "\n";
    } else if (r->Scheme == "https") {
      out += theme.Warn.Render(wrap(width, t("disc.trust.untrusted"))) + "\n";
    } else {
      out += theme.Warn.Render(wrap(width, t("disc.trust.http"))) + "\n";
    }
    if (!compact && !r->Alternatives.empty()) {
      // An address without encryption is not offered without saying so.
      std::vector<std::string> also;
      for (const std::string& url : r->Alternatives)
        also.push_back(url.starts_with("http://") ? t("disc.also.http", {"url", url}) : url);
      out += theme.Muted.Render(
                 wrap(width, t("disc.also", {"list", fmt::format("{}", fmt::join(also, ", "))}))) +
             "\n";
    }
    out += theme.Accent.Render(t("disc.next.continue"));
    return out;
  }
  // With nothing recommended, the first failed stage, if any, is explained, and the possible
  // addresses are listed unless compact.
  out += theme.Error.Render(theme.Icons.Failed + " " + t("disc.notfound")) + "\n";
  if (auto failed = report::firstFailed(result->Stages)) {
    const report::Explanation ex = report::explain(lang, *failed);
    out += labeled(theme, width, t("what"), ex.What) + "\n";
    out += labeled(theme, width, t("next"), ex.Next) + "\n";
  }
  if (!compact && !result->Possible.empty()) {
    out += theme.Muted.Render(
               wrap(width, t("disc.possible",
                             {"list", fmt::format("{}", fmt::join(result->Possible, "; "))}))) +
           "\n";
  }
  out += theme.Accent.Render(wrap(width, t("disc.next.failed")));
  return out;
}

const ScreenRow Model::kDiscoverScreen = {
    .step = 3,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keyDiscover(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewDiscover(width, compact); },
    .hints = [](const State& s) -> std::vector<std::string_view> {
      // These hints mirror keyDiscover: waiting while it runs, then continue when something was
      // found, or retry with R.
      if (!s.ready()) return {"hint.wait"};
      if (s.rec() != nullptr) return {"hint.next", "hint.change"};
      return {"hint.retry", "hint.change"};
    },
};

}  // namespace tqr::tui
