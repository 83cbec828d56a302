// What the command decides from the Windows console and locale, run under
// Wine by CTest: the standard streams are pipes, and the program starts with
// LC_ALL=es_ES.UTF-8, which Wine turns into the user's UI language.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cmd/tqr-connect/wizard.h"
#include "internal/i18n/i18n.h"
#include "internal/platform/platform.h"
#include "internal/tui/theme.h"

namespace tqr::cmd {
namespace {

TEST(WindowsCommand, NoPauseWithoutAConsoleOfItsOwn) {
  EXPECT_EQ(platform::ConsoleProcessCount(), 0);  // pipes: no console at all
  EXPECT_FALSE(pauseNeeded());
}

TEST(WindowsCommand, UnicodeIconsFollowTheCodePage) {
  const tui::rt::EnvLookup none = [](std::string_view) { return std::string(); };
  // Pipes have no code page: the console's answer is 0, so no Unicode icons.
  EXPECT_FALSE(tui::DetectUnicode(none, "windows", platform::WinOutputCP));
  EXPECT_TRUE(tui::DetectUnicode(none, "windows", [] { return 65001u; }));
  EXPECT_FALSE(tui::DetectUnicode(none, "windows", [] { return 850u; }));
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
