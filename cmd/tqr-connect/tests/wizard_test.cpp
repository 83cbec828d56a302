#include "cmd/tqr-connect/wizard.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tqr::cmd {
namespace {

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
    m->hasSummary = c.hasSummary;
    m->summary.VerdictKey = c.verdict;
    m->repJSON = c.json;
    m->repTxt = c.txt;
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
  std::ostringstream out;
  int reads = 0;
  consolePause(i18n::kEnglish, out, [&] { ++reads; });
  EXPECT_EQ(out.str(), "\nPress Enter to close this window. ");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace tqr::cmd
