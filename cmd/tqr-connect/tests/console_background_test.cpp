// The wizard's background on a Windows console: "auto" follows the console's
// own background colour; elsewhere (and when the console cannot tell)
// COLORFGBG decides as before.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd/tqr-connect/run.h"

namespace tqr::cmd {
namespace {

using platform::ConsoleBackground;
using RGB = ConsoleBackground::RGB;

TEST(DarkConsoleBackground, ColourTableEntryOrIndex) {
  struct Case {
    std::string label;
    ConsoleBackground bg;
    bool dark;
  };
  const Case cases[] = {
      {"default black", {0, RGB{12, 12, 12}}, true},
      {"white scheme: bright white", {15, RGB{242, 242, 242}}, false},
      {"light grey (index 7)", {7, RGB{204, 204, 204}}, false},
      {"light yellow", {14, RGB{249, 241, 165}}, false},
      {"dark grey", {8, RGB{118, 118, 118}}, true},
      {"half grey is still dark", {8, RGB{128, 128, 128}}, true},
      {"blue", {1, RGB{0, 55, 218}}, true},
      // The colour shown decides, not the index: a table that draws index 0
      // white is a light console.
      {"index 0 drawn white", {0, RGB{253, 246, 227}}, false},
      {"index 15 drawn black", {15, RGB{0, 0, 0}}, true},
      // Without the table, the index as COLORFGBG reads it.
      {"no table: 15", {15, std::nullopt}, false},
      {"no table: 7", {7, std::nullopt}, false},
      {"no table: 0", {0, std::nullopt}, true},
      {"no table: 8", {8, std::nullopt}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(darkConsoleBackground(c.bg), c.dark);
  }
}

TEST(DarkBackgroundOn, WindowsAsksTheConsolePosixKeepsColorfgbg) {
  const ConsoleBackground white{15, RGB{242, 242, 242}};
  const ConsoleBackground black{0, RGB{12, 12, 12}};
  struct Case {
    std::string label;
    std::string theme, platform, colorfgbg;
    std::optional<ConsoleBackground> console;  // absent: the console cannot tell
    bool dark;
  };
  const Case cases[] = {
      {"windows auto, white console", "auto", "windows", "", white, false},
      {"windows auto, black console", "auto", "windows", "", black, true},
      {"windows auto: the console beats COLORFGBG", "auto", "windows", "0;15", black, true},
      {"windows auto, console unknown: COLORFGBG", "auto", "windows", "0;15", std::nullopt, false},
      {"windows auto, nothing known: dark", "auto", "windows", "", std::nullopt, true},
      {"windows dark flag beats a white console", "dark", "windows", "", white, true},
      {"windows light flag beats a black console", "light", "windows", "", black, false},
      {"posix auto ignores the console", "auto", "posix", "15;0", white, true},
      {"posix auto reads COLORFGBG", "auto", "posix", "0;15", black, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int asked = 0;
    auto console = [&]() -> std::optional<ConsoleBackground> {
      ++asked;
      return c.console;
    };
    EXPECT_EQ(darkBackgroundOn(c.theme, c.platform, c.colorfgbg, console), c.dark);
    // Only "auto" on Windows asks, and it asks the console API, once.
    EXPECT_EQ(asked, c.theme == "auto" && c.platform == "windows" ? 1 : 0);
  }
  EXPECT_TRUE(darkBackgroundOn("auto", "windows", "", nullptr));
}

// Whether anything tells the background: without that the wizard keeps the
// terminal's own text colour instead of guessing dark.
TEST(KnownDarkBackground, NothingWhenNeitherOptionConsoleNorColorfgbgTells) {
  const ConsoleBackground white{15, RGB{242, 242, 242}};
  struct Case {
    std::string label;
    std::string theme, platform, colorfgbg;
    std::optional<ConsoleBackground> console;
    std::optional<bool> dark;
  };
  const Case cases[] = {
      {"posix, no COLORFGBG", "auto", "posix", "", std::nullopt, std::nullopt},
      {"posix, one field", "auto", "posix", "15", std::nullopt, std::nullopt},
      {"posix, empty last field", "auto", "posix", "0;", std::nullopt, std::nullopt},
      {"posix, not a number", "auto", "posix", "default;default", std::nullopt, std::nullopt},
      {"posix, white background", "auto", "posix", "0;15", std::nullopt, false},
      {"posix, black background", "auto", "posix", "15;0", std::nullopt, true},
      {"posix, three fields", "auto", "posix", "0;default;15", std::nullopt, false},
      {"--theme light", "light", "posix", "", std::nullopt, false},
      {"--theme dark beats COLORFGBG", "dark", "posix", "0;15", std::nullopt, true},
      {"windows, console tells", "auto", "windows", "", white, false},
      {"windows, nothing tells", "auto", "windows", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(knownDarkBackground(c.theme, c.platform, c.colorfgbg, [&] { return c.console; }),
              c.dark);
    // Where it is known, the old answer stands; unknown is drawn as dark.
    EXPECT_EQ(darkBackgroundOn(c.theme, c.platform, c.colorfgbg, [&] { return c.console; }),
              c.dark.value_or(true));
  }
}

}  // namespace
}  // namespace tqr::cmd
