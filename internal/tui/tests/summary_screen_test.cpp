// The summary screen: its keys and actions, its body in both languages and
// at narrow widths, and the closing rules that keep the reports of the last
// screen (a save still running, a sign-in answer that comes while quitting).
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/tui/fingerprint.h"
#include "internal/tui/host_name.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/report_schema.h"
#include "tests/support/wizard_harness.h"

namespace tqr::tui {
namespace {

using namespace std::chrono_literals;
using testing::Access;
using testing::Char;
using testing::Gate;
using testing::Key;
using testing::Loop;
using testing::NoticeText;
using testing::StartSignIn;
using testing::TestOptions;
using testing::ToSummary;
namespace fx = report::testing;

// A folder of its own per test, removed afterwards.
class TempDir {
 public:
  explicit TempDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("tqr-summary-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both files present and whole: the JSON parses and ends with one line feed,
// the text report ends with the legal notice.
void expectCompleteReports(const std::string& json, const std::string& txt) {
  ASSERT_FALSE(json.empty());
  const std::string j = slurp(json);
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(j.back(), '\n');
  EXPECT_FALSE(nlohmann::json::parse(j, nullptr, false).is_discarded());
  EXPECT_EQ(test::SchemaViolations(j), "");
  const std::string t = slurp(txt);
  EXPECT_NE(t.find(i18n::T(i18n::kEnglish, "legal.notice")), std::string::npos);
}

// A model on the summary screen for `res`; its save command is dropped.
std::unique_ptr<Model> OnSummary(sapb1::DiscoverResult res) {
  auto m = New(TestOptions());
  ToSummary(*m, std::move(res));
  EXPECT_EQ(m->state().screen, Screen::kSummary);
  return m;
}

// The save's answer, set by hand: the tests show folders they may not write
// to, and no message carries an answer other than the save's own.
void Saved(Model& m, const std::string& dir = "/home/ana/TELQAR-Reports") {
  Access::Of(m).saved =
      SavedReports{dir + "/tqr-connect-report-20261119-143000.json",
                   dir + "/tqr-connect-report-20261119-143000.txt", dir, std::nullopt};
}

std::string Body(const Model& m, int width, bool compact = false) {
  return rt::StripEscapes(Access::ViewSummary(m, width, compact));
}

// Lines with their trailing padding removed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (auto l : rt::SplitLines(text)) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(std::move(l));
  }
  return out;
}

class SummaryView : public testing::FrameTest {};

TEST(SummaryKeys, ActionsActOnlyOnSavedReports) {
  enum State { kSaving, kSaved, kFailed, kFailedNoFolder };
  struct Case {
    std::string label;
    State state;
    std::string key;
    std::string wantArg;  // empty: no command
    std::string wantNote;
  };
  const std::string dir = "/home/ana/TELQAR-Reports";
  const std::string json = dir + "/tqr-connect-report-20261119-143000.json";
  const std::vector<Case> cases = {
      {"o while saving", kSaving, "o", "", ""},
      {"c while saving", kSaving, "c", "", ""},
      {"O while saving", kSaving, "O", "", ""},
      {"o opens the folder", kSaved, "o", dir, "Folder opened."},
      {"O opens the folder", kSaved, "O", dir, "Folder opened."},
      {"c copies the JSON report's full path", kSaved, "c", json, "Path copied."},
      {"C copies too", kSaved, "C", json, "Path copied."},
      {"o after a failed save", kFailed, "o", "", ""},
      {"c after a failed save", kFailed, "c", "", ""},
      {"o with no folder at all", kFailedNoFolder, "o", "", ""},
      {"another letter", kSaved, "x", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> opened, copied;
    Options o = TestOptions();
    o.OpenDir = [&](const std::string& p) {
      opened.push_back(p);
      return std::string();
    };
    o.CopyText = [&](const std::string& p) {
      copied.push_back(p);
      return std::string();
    };
    auto m = New(std::move(o));
    ToSummary(*m, fx::Found("http"));
    if (c.state == kSaved) Saved(*m, dir);
    if (c.state == kFailed) Access::Of(*m).saved = SavedReports{{}, {}, dir, "disk full"};
    if (c.state == kFailedNoFolder)
      Access::Of(*m).saved = SavedReports{{}, {}, {}, "no home folder"};

    const rt::Cmd cmd = m->Update(Char(c.key));
    EXPECT_FALSE(m->state().quitting);
    ASSERT_EQ(static_cast<bool>(cmd), !c.wantArg.empty());
    if (cmd) m->Update(cmd());
    const auto& calls = (c.key == "o" || c.key == "O") ? opened : copied;
    if (!c.wantArg.empty()) {
      EXPECT_EQ(calls, std::vector<std::string>{c.wantArg});
    }
    EXPECT_EQ(NoticeText(*m, m->state().notice), c.wantNote);
  }
}

// The footer offers O and C only when they can work, and S only after a
// failed save while a spare folder is left to try.
TEST(SummaryKeys, FooterOffersOnlyTheActionsThatCanWork) {
  struct Case {
    std::string label;
    std::optional<SavedReports> saved;
    std::vector<std::string> spares;
    std::vector<std::string> want;
  };
  const std::string dir = "/home/ana/TELQAR-Reports";
  const std::vector<Case> cases = {
      {"saving", std::nullopt, {"/work"}, {}},
      {"saved",
       SavedReports{dir + "/r.json", dir + "/r.txt", dir, std::nullopt},
       {"/work"},
       {"O: open folder", "C: copy path"}},
      {"failed, a spare left",
       SavedReports{{}, {}, dir, "disk full"},
       {dir, "/work"},
       {"S: save elsewhere"}},
      {"failed, no spare left", SavedReports{{}, {}, dir, "disk full"}, {dir}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Options o = TestOptions();
    o.SpareReportDirs = [spares = c.spares] { return spares; };
    auto m = New(std::move(o));
    ToSummary(*m, fx::Found("http"));
    Access::Of(*m).saved = c.saved;
    std::string foot;
    for (const auto& l : Access::Footer(*m)) foot += rt::StripEscapes(l) + "\n";
    for (std::string_view hint : {"O: open folder", "C: copy path", "S: save elsewhere"}) {
      const bool want = std::ranges::find(c.want, hint) != c.want.end();
      EXPECT_EQ(foot.find(hint) != std::string::npos, want) << hint << "\n" << foot;
    }
    EXPECT_NE(foot.find("Press Enter, Esc or Q to close."), std::string::npos);
  }
}

// A save that fails says why and where; S saves the same reports in the
// spare folder, after which the actions work on the new place; a spare that
// fails too is not offered again.
TEST(SummaryKeys, AFailedSaveOffersTheSpareFolderWithOneKey) {
  TempDir spare("spare");
  Options o = TestOptions();
  o.ReportDir = "/dev/null/reports";  // cannot be made: /dev/null is a file
  o.SpareReportDirs = [&] { return std::vector<std::string>{"/dev/null", spare.str()}; };
  auto m = New(std::move(o));
  Loop loop;
  loop.Run(ToSummary(*m, fx::Found("http")));
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().saved.has_value(); }));
  ASSERT_TRUE(m->state().saved->err);
  const std::string reason = *m->state().saved->err;
  EXPECT_NE(reason.find("/dev/null"), std::string::npos) << reason;
  std::string body = rt::StripEscapes(Access::ViewSummary(*m, 200, false));
  EXPECT_NE(body.find("The report could not be saved in /dev/null/reports."), std::string::npos)
      << body;
  EXPECT_NE(body.find("Reason: " + reason), std::string::npos) << body;
  EXPECT_NE(body.find("Press S to save it in /dev/null instead."), std::string::npos) << body;

