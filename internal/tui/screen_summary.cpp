// The summary screen and its actions on the saved reports.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "internal/connectors/sapb1/cert.h"
#include "internal/report/findings.h"
#include "internal/report/report_files.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {
namespace {

// The last element of a path, after "/" or "\".
std::string_view baseName(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The current folder, then a folder of our own in the system's temporary
// one (the temporary folder itself is shared, so never safe for reports).
std::vector<std::string> defaultSpareDirs() {
  namespace fs = std::filesystem;
  std::vector<std::string> dirs;
  std::error_code ec;
  if (const fs::path cwd = fs::current_path(ec); !ec && !cwd.empty()) dirs.push_back(cwd.string());
  if (const fs::path tmp = fs::temp_directory_path(ec); !ec && !tmp.empty()) {
    dirs.push_back((tmp / report::kReportFolder).string());
  }
  return dirs;
}

}  // namespace

bool State::canOpenReports() const {
  return saved && !saved->err && !saved->dir.empty();
}

bool State::canCopyReport() const {
  return saved && !saved->json.empty();
}

std::string State::spareReportDir() const {
  if (!saved || !saved->err) return {};
  const std::vector<std::string> dirs =
      opts.SpareReportDirs ? opts.SpareReportDirs() : defaultSpareDirs();
  for (const std::string& d : dirs) {
    if (d == saved->dir || std::ranges::find(failedReportDirs, d) != failedReportDirs.end()) {
      continue;
    }
    return d;
  }
  return {};
}

rt::Cmd Model::saveInSpare() {
  const std::string dir = spareReportDir();
  if (dir.empty() || !summary) return {};
  failedReportDirs.push_back(saved->dir);
  saved.reset();  // saving again: no actions until it answers
  notice.reset();
  saving_ = std::make_shared<Pending<SavedReports>>();
  // The same summary as the first try: the reports tell what happened on
  // entry, whichever language is shown now.
  return SaveReports(saving_, {dir, lang, opts.Version, report::LocalMoment(opts.Now()), *summary,
                               result.value_or(sapb1::DiscoverResult{})});
}

rt::Cmd Model::keySummary(const rt::KeyMsg& k) {
  const std::string& n = k.name;
  if (n == "enter" || n == "esc" || n == "q" || n == "Q") {
    quitting = true;  // not interrupted: the exit code is the summary's
    return rt::Quit();
  }
  if (n == "s" || n == "S") return saveInSpare();
  const bool open = n == "o" || n == "O";
  const bool copy = n == "c" || n == "C";
  if (!open && !copy) return {};
  // Both act on saved reports only: nothing while saving or after a failure.
  if (open ? !canOpenReports() : !canCopyReport()) return {};
  return [open, arg = open ? saved->dir : saved->json,
          fn = open ? opts.OpenDir : opts.CopyText]() -> rt::Msg {
    if (!fn(arg).empty()) return ActionMsg{"summary.actionfail"};
    return ActionMsg{open ? "summary.opened" : "summary.copied"};
  };
}

std::string Model::viewSummary(int width, bool compact) const {
  return summaryParts(width, compact).Join();
}

BodyParts Model::summaryParts(int width, bool compact) const {
  // Drawn from the current language, so a language switch redraws it; the
  // stored summary (exit code, recap) stays as computed on entry.
  const report::Summary s = summarize();
  BodyParts b;
  const auto gap = [&] {
    if (!compact) b.Lead("");
  };

  const rt::Style& badge = s.VerdictKey == report::kVerdictOK       ? theme.BadgeOK
                           : s.VerdictKey == report::kVerdictFailed ? theme.BadgeFail
                                                                    : theme.BadgeWarn;
  BodyParts::Add(b.head, badge.Render(t(s.VerdictKey)));
  b.Lead(wrap(width, t(s.VerdictKey + ".sub")));
  gap();
  for (const report::CheckLine& line : s.Checks) {
    b.Lead(hang(icon(StageStatusOf(line.Status)) + " ", width, line.Text));
  }
  if (const auto days = result ? report::recommendedDaysLeft(*result) : std::nullopt) {
    const rt::Style& style = *days < sapb1::kExpiringSoonDays ? theme.Warn : theme.Muted;
    b.Lead(style.Render(wrap(width, t("sum.cert.days", {"days", std::to_string(*days)}))));
  }
  gap();
  b.Lead(labeled(theme, width, t("next.title"), fmt::format("{}", fmt::join(s.Next, " "))));
  gap();

  // Where the reports are (or why they are not) stays in sight.
  if (saved && saved->err) {
    const std::string fail = saved->dir.empty() ? t("summary.report.fail.nodir")
                                                : t("summary.report.fail", {"dir", saved->dir});
    BodyParts::Add(b.focus, theme.Error.Render(wrap(width, fail)));
    BodyParts::Add(b.focus,
                   theme.Error.Render(hang(t("summary.report.reason") + " ", width, *saved->err)));
    if (const std::string spare = spareReportDir(); !spare.empty()) {
      BodyParts::Add(b.focus,
                     theme.Accent.Render(wrap(width, t("summary.report.spare", {"dir", spare}))));
    }
  } else if (saved && !saved->json.empty()) {
    BodyParts::Add(b.focus, theme.Success.Render(wrap(width, t("summary.report.saved"))));
    const std::string folder = t("summary.report.folder");
    const int pathW = std::max(width - rt::DisplayWidth(folder) - 1, 10);
    BodyParts::Add(b.focus, labelLines(folder, wrapPath(pathW, saved->dir)));
    BodyParts::Add(b.focus,
                   labelLines(t("summary.report.files"), {std::string(baseName(saved->json)),
                                                          std::string(baseName(saved->txt))}));
  }  // else: still saving

  if (notice) BodyParts::Add(b.focus, theme.Accent.Render(wrap(width, t(*notice))));
  if (hubUnavailable) BodyParts::Add(b.trail, theme.Disabled.Render(wrap(width, t("summary.hub"))));
  // No blank lines at the end of the body.
  for (auto* run : {&b.trail, &b.focus, &b.lead}) {
    while (!run->empty() && run->back().empty()) run->pop_back();
    if (!run->empty()) break;
  }
  return b;
}

const ScreenRow Model::kSummaryScreen = {
    .step = 6,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keySummary(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewSummary(width, compact); },
    .hints = [](const State& s) -> std::vector<std::string_view> {
      // Only the actions that can work now.
      std::vector<std::string_view> keys{"summary.close"};
      if (s.canOpenReports()) keys.push_back("hint.open");
      if (s.canCopyReport()) keys.push_back("hint.copy");
      if (!s.spareReportDir().empty()) keys.push_back("hint.spare");
      return keys;
    },
    .parts = [](const Model& m, int width, bool compact) { return m.summaryParts(width, compact); },
};

}  // namespace tqr::tui
