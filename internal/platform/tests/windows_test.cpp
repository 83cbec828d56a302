// The Windows forms of the platform seams, run under Wine by CTest (standard
// streams are pipes there, never a console).
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/platform/platform.h"
#include "internal/platform/socket.h"

namespace tqr::platform {
namespace {

using namespace std::chrono_literals;

// Under CTest both standard streams are pipes, so every console query here must report that no
// console exists: neither descriptor is a terminal, the output code page reads 0 and the process
// count reads 0.
TEST(WindowsConsole, PipesAreNoConsole) {
  EXPECT_FALSE(IsTTY(0));
  EXPECT_FALSE(IsTTY(1));
  EXPECT_EQ(WinOutputCP(), 0u);         // no console to ask
  EXPECT_EQ(ConsoleProcessCount(), 0);  // likewise: never "opened for this program"
}

// Only the language part is compared, because the region and encoding that follow depend on how
// the user's locale is set up.
TEST(WindowsLocale, FollowsTheUsersLocale) {
  // CTest starts this program with LC_ALL=es_ES.UTF-8, which Wine turns into
  // the user's locale and UI language.
  EXPECT_EQ(OSLocale().substr(0, 2), "es") << OSLocale();
}

// The home path is UTF-8, so it goes through u8path before the check; a plain path would misread
// any accented profile name.
TEST(WindowsHome, IsTheProfileFolder) {
  const std::string home = HomeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(home))) << home;
}

// 951782400 is a leap day, which tests the day arithmetic at its hardest. tm_year counts from
// 1900, so 2000 gives 100, and tm_mon counts from zero, so February gives 1. LocalTime is only
// required to succeed, because the local zone is not known.
TEST(WindowsTime, UtcConversionsRoundTrip) {
  std::tm tm{};
  ASSERT_TRUE(GmTime(951782400, tm));  // 2000-02-29 00:00:00 UTC
  EXPECT_EQ(tm.tm_year, 100);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(TimeGM(&tm), 951782400);
  std::tm local{};
  EXPECT_TRUE(LocalTime(951782400, local));
}

// A loopback port with nothing listening: bound, then closed again.
int freePort() {
  // Port 0 in the zeroed address lets the system choose a port, and getsockname then reads back
  // the one it picked.
  auto fd = NewStreamSocket(kIPv4);
  EXPECT_TRUE(fd);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  const auto s = static_cast<SOCKET>(*fd);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  CloseSocket(*fd);
  return ntohs(sa.sin_port);
}

TEST(WindowsSockets, RefusedConnectIsSeenAndNamed) {
  // The refusal may come straight from ConnectStart or only after the connection was in progress.
  // Either way, err must end up as connection_refused with the portable name.
  const auto addr = NumericAddress("127.0.0.1", freePort(), 0);
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->family, kIPv4);
  auto fd = NewStreamSocket(addr->family);
  ASSERT_TRUE(fd);
  std::error_code err = ConnectStart(*fd, *addr);
  if (err == std::errc::operation_in_progress) {
    PollFd p{*fd, kPollOut, 0};
    auto n = Poll(&p, 1, 5000);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);  // select() reports the refusal; WSAPoll on older Windows did not
    err = ConnectError(*fd);
  }
  EXPECT_EQ(err, std::errc::connection_refused) << err.message();
  EXPECT_EQ(SocketErrorText(err), "Connection refused");
  CloseSocket(*fd);
}

// A 0 ms Poll first shows that nothing is raised yet. The thread raises after 50 ms, and a return
// well under the 10 s timeout proves that Raise ended the wait.
TEST(WindowsSockets, WakeUpEndsAWaitAndStaysRaised) {
  WakeUp wake;
  const int fd = wake.Fd();
  ASSERT_GE(fd, 0);
  PollFd p{fd, kPollIn, 0};
  auto n = Poll(&p, 1, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  std::thread raiser([&] {
    std::this_thread::sleep_for(50ms);
    wake.Raise();
  });
  const auto t0 = std::chrono::steady_clock::now();
  n = Poll(&p, 1, 10000);
  raiser.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  n = Poll(&p, 1, 0);  // nobody reads it: still readable
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

TEST(WindowsSockets, AddressesParseWithoutLookup) {
  // ParseIP gives 4 bytes for IPv4 and 16 for IPv6, and fails on a name instead of looking it up.
  EXPECT_EQ(ParseIP("127.0.0.2")->size(), 4u);
  EXPECT_EQ(ParseIP("::1")->size(), 16u);
  EXPECT_FALSE(ParseIP("localhost"));
  EXPECT_FALSE(NumericAddress("sl.example", 443, 0));
  EXPECT_EQ(NumericAddress("::1", 443, 0)->family, kIPv6);
  // A nonzero family restricts the result, so an IPv6 text asked for as kIPv4 fails, while 0
  // accepts either.
  EXPECT_FALSE(NumericAddress("::1", 443, kIPv4));
}

// Each process gets its own folder, named by its process id. Clearing the folder first removes
// anything left by an earlier run that stopped early.
class WindowsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("tqr-folder-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string path(const char* name) const { return (root_ / name).string(); }

  std::filesystem::path root_;
};

TEST_F(WindowsFolder, PrivateFolderTakesNewFilesOnce) {
  const std::string dir = path("reports");
  // An empty error_code means the folder was created; a second call must see the existing folder
  // and fail instead of reusing it.
  ASSERT_FALSE(MakePrivateFolder(dir));
  EXPECT_EQ(MakePrivateFolder(dir), std::errc::file_exists);
  auto folder = Folder::Open(dir);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_TRUE(folder->OwnedByCurrentUser());
  EXPECT_FALSE(folder->WritableByOthers());
  ASSERT_TRUE(folder->WriteNewFile("a.txt", "one"));
  auto again = folder->WriteNewFile("a.txt", "two");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  std::ifstream in(std::filesystem::path(dir) / "a.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "one");  // never overwritten
  ASSERT_TRUE(folder->WriteNewFile("empty.txt", ""));
  folder->Remove("empty.txt");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "empty.txt"));
}

TEST_F(WindowsFolder, FileOrMissingFolderIsRefused) {
  std::ofstream(path("file")) << "x";
  EXPECT_EQ(Folder::Open(path("file")).error(), std::errc::not_a_directory);
  EXPECT_EQ(Folder::Open(path("missing")).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tqr::platform
