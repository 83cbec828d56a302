// Whole frames rendered headless and compared as text (styles stripped) with
// the files in testdata/view_test, at the sizes where the layout changes;
// colours are checked where they carry meaning (badge, breadcrumb, warnings).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "internal/tui/fingerprint.h"
#include "internal/tui/host_name.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/wizard_harness.h"

namespace tqr::tui {
namespace {

// A whole frame's golden file.
std::string FrameFile(std::string_view name) {
  return "internal/tui/tests/testdata/view_test/" + std::string(name) + ".txt";
}

namespace fx = report::testing;

using testing::Access;
using testing::Char;
using testing::Key;
using testing::NoticeText;
using testing::Press;
using testing::Stage;
using testing::StartSignIn;
using testing::TestFP;
using testing::TestOptions;
using testing::ToCreds;

// Styles on a dark background in 24-bit colour, so that a test can tell
// styles apart; frames are compared with the styles stripped.
class ViewTest : public testing::FrameTest {
 protected:
  // Counts display columns, not bytes, so multi-byte glyphs in a Unicode frame count as they are
  // drawn.
  static int MaxWidth(const std::string& frame) {
    int w = 0;
    for (const auto& l : rt::SplitLines(frame)) w = std::max(w, rt::DisplayWidth(l));
    return w;
  }

  // The sequence that switches a style on.
  static std::string Opening(const rt::Style& s) {
    // Renders a lone "x" and keeps what precedes it; this works because a style's opening sequence
    // is made of digits and punctuation, never the letter x.
    const std::string r = s.Render("x");
    return r.substr(0, r.find('x'));
  }
};

// With no Size call the frame uses the model's starting size, which must match the 80x24 golden
// file.
TEST_F(ViewTest, WelcomeAt80x24BeforeAnySizeMessage) {
  auto m = New(TestOptions());
  ExpectFrameFile(*m, FrameFile("welcome_80x24"));
}

// 60x20 is the smallest size accepted, and 99 and 100 columns sit on either side of a layout
// change, so both sides are pinned.
TEST_F(ViewTest, WideAndNarrowLayouts) {
  auto m = New(TestOptions());
  Size(*m, 60, 20);
  ExpectFrameFile(*m, FrameFile("welcome_60x20"));
  Size(*m, 99, 24);
  ExpectFrameFile(*m, FrameFile("welcome_99x24"));
  Size(*m, 100, 24);
  ExpectFrameFile(*m, FrameFile("welcome_100x24"));
}

// 59 columns is refused even though the height is ample; the message wraps at the window width and
// each line is padded to 59 columns.
TEST_F(ViewTest, SmallWindow) {
  auto m = New(TestOptions());
  Size(*m, 59, 40);
  ExpectFrame(*m, R"F(Please make this window bigger (at least 60x20). Now:      
59x40.                                                     )F");
  // One row short is refused as well; here the message fits on a single 60-column line.
  Size(*m, 60, 19);
  ExpectFrame(*m, R"F(Please make this window bigger (at least 60x20). Now: 60x19.)F");
  // The refusal is drawn in the warning style from its very first character.
  EXPECT_TRUE(m->View().starts_with(Opening(m->state().theme.Warn) + "Please"));
}

// Two Enters reach the host field; typing the host and pressing Enter starts a search whose stage
// message (DNS passed in 532 ms) appears in the running frame.
TEST_F(ViewTest, DiscoveryRunningFinishedCompactAndCut) {
  auto m = New(TestOptions());
  m->Update(Key("enter"));
  m->Update(Key("enter"));
  for (char c : std::string("sap01")) m->Update(Char(std::string(1, c)));
  m->Update(Key("enter"));
  Size(*m, 80, 30);
  m->Update(StageMsg{m->state().job, Stage("dns", "passed", 532)});
  ExpectFrameFile(*m, FrameFile("search_running_80x30"));
  m->state().job->cancel();
  // The finished search has found nothing, which the later frames show at ever smaller sizes.
  testing::Finish(*m, fx::NotFound());
  ExpectFrameFile(*m, FrameFile("search_not_found_80x30"));
  Size(*m, 80, 24);  // compact: no descriptions, no "possible" line
  ExpectFrameFile(*m, FrameFile("search_not_found_80x24"));
  Size(*m, 60, 20);  // still too tall: cut, bottom border kept
  ExpectFrameFile(*m, FrameFile("search_not_found_60x20"));
}

// The credentials screen and the sign-in screen share one step, so both must show the same
// breadcrumb and side entry.
TEST_F(ViewTest, AccessStepOnBothCredentialScreens) {
  for (Screen s : {Screen::kCreds, Screen::kLogin}) {
    SCOPED_TRACE(s);
    auto m = New(TestOptions());
    if (s == Screen::kCreds) ToCreds(*m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));
    if (s == Screen::kLogin) StartSignIn(*m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));
    ASSERT_EQ(m->state().screen, s);
    // Five dots for the finished steps, the current one, then the last one still to come.
    EXPECT_EQ(rt::StripEscapes(Access::Breadcrumb(*m)), "Step 6 of 7 > Access   * * * * * * - ");
    const std::string bc = Access::Breadcrumb(*m);
    std::string dots;
    // Styles are checked by suffix: passed steps in Success, the current one in Accent, the rest
    // in Muted.
    for (int i = 0; i < 5; ++i) dots += m->state().theme.Success.Render("*") + " ";
    dots += m->state().theme.Accent.Render("*") + " " + m->state().theme.Muted.Render("-") + " ";
    EXPECT_TRUE(bc.ends_with(dots));
    Size(*m, 100, 30);
    // At 100x30 the side step list shows Access in the selected style, padded to 24 columns.
    EXPECT_NE(m->View().find(m->state().theme.Selected.Render(rt::PadRight(" * Access", 24))),
              std::string::npos);
  }
}

