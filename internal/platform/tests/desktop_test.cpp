// The explorer's launch on both systems; the clipboard through the desktop's
// tool, POSIX only: Windows has a clipboard API, and Wine's has no desktop
// behind it in the tests.
#include "internal/platform/desktop.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/env_time.h"

namespace tqr::platform {
namespace {

namespace fs = std::filesystem;

// A PATH with only a fake "xclip" in it, an X display and no Wayland one;
// the environment is put back afterwards.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("tqr-clipboard-" + std::to_string(random()));
    fs::create_directory(dir_);
    for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    SetEnv("PATH", dir_.c_str());
    SetEnv("DISPLAY", ":0");
    UnsetEnv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        SetEnv(name.c_str(), value->c_str());
      } else {
        UnsetEnv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }
  // The fake tool: a shell script of `body`.
  void tool(const std::string& body) {
    const fs::path p = dir_ / "xclip";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string received() const {
    std::ifstream in(dir_ / "got", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Clipboard, TheToolReceivesAllOfTheText) {
  tool("exec /bin/cat > \"" + (dir_ / "got").string() + "\"");  // PATH has only the tool
  const std::string text(200 * 1024, 'x');                      // more than a pipe holds
  EXPECT_EQ(CopyToClipboard(text + "ü"), "");
  const std::string got = received();
  EXPECT_EQ(got.size(), text.size() + 2);
  EXPECT_TRUE(got == text + "ü");
}

TEST_F(Clipboard, ToolThatFailsOrStopsReadingIsAnErrorNotACrash) {
  tool("/bin/cat > /dev/null; exit 3");
  EXPECT_EQ(CopyToClipboard("short"), (dir_ / "xclip").string() + " failed");
  // Gone before reading: the write meets a closed pipe (SIGPIPE held back).
  tool("exit 0");
  EXPECT_EQ(CopyToClipboard(std::string(1 << 20, 'y')), "write to clipboard tool: Broken pipe");
}

TEST_F(Clipboard, NoToolIsAnError) {
  EXPECT_EQ(CopyToClipboard("x"), "no clipboard tool (wl-copy, xclip or xsel) available");
  UnsetEnv("DISPLAY");
  tool("exit 0");
  EXPECT_EQ(CopyToClipboard("x"), "no clipboard tool (wl-copy, xclip or xsel) available");
}

}  // namespace
}  // namespace tqr::platform
#endif

namespace tqr::platform {
namespace {

// Started for real, Wine's explorer would outlive the test and hold its
// output pipe; what is started is checked instead.
TEST(OpenFolder, ExplorerByItsFullPathOnly) {
  struct Case {
    std::string windowsDir, program;
  };
  const Case cases[] = {
      {"C:\\Windows", "C:\\Windows\\explorer.exe"},
      {"C:\\", "C:\\explorer.exe"},
      {"D:\\Programme\\Wíndows", "D:\\Programme\\Wíndows\\explorer.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowsDir);
    const ExplorerLaunch launch = ExplorerLaunchFor(c.windowsDir, "C:\\Users\\José\\tqr-connect");
    EXPECT_EQ(launch.program, c.program);
    EXPECT_EQ(launch.commandLine, "explorer.exe \"C:\\Users\\José\\tqr-connect\"");
  }
}

}  // namespace
}  // namespace tqr::platform