  // The first spare fails as well: the next one is offered.
  loop.Run(m->Update(Char("s")));
  EXPECT_FALSE(m->state().saved.has_value());  // saving: no actions meanwhile
  EXPECT_FALSE(m->Update(Char("o")));
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().saved.has_value(); }));
  ASSERT_TRUE(m->state().saved->err);
  EXPECT_EQ(m->state().spareReportDir(), spare.str());

  loop.Run(m->Update(Char("S")));
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().saved.has_value(); }));
  ASSERT_FALSE(m->state().saved->err) << *m->state().saved->err;
  EXPECT_EQ(m->state().saved->dir, spare.str());
  expectCompleteReports(m->state().saved->json, m->state().saved->txt);
  EXPECT_TRUE(m->state().spareReportDir().empty());
  EXPECT_FALSE(m->Update(Char("s")));
  body = rt::StripEscapes(Access::ViewSummary(*m, 200, false));
  EXPECT_NE(body.find("Folder: " + spare.str()), std::string::npos) << body;
  EXPECT_EQ(m->ExitCode(), 3);  // the outcome's code, as before the retry
}

TEST(SummaryKeys, AFailedActionSaysSoAndCanBeTriedAgain) {
  int opens = 0;
  Options o = TestOptions();
  o.OpenDir = [&](const std::string&) { return ++opens == 1 ? std::string("no explorer") : ""; };
  o.CopyText = [](const std::string&) { return std::string("no clipboard"); };
  auto m = New(std::move(o));
  ToSummary(*m, fx::Found("http"));
  Saved(*m);
  m->Update(m->Update(Char("o"))());
  EXPECT_EQ(NoticeText(*m, m->state().notice),
            "That is not possible here. Open the folder by hand.");
  m->Update(m->Update(Char("o"))());
  EXPECT_EQ(NoticeText(*m, m->state().notice), "Folder opened.");
  m->Update(m->Update(Char("c"))());
  EXPECT_EQ(NoticeText(*m, m->state().notice),
            "That is not possible here. Open the folder by hand.");
  m->Update(m->Update(Char("o"))());  // a second open starts the explorer again
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(NoticeText(*m, m->state().notice), "Folder opened.");
}