// The active language appears bracketed in Accent and the other padded with spaces in Muted, so
// both forms take four columns; Ctrl+L swaps them.
TEST_F(ViewTest, LanguageBadge) {
  auto m = New(TestOptions());
  EXPECT_EQ(Access::LangBadge(*m),
            m->state().theme.Muted.Render(" ES ") + m->state().theme.Accent.Render("[EN]"));
  m->Update(Key("ctrl+l"));
  EXPECT_EQ(Access::LangBadge(*m),
            m->state().theme.Accent.Render("[ES]") + m->state().theme.Muted.Render(" EN "));
}

// The step list beside the screens ticks only the steps that passed: a
// search that found nothing is failed, a step left out is skipped.
TEST_F(ViewTest, StepListShowsSkippedAndFailedSteps) {
  // Starts a sign-in after a system-trusted certificate, then ends the run with the given result.
  const auto signIn = [](Model& m, sapb1::DiscoverResult r) {
    StartSignIn(m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));
    testing::Finish(m, std::move(r));
  };
  struct Case {
    std::string label;
    std::function<void(Model&)> reach;
    std::vector<std::string> want;
  };
  // A sign-in whose last stage failed and whose API reports LoginOK false, built from a result
  // with no read checks passed.
  const auto failedSignIn = [] {
    sapb1::DiscoverResult r = fx::SignedIn(0, 7);
    r.Stages.back().Status = "failed";
    r.API->LoginOK = false;
    return r;
  };
  const std::vector<Case> cases = {
      {"nothing found",
       [](Model& m) { testing::ToSummary(m, fx::NotFound()); },
       {" + Server", " x Search", " - Certificate", " - Access"}},
      {"plain http",
       [](Model& m) { testing::ToSummary(m, fx::Found("http")); },
       {" + Search", " - Certificate", " - Access"}},
      {"sign-in skipped",
       [](Model& m) { testing::ToSummary(m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1))); },
       {" + Search", " + Certificate", " - Access"}},
      {"signed in",
       [&](Model& m) { signIn(m, fx::SignedIn(7, 7)); },
       {" + Search", " + Certificate", " + Access"}},
      {"sign-in failed",
       [&](Model& m) { signIn(m, failedSignIn()); },
       {" + Search", " + Certificate", " x Access"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = New(TestOptions());
    c.reach(*m);
    ASSERT_EQ(m->state().screen, Screen::kSummary);
    Size(*m, 120, 40);
    const std::string f = Frame(*m);
    for (const auto& w : c.want) EXPECT_NE(f.find(w), std::string::npos) << w << "\n" << f;
    // The breadcrumb's dots in a narrow window say the same.
    Size(*m, 80, 24);
    const std::string crumb = rt::StripEscapes(Access::Breadcrumb(*m));
    for (const auto& w : c.want) {
      // A '+' in the step list is a '*' in the breadcrumb; 'x' and '-' are the same in both.
      const char mark = w[1] == '+' ? '*' : w[1];
      const auto step = std::string_view(w).substr(3);
      // Step positions in the breadcrumb: Server 2, Search 3, Certificate 4, Access 5.
      const int i = step == "Server" ? 2 : step == "Search" ? 3 : step == "Certificate" ? 4 : 5;
      // The dots begin after the last run of three spaces, and each dot takes two columns (mark
      // and space), so Access (5) sits at dots + 10.
      const std::size_t dots = crumb.rfind("   ") + 3;
      EXPECT_EQ(crumb[dots + 2 * static_cast<std::size_t>(i)], mark) << crumb;
    }
  }
}

