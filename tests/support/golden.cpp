#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tqr::testing {

void ExpectMatchesGolden(std::string_view relPath, std::string_view actual) {
  // An absolute path of the source tree; Wine finds it too, on the drive that
  // maps the root of the file system.
  const std::filesystem::path path = std::filesystem::path(TQR_SOURCE_DIR) / relPath;
  const char* update = std::getenv("TQR_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(actual.data(), static_cast<std::streamsize>(actual.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "no golden file " << path << " (TQR_UPDATE_GOLDEN=1 writes it)";
    return;
  }
  std::ostringstream want;
  want << in.rdbuf();
  EXPECT_EQ(actual, want.str()) << "golden file " << relPath
                                << " (TQR_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace tqr::testing
