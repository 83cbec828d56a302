// The summary screen and its actions on the saved reports.
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/strings.h"

namespace tqr::tui {

rt::Cmd Model::keySummary(const rt::KeyMsg& k) {
  if (k.name == "enter" || k.name == "esc" || k.name == "q") {
    quitting = true;
    return rt::Quit();
  }
  if (k.name == "o" || k.name == "c") {
    const bool open = k.name == "o";
    const std::string arg = open ? repDir : repJSON;
    if (arg.empty()) {
      note = t("summary.actionfail");
      return {};
    }
    return [open, arg, fn = open ? opts.OpenDir : opts.CopyText]() -> rt::Msg {
      const std::string err = fn(arg);
      if (!err.empty()) return actionMsg{"summary.actionfail"};
      return actionMsg{open ? "summary.opened" : "summary.copied"};
    };
  }
  return {};
}

std::string Model::viewSummary(int width, bool) const {
  std::string out = title(t("summary.title")) + "\n\n";
  if (hasSummary) out += theme.Primary.Render(t(summary.VerdictKey)) + "\n\n";
  if (!repJSON.empty()) {
    out += wrap(width, t("summary.report.json", {"path", repJSON})) + "\n";
    out += wrap(width, t("summary.report.text", {"path", repTxt})) + "\n";
  } else if (repErr) {
    out += theme.Warn.Render(wrap(width, t("summary.report.fail", {"dir", repDir}))) + "\n";
  }
  if (!note.empty()) out += theme.Muted.Render(wrap(width, note)) + "\n";
  return out;
}

}  // namespace tqr::tui
