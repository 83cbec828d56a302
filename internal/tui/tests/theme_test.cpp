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

TEST(DetectUnicode, EnvironmentAndCodePage) {
  struct Case {
    std::string label;
    std::string platform;
    std::map<std::string, std::string> env;
    std::optional<std::uint32_t> cp;  // absent: no code-page query
    bool want;
  };
  const std::vector<Case> cases = {
      {"windows terminal beats code page 437", "windows", {{"WT_SESSION", "x"}}, 437, true},
      {"TERM_PROGRAM", "windows", {{"TERM_PROGRAM", "vscode"}}, 437, true},
      {"ConEmuANSI on, any case", "windows", {{"ConEmuANSI", "on"}}, 437, true},
      {"ConEmuANSI ON", "windows", {{"ConEmuANSI", "ON"}}, std::nullopt, true},
      {"ConEmuANSI 1 does not count", "windows", {{"ConEmuANSI", "1"}}, 850, false},
      {"ConEmuANSI OFF does not count", "windows", {{"ConEmuANSI", "OFF"}}, 65001, false},
      {"empty WT_SESSION does not count", "windows", {{"WT_SESSION", ""}}, 65001, false},
      // The classic console's default fonts have no glyphs for the symbols,
      // whatever its code page.
      {"conhost on code page 65001", "windows", {}, 65001, false},
      {"conhost, ConEmuANSI 1, code page 65001", "windows", {{"ConEmuANSI", "1"}}, 65001, false},
      {"conhost on code page 850", "windows", {}, 850, false},
      {"no code-page query", "windows", {}, std::nullopt, false},
      {"TERM plays no part on windows",
       "windows",
       {{"TERM", "linux"}, {"WT_SESSION", "x"}},
       437,
       true},
      {"TERM xterm does not make conhost a terminal", "windows", {{"TERM", "xterm"}}, 65001, false},
      {"locale plays no part on windows", "windows", {{"LANG", "en_US.UTF-8"}}, 65001, false},
      {"linux console", "posix", {{"TERM", "linux"}, {"LANG", "en_US.UTF-8"}}, {}, false},
      {"dumb terminal", "posix", {{"TERM", "dumb"}, {"LC_ALL", "C.UTF-8"}}, {}, false},
      {"first non-empty decides",
       "posix",
       {{"LC_ALL", "es_ES"}, {"LANG", "es_ES.UTF-8"}},
       {},
       false},
      {"LC_CTYPE lower-case utf8", "posix", {{"LC_CTYPE", "de_DE.utf8"}}, {}, true},
      {"LANG upper-case", "posix", {{"TERM", "xterm"}, {"LANG", "EN_US.UTF-8"}}, {}, true},
      {"nothing set", "posix", {{"TERM", "xterm-256color"}}, {}, false},
      {"empty LC_ALL is skipped", "posix", {{"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CodePageQuery q;
    if (c.cp) q = [cp = *c.cp] { return cp; };
    EXPECT_EQ(DetectUnicode(envOf(c.env), c.platform, q), c.want);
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
