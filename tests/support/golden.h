// Whole expected outputs (a report, a screen) kept as files in the source
// tree, so that a test reads as the check and the text reads as the text.
//
//   tqr::testing::ExpectMatchesGolden(
//       "internal/report/tests/testdata/text_report/dns_failure_en.txt", report);
//
// The path is relative to the source tree. Run a test with
// TQR_UPDATE_GOLDEN=1 in the environment to write `actual` to the file
// instead (the check then passes); review the change with git diff.
#pragma once

#include <string_view>

namespace tqr::testing {

// A gtest failure, with both texts, unless the file holds exactly `actual`.
void ExpectMatchesGolden(std::string_view relPath, std::string_view actual);

}  // namespace tqr::testing
