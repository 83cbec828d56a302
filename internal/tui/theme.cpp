#include "internal/tui/theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tqr::tui {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

rt::Style Fg(const char* light, const char* dark, bool bold = false) {
  return rt::Style().Foreground(rt::AdaptiveColor{light, dark}).Bold(bold);
}

// One colour whatever the background.
rt::AdaptiveColor Same(std::string_view c) {
  return {rt::Color(c), rt::Color(c)};
}

// Relative luminance of an sRGB colour (WCAG 2).
double Luminance(std::string_view hex) {
  double sum = 0;
  constexpr double kWeights[3] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const int v =
        std::stoi(std::string(hex.substr(1 + 2 * static_cast<std::size_t>(i), 2)), nullptr, 16);
    const double c = v / 255.0;
    sum += kWeights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

// The theme for a background nobody told us: text keeps the terminal's own
// colours; accents are the ones that read on either background.
Theme NeutralTheme(Theme t) {
  using N = NeutralAccents;
  const auto fg = [](std::string_view c, bool bold = false) {
    return rt::Style().Foreground(Same(c)).Bold(bold);
  };
  t.Text = rt::Style();
  t.Muted = fg(N::kMuted);
  t.Primary = fg(N::kPrimary, true);
  t.Accent = fg(N::kAccent, true);
  t.Success = fg(N::kSuccess);
  t.Warn = fg(N::kWarn);
  t.Error = fg(N::kError);
  t.Title = fg(N::kPrimary, true);
  t.Subtitle = fg(N::kMuted);
  t.Panel = rt::Style().Border(t.Border).BorderForeground(Same(N::kBorder)).Padding(0, 2);
  t.Selected = rt::Style().Reverse().Bold();  // the terminal's own colours, swapped
  t.Disabled = fg(N::kMuted);
  t.Key = fg(N::kAccent, true);
  t.Badge = rt::Style().Bold().Padding(0, 2);
  // The accents reach 3:1 against white, so white text reads on them.
  t.BadgeOK = t.Badge.Foreground(Same("#FFFFFF")).Background(Same(N::kSuccess));
  t.BadgeWarn = t.Badge.Foreground(Same("#FFFFFF")).Background(Same(N::kWarn));
  t.BadgeFail = t.Badge.Foreground(Same("#FFFFFF")).Background(Same(N::kError));
  return t;
}

}  // namespace

double ContrastRatio(std::string_view a, std::string_view b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Icons ASCIIIcons() {
  return {"+", "x", "!", "-", ".", "*", "-", ">", "#"};
}

Icons UnicodeIcons() {
  return {"✔", "✖", "▲", "○", "·", "●", "•", "›", "◆"};
}

Theme NewTheme(bool unicode, Background bg) {
  Theme t;
  t.Icons = unicode ? UnicodeIcons() : ASCIIIcons();
  t.Unicode = unicode;
  t.Border = unicode ? rt::RoundedBorder()
                     : rt::BorderGlyphs{"-", "-", "|", "|", "+", "+", "+", "+", "", "", "", "", ""};
  t.Text = Fg("#111827", "#E5E7EB");
  t.Muted = Fg("#6B7280", "#9CA3AF");
  t.Primary = Fg("#0B2545", "#8FB3E8", true);
  t.Accent = Fg("#00796B", "#2DD4BF", true);
  t.Success = Fg("#1B7F3B", "#4ADE80");
  t.Warn = Fg("#B45309", "#FBBF24");
  t.Error = Fg("#B91C1C", "#F87171");
  t.Title = Fg("#0B2545", "#8FB3E8", true);
  t.Subtitle = Fg("#6B7280", "#9CA3AF");
  t.Panel = rt::Style()
                .Border(t.Border)
                .BorderForeground(rt::AdaptiveColor{"#94A3B8", "#475569"})
                .Padding(0, 2);
  t.Selected = Fg("#111827", "#E5E7EB", true).Background(rt::AdaptiveColor{"#D5EFEC", "#12343B"});
  t.Disabled = Fg("#6B7280", "#9CA3AF");
  t.Key = Fg("#00796B", "#2DD4BF", true);
  t.Badge = rt::Style().Bold().Padding(0, 2);
  const rt::AdaptiveColor badgeFg{"#FFFFFF", "#0B1220"};
  t.BadgeOK = t.Badge.Foreground(badgeFg).Background(rt::AdaptiveColor{"#1B7F3B", "#4ADE80"});
  t.BadgeWarn = t.Badge.Foreground(badgeFg).Background(rt::AdaptiveColor{"#B45309", "#FBBF24"});
  t.BadgeFail = t.Badge.Foreground(badgeFg).Background(rt::AdaptiveColor{"#B91C1C", "#F87171"});
  return bg == Background::kUnknown ? NeutralTheme(std::move(t)) : t;
}

bool DetectUnicode(const rt::EnvLookup& env, bool windows) {
  if (windows) {
    // Only terminals known to draw the symbols: the classic console (conhost)
    // with its default fonts shows boxes for them even on code page 65001,
    // so passed and failed would look the same.
    if (!env("WT_SESSION").empty()) return true;    // Windows Terminal
    if (!env("TERM_PROGRAM").empty()) return true;  // a terminal emulator names itself
    return Lower(env("ConEmuANSI")) == "on";        // ConEmu, Cmder
  }
  const std::string term = env("TERM");
  if (term == "linux" || term == "dumb") return false;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string v = Lower(env(name));
    if (v.empty()) continue;
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace tqr::tui