TEST(SummaryKeys, CloseKeysEndTheLoopWithTheSummarysExitCode) {
  for (const std::string key : {"enter", "esc", "q", "Q"}) {
    SCOPED_TRACE(key);
    auto m = OnSummary(fx::Found("http"));  // NEEDS ATTENTION
    const rt::Cmd c = m->Update(key.size() == 1 ? Char(key) : Key(key));
    EXPECT_TRUE(c.is_quit());
    EXPECT_TRUE(m->state().quitting);
    EXPECT_FALSE(m->state().interrupted);
    EXPECT_EQ(m->ExitCode(), 3);
  }
  auto m = OnSummary(fx::Found("http"));
  EXPECT_TRUE(m->Update(Key("ctrl+c")).is_quit());
  EXPECT_EQ(m->ExitCode(), 130);
}

TEST_F(SummaryView, BodyInBothLanguagesAndItsCompactForm) {
  auto m = OnSummary(fx::Found("http"));
  Saved(*m);
  EXPECT_EQ(Lines(Body(*m, 74)),
            (std::vector<std::string>{
                "  NEEDS ATTENTION",
                "SAP was found, but some checks were not completed or need review.",
                "",
                "+ SAP Service Layer found",
                "- Certificate not checked (no encryption)",
                "- Sign-in not tested",
                "- Read access not tested",
                "",
                // Over plain HTTP no sign-in is offered: what to ask IT for.
                "What to do next: SAP answers here only without encryption (plain HTTP), so",
                "                 this program does not send a password to it. Ask IT to",
                "                 turn on HTTPS for the Service Layer (usually port 50000),",
                "                 then run the test again to check the sign-in.",
                "",
                "Report saved. It lists the server, ports and certificate details; it holds",
                "no passwords, session or business data.",
                "Folder: /home/ana/TELQAR-Reports",
                "Files: tqr-connect-report-20261119-143000.json",
                "       tqr-connect-report-20261119-143000.txt",
                "Ruvidor to TELQAR: not available yet (nothing to press)",
            }));
  const std::string compact = Body(*m, 74, true);
  EXPECT_EQ(compact.find("\n\n"), std::string::npos);
  EXPECT_NE(compact.back(), '\n');  // trailing breaks removed

  // The language switch redraws from a fresh summary; the stored one (exit
  // code, recap) stays as computed on entry, and a shown notice is reworded.
  const report::Summary stored = *m->state().summary;
  m->Update(m->Update(Char("o"))());
  ASSERT_EQ(NoticeText(*m, m->state().notice), "Folder opened.");
  m->Update(Key("f2"));
  const std::string es = Body(*m, 74);
  for (const char* s : {"REQUIERE ATENCIÓN", "Carpeta: /home/ana/TELQAR-Reports",
                        "Archivos: tqr-connect-report-20261119-143000.json",
                        "          tqr-connect-report-20261119-143000.txt", "Qué hacer ahora: "}) {
    EXPECT_NE(es.find(s), std::string::npos) << s << "\n" << es;
  }
  EXPECT_EQ(es.find("Folder opened."), std::string::npos);
  EXPECT_NE(es.find(i18n::T(i18n::kSpanish, "summary.opened")), std::string::npos) << es;
  EXPECT_EQ(m->state().summary, stored);
  EXPECT_EQ(m->state().summary->VerdictKey, "verdict.attention");
}

