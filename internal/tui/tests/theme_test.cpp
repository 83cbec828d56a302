/*
 * Checks the terminal and colour helpers. DetectUnicode decides from environment variables whether
 * symbols can be drawn, NewTheme builds the style set for ASCII or Unicode glyphs and for a light,
 * dark or unknown background, and ContrastRatio compares two hex colours. DetectUnicode is fed a
 * fake environment through envOf instead of the process's own, and styles are rendered through
 * explicit StyleContexts, so each assertion fixes the colour profile and the background it
 * assumes. The neutral accents are held to a minimum contrast against both white and black.
 */
#include "internal/tui/theme.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>

namespace tqr::tui {
namespace {

// A missing name yields an empty string, the same as a variable set to empty, so DetectUnicode
// cannot tell the two apart; the "empty WT_SESSION" and "empty LC_ALL" cases rely on empty meaning
// unset.
rt::EnvLookup envOf(std::map<std::string, std::string> vars) {
  // The map is moved into the lambda, so the lookup owns its copy and stays valid after the case
  // table it came from.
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
  // On Windows only terminal markers count: a non-empty WT_SESSION, TERM_PROGRAM, or ConEmuANSI
  // equal to "on" in any case; TERM and the locale are ignored there. Elsewhere a TERM of linux or
  // dumb rules symbols out, and otherwise the first non-empty locale variable, LC_ALL ahead of
  // LANG, must name UTF-8 in either spelling or case.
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
    // The platform is passed in, so both rule sets run on any build host.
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

  // With no colour, Render emits only glyphs, so the two themes' panels differ only in their
  // border characters.
  const rt::StyleContext plain{rt::ColorProfile::kNoColor, true};
  EXPECT_EQ(a.Panel.Width(3).Render("x", plain), "+-----+\n|  x  |\n+-----+");
  EXPECT_EQ(u.Panel.Width(3).Render("x", plain), "╭─────╮\n│  x  │\n╰─────╯");

  // The same Title style yields different colours depending on the context's dark flag alone.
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

TEST(ContrastRatio, KnownFigures) {
  // The scale runs from 1 for identical colours to 21 for black against white.
  EXPECT_NEAR(ContrastRatio("#000000", "#FFFFFF"), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio("#FFFFFF", "#FFFFFF"), 1.0, 1e-9);
  // Tolerance of 0.01, since the figure is known only to two decimals.
  EXPECT_NEAR(ContrastRatio("#767676", "#FFFFFF"), 4.54, 0.01);  // the usual AA grey
  // The dark palette's grey on a white terminal: what made the wizard
  // unreadable there.
  EXPECT_LT(ContrastRatio("#9CA3AF", "#FFFFFF"), 3.0);
}

// Every accent of the unknown-background theme reads on a white and on a
// black terminal alike.
TEST(NewTheme, UnknownBackgroundAccentsReachThreeToOneOnWhiteAndBlack) {
  using N = NeutralAccents;
  // All seven neutral accents must reach 3.0 against both extremes, so one palette can serve when
  // the background is unknown.
  for (std::string_view c :
       {N::kMuted, N::kPrimary, N::kAccent, N::kSuccess, N::kWarn, N::kError, N::kBorder}) {
    SCOPED_TRACE(c);
    EXPECT_GE(ContrastRatio(c, "#FFFFFF"), 3.0);
    EXPECT_GE(ContrastRatio(c, "#000000"), 3.0);
  }
}

// Unknown background: body text in the terminal's own foreground, accents
// the same whichever background the styling context assumes, the selected
// step in reverse video; --theme's two palettes are unchanged.
TEST(NewTheme, UnknownBackgroundKeepsTheTerminalsForeground) {
  // With an unknown background, Text carries no colour, so the terminal's own foreground shows
  // through.
  const Theme t = NewTheme(true, Background::kUnknown);
  const rt::StyleContext light{rt::ColorProfile::kTrueColor, false};
  const rt::StyleContext dark{rt::ColorProfile::kTrueColor, true};
  EXPECT_EQ(t.Text.Render("body", light), "body");
  EXPECT_EQ(t.Text.Render("body", dark), "body");
  const std::array<std::pair<const rt::Style*, std::string_view>, 7> accents = {{
      {&t.Muted, NeutralAccents::kMuted},
      {&t.Title, NeutralAccents::kPrimary},
      {&t.Accent, NeutralAccents::kAccent},
      {&t.Key, NeutralAccents::kAccent},
      {&t.Success, NeutralAccents::kSuccess},
      {&t.Warn, NeutralAccents::kWarn},
      {&t.Error, NeutralAccents::kError},
  }};
  for (const auto& [style, colour] : accents) {
    SCOPED_TRACE(colour);
    // Each accent's light and dark halves are the same colour, which is why the light and dark
    // renders below are identical.
    EXPECT_EQ(style->foreground(), (rt::AdaptiveColor{rt::Color(colour), rt::Color(colour)}));
    EXPECT_EQ(style->Render("x", light), style->Render("x", dark));
  }
  // The selected step uses bold and reverse video instead of colours, so it stands out on any
  // background.
  EXPECT_EQ(t.Selected.Render("x", dark), "\x1b[1;7mx\x1b[0m");
  EXPECT_EQ(t.BadgeFail.background(), t.Error.foreground());

  // The explicit light and dark palettes still paint body text in a fixed colour.
  EXPECT_EQ(NewTheme(true, Background::kLight).Text.Render("x", light),
            "\x1b[38;2;17;24;39mx\x1b[0m");  // #111827
  EXPECT_EQ(NewTheme(true, Background::kDark).Text.Render("x", dark),
            "\x1b[38;2;229;231;235mx\x1b[0m");  // #E5E7EB
}

}  // namespace
}  // namespace tqr::tui
