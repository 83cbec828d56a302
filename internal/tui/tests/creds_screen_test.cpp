// The credentials and sign-in screens driven headless: focus, the rules of
// the one sign-in, pasted text, the fixed mask, and that the password never
// shows on any screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "internal/connectors/sapb1/cert.h"
#include "internal/i18n/i18n.h"
#include "internal/tui/fingerprint.h"
#include "internal/tui/host_name.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/wizard_harness.h"

namespace tqr::tui {
namespace {

namespace fx = report::testing;

using namespace std::chrono_literals;
using testing::Access;
using testing::Char;
using testing::FillCreds;
using testing::Key;
using testing::kUntrusted;
using testing::Loop;
using testing::NoticeText;
using testing::Paste;
using testing::Press;
using testing::SetLang;
using testing::TestFP;
using testing::TestOptions;
using testing::ToCreds;
using testing::TypeText;

// One fixed fingerprint from the harness: the Recorder reports it for every certificate it finds,
// and the untrusted cases confirm by typing it, alone, split by spaces or after a label.
const std::string kFP = TestFP(1);

// Records what the engine was asked, run after run.
struct Recorder {
  // Counts engine calls; the tests compare it with 0 or 1 to prove that no sign-in, or exactly
  // one, reached the engine.
  std::atomic<int> runs{0};
  // Overwritten on every run, so it holds the last configuration; it means something only once
  // runs is above zero.
  sapb1::DiscoverConfig last;
  // The closure captures this, so the Recorder must outlive the model it is given to; every test
  // declares rec before its model, so the model is destroyed first.
  EngineFunc Engine() {
    return [this](const net::ContextPtr&, sapb1::DiscoverConfig cfg) {
      last = cfg;
      ++runs;
      // The trust reported follows the configuration: an empty PinSHA256 gives system trust and
      // any pin gives a pinned certificate, both with kFP.
      return fx::Found(
          cfg.PinSHA256.empty() ? sapb1::TrustKind::kSystem : sapb1::TrustKind::kPinned, kFP);
    };
  }
};

// A model on the credentials screen of "sap01", after the certificate step:
// `trust` sapb1::TrustKind::kSystem, or an untrusted certificate confirmed by typing
// `typedFP`. `tweak` adjusts the options first.
std::unique_ptr<Model> OnCreds(Recorder& rec, sapb1::TrustKind trust = sapb1::TrustKind::kSystem,
                               const std::string& typedFP = {},
                               const std::function<void(Options&)>& tweak = {}) {
  // The tweak runs before New, so values read at construction, such as Unicode or the clock, are
  // already set.
  Options o = TestOptions(rec.Engine());
  if (tweak) tweak(o);
  auto m = New(std::move(o));
  sapb1::DiscoverResult found = fx::Found(trust, kFP);
  // The host comes from the discovery result; StartLoginRules checks that the engine later
  // receives "sap01" from here.
  found.Host = "sap01";
  ToCreds(*m, std::move(found), typedFP);
  // EXPECT rather than ASSERT: the model is still returned when the walk fails, and later checks
  // then fail with their own messages.
  EXPECT_EQ(m->state().screen, Screen::kCreds);
  return m;
}

TEST(CredsScreen, FocusMovesWithWrapAround) {
  Recorder rec;
  auto m = OnCreds(rec);
  EXPECT_EQ(m->state().credFocus, 0);
  EXPECT_TRUE(m->state().credInputs[0].Focused());
  // Tab, down and Enter move forward and shift+tab and up move back, wrapping over three fields:
  // from 2, tab gives 0; from 0, up gives 2. Enter on fields 0 and 1 only moves the focus.
  const std::vector<std::pair<std::string, int>> steps = {
      {"tab", 1},   {"tab", 2},   {"tab", 0},       {"up", 2},   {"down", 0},
      {"enter", 1}, {"enter", 2}, {"shift+tab", 1}, {"down", 2}, {"shift+tab", 1},
  };
  for (const auto& [key, want] : steps) {
    SCOPED_TRACE(key);
    // Every move must return a command; an empty one would mean the key was dropped.
    EXPECT_TRUE(static_cast<bool>(m->Update(Key(key))));  // the new field's blink
    EXPECT_EQ(m->state().credFocus, want);
    // Exactly one input is focused, and it is the one credFocus names.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->state().credInputs[i].Focused(), i == want);
  }
  // Two Enters were pressed above, yet none reached the engine, since neither was on the password
  // field.
  EXPECT_EQ(rec.runs, 0);
}

// Enter on the password field, by what is in the fields and how the
// certificate was accepted.
TEST(CredsScreen, StartLoginRules) {
  // A leading space and a two-space gap at character 20. trimmedFP loses only the outer space, so
  // the pin sent keeps its inner gap: it is trimmed but not otherwise changed.
  const std::string typedFP = " " + kFP.substr(0, 20) + "  " + kFP.substr(20);
  const std::string trimmedFP = kFP.substr(0, 20) + "  " + kFP.substr(20);
  // The *_sent fields default to empty and are read only when started is true.
  struct Case {
    std::string label;
    sapb1::TrustKind trust;
    std::string typedFP;
    std::string company, user, password;
    bool started;
    // What the engine got, when started.
    std::string company_sent{}, user_sent{}, password_sent{}, pin_sent{};
  };
  // Company and user lose leading and trailing white space, including U+00A0, U+2003 and U+3000,
  // and count as missing if nothing is left; the password is sent as typed and counts even when it
  // is only spaces. With a label before the fingerprint, the pin sent is NormalizePin of kFP, not
  // the typed text.
  const std::vector<Case> cases = {
      {"trusted: no pin, company and user trimmed, password as typed", sapb1::TrustKind::kSystem,
       "", "  SBODEMO ", "\tmanager ", " pa ss ", true, "SBODEMO", "manager", " pa ss ", ""},
      {"confirmed: the pin as typed, trimmed", kUntrusted, typedFP, "DB", "u", "pw", true, "DB",
       "u", "pw", trimmedFP},
      {"confirmed with its label: the fingerprint found in it", kUntrusted, "Huella: " + kFP, "DB",
       "u", "pw", true, "DB", "u", "pw", sapb1::NormalizePin(kFP).value_or("")},
      {"company and user trimmed of every kind of white space", sapb1::TrustKind::kSystem, "",
       "\u00A0SBODEMO\u3000", "\u2003manager\u00A0\t", "pw", true, "SBODEMO", "manager", "pw", ""},
      {"a company of no-break spaces does not count", sapb1::TrustKind::kSystem, "", "\u00A0\u00A0",
       "u", "pw", false},
      {"a password of spaces counts", sapb1::TrustKind::kSystem, "", "DB", "u", "   ", true, "DB",
       "u", "   ", ""},
      {"a company of spaces does not", sapb1::TrustKind::kSystem, "", "   ", "u", "pw", false},
      {"no user", sapb1::TrustKind::kSystem, "", "DB", "", "pw", false},
      {"no password", sapb1::TrustKind::kSystem, "", "DB", "u", "", false},
  };
  // A fresh Recorder and model for each case, so runs counts only this case's Enter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder rec;
    auto m = OnCreds(rec, c.trust, c.typedFP);
    FillCreds(*m, c.company, c.user, c.password);
    // FillCreds leaves the focus on the password field, so this Enter is the one that may start
    // the sign-in.
    const rt::Cmd cmd = m->Update(Key("enter"));
    if (!c.started) {
      EXPECT_EQ(NoticeText(*m, m->state().credError), Access::T(*m, "creds.err.missing"));
      EXPECT_EQ(m->state().screen, Screen::kCreds);
      EXPECT_FALSE(m->state().loginStarted);
      // A refusal keeps every value, the password included, so only the missing field has to be
      // typed.
      EXPECT_EQ(m->state().credInputs[2].Value(), c.password);  // the user can correct
      continue;
    }
    // On a start, the inputs are emptied and unfocused before the engine runs, not after it
    // returns.
    EXPECT_EQ(m->state().screen, Screen::kLogin);
    EXPECT_TRUE(m->state().loginStarted);
    for (const auto& in : m->state().credInputs) {
      EXPECT_EQ(in.Value(), "");
      EXPECT_FALSE(in.Focused());
    }
    EXPECT_EQ(m->state().credInputs[2].StaleChars(), 0u);
    Loop loop;
    // The command is run and pumped only now, so the checks above saw the state from before the
    // engine was called.
    loop.Run(cmd);
    ASSERT_TRUE(
        loop.Pump(*m, [&] { return m->state().screen == Screen::kSummary && !m->state().busy(); }));
    EXPECT_EQ(rec.runs, 1);
    EXPECT_EQ(rec.last.Host, "sap01");
    // The same ports, in this order, and the same timeout are expected in every case, whatever was
    // typed.
    EXPECT_EQ(rec.last.Ports, (std::vector<int>{50000, 50001, 443, 8443}));
    EXPECT_EQ(rec.last.Timeout, std::chrono::seconds(10));
    EXPECT_EQ(rec.last.Company, c.company_sent);
    EXPECT_EQ(rec.last.Username, c.user_sent);
    // The password is held wrapped; Reveal gives the raw text for the comparison.
    EXPECT_EQ(rec.last.Password.Reveal(), c.password_sent);
    EXPECT_EQ(rec.last.PinSHA256, c.pin_sent);
  }
}

// canLogin refuses, without a word: nothing is started and nothing changes.
TEST(CredsScreen, NoSignInWithoutAnHttpsAddressOrAConfirmation) {
  struct Case {
    std::string label;
    std::function<void(Model&)> setup;
  };
  // Each setup breaks one condition of CanLogin through Access after the fields are filled; the
  // fourth stands for a sign-in already made.
  const std::vector<Case> cases = {
      {"plain http", [](Model& m) { Access::Of(m).result->Recommended->Scheme = "http"; }},
      {"untrusted and not confirmed",
       [](Model& m) {
         Access::Of(m).result->Recommended->Trust = kUntrusted;
         Access::Of(m).pinOK = false;
       }},
      {"no recommendation", [](Model& m) { Access::Of(m).result->Recommended.reset(); }},
      {"already signed in once", [](Model& m) { Access::Of(m).loginStarted = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder rec;
    auto m = OnCreds(rec);
    FillCreds(*m, "DB", "u", "pw");
    c.setup(*m);
    EXPECT_FALSE(Access::CanLogin(*m));
    // An empty command and, below, no error text: unlike missing fields, this refusal is silent
    // and keeps the password.
    EXPECT_FALSE(static_cast<bool>(m->Update(Key("enter"))));
    EXPECT_EQ(m->state().screen, Screen::kCreds);
    EXPECT_TRUE(NoticeText(*m, m->state().credError).empty());
    EXPECT_EQ(m->state().credInputs[2].Value(), "pw");
    EXPECT_EQ(rec.runs, 0);
  }
}

// A configuration the engine would refuse is reported like missing fields.
TEST(CredsScreen, ARejectedConfigurationSendsNothing) {
  // Here CanLogin passes but the configuration built from the state is rejected: "12:34" cannot be
  // a fingerprint, and a host with a scheme and a path is refused.
  for (const auto& [label, setup] :
       std::vector<std::pair<std::string, std::function<void(Model&)>>>{
           {"a pin that is no fingerprint",
            [](Model& m) {
              Access::Of(m).result->Recommended->Trust = kUntrusted;
              Access::Of(m).pinOK = true;
              Access::Of(m).pinTyped = "12:34";
            }},
           {"a host the engine refuses", [](Model& m) { Access::Of(m).host = "https://sap01/"; }},
       }) {
    SCOPED_TRACE(label);
    Recorder rec;
    auto m = OnCreds(rec);
    FillCreds(*m, "DB", "u", "pw");
    setup(*m);
    // An empty command, so nothing is sent; the user sees the missing-fields notice.
    EXPECT_FALSE(static_cast<bool>(m->Update(Key("enter"))));
    EXPECT_EQ(NoticeText(*m, m->state().credError), Access::T(*m, "creds.err.missing"));
    EXPECT_FALSE(m->state().loginStarted);
    EXPECT_EQ(rec.runs, 0);
  }
}

TEST(CredsScreen, OneSignInPerProcess) {
  Recorder rec;
  auto m = OnCreds(rec);
  FillCreds(*m, "DB", "u", "pw");
  Loop loop;
  // The sign-in command is run but not yet pumped, so the model stays on the sign-in screen while
  // the keys below arrive.
  loop.Run(m->Update(Key("enter")));
  // While it runs, the sign-in screen ignores every key but the global ones.
  for (const char* k : {"esc", "enter", "ctrl+n", "tab"}) {
    EXPECT_FALSE(static_cast<bool>(m->Update(Key(k))));
    EXPECT_EQ(m->state().screen, Screen::kLogin);
  }
  ASSERT_TRUE(
      loop.Pump(*m, [&] { return m->state().screen == Screen::kSummary && !m->state().busy(); }));
  // Even a way back to the credentials would not sign in again.
  (void)Access::EnterCreds(*m);
  FillCreds(*m, "DB", "u", "pw");
  // loginStarted stays set after the first run, so this Enter is refused silently and runs stays
  // at 1.
  EXPECT_FALSE(static_cast<bool>(m->Update(Key("enter"))));
  EXPECT_EQ(m->state().screen, Screen::kCreds);
  EXPECT_TRUE(NoticeText(*m, m->state().credError).empty());
  EXPECT_EQ(rec.runs, 1);
}

TEST(CredsScreen, EscAndCtrlNEmptyTheFields) {
  Recorder rec;
  // An untrusted certificate confirmed with kFP, so the certificate step has a pin input to go
  // back to.
  auto m = OnCreds(rec, kUntrusted, kFP);
  FillCreds(*m, "DB", "u", "pw");
  // Esc empties all three fields on the way back, and the pin input takes the focus.
  m->Update(Key("esc"));
  EXPECT_EQ(m->state().screen, Screen::kCert);
  EXPECT_TRUE(m->state().pinInput.Focused());
  for (const auto& in : m->state().credInputs) {
    EXPECT_EQ(in.Value(), "");
    EXPECT_FALSE(in.Focused());
  }
  // Back through the certificate step: empty fields, focus on the company.
  m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kCreds);
  EXPECT_EQ(m->state().credFocus, 0);
  EXPECT_TRUE(m->state().credInputs[0].Focused());

  FillCreds(*m, "DB", "u", "pw");
  // Ctrl+N skips to the summary without calling the engine, and the fields are emptied on the way
  // out.
  m->Update(Key("ctrl+n"));
  EXPECT_EQ(m->state().screen, Screen::kSummary);
  for (const auto& in : m->state().credInputs) EXPECT_EQ(in.Value(), "");
  EXPECT_EQ(rec.runs, 0);
  // The fingerprint confirmed on the way counts in the checklist.
  EXPECT_EQ(m->state().summary->Checks[1].Text, Access::T(*m, "sum.cert.confirmed"));
}

TEST(CredsScreen, EscOnATrustedCertificateFocusesNothing) {
  Recorder rec;
  auto m = OnCreds(rec);
  // With a trusted certificate there is no pin input to focus, so no command is returned.
  EXPECT_FALSE(static_cast<bool>(m->Update(Key("esc"))));
  EXPECT_EQ(m->state().screen, Screen::kCert);
  EXPECT_FALSE(m->state().pinInput.Focused());
}

TEST(CredsScreen, TheErrorStaysUntilAKeyIsTyped) {
  Recorder rec;
  auto m = OnCreds(rec);
  // Two tabs put the focus on the password field, so Enter with all three empty shows the error.
  m->Update(Key("tab"));
  m->Update(Key("tab"));
  m->Update(Key("enter"));
  ASSERT_EQ(NoticeText(*m, m->state().credError), Access::T(*m, "creds.err.missing"));
  // Tab moves the focus from the password back to the company, yet the error stays.
  m->Update(Key("tab"));
  EXPECT_FALSE(NoticeText(*m, m->state().credError).empty());
  // A typed character clears the error and lands in the company field, where the tab wrapped to.
  m->Update(Char("a"));
  EXPECT_TRUE(NoticeText(*m, m->state().credError).empty());
  EXPECT_EQ(m->state().credInputs[0].Value(), "a");
}

TEST(CredsScreen, TheMissingFieldsTextNamesTheSkipKey) {
  for (const auto& lang : {i18n::kEnglish, i18n::kSpanish}) {
    SCOPED_TRACE(lang.code);
    // The text itself must name Ctrl+N and not Esc, in each language, as the Body view shows after
    // its "x" mark.
    const std::string text = i18n::T(lang, "creds.err.missing");
    EXPECT_NE(text.find("Ctrl+N"), std::string::npos);
    EXPECT_EQ(text.find("Esc"), std::string::npos);
  }
}

// Pasted text, bracketed or not, fed through the key decoder: its line ends
// never reach a field and never start the sign-in; a separate Enter does.
TEST(CredsScreen, PastedLineEndsNeverPressEnter) {
  // Each read is fed to the decoder at its own time in milliseconds; reads far apart let it tell a
  // burst from a key of its own.
  struct Read {
    std::string bytes;
    int atMs;
  };
  struct Case {
    std::string label;
    int field;
    std::vector<Read> reads;
    std::string want;
  };
  // Bracketed cases use the paste markers ESC [200~ and ESC [201~; the last two follow the paste
  // in the same read with the CSI 13 u and SS3 M forms of Enter.
  const std::vector<Case> cases = {
      {"bracketed, CR LF", 2, {{"\x1b[200~s3cr3t\r\n\x1b[201~", 0}}, "s3cr3t"},
      {"bracketed, LF inside", 2, {{"\x1b[200~ab\ncd\n\x1b[201~", 0}}, "abcd"},
      {"unbracketed, CR LF", 2, {{"s3cr3t\r\n", 0}}, "s3cr3t"},
      {"bracketed into the company field", 0, {{"\x1b[200~SBODEMO\r\x1b[201~", 0}}, "SBODEMO"},
      {"bracketed, then CSI 13 u", 2, {{"\x1b[200~s3cr3t\x1b[201~\x1b[13u", 0}}, "s3cr3t"},
      {"bracketed, then SS3 M", 2, {{"\x1b[200~s3cr3t\x1b[201~\x1bOM", 0}}, "s3cr3t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder rec;
    auto m = OnCreds(rec);
    // The target field is left empty and the others filled, so an Enter that counted would visibly
    // move the focus or start the sign-in.
    FillCreds(*m, c.field == 0 ? "" : "DB", c.field == 1 ? "" : "u", "");
    // At most three tabs, enough to reach any of the three fields.
    for (int n = 0; n < 3 && m->state().credFocus != c.field; ++n) m->Update(Key("tab"));
    rt::KeyDecoder dec;
    for (const auto& r : c.reads) {
      for (const auto& k : dec.Feed(r.bytes, std::chrono::milliseconds(r.atMs))) {
        m->Update(k);
      }
    }
    EXPECT_EQ(m->state().credInputs[c.field].Value(), c.want);
    EXPECT_EQ(m->state().credFocus, c.field);
    EXPECT_EQ(m->state().screen, Screen::kCreds);
    EXPECT_FALSE(m->state().loginStarted);
    EXPECT_EQ(rec.runs, 0);

    // The user's own Enter, in a read of its own, acts.
    Loop loop;
    // A lone CR at 500 ms, well after the paste: on field 0 or 1 it moves the focus forward, on
    // the password it starts the sign-in with the pasted value.
    for (const auto& k : dec.Feed("\r", 500ms)) loop.Run(m->Update(k));
    if (c.field < 2) {
      EXPECT_EQ(m->state().credFocus, c.field + 1);
    } else {
      EXPECT_EQ(m->state().screen, Screen::kLogin);
      ASSERT_TRUE(loop.Pump(*m, [&] { return !m->state().busy(); }));
      EXPECT_EQ(rec.last.Password.Reveal(), c.want);
    }
  }
}

// Keys typed ahead or by a password manager arrive in one read: their
// Enters move from field to field, and the last one, instead of starting the
// sign-in, asks for an Enter of the user's own. The password never shows.
TEST(CredsScreen, TypedAheadEntersFillTheThreeFields) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CR", "SBODEMO\rmanager\r1234\r"},
      {"LF", "SBODEMO\nmanager\n1234\n"},
      {"Tab, then CR", "SBODEMO\tmanager\t1234\r"},
      {"SS3 M", "SBODEMO\x1bOMmanager\x1bOM1234\x1bOM"},
      {"CSI 13 u", "SBODEMO\x1b[13umanager\x1b[13u1234\x1b[13u"},
  };
  for (const auto& [label, burst] : cases) {
    SCOPED_TRACE(label);
    Recorder rec;
    auto m = OnCreds(rec);
    rt::KeyDecoder dec;
    Loop loop;
    // The whole burst is one read at 100 ms; commands are run but not pumped, and none may start
    // the engine.
    for (const auto& k : dec.Feed(burst, 100ms)) loop.Run(m->Update(k));
    EXPECT_EQ(m->state().credInputs[kCompany].Value(), "SBODEMO");
    EXPECT_EQ(m->state().credInputs[kUser].Value(), "manager");
    EXPECT_EQ(m->state().credInputs[kPassword].Value(), "1234");
    EXPECT_EQ(m->state().credFocus, kPassword);
    EXPECT_EQ(m->state().screen, Screen::kCreds);
    EXPECT_FALSE(m->state().loginStarted);
    EXPECT_EQ(rec.runs, 0);
    for (const auto& lang : {i18n::kEnglish, i18n::kSpanish}) {
      SetLang(*m, lang);
      // At every size the password stays out of the frame; only at 120 by 40 are the hint and the
      // company also required.
      for (const auto& [w, h] : std::vector<std::pair<int, int>>{{60, 20}, {80, 24}, {120, 40}}) {
        m->Update(rt::WindowSizeMsg{w, h});
        const std::string frame = rt::StripEscapes(m->View());
        EXPECT_EQ(frame.find("1234"), std::string::npos) << w << "x" << h;
        if (w < 120) continue;  // smaller windows may ask to be made bigger
        EXPECT_NE(frame.find(Access::T(*m, "creds.enter")), std::string::npos) << lang.code;
        EXPECT_NE(frame.find("SBODEMO"), std::string::npos);
      }
    }
    // Back to English, so the sign-in below runs as in the other tests.
    SetLang(*m, i18n::kEnglish);

    // The user's own Enter starts the one sign-in with the three values.
    for (const auto& k : dec.Feed("\r", 500ms)) loop.Run(m->Update(k));
    EXPECT_EQ(m->state().screen, Screen::kLogin);
    ASSERT_TRUE(loop.Pump(*m, [&] { return !m->state().busy(); }));
    EXPECT_EQ(rec.runs, 1);
    EXPECT_EQ(rec.last.Company, "SBODEMO");
    EXPECT_EQ(rec.last.Username, "manager");
    EXPECT_EQ(rec.last.Password.Reveal(), "1234");
  }
}

// The hint goes with the next key, like an error.
TEST(CredsScreen, TheEnterHintGoesWithTheNextKey) {
  Recorder rec;
  auto m = OnCreds(rec);
  FillCreds(*m, "DB", "u", "pw");
  // after_text marks an Enter that came after text in the same read, as the decoder does for a
  // burst; it shows the hint instead of starting.
  rt::KeyMsg pasted = Key("enter");
  pasted.after_text = true;
  m->Update(pasted);
  ASSERT_EQ(NoticeText(*m, m->state().credHint), Access::T(*m, "creds.enter"));
  // Backspace clears the hint and still edits: "pw" becomes "p".
  m->Update(Key("backspace"));
  EXPECT_FALSE(m->state().credHint.has_value());
  EXPECT_EQ(m->state().credInputs[kPassword].Value(), "p");
}

TEST(CredsScreen, TheMaskHasEightCharactersWhateverTheLength) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode);
    Recorder rec;
    auto m = OnCreds(rec, sapb1::TrustKind::kSystem, {}, [&](Options& o) { o.Unicode = unicode; });
    // Two tabs from the company reach the password field.
    Press(*m, "tab", 2);
    const std::string eight = unicode ? "••••••••" : "********";
    EXPECT_EQ(Access::MaskView(*m, 2), "");
    int typed = 0;
    // Each pass types only the difference from the last: 1, 7, 1 and 41 characters, for lengths 1,
    // 8, 9 and 50, and the mask stays eight characters long.
    for (int n : {1, 8, 9, 50}) {
      TypeText(*m, std::string(static_cast<std::size_t>(n - typed), 'p'));
      typed = n;
      ASSERT_EQ(m->state().credInputs[2].Length(), n);
      EXPECT_EQ(Access::MaskView(*m, 2), eight) << n;
    }
  }
}

