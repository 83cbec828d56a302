// The screen frame: header, step indicator, panel, footer, and the small
// layout helpers every screen uses. Widths are display widths.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

constexpr int kMinW = 60;
constexpr int kMinH = 20;
constexpr int kWide = 100;
constexpr int kSidebarW = 24;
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
constexpr std::array<std::string_view, 3> kMarkSecond = {
    "╔═╗ ╔═╗ ╔═╗",
    "║ ║ ╠═╣ ╠╬╝",
    "╚═╬ ║ ║ ║╚╗",
};

using ScreenView = std::string (Model::*)(int, bool) const;
// One view per screen, by screen number; the summary's for any other.
constexpr ScreenView kViews[] = {
    &Model::viewWelcome, &Model::viewSystem, &Model::viewHost,  &Model::viewDiscover,
    &Model::viewCert,    &Model::viewCreds,  &Model::viewLogin, &Model::viewSummary,
};

// Hint keys of a screen, before the language and quit hints every screen has.
std::vector<std::string_view> screenHints(const Model& m) {
  switch (m.screen) {
    case ScreenWelcome:
      return {"hint.start"};
    case ScreenSystem:
      return {"hint.move", "hint.next", "hint.back"};
    case ScreenHost:
      return {"hint.next", "hint.back"};
    case ScreenDiscover:
      if (!m.ready()) return {"hint.wait"};
      if (m.rec() != nullptr) return {"hint.next", "hint.change"};
      return {"hint.retry", "hint.change"};
    case ScreenCert:
      if (m.certTrusted()) return {"hint.next", "hint.back", "hint.skip"};
      return {"hint.confirm", "hint.back", "hint.skip", "hint.reveal"};
    case ScreenCreds:
      return {"hint.field", "hint.next", "hint.back", "hint.skip"};
    case ScreenLogin:
      return {"hint.wait"};
    default:
      return {"summary.close", "hint.open", "hint.copy"};
  }
}

}  // namespace

int stepIndex(Screen s) {
  switch (s) {
    case ScreenWelcome:
      return 0;
    case ScreenSystem:
      return 1;
    case ScreenHost:
      return 2;
    case ScreenDiscover:
      return 3;
    case ScreenCert:
      return 4;
    case ScreenCreds:
    case ScreenLogin:
      return 5;
    default:
      return 6;
  }
}

std::string langName(const i18n::Lang& l) {
  return l.code == "es" ? "Español" : "English";
}

std::string wrap(int width, std::string_view text) {
  return rt::Block(text, width);
}

std::vector<std::string> wrapPath(int width, std::string_view path) {
  std::vector<std::string> segs;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      segs.emplace_back(path.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < path.size() || segs.empty()) segs.emplace_back(path.substr(start));
  std::vector<std::string> lines;
  std::string cur;
  for (const auto& s : segs) {
    if (!cur.empty() && rt::DisplayWidth(cur) + rt::DisplayWidth(s) > width) {
      lines.push_back(std::move(cur));
      cur.clear();
    }
    cur += s;
  }
  lines.push_back(std::move(cur));
  return lines;
}

std::string Model::title(std::string_view text) const {
  return theme.Title.Render(text);
}

std::string Model::statusWord(std::string_view status) const {
  return t(fmt::format("status.{}", status));
}

std::string Model::icon(std::string_view status) const {
  const Icons& ic = theme.Icons;
  if (status == "passed") return theme.Success.Render(ic.Passed);
  if (status == "failed") return theme.Error.Render(ic.Failed);
  if (status == "warning" || status == "not_verified") return theme.Warn.Render(ic.Warning);
  if (status == "pending") return theme.Muted.Render(ic.Pending);
  if (status == "running") return spin.View();
  return theme.Muted.Render(ic.Skipped);
}

std::string Model::hang(std::string_view prefix, int width, std::string_view text) const {
  const int inner = std::max(width - rt::DisplayWidth(prefix), 10);
  const std::string block = wrap(inner, text);
  return rt::JoinHorizontal({prefix, std::string_view(block)});
}

std::string Model::labeled(int width, std::string_view label, std::string_view text) const {
  return hang(theme.Primary.Render(std::string(label) + ": "), width, text);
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
  const bool es = lang.code == "es";
  return (es ? theme.Accent.Render("[ES]") : theme.Muted.Render(" ES ")) +
         (es ? theme.Muted.Render(" EN ") : theme.Accent.Render("[EN]"));
}

