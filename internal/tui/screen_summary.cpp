// The summary screen and its actions on the saved reports.
#include <fmt/format.h>

#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

// The last element of a path, after "/" or "\".
std::string_view baseName(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

rt::Cmd Model::keySummary(const rt::KeyMsg& k) {
  const std::string& n = k.name;
  if (n == "enter" || n == "esc" || n == "q" || n == "Q") {
    quitting = true;  // not interrupted: the exit code is the summary's
    return rt::Quit();
  }
  const bool open = n == "o" || n == "O";
  const bool copy = n == "c" || n == "C";
  if (!open && !copy) return {};
  // Both act on saved reports only: nothing while saving or after a failure.
  if (!saved || (open && (saved->dir.empty() || saved->err)) || (copy && saved->json.empty())) {
    return {};
  }
  return [open, arg = open ? saved->dir : saved->json,
          fn = open ? opts.OpenDir : opts.CopyText]() -> rt::Msg {
    if (!fn(arg).empty()) return ActionMsg{"summary.actionfail"};
    return ActionMsg{open ? "summary.opened" : "summary.copied"};
  };
}

std::string Model::viewSummary(int width, bool compact) const {
  // Drawn from the current language, so a language switch redraws it; the
  // stored summary (exit code, recap) stays as computed on entry.
  const report::Summary s = summarize();
  const std::string gap = compact ? "" : "\n";

  const rt::Style& badge = s.VerdictKey == report::kVerdictOK       ? theme.BadgeOK
                           : s.VerdictKey == report::kVerdictFailed ? theme.BadgeFail
                                                                    : theme.BadgeWarn;
  std::string out = badge.Render(t(s.VerdictKey)) + "\n";
  out += wrap(width, t(s.VerdictKey + ".sub")) + "\n" + gap;
  for (const report::CheckLine& line : s.Checks) {
    out += hang(icon(StageStatusOf(line.Status)) + " ", width, line.Text) + "\n";
  }
  out += gap;
  out += labeled(theme, width, t("next.title"), fmt::format("{}", fmt::join(s.Next, " "))) + "\n" +
         gap;

  if (saved && saved->err) {
    const std::string fail = saved->dir.empty() ? t("summary.report.fail.nodir")
                                                : t("summary.report.fail", {"dir", saved->dir});
    out += theme.Error.Render(wrap(width, fail)) + "\n";
  } else if (saved && !saved->json.empty()) {
    out += theme.Success.Render(wrap(width, t("summary.report.saved"))) + "\n";
    const std::string folder = t("summary.report.folder");
    const int pathW = std::max(width - rt::DisplayWidth(folder) - 1, 10);
    out += labelLines(folder, wrapPath(pathW, saved->dir));
    out += labelLines(t("summary.report.files"),
                      {std::string(baseName(saved->json)), std::string(baseName(saved->txt))});
  }  // else: still saving

  if (notice) out += theme.Accent.Render(wrap(width, t(*notice))) + "\n";
  if (hubUnavailable) out += theme.Disabled.Render(wrap(width, t("summary.hub"))) + "\n";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tqr::tui
