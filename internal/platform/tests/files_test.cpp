// The files seams on both systems: writing all of a buffer, private folders,
// and files made through a held folder.
#include "internal/platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#ifdef _WIN32
// The Windows C runtime offers _fileno; the alias lets the tests hand a tmpfile stream's
// descriptor to WriteAll the same way on both systems.
#define fileno _fileno
#else
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tqr::platform {
namespace {

namespace fs = std::filesystem;

// The write call WriteAll makes, scripted: each step is a count to accept
// (cut to what is asked) or -errno to fail with.
struct ScriptedWrite {
  // The script and the accepted bytes live in static members because call is a static function
  // with no object to hold them; each case resets both before it runs.
  static inline std::deque<long> steps;
  static inline std::string written;
  // Behaves like write(): returns a count, or -1 with errno set. For example, step 100 against a
  // 10-byte request accepts 10, and step 3 accepts 3.
  static long call(int, const char* data, std::size_t size) {
    // Running past the script is a test failure, but it still returns EIO so that WriteAllWith
    // stops rather than calling forever.
    if (steps.empty()) {
      ADD_FAILURE() << "a write after the script ended";
      errno = EIO;
      return -1;
    }
    const long step = steps.front();
    steps.pop_front();
    if (step < 0) {
      errno = static_cast<int>(-step);
      return -1;
    }
    // A step larger than the request is cut to the request, so {100} accepts all of "abcdefghij"
    // in a single call.
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(step), size);
    written.append(data, n);
    return static_cast<long>(n);
  }
};

TEST(WriteAll, GoesOnAfterShortAndInterruptedWrites) {
  struct Case {
    const char* name;
    std::deque<long> steps;
    std::errc want;  // std::errc{} for success
    std::string written;
  } cases[] = {
      {"all at once", {100}, {}, "abcdefghij"},
      {"short writes", {3, 3, 3, 3}, {}, "abcdefghij"},
      {"interrupted before and between", {-EINTR, 4, -EINTR, -EINTR, 100}, {}, "abcdefghij"},
      {"an error stops it", {4, -EIO}, std::errc::io_error, "abcd"},
      {"no space", {-ENOSPC}, std::errc::no_space_on_device, ""},
      {"no progress is an error, not a spin", {2, 0}, std::errc::io_error, "ab"},
  };
  // After each case the script must be empty. For "an error stops it" this shows that the EIO step
  // was the last call and was not retried.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWrite::steps = c.steps;
    ScriptedWrite::written.clear();
    // The descriptor 7 is only passed through; call ignores its first argument.
    const std::error_code got = detail::WriteAllWith(ScriptedWrite::call, 7, "abcdefghij");
    if (c.want == std::errc{}) {
      EXPECT_FALSE(got) << got.message();
    } else {
      EXPECT_EQ(got, c.want) << got.message();
    }
    EXPECT_EQ(ScriptedWrite::written, c.written);
    EXPECT_TRUE(ScriptedWrite::steps.empty());
  }
  // With an empty script, any call for the empty buffer would hit the ADD_FAILURE branch, so a
  // zero-length write must make no call at all.
  ScriptedWrite::steps = {};
  EXPECT_FALSE(detail::WriteAllWith(ScriptedWrite::call, 7, ""));  // nothing to write: no call
}

TEST(WriteAll, WritesAFileWhole) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string bytes(300 * 1024, '\0');
  // Byte i is the low 8 bits of i*7, for example i=37 gives 259, stored as 3. This way the content
  // varies and includes zero bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  EXPECT_FALSE(WriteAll(fileno(f), bytes));
  std::rewind(f);
  // Reading one byte more than was written means a count of exactly bytes.size() also proves that
  // nothing extra reached the file.
  std::string back(bytes.size() + 1, '\0');
  EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), bytes.size());
  back.resize(bytes.size());
  EXPECT_EQ(back, bytes);
  std::fclose(f);
}

#ifndef _WIN32
// The handler does nothing. Its only effect is to make the writer's blocked write() return early.
extern "C" void countSignal(int) {}

