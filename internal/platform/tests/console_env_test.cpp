// The console, environment and time seams, on both systems. CTest starts
// this program with LC_ALL=es_ES.UTF-8 (Wine turns it into the user's locale
// and UI language).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/platform/console.h"
#include "internal/platform/env_time.h"
#include "internal/platform/files.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"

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

TEST(Console, ReadLineTakesOneLineAtATime) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string typed = "sap01\r\n\n  Ωmega.test  \nlast";
  std::fwrite(typed.data(), 1, typed.size(), f);
  std::fflush(f);
  std::rewind(f);
  const int fd = fileno(f);
  EXPECT_EQ(ReadLine(fd), "sap01");
  EXPECT_EQ(ReadLine(fd), "");
  EXPECT_EQ(ReadLine(fd), "  Ωmega.test  ");
  EXPECT_EQ(ReadLine(fd), "last");
  EXPECT_EQ(ReadLine(fd), std::nullopt);
  // A file takes escape sequences as any bytes; only a console can refuse
  // them, and a file is none.
  EXPECT_EQ(ConsoleTakesEscapes(fd, fd), !kWindows);
  std::fclose(f);
}

// Every argument reaches the program as typed, whatever the system's code
// page would make of it.
TEST(Process, ArgumentsAsTyped) {
#ifdef _WIN32
  wchar_t prog[] = L"tqr-connect.exe";
  wchar_t host[] = L"--host";
  wchar_t fullwidth[] = L"127.0.44.\xFF11";
  wchar_t omega[] = L"\x03A9mega.test";
  wchar_t empty[] = L"";
  wchar_t emoji[] = L"\xD83D\xDE00";  // one character, two UTF-16 units
  wchar_t* argv[] = {prog, host, fullwidth, omega, empty, emoji};
#else
  char prog[] = "tqr-connect";
  char host[] = "--host";
  char fullwidth[] = "127.0.44.１";
  char omega[] = "Ωmega.test";
  char empty[] = "";
  char emoji[] = "😀";
  char* argv[] = {prog, host, fullwidth, omega, empty, emoji};
#endif
  EXPECT_EQ(Arguments(6, argv),
            (std::vector<std::string>{"--host", "127.0.44.１", "Ωmega.test", "", "😀"}));
  EXPECT_TRUE(Arguments(1, argv).empty());
}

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
