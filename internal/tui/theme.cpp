#include "internal/tui/theme.h"

#include <algorithm>
#include <cctype>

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

}  // namespace

Icons ASCIIIcons() {
  return {"+", "x", "!", "-", ".", "*", "-", ">", "#"};
}

Icons UnicodeIcons() {
  return {"✔", "✖", "▲", "○", "·", "●", "•", "›", "◆"};
}

Theme NewTheme(bool unicode) {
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
  return t;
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
