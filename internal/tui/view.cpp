// The screen frame: header, step indicator, panel and footer around the
// screen's body. Widths are display widths.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

constexpr int kMinW = 60;
constexpr int kMinH = 20;
// At 100 columns or more the step list moves into a sidebar 24 columns wide with a one-space gap,
// so the panel gets w - 25 columns; below that, a one-line breadcrumb above the panel shows the
// steps.
constexpr int kWide = 100;
constexpr int kSidebarW = 24;
// kStepKeys is indexed by step(), so its order sets the step numbers that stepOutcome tests by
// index (3 discovery, 4 cert, 5 access).
constexpr int kSteps = 7;
constexpr std::array<std::string_view, kSteps> kStepKeys = {
    "step.welcome", "step.system", "step.server", "step.discovery",
    "step.cert",    "step.access", "step.summary"};

// TELQAR in double-line box drawing: the first half 12 columns, the second 11.
constexpr std::array<std::string_view, 3> kMarkFirst = {
    "═╬═ ╔══ ║   ",
    " ║  ╠═  ║   ",
    " ║  ╚══ ╚══ ",
};
// Row i of this half is appended to row i of kMarkFirst, and wordmark loops over kMarkFirst's
// rows, so both halves need the same number of rows.
constexpr std::array<std::string_view, 3> kMarkSecond = {
    "╔═╗ ╔═╗ ╔═╗",
    "║ ║ ╠═╣ ╠╬╝",
    "╚═╬ ║ ║ ║╚╗",
};

}  // namespace

std::string Model::title(std::string_view text) const {
  return theme.Title.Render(text);
}

std::string Model::statusWord(StageStatus status) const {
  return t(fmt::format("status.{}", StageStatusName(status)));
}

// A running stage shows the spinner's current frame; every other status takes its icon and style
// from LookOf through member pointers into the theme.
std::string Model::icon(StageStatus status) const {
  if (status == StageStatus::kRunning) return spinner.View();
  const StatusLook& look = LookOf(status);
  return (theme.*look.iconStyle).Render(theme.Icons.*look.icon);
}

std::string Model::styleStatus(StageStatus status, std::string_view text) const {
  return (theme.*LookOf(status).wordStyle).Render(text);
}

std::vector<std::string> Model::wordmark() const {
  if (!theme.Unicode) return {theme.Primary.Render("TEL ") + theme.Accent.Render("QAR")};
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < kMarkFirst.size(); ++i) {
    rows.push_back(theme.Primary.Render(kMarkFirst[i]) + theme.Accent.Render(kMarkSecond[i]));
  }
  return rows;
}

std::string Model::langBadge() const {
  // Both badges are four columns wide, bracketed when current and space-padded otherwise, so
  // switching language does not shift the header.
  const bool es = lang.code == "es";
  return (es ? theme.Accent.Render("[ES]") : theme.Muted.Render(" ES ")) +
         (es ? theme.Muted.Render(" EN ") : theme.Accent.Render("[EN]"));
}

// The short form is one line. The long form puts the wordmark on the left, padded to its widest
// row plus 3, with name, tagline and badge beside its first three rows. An ASCII mark is 7 wide
// and one row, so rows two and three start with 10 blank columns.
std::vector<std::string> Model::header(bool short_) const {
  const std::string name =
      theme.Primary.Render(t("app.name")) + theme.Muted.Render("  " + opts.Version);
  if (short_) return {name + "   " + langBadge()};
  const std::vector<std::string> mark = wordmark();
  int markW = 0;
  for (const auto& r : mark) markW = std::max(markW, rt::DisplayWidth(r));
  const std::string info[3] = {
      name,
      theme.Muted.Render(t("app.tagline")),
      langBadge(),
  };
  // At least three rows, so the tagline and badge still show beside the one-row ASCII mark.
  const std::size_t n = std::max<std::size_t>(mark.size(), 3);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) {
    std::string line = rt::PadRight(i < mark.size() ? mark[i] : std::string(), markW + 3);
    if (i < 3) line += info[i];
    lines.push_back(std::move(line));
  }
  return lines;
}

