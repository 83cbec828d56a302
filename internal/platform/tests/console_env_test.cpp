// The console, environment and time seams, on both systems. CTest starts
// this program with LC_ALL=es_ES.UTF-8 (Wine turns it into the user's locale
// and UI language).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/platform/console.h"
#include "internal/platform/env_time.h"
#include "internal/platform/files.h"

#ifdef _WIN32
#include <io.h>
#define fileno _fileno
#endif

namespace tqr::platform {
namespace {

TEST(Console, AFileIsNoConsole) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(IsTTY(fileno(f)));
  EXPECT_EQ(ConsoleBackgroundOf(fileno(f)), std::nullopt);
  std::fclose(f);
  // POSIX has no shared console; Windows under Wine runs the tests on pipes,
  // never in a console of their own.
  EXPECT_EQ(ConsoleProcessCount(), 0);
}

#ifdef _WIN32
// CTest under Wine gives the program pipes for its standard streams.
TEST(Console, PipesAreNoConsole) {
  EXPECT_FALSE(IsTTY(0));
  EXPECT_FALSE(IsTTY(1));
  EXPECT_EQ(ConsoleBackgroundOf(1), std::nullopt);
}
#endif

TEST(Environment, SetAndUnset) {
  SetEnv("TQR_PLATFORM_TEST", "uno");
  ASSERT_NE(std::getenv("TQR_PLATFORM_TEST"), nullptr);
  EXPECT_STREQ(std::getenv("TQR_PLATFORM_TEST"), "uno");
  UnsetEnv("TQR_PLATFORM_TEST");
  const char* gone = std::getenv("TQR_PLATFORM_TEST");
  EXPECT_TRUE(gone == nullptr || *gone == '\0');  // Windows keeps no empty variables
}

TEST(Environment, LocaleOfTheSystem) {
#ifdef _WIN32
  EXPECT_EQ(OSLocale().substr(0, 2), "es") << OSLocale();
#else
  EXPECT_EQ(OSLocale(), "");  // the locale variables decide on POSIX
#endif
}

TEST(Environment, HomeFolderFollowsTheVariable) {
#ifdef _WIN32
  const char* const kHome = "USERPROFILE";
#else
  const char* const kHome = "HOME";
#endif
  const std::string home = HomeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(home))) << home;

  const std::string elsewhere = std::filesystem::temp_directory_path().string();
  SetEnv(kHome, elsewhere.c_str());
  EXPECT_EQ(HomeDir(), elsewhere);
  SetEnv(kHome, home.c_str());
}

TEST(Time, UtcConversionsRoundTrip) {
  std::tm tm{};
  ASSERT_TRUE(GmTime(951782400, tm));  // 2000-02-29 00:00:00 UTC
  EXPECT_EQ(tm.tm_year, 100);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(TimeGM(&tm), 951782400);
  std::tm local{};
  EXPECT_TRUE(LocalTime(951782400, local));
}

}  // namespace
}  // namespace tqr::platform