class CredsViewTest : public testing::FrameTest {
 protected:
  // Renders "x" and keeps what comes before it: the style's opening sequence, to compare with the
  // start of a line.
  static std::string Opening(const rt::Style& s) {
    const std::string r = s.Render("x");
    return r.substr(0, r.find('x'));
  }
  // Removes escapes and trailing spaces from each line; a line of only spaces gives npos, and npos
  // + 1 wraps to 0, so it becomes an empty line.
  static std::string Trimmed(const std::string& body) {
    std::string out;
    for (const auto& line : rt::SplitLines(rt::StripEscapes(body))) {
      out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return out;
  }
};

TEST_F(CredsViewTest, Body) {
  Recorder rec;
  auto m = OnCreds(rec);
  // The user and password stay empty, so the Enter below shows the missing-fields error in the
  // body.
  FillCreds(*m, "SBODEMO", "", "");  // ends on the password field
  m->Update(Key("enter"));
  EXPECT_EQ(Trimmed(Access::ViewCreds(*m, 54, false)), R"(Read access check (optional)
With an SAP user, this tool also checks that the web
API allows reading data. It makes only a few read-only
requests.
One sign-in only, never repeated. A wrong password
counts toward SAP lockout, so double-check before
pressing Enter.

Company database: SBODEMO
SAP user        :
Password        : _

x Fill in the three fields, or press Ctrl+N to skip
  this test.

Esc goes back to the certificate step; Ctrl+N skips
the login test.
)");
  // Compact: no blank line before the last one.
  const std::string compact = Trimmed(Access::ViewCreds(*m, 54, true));
  // In compact mode the wrapped error runs straight into the footer line, with no blank line
  // between them.
  EXPECT_NE(compact.find("  this test.\nEsc goes back"), std::string::npos);
}

// Labels padded by display columns, so accented Spanish labels line up; the
// focused one in Accent, the others in Muted; "_" marks the password's
// cursor only while it has the focus.
TEST_F(CredsViewTest, LabelsAlignAndShowTheFocus) {
  for (const auto& lang : {i18n::kEnglish, i18n::kSpanish}) {
    for (int focus = 0; focus < 3; ++focus) {
      SCOPED_TRACE(lang.code + " focus " + std::to_string(focus));
      Recorder rec;
      auto m = OnCreds(rec);
      SetLang(*m, lang);
      FillCreds(*m, "DB", "u", "secret");
      // Tabs until the focus is on the field under test; three are enough.
      for (int n = 0; n < 3 && m->state().credFocus != focus; ++n) m->Update(Key("tab"));
      const std::string labels[3] = {Access::T(*m, "creds.company"), Access::T(*m, "creds.user"),
                                     Access::T(*m, "creds.password")};
      const auto lines = rt::SplitLines(Access::ViewCreds(*m, 69, false));
      int seen = 0;
      std::vector<int> colons;
      for (const auto& line : lines) {
        const std::string plain = rt::StripEscapes(line);
        for (int i = 0; i < 3; ++i) {
          if (!plain.starts_with(labels[i])) continue;
          ++seen;
          // The label's width before ": " is measured in display columns, so an accented label
          // counts its characters, not its bytes.
          colons.push_back(rt::DisplayWidth(plain.substr(0, plain.find(": "))));
          // The raw line must begin with the opening sequence of Accent for the focused label and
          // Muted for the others.
          EXPECT_TRUE(line.starts_with(
              Opening(i == focus ? m->state().theme.Accent : m->state().theme.Muted)));
          if (i == 2) {
            // "secret" shows as eight asterisks, followed by "_" only while the password has the
            // focus.
            EXPECT_EQ(plain.find("********_") != std::string::npos, focus == 2) << plain;
          }
        }
      }
      EXPECT_EQ(seen, 3);
      ASSERT_EQ(colons.size(), 3u);
      EXPECT_EQ(colons[0], colons[1]);
      EXPECT_EQ(colons[1], colons[2]);
    }
  }
}

TEST_F(CredsViewTest, SignInBody) {
  Recorder rec;
  // A shared time point read by the Now option, so the test can move the clock after the model is
  // built.
  auto now = std::make_shared<std::chrono::system_clock::time_point>(TestOptions().Now());
  auto m = OnCreds(rec, sapb1::TrustKind::kSystem, {},
                   [&](Options& o) { o.Now = [now] { return *now; }; });
  FillCreds(*m, "DB", "u", "pw");
  Press(*m, "enter");  // the run's command is dropped: it stays on the sign-in screen
  ASSERT_EQ(m->state().screen, Screen::kLogin);
  *now += 7s;
  EXPECT_EQ(Trimmed(Access::ViewLogin(*m, 54, false)), R"(Signing in once and checking read access

| Sign in and read access
  One sign-in, then a few read-only checks.
  Elapsed: 7 s

Do not close this window. We always sign out at the
end.
)");
}

// A unique password typed into the field appears on no screen, in either
// language, at any size, before or after the sign-in; and the view does not
// change with its length.
TEST(CredsScreen, ThePasswordNeverShows) {
  // A string unlikely to appear in any text; its prefix "Qx7" is also searched for, to catch a
  // partial leak.
  const std::string pw = "Qx7-unique-PW-4242";
  Recorder rec;
  auto m = OnCreds(rec);
  FillCreds(*m, "DB", "u", "");
  for (char c : pw) m->Update(Char(std::string(1, c)));
  ASSERT_EQ(m->state().credInputs[2].Value(), pw);

  auto checkAll = [&](std::string_view when) {
    SCOPED_TRACE(when);
    // The screen and language are saved here and restored at the end, so each check leaves the
    // model as it found it.
    const Screen current = m->state().screen;
    const i18n::Lang lang = m->state().lang;
    for (const auto& l : {i18n::kEnglish, i18n::kSpanish}) {
      SetLang(*m, l);
      for (const auto& [w, h] : std::vector<std::pair<int, int>>{{60, 20}, {80, 24}, {120, 40}}) {
        m->Update(rt::WindowSizeMsg{w, h});
        // Each screen is forced through Access and viewed both raw and with escapes stripped.
        for (int i = 0; i < static_cast<int>(kScreenCount); ++i) {
          const Screen s = static_cast<Screen>(i);
          // Every screen with the password still in its field: no key gets
          // there, since leaving the credentials screen empties the fields.
          Access::Of(*m).screen = s;
          const std::string v = m->View();
          EXPECT_EQ(v.find(pw), std::string::npos) << "screen " << i;
          EXPECT_EQ(rt::StripEscapes(v).find(pw), std::string::npos) << "screen " << i;
          EXPECT_EQ(v.find("Qx7"), std::string::npos) << "screen " << i;
        }
      }
    }
    SetLang(*m, lang);
    Access::Of(*m).screen = current;
  };
  checkAll("typed");

  const std::string typedView = m->View();
  // Deleting all but the first character leaves the view unchanged, as the fixed mask promises.
  Press(*m, "backspace", static_cast<int>(pw.size()) - 1);
  ASSERT_EQ(m->state().credInputs[2].Value(), pw.substr(0, 1));
  EXPECT_EQ(m->View(), typedView);  // one character or eighteen: the same
  // The rest is typed again, so the full password is what the sign-in sends.
  TypeText(*m, pw.substr(1));

  Loop loop;
  loop.Run(m->Update(Key("enter")));
  ASSERT_EQ(m->state().screen, Screen::kLogin);
  // On the sign-in screen the fields are already empty; the check covers the frames drawn while
  // the engine runs.
  checkAll("signing in");
  ASSERT_TRUE(
      loop.Pump(*m, [&] { return m->state().screen == Screen::kSummary && !m->state().busy(); }));
  // The engine got the whole password, though no frame ever showed it.
  EXPECT_EQ(rec.last.Password.Reveal(), pw);
  checkAll("summary");
}

}  // namespace
}  // namespace tqr::tui