// Discovery fails only if a result exists but rec() found nothing; with no result yet it counts as
// passed. Access takes the first "api" stage, and any status other than passed or failed reads as
// skipped.
StageStatus Model::stepOutcome(int i) const {
  constexpr int kSearch = 3, kCert = 4, kAccess = 5;
  const bool searched = result.has_value();
  if (i == kSearch)
    return searched && rec() == nullptr ? StageStatus::kFailed : StageStatus::kPassed;
  if (i == kCert)
    return certTrusted() || certConfirmed() ? StageStatus::kPassed : StageStatus::kSkipped;
  if (i == kAccess) {
    if (!loginStarted || !searched) return StageStatus::kSkipped;
    for (const auto& c : result->Stages) {
      if (c.Name != "api") continue;
      const StageStatus st = StageStatusOf(c.Status);
      return st == StageStatus::kPassed || st == StageStatus::kFailed ? st : StageStatus::kSkipped;
    }
    return StageStatus::kSkipped;
  }
  return StageStatus::kPassed;
}

// Earlier steps show their outcome (passed as a green Current icon, failed as a red cross,
// anything else muted). The current step is an accent Current icon, and later ones are muted.
std::string Model::breadcrumb() const {
  const int s = step();
  std::string out = theme.Accent.Render(
      t("step.of", {"n", std::to_string(s + 1), "total", std::to_string(kSteps)}));
  out += theme.Muted.Render(" " + theme.Icons.Sep + " ");
  out += theme.Primary.Render(t(kStepKeys[static_cast<std::size_t>(s)]));
  out += "   ";
  for (int i = 0; i < kSteps; ++i) {
    if (i < s) {
      const StageStatus done = stepOutcome(i);
      out += done == StageStatus::kPassed   ? theme.Success.Render(theme.Icons.Current)
             : done == StageStatus::kFailed ? theme.Error.Render(theme.Icons.Failed)
                                            : theme.Muted.Render(theme.Icons.Skipped);
    } else if (i == s) {
      out += theme.Accent.Render(theme.Icons.Current);
    } else {
      out += theme.Muted.Render(theme.Icons.Skipped);
    }
    out += " ";
  }
  return out;
}

// With a blank row between steps and one at the top, seven steps take 14 rows. The current step is
// the only line highlighted across the full width.
std::string Model::sidebar(int width, int height) const {
  const int s = step();
  std::vector<std::string> lines{""};  // one blank row of padding at the top
  for (int i = 0; i < kSteps; ++i) {
    if (i > 0) lines.emplace_back();
    const std::string name = t(kStepKeys[static_cast<std::size_t>(i)]);
    if (i < s) {
      // A skipped or failed step says so: no tick for what did not pass.
      const StageStatus done = stepOutcome(i);
      const std::string text =
          done == StageStatus::kSkipped ? theme.Muted.Render(name) : theme.Text.Render(name);
      lines.push_back(" " + icon(done) + " " + text);
    } else if (i == s) {
      lines.push_back(
          theme.Selected.Render(rt::PadRight(" " + theme.Icons.Current + " " + name, width)));
    } else {
      lines.push_back(" " + theme.Muted.Render(theme.Icons.Skipped + " " + name));
    }
  }
  // Cut or padded to exactly height rows of exactly width columns, so JoinHorizontal gets a
  // rectangle as tall as the panel.
  lines.resize(static_cast<std::size_t>(std::max(height, 0)));
  for (auto& l : lines) l = rt::PadRight(rt::Truncate(l, width), width);
  return rt::JoinLines(lines);
}

std::vector<std::string> Model::footer() const {
  const std::string sep = theme.Muted.Render("  " + theme.Icons.Bullet + "  ");
  // Display width of the separator: two spaces, a one-column bullet, two spaces.
  constexpr int kSepW = 5;
  std::vector<std::string> lines;
  std::string cur;
  int curW = 0;
  for (const std::string& hint : hints()) {
    const auto colon = hint.find(": ");
    const std::string styled =
        colon == std::string::npos
            ? theme.Key.Render(hint)
            : theme.Key.Render(hint.substr(0, colon)) + theme.Muted.Render(hint.substr(colon));
    const int hw = rt::DisplayWidth(hint);
    // Greedy wrap on the unstyled hint's width. With width 60, 50 columns used and an 8-wide hint,
    // 50 + 5 + 8 = 63 > 60 starts a new line. A hint wider than the window still gets a line of
    // its own.
    if (curW > 0 && curW + kSepW + hw > windowWidth) {
      lines.push_back(std::move(cur));
      cur.clear();
      curW = 0;
    }
    if (curW > 0) {
      cur += sep;
      curW += kSepW;
    }
    cur += styled;
    curW += hw;
  }
  if (curW > 0) lines.push_back(std::move(cur));
  lines.push_back(theme.Muted.Render(t("legal.notice")));
  return lines;
}

