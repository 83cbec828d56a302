#include "internal/tui/runtime/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tqr::tui::rt {
namespace {

using ::testing::ElementsAre;

TEST(Text, DisplayWidth) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},
      {"abc", 3},
      {"漢字", 4},                    // CJK: two columns each
      {"⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏", 10},             // braille spinner frames: one each
      {"╭─╮│╰╯├┤┼┬┴═║╔╗╚╝╠╣╩╬", 21},  // box drawing: one each
      {"✔✖▲○·●•›◆", 9},               // the wizard's icons: one each
      {"e\u0301", 1},                 // combining accent takes no column
      {"\x1b[1;38;2;1;2;3mab\x1b[0m", 2},
      {"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", 4},  // OSC hyperlink
      {"a\nbbb\ncc", 3},                                 // the widest line
      {"\xff", 1},                                       // a stray byte still takes room
  };
  for (const auto& [s, w] : cases) {
    SCOPED_TRACE(::testing::PrintToString(s));
    EXPECT_EQ(DisplayWidth(s), w);
  }
}

TEST(Text, TruncateNeverSplitsAWideCharacter) {
  struct Case {
    std::string in;
    int width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"漢字x", 3, "漢"},
      {"漢字x", 4, "漢字"},
      {"a漢", 2, "a"},
      {"⠋⠙⠹", 2, "⠋⠙"},
      {"╭──╮", 3, "╭──"},
      {"e\u0301x", 1, "e\u0301"},  // the combining mark stays with its letter
      // A cut colour is closed.
      {"\x1b[1mabcdef\x1b[0m", 3, "\x1b[1mabc\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " @" + std::to_string(c.width));
    EXPECT_EQ(Truncate(c.in, c.width), c.want);
    EXPECT_LE(DisplayWidth(Truncate(c.in, c.width)), c.width);
  }
}

TEST(Text, BlockAtSeveralWidths) {
  struct Case {
    std::string in;
    int width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one two three", 5, "one  \ntwo  \nthree"},
      {"one two three", 7, "one two\nthree  "},
      {"one two three", 20, "one two three       "},
      // A word wider than the width is broken, on a line of its own.
      {"abcdefghij", 4, "abcd\nefgh\nij  "},
      {"a verylongword b", 5, "a    \nveryl\nongwo\nrd b "},
      // Existing line breaks stay; empty lines are padded too.
      {"a\n\nb", 3, "a  \n   \nb  "},
      // Wide characters never straddle the limit.
      {"漢字漢字漢", 5, "漢字 \n漢字 \n漢   "},
      {"漢字 漢字", 4, "漢字\n漢字"},
      {"╭─╮ ⠋⠙", 3, "╭─╮\n⠋⠙ "},
      {"status ✔ passed", 8, "status ✔\npassed  "},
      // A width of 1 still makes progress with a two-column character.
      {"漢a", 1, "漢\na"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " @" + std::to_string(c.width));
    EXPECT_EQ(Block(c.in, c.width), c.want);
  }
}

TEST(Text, WrapCarriesColourAcrossBreaks) {
  EXPECT_THAT(WordWrap("\x1b[31mred red red\x1b[0m", 4),
              ElementsAre("\x1b[31mred\x1b[0m", "\x1b[31mred\x1b[0m", "\x1b[31mred\x1b[0m"));
  // Colour that ends inside a line is not carried.
  EXPECT_THAT(WordWrap("\x1b[1mab\x1b[0m cd ef", 5), ElementsAre("\x1b[1mab\x1b[0m cd", "ef"));
  // Escape sequences do not count towards the width.
  EXPECT_EQ(DisplayWidth(Block("\x1b[1;38;2;1;2;3mabc def\x1b[0m", 3)), 3);
}

TEST(Text, JoinHorizontalAlignsTops) {
  EXPECT_EQ(JoinHorizontal({"a\nb", "xyz"}), "axyz\nb   ");
  EXPECT_EQ(JoinHorizontal({"漢\nab", "│\n│\n│"}), "漢│\nab│\n  │");
  // Widths ignore colour: the styled block is 2 columns wide.
  EXPECT_EQ(JoinHorizontal({"\x1b[1mab\x1b[0m\nc", " ", "x"}), "\x1b[1mab\x1b[0m x\nc   ");
  const std::vector<std::string> three = {"1", "22\n22", "333\n333\n333"};
  EXPECT_EQ(JoinHorizontal(three), "122333\n 22333\n   333");
}

TEST(Text, LinesAndPadding) {
  EXPECT_THAT(SplitLines("a\r\nb\n"), ElementsAre("a", "b", ""));
  EXPECT_THAT(SplitLines(""), ElementsAre(""));
  EXPECT_EQ(PadRight("漢", 4), "漢  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcdef");
  EXPECT_EQ(StripEscapes("\x1b[1ma\x1b[0mb"), "ab");
}

TEST(Text, Utf8) {
  char32_t cp = 0;
  EXPECT_EQ(DecodeUtf8("\xe6\xbc\xa2", 0, cp), 3);
  EXPECT_EQ(cp, U'漢');
  EXPECT_EQ(DecodeUtf8("\xe6\xbc", 0, cp), 0);           // cut short
  EXPECT_EQ(DecodeUtf8("\xc0\x80", 0, cp), -1);          // overlong
  EXPECT_EQ(DecodeUtf8("\xed\xa0\x80", 0, cp), -1);      // surrogate
  EXPECT_EQ(DecodeUtf8("\xf4\x90\x80\x80", 0, cp), -1);  // above U+10FFFF
  std::string s;
  AppendUtf8(s, U'🙂');
  EXPECT_EQ(s, "\xf0\x9f\x99\x82");
  EXPECT_TRUE(IsValidUtf8("ok ✔ 漢"));
  EXPECT_FALSE(IsValidUtf8("\x80"));
}

}  // namespace
}  // namespace tqr::tui::rt
