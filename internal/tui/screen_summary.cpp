// The summary screen and its actions on the saved reports.
#include <fmt/format.h>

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

std::string labelLines(std::string_view label, const std::vector<std::string>& lines) {
  const std::string head = std::string(label) + " ";
  // Display columns, not bytes: accented labels align too.
  const std::string indent(static_cast<std::size_t>(rt::DisplayWidth(head)), ' ');
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += (i == 0 ? head : indent) + lines[i] + "\n";
  }
  return out;
}

rt::Cmd Model::keySummary(const rt::KeyMsg& k) {
  const std::string& n = k.name;
  if (n == "enter" || n == "esc" || n == "q" || n == "Q") {
    quitting = true;  // not interrupted: the exit code is the summary's
    return rt::Quit();
  }
  const bool open = n == "o" || n == "O";
  const bool copy = n == "c" || n == "C";
  // Both act on saved reports only: nothing while saving or after a failure.
  if (open && (repDir.empty() || repErr)) return {};
  if (copy && repJSON.empty()) return {};
  if (!open && !copy) return {};
  return
      [open, arg = open ? repDir : repJSON, fn = open ? opts.OpenDir : opts.CopyText]() -> rt::Msg {
        if (!fn(arg).empty()) return actionMsg{"summary.actionfail"};
        return actionMsg{open ? "summary.opened" : "summary.copied"};
      };
}

std::string Model::viewSummary(int width, bool compact) const {
  // Drawn from the current language, so a language switch redraws it; the
  // stored summary (exit code, recap) stays as computed on entry.
  const report::Summary s = summarize();
  const std::string gap = compact ? "" : "\n";

  const rt::Style& badge = s.VerdictKey == "verdict.attention" ? theme.BadgeWarn
                           : s.VerdictKey == "verdict.failed"  ? theme.BadgeFail
                                                               : theme.BadgeOK;
  std::string out = badge.Render(t(s.VerdictKey)) + "\n";
  out += wrap(width, t(s.VerdictKey + ".sub")) + "\n" + gap;
  for (const report::CheckLine& line : s.Checks) {
    out += hang(icon(line.Status) + " ", width, line.Text) + "\n";
  }
  out += gap;
  out += labeled(width, t("next.title"), fmt::format("{}", fmt::join(s.Next, " "))) + "\n" + gap;

  if (repErr) {
    const std::string fail =
        repDir.empty() ? t("summary.report.fail.nodir") : t("summary.report.fail", {"dir", repDir});
    out += theme.Error.Render(wrap(width, fail)) + "\n";
  } else if (!repJSON.empty()) {
    out += theme.Success.Render(wrap(width, t("summary.report.saved"))) + "\n";
    const std::string folder = t("summary.report.folder");
    const int pathW = std::max(width - rt::DisplayWidth(folder) - 1, 10);
    out += labelLines(folder, wrapPath(pathW, repDir));
    out += labelLines(t("summary.report.files"),
                      {std::string(baseName(repJSON)), std::string(baseName(repTxt))});
  }  // else: still saving

  if (!note.empty()) out += theme.Accent.Render(wrap(width, note)) + "\n";
  if (hubSoon) out += theme.Disabled.Render(wrap(width, t("summary.hub"))) + "\n";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tqr::tui