std::string Model::smallWindow(int needW, int needH) const {
  const std::string msg = theme.Warn.Render(
      t("size.small", {"w", std::to_string(needW), "h", std::to_string(needH), "cw",
                       std::to_string(windowWidth), "ch", std::to_string(windowHeight)}));
  return rt::Block(msg, std::max(windowWidth, 10));
}

std::string Model::quittingView() const {
  const std::string_view key = ClosingKey();
  if (key == "quit.closing") return t(key) + "\n";
  // Any key other than the plain closing message is shown as a warning, wrapped to at least 20
  // columns.
  return theme.Warn.Render(wrap(std::max(windowWidth, 20), t(key))) + "\n";
}

std::string Model::View() const {
  if (quitting) return quittingView();
  const int w = windowWidth;
  const int h = windowHeight;
  if (w < kMinW || h < kMinH) return smallWindow(kMinW, kMinH);

  std::vector<std::string> head = header();
  const std::vector<std::string> foot = footer();
  const bool wide = w >= kWide;
  // Rows left for the panel after header and footer, minus the breadcrumb in the narrow layout.
  // With h = 24, a 3-line header and a 2-line footer, that is 18 in the narrow layout.
  const auto rowsUnder = [&](const std::vector<std::string>& top) {
    return h - static_cast<int>(top.size() + foot.size()) - (wide ? 0 : 1);  // the breadcrumb
  };
  int rows = rowsUnder(head);
  const int panelW = wide ? w - (kSidebarW + 1) : w;

  // Shortened in this order until the body fits: its compact form, the
  // one-line header, then lines around what must stay in sight (an input
  // and its error, where the reports are), never those lines themselves.
  BodyParts body = bodyParts(panelW - 6, false);
  // Two rows go to the panel's top and bottom border. Panel width less 6 is the body width: two
  // border columns plus two columns of padding each side.
  if (body.Lines() > rows - 2) {
    body = bodyParts(panelW - 6, true);
    if (body.Lines() > rows - 2) {
      // The body is not rebuilt after this; body.Fit below trims it to the rows it gets.
      head = header(true);
      rows = rowsUnder(head);
    }
  }
  const rt::Style panel = theme.Panel.Width(panelW - 2).Height(std::max(rows - 2, 0));
  std::vector<std::string> box =
      rt::SplitLines(panel.Render(rt::JoinLines(body.Fit(std::max(rows - 2, 0)))));
  // If the rendered box is still taller than rows, inner lines are dropped. With rows 10 and a
  // 12-line box, the first 9 lines stay, then the bottom border.
  if (static_cast<int>(box.size()) > rows && rows >= 1) {
    std::string last = box.back();
    box.resize(static_cast<std::size_t>(rows - 1));
    box.push_back(std::move(last));  // the bottom border stays closed
  }

  std::vector<std::string> lines = head;
  if (wide) {
    // The sidebar is built exactly rows tall to line up with the panel beside it.
    const std::string side = sidebar(kSidebarW, rows);
    const std::string joined = rt::JoinHorizontal(
        {std::string_view(side), std::string_view(" "), std::string_view(rt::JoinLines(box))});
    for (auto& l : rt::SplitLines(joined)) lines.push_back(std::move(l));
  } else {
    lines.push_back(breadcrumb());
    for (auto& l : box) lines.push_back(std::move(l));
  }
  for (const auto& l : foot) lines.push_back(l);
  // Every line is cut to the window width so that no row wraps in the terminal.
  for (auto& l : lines) l = rt::Truncate(l, w);
  return rt::JoinLines(lines);
}

}  // namespace tqr::tui
