// What the command decides from the Windows console and locale, run under
// Wine by CTest: the standard streams are pipes, and the program starts with
// LC_ALL=es_ES.UTF-8, which Wine turns into the user's UI language.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cmd/tqr-connect/wizard.h"
#include "internal/i18n/i18n.h"
#include "internal/platform/console.h"
#include "internal/platform/env_time.h"
#include "internal/tui/theme.h"

namespace tqr::cmd {
namespace {

TEST(WindowsCommand, NoPauseWithoutAConsoleOfItsOwn) {
  EXPECT_EQ(platform::ConsoleProcessCount(), 0);  // pipes: no console at all
  EXPECT_FALSE(pauseNeeded());
}

TEST(WindowsCommand, UnicodeIconsFollowTheTerminal) {
  const tui::rt::EnvLookup none = [](std::string_view) { return std::string(); };
  const tui::rt::EnvLookup terminal = [](std::string_view name) {
    return std::string(name == "WT_SESSION" ? "1" : "");
  };
  // The classic console draws boxes for the symbols even on UTF-8 (65001),
  // so only a terminal that names itself gets them.
  EXPECT_FALSE(tui::DetectUnicode(none, /*windows=*/true));
  EXPECT_TRUE(tui::DetectUnicode(terminal, /*windows=*/true));
}

TEST(WindowsCommand, LanguageFromTheUsersLocale) {
  // Without locale variables the OS's UI language decides.
  _putenv("LC_ALL=");
  _putenv("LC_MESSAGES=");
  _putenv("LANG=");
  EXPECT_EQ(i18n::Detect().code, "es") << platform::OSLocale();
}

}  // namespace
}  // namespace tqr::cmd
