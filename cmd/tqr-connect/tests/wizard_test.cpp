/*
 * Tests two steps of the wizard's close. recap prints nothing without a summary; otherwise it
 * prints the verdict, both report paths only when the JSON path is set, and the legal notice.
 * consolePause writes the prompt, then drops earlier input, then reads a line.
 */
#include "cmd/tqr-connect/wizard.h"
#include "tests/support/wizard_harness.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tqr::cmd {
namespace {

using tui::testing::Access;

TEST(Recap, VerdictPathsAndNotice) {
  const std::string legal = i18n::T(i18n::kEnglish, "legal.notice");
  struct Case {
    std::string label;
    bool hasSummary;
    std::string verdict, json, txt;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no summary: nothing", false, "", "", "", ""},
      {"saved reports", true, "verdict.ok", "/h/r.json", "/h/r.txt",
       "\nResult: ALL GOOD\nJSON: /h/r.json\nText: /h/r.txt\n" + legal + "\n"},
      {"saving failed: no paths", true, "verdict.attention", "", "",
       "\nResult: NEEDS ATTENTION\n" + legal + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tui::Options o;
    o.Lang = i18n::kEnglish;
    auto m = tui::New(std::move(o));
    if (c.hasSummary) {
      // A default Summary with just VerdictKey set is enough, since recap reads no other field of
      // it.
      Access::Of(*m).summary = report::Summary{};
      Access::Of(*m).summary->VerdictKey = c.verdict;
    }
    // Saved paths are set in every case, so the first case shows that paths without a summary
    // still print nothing.
    Access::Of(*m).saved = tui::SavedReports{c.json, c.txt, {}, std::nullopt};
    std::ostringstream out;
    recap(i18n::kEnglish, *m, out);
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(ConsolePause, OnlyWhenThisProcessIsTheConsolesOnlyUser) {
  EXPECT_FALSE(pauseNeededFor(0));  // the call failed
  EXPECT_TRUE(pauseNeededFor(1));   // opened for this program (double-click)
  EXPECT_FALSE(pauseNeededFor(2));  // started from a shell
  EXPECT_FALSE(pauseNeededFor(5));
#ifndef _WIN32
  EXPECT_FALSE(pauseNeeded());
#endif
  // The prompt first, then earlier keys dropped, then the one read: an Enter
  // typed while the wizard closed must not close the window unread.
  std::ostringstream out;
  std::vector<std::string> steps;
  // The flush step records the output at its call, which proves the prompt was already written
  // before earlier keys were dropped.
  consolePause(
      i18n::kEnglish, out, [&] { steps.push_back("flush after: " + out.str()); },
      [&] { steps.push_back("read"); });
  EXPECT_EQ(out.str(), "\nPress Enter to close this window. ");
  EXPECT_EQ(steps, (std::vector<std::string>{"flush after: \nPress Enter to close this window. ",
                                             "read"}));
}

}  // namespace
}  // namespace tqr::cmd
