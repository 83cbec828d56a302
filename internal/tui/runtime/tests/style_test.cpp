/*
 * Tests colour parsing and downsampling, colour-profile detection and Style rendering. Color takes
 * hex in long or short form or a palette index, and Sgr gives its SGR parameters for each
 * ColorProfile and for foreground or background. DetectColorProfile reads variables through an
 * injected EnvLookup rather than the real environment. Style.Render takes an explicit StyleContext
 * or falls back to the process-wide one set by SetStyleContext, which a test that changes it
 * restores.
 */
#include "internal/tui/runtime/style.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/tui/runtime/text.h"

namespace tqr::tui::rt {
namespace {

// The second field chooses the half of an AdaptiveColor that is used: true picks the second colour
// and false the first, as the adaptive test shows.
constexpr StyleContext kDark24{ColorProfile::kTrueColor, true};
constexpr StyleContext kLight24{ColorProfile::kTrueColor, false};

TEST(Color, DownsamplesHexColours) {
  struct Case {
    std::string hex;
    std::string truecolor, ansi256, ansi16;
  };
  // Each hex colour is checked at every profile, and kNoColor gives an empty string for every
  // case. The short form "#abc" doubles each digit, giving 170;187;204.
  const std::vector<Case> cases = {
      {"#2DD4BF", "38;2;45;212;191", "38;5;43", "36"},
      {"#8FB3E8", "38;2;143;179;232", "38;5;110", "94"},  // light blue stays blue
      {"#0B2545", "38;2;11;37;69", "38;5;235", "30"},     // dark navy: nearest is grey
      {"#FFFFFF", "38;2;255;255;255", "38;5;231", "97"},
      {"#000000", "38;2;0;0;0", "38;5;16", "30"},
      {"#808080", "38;2;128;128;128", "38;5;244", "90"},  // grey ramp beats the cube
      {"#E5E7EB", "38;2;229;231;235", "38;5;254", "37"},
      {"#B91C1C", "38;2;185;28;28", "38;5;124", "31"},
      {"#F87171", "38;2;248;113;113", "38;5;203", "91"},  // light red stays red, not grey
      {"#abc", "38;2;170;187;204", "38;5;146", "37"},     // short form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const Color col(c.hex);
    ASSERT_TRUE(col.IsSet());
    EXPECT_EQ(col.Sgr(ColorProfile::kTrueColor, false), c.truecolor);
    EXPECT_EQ(col.Sgr(ColorProfile::kAnsi256, false), c.ansi256);
    EXPECT_EQ(col.Sgr(ColorProfile::kAnsi16, false), c.ansi16);
    EXPECT_EQ(col.Sgr(ColorProfile::kNoColor, false), "");
  }
  // Background forms.
  EXPECT_EQ(Color("#2DD4BF").Sgr(ColorProfile::kTrueColor, true), "48;2;45;212;191");
  EXPECT_EQ(Color("#2DD4BF").Sgr(ColorProfile::kAnsi256, true), "48;5;43");
  EXPECT_EQ(Color("#2DD4BF").Sgr(ColorProfile::kAnsi16, true), "46");
  // In 16 colours white takes the bright form, which is 107 as a background.
  EXPECT_EQ(Color("#FFFFFF").Sgr(ColorProfile::kAnsi16, true), "107");
}

TEST(Color, PaletteIndexesAndJunk) {
  // A palette index stays an index even in true colour.
  EXPECT_EQ(Color("196").Sgr(ColorProfile::kTrueColor, false), "38;5;196");
  // In 16 colours, index 196 falls back to 91 while index 3 maps to 33.
  EXPECT_EQ(Color("196").Sgr(ColorProfile::kAnsi16, false), "91");
  EXPECT_EQ(Color("3").Sgr(ColorProfile::kAnsi16, false), "33");
  // An index below 16 is written as a 16-colour code even in the 256 profile, so 12 as a
  // background becomes 104.
  EXPECT_EQ(Color("12").Sgr(ColorProfile::kAnsi256, true), "104");
  // Rejected inputs: empty, too short, non-hex digits, a name, out of range, negative and too
  // long.
  for (const char* bad : {"", "#12", "#GGGGGG", "blue", "256", "-1", "#1234567"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Color(bad).IsSet());
  }
  // Every 256-colour index maps back onto itself.
  for (int i = 16; i < 256; ++i) {
    SCOPED_TRACE(i);
    // Only indexes 16 to 255 are checked; the first 16 are left out of the round trip.
    EXPECT_EQ(ToAnsi256(PaletteRgb(i)), i);
  }
}

TEST(Color, ProfileFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool windows;
    ColorProfile want;
  };
  // NO_COLOR and TERM=dumb override the other variables; with no variables at all, only a Windows
  // console gets colour.
  const std::vector<Case> cases = {
      {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, false, ColorProfile::kTrueColor},
      {{{"TERM", "screen"}, {"COLORTERM", "24bit"}}, false, ColorProfile::kTrueColor},
      {{{"TERM", "tmux-256color"}}, false, ColorProfile::kAnsi256},  // tmux sets no COLORTERM
      {{{"TERM", "xterm-256color"}}, false, ColorProfile::kAnsi256},
      {{{"TERM", "xterm"}}, false, ColorProfile::kAnsi16},
      {{{"TERM", "linux"}}, false, ColorProfile::kAnsi16},
      {{{"TERM", "xterm-kitty"}}, false, ColorProfile::kTrueColor},
      {{{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, false, ColorProfile::kNoColor},
      {{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, false, ColorProfile::kNoColor},
      {{}, false, ColorProfile::kNoColor},
      {{}, true, ColorProfile::kTrueColor},  // a Windows console in VT mode
      {{{"NO_COLOR", "1"}}, true, ColorProfile::kNoColor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    // Names missing from the case's map read as an empty string.
    const EnvLookup env = [&](std::string_view name) {
      const auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DetectColorProfile(env, c.windows), c.want);
  }
}

TEST(Style, AdaptiveColourFollowsTheBackground) {
  const Style title = Style().Foreground(AdaptiveColor{"#0B2545", "#8FB3E8"}).Bold();
  // Bold comes first and the colour follows in the same escape, closed by a reset.
  EXPECT_EQ(title.Render("Hi", kDark24), "\x1b[1;38;2;143;179;232mHi\x1b[0m");
  EXPECT_EQ(title.Render("Hi", kLight24), "\x1b[1;38;2;11;37;69mHi\x1b[0m");
  EXPECT_EQ(title.Render("Hi", {ColorProfile::kAnsi256, true}), "\x1b[1;38;5;110mHi\x1b[0m");
  // No colour keeps bold; a colour-only style writes no escape at all.
  EXPECT_EQ(title.Render("Hi", {ColorProfile::kNoColor, true}), "\x1b[1mHi\x1b[0m");
  // When colour is off, a style whose only attribute is a colour writes nothing, not even a reset.
  EXPECT_EQ(Style().Foreground(Color("#FF0000")).Render("Hi", {ColorProfile::kNoColor, true}),
            "Hi");
  EXPECT_EQ(Style().Render("plain", kDark24), "plain");
}

TEST(Style, ProcessWideContext) {
  // The process-wide context is saved and put back, so later tests see the one they started with.
  const StyleContext before = CurrentStyleContext();
  SetStyleContext({ColorProfile::kAnsi16, false});
  // Render without a context uses the one just set: the light background picks the first colour,
  // downsampled to 16 colours.
  EXPECT_EQ(Style().Foreground(AdaptiveColor{"#B91C1C", "#F87171"}).Render("x"),
            "\x1b[31mx\x1b[0m");
  SetStyleContext(before);
}

TEST(Style, EveryLineStyledAndPaddedToACommonWidth) {
  const Style s = Style().Background(Color("#12343B"));
  // Each line gets its own escape and reset, and "c" is padded to 2, the width of the widest line.
  EXPECT_EQ(s.Render("ab\nc", kDark24),
            "\x1b[48;2;18;52;59mab\x1b[0m\n\x1b[48;2;18;52;59mc \x1b[0m");
  // Stretched to a width: the background runs to the end.
  EXPECT_EQ(s.Width(6).Render("ab", kDark24), "\x1b[48;2;18;52;59mab    \x1b[0m");
}

TEST(Style, NestedStyledTextKeepsTheOuterStyle) {
  const Style red = Style().Foreground(Color("#FF0000"));
  const std::string inner = Style().Bold().Render("b", kDark24);
  // The inner reset would end the red, so the outer style is written again before "c".
  EXPECT_EQ(red.Render("a" + inner + "c", kDark24),
            "\x1b[38;2;255;0;0ma\x1b[1mb\x1b[0m\x1b[38;2;255;0;0mc\x1b[0m");
}

TEST(Style, WidthWrapsInsidePadding) {
  EXPECT_EQ(Style().Width(5).Render("hello world", kDark24), "hello\nworld");
  // The width includes padding: 2 blanks + "abc" + 5 blanks = 10.
  EXPECT_EQ(Style().Padding(0, 2).Width(10).Render("abc", kDark24), "  abc     ");
  EXPECT_EQ(Style().Padding(1, 1).Render("x", kDark24), "   \n x \n   ");
  // Four-value padding runs top, right, bottom, left. Left 2 and right 1 leave 8 - 3 = 5 columns,
  // so "abcdefgh" wraps as "abcde" and "fgh".
  EXPECT_EQ(Style().Padding(0, 1, 0, 2).Width(8).Render("abcdefgh", kDark24), "  abcde \n  fgh   ");
  // Height adds blank lines, each padded to the block's width of 1.
  EXPECT_EQ(Style().Height(3).Render("x", kDark24), "x\n \n ");
}

TEST(Style, BordersFromAGlyphSet) {
  const BorderGlyphs ascii{"-", "-", "|", "|", "+", "+", "+", "+", "", "", "", "", ""};
  const Style panel = Style().Border(ascii).Padding(0, 2).Width(8);
  // Width 8 counts the padding but not the border, so each row is 10 columns wide.
  EXPECT_EQ(panel.Render("abc", kDark24), "+--------+\n|  abc   |\n+--------+");

  const Style rounded = Style().Border(RoundedBorder()).Height(3);
  // The wide character makes the box two columns wide inside, and Height 3 adds two blank rows
  // below it.
  EXPECT_EQ(rounded.Render("漢", kDark24), "╭──╮\n│漢│\n│  │\n│  │\n╰──╯");

  // Sides can be left out; the border is coloured on its own.
  const Style top_only = Style().Border(NormalBorder(), true, false, false, false);
  // With only the top side on, the rule is as wide as the text and no other side is drawn.
  EXPECT_EQ(top_only.Render("ab", kDark24), "──\nab");
  const Style coloured =
      Style().Border(RoundedBorder()).BorderForeground(AdaptiveColor{"#94A3B8", "#475569"});
  // The dark context picks the second colour; each border piece gets its own escape and reset, and
  // the content is left uncoloured.
  EXPECT_EQ(coloured.Render("x", kDark24),
            "\x1b[38;2;71;85;105m╭─╮\x1b[0m\n"
            "\x1b[38;2;71;85;105m│\x1b[0mx\x1b[38;2;71;85;105m│\x1b[0m\n"
            "\x1b[38;2;71;85;105m╰─╯\x1b[0m");
  // The wrapped content is 20 wide, plus one border column on each side, giving 22.
  EXPECT_EQ(DisplayWidth(coloured.Width(20).Render("some text that wraps around", kDark24)), 22);
}

}  // namespace
}  // namespace tqr::tui::rt