// At 60 columns each footer line takes as many hints as fit before starting a new one, and the
// trademark line always comes last.
TEST_F(ViewTest, FooterPacksHintsGreedily) {
  auto m = New(TestOptions());
  testing::AfterSearch(*m, fx::Found(testing::kUntrusted, TestFP(1)));
  Press(*m, "enter");
  ASSERT_EQ(m->state().screen, Screen::kCert);
  Size(*m, 60, 20);
  std::vector<std::string> lines;
  for (const auto& l : Access::Footer(*m)) lines.push_back(rt::StripEscapes(l));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Enter: confirm  -  Esc: back  -  Ctrl+N: skip login test",
                       "Ctrl+R: show/hide fingerprint  -  Ctrl+L / F2: ES/EN",
                       "Ctrl+C: quit",
                       "TELQAR Ruvidor is a TELQAR trademark. All rights reserved.",
                   }));
}

TEST_F(ViewTest, ClosingViews) {
  auto m = New(TestOptions());
  // With nothing running, Ctrl+C leaves only the one-line closing message.
  m->Update(Key("ctrl+c"));
  EXPECT_EQ(m->View(), "Closing safely...\n");

  // A sign-in run may still sign out; a search has nothing to wait for.
  auto r = New(TestOptions());
  // The sign-in command is never run, so the model waits for a sign-out that cannot come and
  // offers a forced quit.
  StartSignIn(*r, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));  // never run: never ends
  r->Update(Key("ctrl+c"));
  // At 40x10 the message wraps and is padded to 40 columns, and the frame holds only the message's
  // lines, not ten.
  Size(*r, 40, 10);
  EXPECT_EQ(Frame(*r),
            "Closing safely... waiting for the SAP   \n"
            "sign-out. Press Ctrl+C again to force   \n"
            "quit.                                   \n");
  EXPECT_TRUE(r->View().starts_with(Opening(r->state().theme.Warn) + "Closing"));

  auto s = New(TestOptions());
  testing::ToHost(*s);
  testing::TypeText(*s, "sap01");
  Press(*s, "enter");  // the search is never run: it never ends
  s->Update(Key("ctrl+c"));
  Size(*s, 40, 10);
  EXPECT_EQ(Frame(*s),
            "Closing safely... stopping the search.  \n"
            "Press Ctrl+C again to force quit.       \n");
  EXPECT_TRUE(s->View().starts_with(Opening(s->state().theme.Warn) + "Closing"));
}

// Unicode borders are multi-byte, yet every frame must measure exactly the window's width in
// display columns and its height in lines, including both sides of 100 columns.
TEST_F(ViewTest, UnicodeFrameKeepsItsWidths) {
  Options o = TestOptions();
  o.Unicode = true;
  auto m = New(std::move(o));
  for (auto [w, h] : {std::pair{60, 20}, {99, 30}, {100, 30}, {120, 40}}) {
    Size(*m, w, h);
    const std::string f = Frame(*m);
    EXPECT_EQ(MaxWidth(f), w);
    EXPECT_EQ(static_cast<int>(rt::SplitLines(f).size()), h);
  }
}

