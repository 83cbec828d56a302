#include "internal/tui/theme.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tqr::tui {
namespace {

rt::EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(DetectUnicode, TerminalOnWindowsLocaleElsewhere) {
  struct Case {
    std::string label;
    bool windows;
    std::map<std::string, std::string> env;
    bool want;
  };
  const std::vector<Case> cases = {
      {"windows terminal", true, {{"WT_SESSION", "x"}}, true},
      {"TERM_PROGRAM", true, {{"TERM_PROGRAM", "vscode"}}, true},
      {"ConEmuANSI on", true, {{"ConEmuANSI", "on"}}, true},
      {"ConEmuANSI ON, any case", true, {{"ConEmuANSI", "ON"}}, true},
      {"ConEmuANSI 1 does not count", true, {{"ConEmuANSI", "1"}}, false},
      {"ConEmuANSI OFF does not count", true, {{"ConEmuANSI", "OFF"}}, false},
      {"empty WT_SESSION does not count", true, {{"WT_SESSION", ""}}, false},
      // The classic console's default fonts have no glyphs for the symbols,
      // whatever its code page (65001 included).
      {"classic console", true, {}, false},
      {"TERM plays no part on windows", true, {{"TERM", "linux"}, {"WT_SESSION", "x"}}, true},
      {"TERM xterm does not make conhost a terminal", true, {{"TERM", "xterm"}}, false},
      {"locale plays no part on windows", true, {{"LANG", "en_US.UTF-8"}}, false},
      {"linux console", false, {{"TERM", "linux"}, {"LANG", "en_US.UTF-8"}}, false},
      {"dumb terminal", false, {{"TERM", "dumb"}, {"LC_ALL", "C.UTF-8"}}, false},
      {"first non-empty decides", false, {{"LC_ALL", "es_ES"}, {"LANG", "es_ES.UTF-8"}}, false},
      {"LC_CTYPE lower-case utf8", false, {{"LC_CTYPE", "de_DE.utf8"}}, true},
      {"LANG upper-case", false, {{"TERM", "xterm"}, {"LANG", "EN_US.UTF-8"}}, true},
      {"nothing set", false, {{"TERM", "xterm-256color"}}, false},
      {"empty LC_ALL is skipped", false, {{"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DetectUnicode(envOf(c.env), c.windows), c.want);
  }
}

TEST(NewTheme, IconsBorderAndAdaptiveColours) {
  const Theme a = NewTheme(false);
  const Theme u = NewTheme(true);
  EXPECT_EQ(a.Icons, ASCIIIcons());
  EXPECT_EQ(u.Icons, UnicodeIcons());
  EXPECT_FALSE(a.Unicode);
  EXPECT_TRUE(u.Unicode);

  const rt::StyleContext plain{rt::ColorProfile::kNoColor, true};
  EXPECT_EQ(a.Panel.Width(3).Render("x", plain), "+-----+\n|  x  |\n+-----+");
  EXPECT_EQ(u.Panel.Width(3).Render("x", plain), "╭─────╮\n│  x  │\n╰─────╯");

  const rt::StyleContext light{rt::ColorProfile::kTrueColor, false};
  const rt::StyleContext dark{rt::ColorProfile::kTrueColor, true};
  EXPECT_EQ(a.Title.Render("T", light), "\x1b[1;38;2;11;37;69mT\x1b[0m");    // #0B2545
  EXPECT_EQ(a.Title.Render("T", dark), "\x1b[1;38;2;143;179;232mT\x1b[0m");  // #8FB3E8
  // The badges take the verdict colours as their background.
  EXPECT_EQ(a.BadgeOK.background(), a.Success.foreground());
  EXPECT_EQ(a.BadgeWarn.background(), a.Warn.foreground());
  EXPECT_EQ(a.BadgeFail.background(), a.Error.foreground());
  EXPECT_EQ(a.BadgeOK.padding(), (std::array<int, 4>{0, 2, 0, 2}));
}

}  // namespace
}  // namespace tqr::tui