// The days the recommended certificate has left, under the checklist;
// fewer than 30 in the warning style, with the renewal among the next steps.
TEST_F(SummaryView, DaysTheCertificateHasLeft) {
  for (int days : {89, 12}) {
    SCOPED_TRACE(days);
    auto res = fx::Found("https");
    res.Ports[0].Cert->DaysLeft = days;
    auto m = OnSummary(res);
    const std::string line = "Certificate: " + std::to_string(days) + " days left";
    const auto lines = Lines(Body(*m, 74));
    const auto at = std::ranges::find(lines, line);
    ASSERT_NE(at, lines.end()) << rt::JoinLines(lines);
    EXPECT_EQ(*(at - 1), "- Read access not tested");
    const Theme& theme = m->state().theme;
    const std::string styled = (days < 30 ? theme.Warn : theme.Muted).Render(wrap(74, line));
    EXPECT_NE(Access::ViewSummary(*m, 74, false).find(styled), std::string::npos);
    const std::string renew = "Renew the server certificate before 2027-01-01";
    EXPECT_EQ(Body(*m, 200).find(renew) != std::string::npos, days < 30);
  }
  auto m = OnSummary(fx::Found("https"));
  m->Update(Key("f2"));
  EXPECT_EQ(Body(*m, 74).find("Certificado: quedan"), std::string::npos);  // unknown: no line
}

