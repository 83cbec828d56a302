// Every screen in every error state, at the sizes the wizard supports and in
// both languages: the frame fills the window, and what the user needs to go
// on is in it (the input line, the whole error, every footer key, where the
// reports are). The states are reached through messages, as the loop would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/wizard_harness.h"

namespace tqr::tui {
namespace {

namespace fx = report::testing;
namespace fs = std::filesystem;

using testing::Access;
using testing::AfterSearch;
using testing::Char;
using testing::Key;
using testing::Loop;
using testing::NoticeText;
using testing::Paste;
using testing::Press;
using testing::TestFP;
using testing::TestOptions;
using testing::ToHost;
using testing::TypeText;

// A folder of the test's own (0700, as a report folder must be).
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tqr-fit-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Text as it reads across wrapped lines: no spaces, no panel borders.
std::string Squeeze(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '|') continue;
    if (text.substr(i).starts_with("│")) {
      i += std::string_view("│").size() - 1;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The frame without the sidebar's columns (wide layout), so that the
// panel's lines read on from one to the next.
std::string PanelText(const std::vector<std::string>& lines, int skipColumns) {
  std::string out;
  for (const auto& l : lines) {
    std::size_t i = 0;
    for (int col = 0; col < skipColumns && i < l.size(); ++col) {
      char32_t cp = 0;
      const int n = rt::DecodeUtf8(l, i, cp);
      i += n > 0 ? static_cast<std::size_t>(n) : 1;
    }
    out += l.substr(i) + "\n";
  }
  return out;
}

struct Situation {
  std::string name;
  // Brings a new model to the state; `loop` runs what it starts.
  std::function<void(Model&, Loop&)> reach;
};

struct Env {
  TempDir reports;  // where a save succeeds
  TempDir spare;    // the spare folder offered after a failure
};

std::vector<Situation> Situations(Env& env) {
  const auto untrusted = [] { return fx::Found(testing::kUntrusted, TestFP(1)); };
  const auto onCert = [untrusted](Model& m) {
    AfterSearch(m, untrusted());
    Press(m, "enter");
    ASSERT_EQ(m.state().screen, Screen::kCert);
  };
  const auto onCreds = [](Model& m) {
    AfterSearch(m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));
    Press(m, "enter", 2);
    ASSERT_EQ(m.state().screen, Screen::kCreds);
  };
  const auto toSummary = [](Model& m, Loop& loop, sapb1::DiscoverResult r) {
    loop.Run(testing::ToSummary(m, std::move(r)));
    ASSERT_TRUE(loop.Pump(m, [&] { return m.state().saved.has_value(); }));
  };
  const std::string badDir = "/dev/null/reports";  // cannot be made: /dev/null is a file
  return {
      {"welcome", [](Model&, Loop&) {}},
      {"system", [](Model& m, Loop&) { Press(m, "enter"); }},
      {"server", [](Model& m, Loop&) { ToHost(m); }},
      {"server, error",
       [](Model& m, Loop&) {
         ToHost(m);
         TypeText(m, "sap!01#");
         Press(m, "enter");
         ASSERT_TRUE(m.state().hostError.has_value());
       }},
      {"server, cleaned name",
       [](Model& m, Loop&) {
         ToHost(m);
         m.Update(Paste("https://sap01:50000/b1s/v2/Login"));
         Press(m, "enter");
         ASSERT_TRUE(m.state().notice.has_value());
       }},
      {"searching",
       [](Model& m, Loop&) {
         ToHost(m);
         TypeText(m, "sap01");
         Press(m, "enter");
         ASSERT_TRUE(m.state().busy());
       }},
      {"search, not found", [](Model& m, Loop&) { AfterSearch(m, fx::NotFound()); }},
      {"search, found", [untrusted](Model& m, Loop&) { AfterSearch(m, untrusted()); }},
      {"certificate, trusted",
       [](Model& m, Loop&) {
         AfterSearch(m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));
         Press(m, "enter");
       }},
      {"certificate", [onCert](Model& m, Loop&) { onCert(m); }},
      {"certificate, not a fingerprint",
       [onCert](Model& m, Loop&) {
         onCert(m);
         TypeText(m, "ABCD");
         Press(m, "enter");
         ASSERT_TRUE(m.state().pinError.has_value());
       }},
      {"certificate, no match",
       [onCert](Model& m, Loop&) {
         onCert(m);
         m.Update(Paste(TestFP(2)));
         Press(m, "enter");
         ASSERT_TRUE(m.state().pinError.has_value());
       }},
      {"certificate, SHA-1 thumbprint, ours shown",
       [onCert](Model& m, Loop&) {
         onCert(m);
         Press(m, "ctrl+r");
         m.Update(Paste(TestFP(3).substr(0, 59)));  // 20 pairs: a SHA-1's length
         Press(m, "enter");
         ASSERT_TRUE(m.state().pinError.has_value());
       }},
      {"credentials", [onCreds](Model& m, Loop&) { onCreds(m); }},
      {"credentials, missing",
       [onCreds](Model& m, Loop&) {
         onCreds(m);
         m.Update(Paste("SBODEMO"));
         Press(m, "enter", 3);
         ASSERT_TRUE(m.state().credError.has_value());
       }},
      {"signing in",
       [](Model& m, Loop&) {
         testing::StartSignIn(m, fx::Found(sapb1::TrustKind::kSystem, TestFP(1)));
         ASSERT_EQ(m.state().screen, Screen::kLogin);
       }},
      {"summary, saving", [](Model& m, Loop&) { testing::ToSummary(m, fx::Found("http")); }},
      {"summary, saved",
       [&env, toSummary](Model& m, Loop& loop) {
         Access::Of(m).opts.ReportDir = env.reports.path();
         toSummary(m, loop, fx::Found(testing::kUntrusted, TestFP(1)));
         ASSERT_FALSE(m.state().saved->err);
       }},
      {"summary, saved, folder opened",
       [&env, toSummary](Model& m, Loop& loop) {
         Access::Of(m).opts.ReportDir = env.reports.path();
         toSummary(m, loop, fx::NotFound());
         loop.Run(m.Update(Char("o")));
         ASSERT_TRUE(loop.Pump(m, [&] { return m.state().notice.has_value(); }));
       }},
      {"summary, not saved, spare offered",
       [&env, badDir, toSummary](Model& m, Loop& loop) {
         Access::Of(m).opts.ReportDir = badDir;
         Access::Of(m).opts.SpareReportDirs = [&env] {
           return std::vector<std::string>{env.spare.path()};
         };
         toSummary(m, loop, fx::NotFound());
         ASSERT_TRUE(m.state().saved->err);
       }},
      {"summary, not saved anywhere",
       [badDir, toSummary](Model& m, Loop& loop) {
         Access::Of(m).opts.ReportDir = badDir;
         Access::Of(m).opts.SpareReportDirs = [] { return std::vector<std::string>{"/dev/null"}; };
         toSummary(m, loop, fx::Found(testing::kUntrusted, TestFP(1)));
         loop.Run(m.Update(Char("s")));
         ASSERT_TRUE(loop.Pump(m, [&] { return m.state().saved.has_value(); }));
         ASSERT_TRUE(m.state().saved->err);
       }},
  };
}

// What a body keeps in a given number of rows: the part in sight first, the
// title, whole paragraphs of the lead from its end, then the trail whole.
TEST(BodyPartsFit, KeepsTheFocusThenTheTitleThenWholeParagraphs) {
  BodyParts b;
  b.head = {"T"};
  b.Lead("a1\na2");
  b.Lead("");
  b.Lead("b1\nb2\nb3");
  b.focus = {"IN", "E1", "E2"};
  b.trail = {"", "n1"};
  using V = std::vector<std::string>;
  struct Case {
    int rows;
    V want;
  };
  const std::vector<Case> cases = {
      {12, {"T", "a1", "a2", "", "b1", "b2", "b3", "IN", "E1", "E2", "", "n1"}},
      {11, {"T", "a1", "a2", "", "b1", "b2", "b3", "IN", "E1", "E2"}},  // trail whole or not
      {7, {"T", "b1", "b2", "b3", "IN", "E1", "E2"}},
      {6, {"T", "IN", "E1", "E2", "", "n1"}},  // never the end of a paragraph alone
      {4, {"T", "IN", "E1", "E2"}},
      {2, {"IN", "E1"}},  // the input line before its error
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(b.Fit(c.rows), c.want);
  }
  // Without a part in sight the body's top is kept, as it always was.
  BodyParts top;
  top.trail = {"1", "2", "3"};
  EXPECT_EQ(top.Fit(2), (V{"1", "2"}));
}

class Fit : public testing::FrameTest {};

TEST_F(Fit, EveryScreenKeepsItsInputErrorKeysAndReportsInSight) {
  Env env;
  for (const Situation& sit : Situations(env)) {
    for (const i18n::Lang& lang : {i18n::kEnglish, i18n::kSpanish}) {
      for (auto [w, h] : {std::pair{60, 20}, {80, 24}, {120, 40}}) {
        SCOPED_TRACE(sit.name + ", " + lang.code + ", " + std::to_string(w) + "x" +
                     std::to_string(h));
        Options o = TestOptions();
        o.Unicode = true;  // the taller wordmark, as on most terminals
        o.Lang = lang;
        auto m = New(std::move(o));
        Loop loop;
        sit.reach(*m, loop);
        if (::testing::Test::HasFatalFailure()) return;
        Size(*m, w, h);
        const State& s = m->state();

        const std::string frame = Frame(*m);
        const std::vector<std::string> lines = rt::SplitLines(frame);
        ASSERT_EQ(static_cast<int>(lines.size()), h) << frame;
        for (const auto& l : lines) EXPECT_LE(rt::DisplayWidth(l), w) << l;
        const std::string body = Squeeze(PanelText(lines, w >= 100 ? 25 : 0));
        auto shows = [&](std::string_view what, std::string_view text) {
          EXPECT_NE(body.find(Squeeze(text)), std::string::npos)
              << what << " not in sight: " << text << "\n"
              << frame;
        };

        const std::vector<std::string> foot = Access::Footer(*m);
        for (std::size_t i = 0; i + 1 < foot.size(); ++i) {  // the last: the legal notice
          const std::string keys = rt::StripEscapes(foot[i]);
          EXPECT_NE(frame.find(keys), std::string::npos) << "footer keys: " << keys << "\n"
                                                         << frame;
        }

        const auto T = [&](std::string_view key) { return Access::T(*m, key); };
        switch (s.screen) {
          case Screen::kHost:
            shows("input", T("host.label") + ":");
            break;
          case Screen::kCert:
            if (!s.certTrusted()) shows("input", T("cert.input") + ":");
            break;
          case Screen::kCreds:
            for (const char* k : {"creds.company", "creds.user", "creds.password"}) {
              shows("input", T(k));
            }
            break;
          case Screen::kSummary:
            if (s.saved && !s.saved->err) {
              shows("report folder", T("summary.report.folder") + s.saved->dir);
              shows("report file", fs::path(s.saved->json).filename().string());
            } else if (s.saved) {
              shows("failure", T("summary.report.reason") + *s.saved->err);
              if (const std::string spare = s.spareReportDir(); !spare.empty()) {
                shows("spare folder", spare);
              }
            }
            break;
          default:
            break;
        }
        for (const auto* err : {&s.hostError, &s.pinError, &s.credError, &s.notice}) {
          if (*err) shows("error", NoticeText(*m, *err));
        }
      }
    }
  }
}

// The longest error there is, in the longer language: shown in full instead
// of a request for a bigger window.
TEST_F(Fit, TheSpanishSha1ExplanationFitsAt80x24) {
  auto m = New([] {
    Options o = TestOptions();
    o.Unicode = true;
    o.Lang = i18n::kSpanish;
    return o;
  }());
  AfterSearch(*m, fx::Found(testing::kUntrusted, TestFP(1)));
  Press(*m, "enter");
  m->Update(Paste(TestFP(3).substr(0, 59)));
  Press(*m, "enter");
  ASSERT_TRUE(m->state().pinError);
  for (auto [w, h] : {std::pair{80, 24}, {60, 20}}) {
    Size(*m, w, h);
    const std::string frame = Frame(*m);
    EXPECT_EQ(frame.find("Agranda esta ventana"), std::string::npos) << frame;
    EXPECT_NE(Squeeze(frame).find(Squeeze(NoticeText(*m, m->state().pinError))), std::string::npos)
        << frame;
  }
}

}  // namespace
}  // namespace tqr::tui