// A writer blocked on a full pipe is interrupted by signals whose handler
// does not restart calls: everything still arrives, in order.
TEST(WriteAll, SignalsDuringABlockedWriteLoseNothing) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = countSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: write() returns early
  // The previous action is kept in old and put back once the test ends.
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A megabyte of pseudo-random bytes, seeded with a fixed value so runs repeat, keeps the writer
  // blocked on a full pipe while signals arrive.
  std::string bytes(1 << 20, '\0');
  std::mt19937 random(42);
  for (char& b : bytes) b = static_cast<char>(random());

  std::error_code result;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    result = WriteAll(fds[1], bytes);
    done = true;
  });
  // Signals are aimed at the writer thread alone, so it is the writer's write, not this thread's
  // read, that they interrupt.
  const pthread_t target = writer.native_handle();
  std::string got;
  char buf[4096];
  int signals = 0;
  // Each turn signals the writer while it is still running and then drains some bytes. A read is
  // 4096 bytes when the signal count is a multiple of 8 and 512 otherwise, which varies how much
  // room the writer gets.
  while (got.size() < bytes.size()) {
    if (!done) {
      ::pthread_kill(target, SIGUSR1);
      ++signals;
    }
    const auto n = ::read(fds[0], buf, signals % 8 == 0 ? sizeof buf : 512);
    // A zero or negative read would mean the stream ended or failed before every byte arrived.
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  // The writer is joined before either end is closed, so it never writes to a closed descriptor.
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(result) << result.message();
  EXPECT_GT(signals, 0);
  EXPECT_TRUE(got == bytes);
}
#endif