std::vector<std::string> Model::header() const {
  const std::vector<std::string> mark = wordmark();
  int markW = 0;
  for (const auto& r : mark) markW = std::max(markW, rt::DisplayWidth(r));
  const std::string info[3] = {
      theme.Primary.Render(t("app.name")) + theme.Muted.Render("  " + opts.Version),
      theme.Muted.Render(t("app.tagline")),
      langBadge(),
  };
  const std::size_t n = std::max<std::size_t>(mark.size(), 3);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) {
    std::string line = rt::PadRight(i < mark.size() ? mark[i] : std::string(), markW + 3);
    if (i < 3) line += info[i];
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string Model::breadcrumb() const {
  const int s = stepIndex(screen);
  std::string out = theme.Accent.Render(
      t("step.of", {"n", std::to_string(s + 1), "total", std::to_string(kSteps)}));
  out += theme.Muted.Render(" " + theme.Icons.Sep + " ");
  out += theme.Primary.Render(t(kStepKeys[static_cast<std::size_t>(s)]));
  out += "   ";
  for (int i = 0; i < kSteps; ++i) {
    if (i < s) {
      out += theme.Success.Render(theme.Icons.Current);
    } else if (i == s) {
      out += theme.Accent.Render(theme.Icons.Current);
    } else {
      out += theme.Muted.Render(theme.Icons.Skipped);
    }
    out += " ";
  }
  return out;
}

std::string Model::sidebar(int width, int height) const {
  const int s = stepIndex(screen);
  std::vector<std::string> lines{""};  // one blank row of padding at the top
  for (int i = 0; i < kSteps; ++i) {
    if (i > 0) lines.emplace_back();
    const std::string name = t(kStepKeys[static_cast<std::size_t>(i)]);
    if (i < s) {
      lines.push_back(" " + theme.Success.Render(theme.Icons.Passed) + " " +
                      theme.Text.Render(name));
    } else if (i == s) {
      lines.push_back(
          theme.Selected.Render(rt::PadRight(" " + theme.Icons.Current + " " + name, width)));
    } else {
      lines.push_back(" " + theme.Muted.Render(theme.Icons.Skipped + " " + name));
    }
  }
  lines.resize(static_cast<std::size_t>(std::max(height, 0)));
  for (auto& l : lines) l = rt::PadRight(rt::Truncate(l, width), width);
  return rt::JoinLines(lines);
}

std::vector<std::string> Model::hints() const {
  std::vector<std::string> out;
  for (std::string_view k : screenHints(*this)) out.push_back(t(k));
  out.push_back(t("hint.lang"));
  out.push_back(t("hint.quit"));
  return out;
}

std::vector<std::string> Model::footer() const {
  const std::string sep = theme.Muted.Render("  " + theme.Icons.Bullet + "  ");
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
    if (curW > 0 && curW + kSepW + hw > w) {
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

std::string Model::body(int width, bool compact) const {
  const auto i = static_cast<std::size_t>(screen);
  const ScreenView v = i < std::size(kViews) ? kViews[i] : &Model::viewSummary;
  return (this->*v)(width, compact);
}

std::string Model::smallWindow(int needW, int needH) const {
  const std::string msg =
      theme.Warn.Render(t("size.small", {"w", std::to_string(needW), "h", std::to_string(needH),
                                         "cw", std::to_string(w), "ch", std::to_string(h)}));
  return rt::Block(msg, std::max(w, 10));
}

int Model::inputReach(int width, bool compact, int bodyLines) const {
  switch (screen) {
    case ScreenHost:
      return hostInputRow(width, compact) + 1;
    // These do not say where their inputs end: the whole body counts.
    case ScreenCert:
      return certTrusted() ? 0 : bodyLines;
    case ScreenCreds:
      return bodyLines;
    default:
      return 0;
  }
}

std::string Model::View() const {
  if (quitting) {
    if (!job) return t("quit.closing") + "\n";
    // Only a sign-in run has a sign-out to wait for; a search just stops.
    const char* key = loginStarted ? "quit.closing.force" : "quit.closing.search";
    return theme.Warn.Render(wrap(std::max(w, 20), t(key))) + "\n";
  }
  if (w < kMinW || h < kMinH) return smallWindow(kMinW, kMinH);

  const std::vector<std::string> head = header();
  const std::vector<std::string> foot = footer();
  const bool wide = w >= kWide;
  const int used = static_cast<int>(head.size() + foot.size()) + (wide ? 0 : 1);
  const int rows = h - used;
  const int panelW = wide ? w - (kSidebarW + 1) : w;

  const rt::Style panel = theme.Panel.Width(panelW - 2).Height(std::max(rows - 2, 0));
  std::vector<std::string> box = rt::SplitLines(panel.Render(body(panelW - 6, false)));
  if (static_cast<int>(box.size()) > rows) {
    box = rt::SplitLines(panel.Render(body(panelW - 6, true)));
    // The cut below keeps rows - 2 body lines. Never cut away the line the
    // user types on: ask for the height the compact body needs at this width.
    const int bodyLines = static_cast<int>(box.size()) - 2;
    if (bodyLines > rows - 2 && inputReach(panelW - 6, true, bodyLines) > rows - 2) {
      return smallWindow(w, used + static_cast<int>(box.size()));
    }
  }
  if (static_cast<int>(box.size()) > rows && rows >= 1) {
    std::string last = box.back();
    box.resize(static_cast<std::size_t>(rows - 1));
    box.push_back(std::move(last));  // the bottom border stays closed
  }

  std::vector<std::string> lines = head;
  if (wide) {
    const std::string side = sidebar(kSidebarW, rows);
    const std::string joined = rt::JoinHorizontal(
        {std::string_view(side), std::string_view(" "), std::string_view(rt::JoinLines(box))});
    for (auto& l : rt::SplitLines(joined)) lines.push_back(std::move(l));
  } else {
    lines.push_back(breadcrumb());
    for (auto& l : box) lines.push_back(std::move(l));
  }
  for (const auto& l : foot) lines.push_back(l);
  for (auto& l : lines) l = rt::Truncate(l, w);
  return rt::JoinLines(lines);
}

}  // namespace tqr::tui