TEST(LayoutHelpers, WrapPathHangDurAndSteps) {
  // Paths break only after a separator, a path that fits stays whole, and a single segment longer
  // than the width is left unbroken.
  EXPECT_EQ(wrapPath(20, "C:\\Users\\maria\\TELQAR-Reports\\tqr-connect-report.json"),
            (std::vector<std::string>{"C:\\Users\\maria\\", "TELQAR-Reports\\",
                                      "tqr-connect-report.json"}));
  EXPECT_EQ(wrapPath(20, "/home/a/b"), (std::vector<std::string>{"/home/a/b"}));
  EXPECT_EQ(wrapPath(5, "report"), (std::vector<std::string>{"report"}));

  // The model created here is used only for the walk through the screens below.
  auto m = New(TestOptions());
  // The minimum text width of 10 holds even when the prefix leaves 9.
  EXPECT_EQ(hang("> ", 11, "aaaa bbbbb cc"), "> aaaa bbbbb\n  cc        ");

  // Below 1000 ms the duration is shown in milliseconds, otherwise in seconds with one decimal
  // (1549 gives 1.5s); pad never shortens its input.
  EXPECT_EQ(dur(999), "999ms");
  EXPECT_EQ(dur(1000), "1.0s");
  EXPECT_EQ(dur(1549), "1.5s");
  EXPECT_EQ(pad("ab", 4), "ab  ");
  EXPECT_EQ(pad("abcde", 4), "abcde");

  // Every screen, in the order a sign-in walks them.
  const std::vector<int> steps = {0, 1, 2, 3, 4, 5, 5, 6};
  // The screens are indexed by their enum value; the credentials and sign-in screens share step 5,
  // shown as "Step 6 of 7".
  std::vector<bool> seen(kScreenCount);
  auto stepHere = [&] {
    const auto i = static_cast<std::size_t>(m->state().screen);
    seen[i] = true;
    EXPECT_EQ(Access::Step(*m), steps[i]) << i;
  };
  stepHere();
  // The first two Enters lead from the welcome screen to the host field.
  for (int i = 0; i < 2; ++i) {
    Press(*m, "enter");
    stepHere();
  }
  testing::TypeText(*m, "sap01");
  Press(*m, "enter");
  stepHere();
  testing::Finish(*m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));
  // After the search, two Enters pass the certificate screen and reach the credentials screen.
  for (int i = 0; i < 2; ++i) {
    Press(*m, "enter");
    stepHere();
  }
  // Submitting the credentials opens the sign-in screen; finishing the sign-in lands on the
  // summary.
  testing::FillCreds(*m, "DB", "u", "pw");
  Press(*m, "enter");
  stepHere();
  testing::Finish(*m, fx::SignedIn(7, 7));
  stepHere();
  // The walk must visit every screen at least once.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<int>(kScreenCount));
  EXPECT_EQ(langName(i18n::kSpanish), "Español");
  EXPECT_EQ(langName(i18n::kEnglish), "English");
}

TEST(LayoutHelpers, ElapsedSeconds) {
  // The clock is shared with the model through Options.Now, so the test can move time by hand.
  auto now = std::make_shared<std::chrono::system_clock::time_point>();
  Options o = TestOptions();
  o.Now = [now] { return *now; };
  auto m = New(std::move(o));
  EXPECT_EQ(Access::Elapsed(*m), "Elapsed: 0 s");  // no start yet
  *now += std::chrono::seconds(100);
  testing::ToHost(*m);
  testing::TypeText(*m, "sap01");
  // The search is never run, so its start time stays fixed while the clock moves.
  Press(*m, "enter");  // starts a search (never run) at *now
  ASSERT_EQ(m->state().started, *now);
  EXPECT_EQ(Access::Elapsed(*m), "Elapsed: 0 s");
  *now += std::chrono::milliseconds(59'900);
  EXPECT_EQ(Access::Elapsed(*m), "Elapsed: 59 s");
  *now = m->state().started - std::chrono::seconds(5);
  EXPECT_EQ(Access::Elapsed(*m), "Elapsed: 0 s");
}

}  // namespace
}  // namespace tqr::tui