// A fresh folder per test, removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Up to 16 random names are tried. create_directory returns false when the name is already
    // taken, and that simply leads to the next attempt.
    for (int attempt = 0; attempt < 16 && root_.empty(); ++attempt) {
      const auto dir = fs::temp_directory_path() / ("tqr-files-test-" + std::to_string(random()));
      if (fs::create_directory(dir)) root_ = dir;
    }
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  std::string path(std::string_view name) const { return (root_ / name).string(); }
  static std::string slurp(const std::string& p) {
    std::ifstream in(fs::path(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
};

#ifndef _WIN32
// lstat reports the link itself rather than its target. The 07777 mask keeps permission and
// special bits, so a private folder reads as 0700.
unsigned modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
#endif

TEST_F(FilesTest, PrivateFolderTakesNewFilesOnce) {
  const std::string dir = path("reports");
  ASSERT_FALSE(MakePrivateFolder(dir));
  // An existing folder is not taken over: the second call reports file_exists instead of
  // succeeding.
  EXPECT_EQ(MakePrivateFolder(dir), std::errc::file_exists);
#ifndef _WIN32
  EXPECT_EQ(modeOf(dir), 0700u);
#endif
  auto folder = Folder::Open(dir);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_TRUE(folder->OwnedByCurrentUser());
  EXPECT_FALSE(folder->WritableByOthers());
  ASSERT_TRUE(folder->WriteNewFile("a.txt", "one"));
  // A second write of the same name fails at the open step with file_exists and leaves the first
  // content in place.
  auto again = folder->WriteNewFile("a.txt", "two");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(again.error().op, "open");
  EXPECT_EQ(slurp(dir + "/a.txt"), "one");  // never overwritten
#ifndef _WIN32
  EXPECT_EQ(modeOf(dir + "/a.txt"), 0600u);
#endif
  ASSERT_TRUE(folder->WriteNewFile("empty.txt", ""));
  EXPECT_EQ(fs::file_size(fs::path(dir) / "empty.txt"), 0u);
  folder->Remove("empty.txt");
  EXPECT_FALSE(fs::exists(fs::path(dir) / "empty.txt"));
  // Removing a name that was never there is silently ignored.
  folder->Remove("never-there.txt");  // ignored

  // After the move only moved is used. The new file is written through the handle it took over.
  Folder moved = std::move(*folder);  // the handle goes along
  EXPECT_TRUE(moved.WriteNewFile("b.txt", "two"));
}

#ifndef _WIN32
// A file-size limit (ulimit -f) does not end the process in the middle of a
// report: the write fails with EFBIG and no half file stays.
TEST_F(FilesTest, FileSizeLimitIsAnErrorNotTheEnd) {
  const std::string dir = path("limited");
  ASSERT_FALSE(MakePrivateFolder(dir));
  auto folder = Folder::Open(dir);
  ASSERT_TRUE(folder) << folder.error().message();
  // In a child of its own: the limit, and before the fix the signal, are
  // the child's alone.
  const auto writeOverTheLimit = [&] {
    // The limit is 1024 bytes and the write is 8192, so the write must fail. The child exits with
    // 0 only when that failure is file_too_large, reported at the write step, and no file remains.
    // _Exit skips the child's normal shutdown.
    struct rlimit small {};
    small.rlim_cur = small.rlim_max = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto r = folder->WriteNewFile("big.json", std::string(8192, 'x'));
    const bool removed = !fs::exists(fs::path(dir) / "big.json");
    const bool efbig = !r && r.error().code == std::errc::file_too_large && r.error().op == "write";
    std::_Exit(efbig && removed ? 0 : 1);
  };
  EXPECT_EXIT(writeOverTheLimit(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(FilesTest, FileOrMissingFolderIsRefused) {
  std::ofstream(path("file")) << "x";
  EXPECT_EQ(Folder::Open(path("file")).error(), std::errc::not_a_directory);
  EXPECT_EQ(Folder::Open(path("missing")).error(), std::errc::no_such_file_or_directory);
}

// MinGW's std::filesystem makes no links, so these cases run on POSIX.
#ifndef _WIN32
TEST_F(FilesTest, LinksAreNeitherOpenedNorFollowed) {
  ASSERT_FALSE(MakePrivateFolder(path("real")));
  fs::create_directory_symlink(path("real"), path("link-to-dir"));
  // Both codes are accepted for opening a link to a folder; either way the link is not opened.
  const std::error_code linked = Folder::Open(path("link-to-dir")).error();
  EXPECT_TRUE(linked == std::errc::not_a_directory ||
              linked == std::errc::too_many_symbolic_link_levels)
      << linked.message();

  auto folder = Folder::Open(path("real"));
  ASSERT_TRUE(folder);
  // Dangling: O_CREAT alone would create the target.
  fs::create_symlink(path("target"), path("real/link"));
  // WriteNewFile refuses a name that is already a link, even a dangling one, with file_exists, and
  // the link's target is never created.
  auto viaLink = folder->WriteNewFile("link", "x");
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().code, std::errc::file_exists);
  EXPECT_FALSE(fs::exists(path("target")));
}

TEST_F(FilesTest, FolderOthersMayWriteIsSeen) {
  ASSERT_FALSE(MakePrivateFolder(path("shared")));
  // Adding group write to a 0700 folder is enough for WritableByOthers, while the owner stays the
  // current user.
  fs::permissions(path("shared"), fs::perms::group_write, fs::perm_options::add);
  auto folder = Folder::Open(path("shared"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->WritableByOthers());
  EXPECT_TRUE(folder->OwnedByCurrentUser());
}
#endif

TEST_F(FilesTest, PrivateFoldersMakesTheMissingParents) {
  const std::string deep = path("a/b/c");
  ASSERT_FALSE(MakePrivateFolders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // A folder that already exists, at any depth, counts as success. Every level the call makes is
  // 0700.
  EXPECT_FALSE(MakePrivateFolders(deep));  // there already: as good
  EXPECT_FALSE(MakePrivateFolders(path("a")));
  auto folder = Folder::Open(deep);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->WritableByOthers());
#ifndef _WIN32
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(path(p)), 0700u) << p;
#endif

  std::ofstream(path("file")) << "x";
  // A regular file in place of the folder is refused with not_a_directory.
  EXPECT_EQ(MakePrivateFolders(path("file")), std::errc::not_a_directory);
}

}  // namespace
}  // namespace tqr::platform