TEST_F(SummaryView, BadgeStyleFollowsTheVerdict) {
  struct Case {
    std::string label;
    sapb1::DiscoverResult res;
    std::string verdict;
    rt::Style Theme::*style;
  };
  const std::vector<Case> cases = {
      {"all good", fx::SignedIn(7, 7), "ALL GOOD", &Theme::BadgeOK},
      {"needs attention", fx::Found("https"), "NEEDS ATTENTION", &Theme::BadgeWarn},
      {"failed", fx::DnsFailed(), "FAILED", &Theme::BadgeFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = OnSummary(c.res);
    const std::string body = Access::ViewSummary(*m, 74, false);
    EXPECT_EQ(body.rfind((m->state().theme.*c.style).Render(c.verdict), 0), 0u) << body;
  }
}

TEST_F(SummaryView, ReportBlockWhileSavingAfterAFailureAndWithoutAFolder) {
  struct Case {
    std::string label;
    std::optional<SavedReports> answer;
    std::vector<std::string> want, absent;
  };
  const std::vector<Case> cases = {
      {"saving: nothing yet", std::nullopt, {}, {"Report saved", "Folder:", "could not be saved"}},
      {"failed in a folder",
       SavedReports{{}, {}, "/home/ana/TELQAR-Reports", "disk full"},
       {"The report could not be saved in /home/ana/TELQAR-Reports. Check that the folder can be"},
       {"Folder:", "Files:"}},
      {"failed without a folder",
       SavedReports{{}, {}, {}, "no home folder"},
       {"The report could not be saved: your user folder could not be found."},
       {"saved in .", "saved in  ", "Folder:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = OnSummary(fx::Found("http"));
    if (c.answer) Access::Of(*m).saved = *c.answer;
    const std::string body = Body(*m, 90);
    for (const auto& s : c.want) EXPECT_NE(body.find(s), std::string::npos) << s << "\n" << body;
    for (const auto& s : c.absent) EXPECT_EQ(body.find(s), std::string::npos) << s << "\n" << body;
  }
  // The Spanish text for a missing folder reads as a sentence as well.
  auto m = OnSummary(fx::Found("http"));
  Access::Of(*m).saved = SavedReports{{}, {}, {}, "no home folder"};
  m->Update(Key("f2"));
  EXPECT_NE(
      Body(*m, 90).find("No se pudo guardar el informe: no se encontró tu carpeta de usuario."),
      std::string::npos);
}

TEST_F(SummaryView, LongFolderWrapsAfterSeparatorsAlignedUnderItsStart) {
  auto m = OnSummary(fx::Found("http"));
  const std::string dir = "C:\\Users\\ana.garcia\\OneDrive - Contoso\\Documents\\TELQAR-Reports";
  Access::Of(*m).saved = SavedReports{dir + "\\r.json", dir + "\\r.txt", dir, std::nullopt};
  const auto lines = Lines(Body(*m, 36));
  std::vector<std::string> folder;
  bool in = false;
  for (const auto& l : lines) {
    if (l.starts_with("Folder: ")) in = true;
    if (l.starts_with("Files: ")) break;
    if (in) folder.push_back(l);
  }
  EXPECT_EQ(folder, (std::vector<std::string>{
                        "Folder: C:\\Users\\ana.garcia\\",
                        "        OneDrive - Contoso\\",
                        "        Documents\\TELQAR-Reports",
                    }));
  for (const auto& l : lines) EXPECT_LE(rt::DisplayWidth(l), 36) << l;
}

TEST(SummaryLayout, LabelIndentCountsDisplayColumns) {
  // "Ubicación:" is 10 columns but 11 bytes; the second line starts under
  // the first line's text, not one column further.
  EXPECT_EQ(labelLines("Ubicación:", {"/a/", "b"}), "Ubicación: /a/\n           b\n");
  EXPECT_EQ(labelLines("漢字:", {"x", "y"}), "漢字: x\n      y\n");
  EXPECT_EQ(labelLines("Files:", {"only"}), "Files: only\n");
}

TEST_F(SummaryView, ChecklistLinesHangUnderTheirText) {
  auto m = OnSummary(fx::SignedIn(3, 7));  // "3 of 7 read checks" and friends
  const auto lines = Lines(Body(*m, 20));
  bool wrapped = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& prev = lines[i - 1];
    if ((prev.starts_with("+ ") || prev.starts_with("! ")) && lines[i].starts_with("  ") &&
        lines[i][2] != ' ') {
      wrapped = true;
    }
  }
  EXPECT_TRUE(wrapped) << rt::JoinLines(lines);
}

TEST(SummaryClose, ShutdownTakesThePathsFromTheSaveTheLoopNeverRead) {
  TempDir dir("unread");
  Options o = TestOptions();
  o.ReportDir = dir.str();
  auto m = New(std::move(o));
  const rt::Cmd save = ToSummary(*m, fx::Found("http"));
  EXPECT_TRUE(m->Update(Key("enter")).is_quit());  // closed at once
  EXPECT_TRUE(m->ShutdownWaits());
  // The save runs only once the loop has gone; its message is never read.
  Gate loopGone;
  std::thread late([save, &loopGone] {
    loopGone.Wait(net::Background());
    (void)save();
  });
  loopGone.Open();
  m->Shutdown();
  late.join();
  const auto [json, txt] = m->ReportPaths();
  expectCompleteReports(json, txt);
  EXPECT_EQ(m->state().saved->dir, dir.str());
  EXPECT_FALSE(m->ShutdownWaits());
  EXPECT_EQ(m->ExitCode(), 3);
}

// An engine that waits until it is cancelled (or released), then answers as
// a sign-in that went through and signed out.
EngineFunc SignInThatOutlivesTheCancel(std::shared_ptr<Gate> release, bool honourCancel) {
  return [release, honourCancel](const net::ContextPtr& ctx, sapb1::DiscoverConfig) {
    release->Wait(honourCancel ? ctx : net::Background());
    return fx::SignedIn(7, 7);
  };
}

TEST(SummaryClose, ASignInAnswerThatComesWhileQuittingIsSummedUpAndSaved) {
  struct Case {
    std::string label;
    bool forcedQuit;  // a second Ctrl+C ended the loop before the answer
  };
  for (const auto& c : std::vector<Case>{{"one Ctrl+C: the loop reads the answer", false},
                                         {"forced quit: the answer comes after the loop", true}}) {
    SCOPED_TRACE(c.label);
    TempDir dir(c.forcedQuit ? "forced" : "once");
    auto release = std::make_shared<Gate>();
    Options o = TestOptions(SignInThatOutlivesTheCancel(release, !c.forcedQuit));
    o.ReportDir = dir.str();
    o.NoAnim = true;
    auto m = New(std::move(o));
    Loop loop;
    loop.Run(StartSignIn(*m, fx::Found("https", "pinned (fingerprint)")));
    ASSERT_EQ(m->state().screen, Screen::kLogin);
    EXPECT_FALSE(m->Update(Key("ctrl+c")));  // cancels; waits for the answer
    if (c.forcedQuit) {
      EXPECT_TRUE(m->Update(Key("ctrl+c")).is_quit());
      release->Open();  // the answer comes after the loop has ended
    } else {
      ASSERT_TRUE(loop.Pump(*m, [&] { return loop.quit(); }));
      EXPECT_TRUE(m->state().summary.has_value());
    }
    m->Shutdown();
    EXPECT_TRUE(m->state().summary.has_value());
    EXPECT_EQ(m->state().summary->VerdictKey, "verdict.ok");
    EXPECT_EQ(m->ExitCode(), 130);
    const auto [json, txt] = m->ReportPaths();
    expectCompleteReports(json, txt);
    EXPECT_FALSE(m->SessionMayBeOpen());  // signed out
    release->Open();
  }
}

TEST(SummaryClose, ASignInThatNeverAnswersLeavesTheWarning) {
  auto release = std::make_shared<Gate>();
  Options o = TestOptions(SignInThatOutlivesTheCancel(release, false));
  o.RunGrace = 100ms;
  o.NoAnim = true;  // the run's command alone
  auto m = New(std::move(o));
  std::thread run(
      [cmd = StartSignIn(*m, fx::Found("https", "pinned (fingerprint)"))] { (void)cmd(); });
  // The loop failed (no Ctrl+C): the result never came.
  m->Shutdown();
  EXPECT_TRUE(m->state().busy());
  EXPECT_FALSE(m->state().summary.has_value());
  EXPECT_TRUE(m->SessionMayBeOpen());
  release->Open();
  run.join();
}

}  // namespace
}  // namespace tqr::tui
