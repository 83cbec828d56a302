// The welcome, system and server screens (cleaning and validating the server
// name, their keys and bodies), the discovery screen's keys and rows, and the
// frame's rule for screens with an input line in short windows.
#include <gtest/gtest.h>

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

namespace fx = report::testing;

// A whole frame's golden file.
std::string FrameFile(std::string_view name) {
  return "internal/tui/tests/testdata/start_screens_test/" + std::string(name) + ".txt";
}

using testing::Access;
using testing::Char;
using testing::Key;
using testing::NoticeText;
using testing::Stage;
using testing::TestOptions;

// A scripted engine that answers at once; the tests rarely run it.
Options Opts(i18n::Lang lang = i18n::kEnglish) {
  Options o = TestOptions([](const net::ContextPtr&, sapb1::DiscoverConfig cfg) {
    sapb1::DiscoverResult r;
    r.Host = cfg.Host;
    return r;
  });
  o.Lang = lang;
  return o;
}

void Type(Model& m, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const int n = rt::DecodeUtf8(text, i, cp);
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    const std::string ch(text.substr(i, len));
    m.Update(ch == " " ? rt::KeyMsg{"space", " ", false} : Char(ch));
    i += len;
  }
}

// Welcome, then the system list, then the server screen.
void ToHost(Model& m) {
  m.Update(Key("enter"));
  m.Update(Key("enter"));
  ASSERT_EQ(m.state().screen, Screen::kHost);
}

// The server screen's message for `in`; empty when it is accepted.
std::string Validate(const Model& m, std::string_view in) {
  const std::string_view key = HostProblem(in, m.state().opts.Ports);
  return key.empty() ? std::string() : i18n::T(m.Lang(), key);
}

// A finished search for "sap01" with the given result.
void Searched(Model& m, const sapb1::DiscoverResult& r) {
  ToHost(m);
  Type(m, "sap01");
  m.Update(Key("enter"));
  ASSERT_TRUE(m.state().busy());
  testing::Finish(m, r);
  ASSERT_TRUE(m.state().ready());
}

TEST(CleanHost, KeepsOnlyTheBareName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  sap01  ", "sap01"},
      {"\u00A0sap01\u3000", "sap01"},  // no-break and ideographic spaces
      {"https://sap01/b1s/v2/", "sap01"},
      {"https://manager:pw@sap01:50000/b1s/v1/Login?x=1#top", "sap01"},
      {"sap01:50000", "sap01"},
      {"192.168.1.20:443", "192.168.1.20"},
      {"sap01:\uFF15\uFF10\uFF10\uFF10\uFF10", "sap01"},  // full-width digits are digits
      {"sap01:\u0665\u0660", "sap01"},                    // so are Arabic-Indic ones
      {"sap01:50\u00B2", "sap01:50\u00B2"},               // a superscript is not
      {"sap01:abc", "sap01:abc"},
      {"sap01:", "sap01:"},  // nothing after the colon: not a port
      {"fe80::1", "fe80::1"},
      {"[::1]:50000", "[::1]:50000"},  // several colons: left alone
      {"SAP01.Example.COM", "SAP01.Example.COM"},
      {"sap01\\share", "sap01"},
      // A share as Windows' Explorer copies it.
      {"\\\\SAPSERVER", "SAPSERVER"},
      {"\\\\SAPSERVER\\share", "SAPSERVER"},
      {" \\\\SAPSERVER\\share\\Informes\\ ", "SAPSERVER"},
      {"sap01?x", "sap01"},
      {"sap01#x", "sap01"},
      {"a@b@sap01", "sap01"},
      // A line of an e-mail, label and all.
      {"Servidor: 127.0.0.77", "127.0.0.77"},
      {"Server name:\tsap01.example.com", "sap01.example.com"},
      {"Direcci\u00F3n del servidor (SL): https://sap01:50000/b1s/v2/", "sap01"},
      {"Servidor:\u00A0sap01:50000", "sap01"},
      {"Servidor:sap01", "Servidor:sap01"},  // no space: not read as a label
      {"sap01: 50000", "sap01: 50000"},      // digits: not a label
      {"Servidor: ", "Servidor:"},
      {"ftp://a://b", "a:"},  // the first "://" counts, then the slash
      {"https://", ""},
      {"user@", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanHost(in), want) << in;
}

TEST(ValidateHost, FirstRuleThatAppliesWins) {
  auto m = New(Opts());
  const std::string empty = "Please type the server name or IP address.";
  const std::string scheme = "Remove http:// or https:// and keep only the name or IP address.";
  const std::string path = "Remove the slash and everything after it.";
  const std::string port = "Remove the port (the part after the colon). We try the usual ports.";
  const std::string chars = "Use only letters, numbers, dots and dashes (no spaces).";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", empty},
      {"https://", scheme},
      {"https://sap 01/x:1", scheme},
      {"sap01/b1s", path},
      {"sap 01/x", path},
      {"sap01?x", path},
      {"sap01#x", path},
      {"sap01\\x", path},
      {"sap01:50000", port},
      {"sap 01:abc", port},
      {"[::1]", port},  // brackets belong to URLs, not to the name
      {"sap 01", chars},
      {"user@sap01", chars},
      {"-sap01", chars},
      {"sap01.", chars},
      {"s\u00E4p01", chars},
      {"sap01", ""},
      {"SAP01.example.com", ""},
      {"sap_01", ""},
      {"192.168.1.20", ""},
      {"fe80::1", ""},
      {"::1", ""},
      {"::ffff:10.0.0.1", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Validate(*m, in), want) << in;

  // The characters rule is the engine's check with the wizard's own ports.
  Options o = Opts();
  o.Ports.assign(21, 50000);
  EXPECT_EQ(Validate(*New(std::move(o)), "sap01"), chars);

  auto es = New(Opts(i18n::kSpanish));
  EXPECT_EQ(Validate(*es, "sap01:1"),
            "Quita el puerto (la parte después de los dos puntos). Nosotros probamos los puertos "
            "habituales.");
}

TEST(StartKeys, WelcomeAndSystem) {
  auto m = New(Opts());
  for (const char* k : {"esc", "down", "space", "x"}) {
    EXPECT_FALSE(m->Update(k == std::string("x") ? Char(k) : Key(k)));
    EXPECT_EQ(m->state().screen, Screen::kWelcome) << k;
  }
  m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kSystem);
  for (const char* k : {"down", "j", "down", "up", "k", "up", "x"}) {
    EXPECT_FALSE(m->Update(std::string(k).size() == 1 ? Char(k) : Key(k)));
    EXPECT_EQ(m->state().systemIndex, 0) << k;  // only SAP Business One can be chosen
    EXPECT_EQ(m->state().screen, Screen::kSystem);
  }
  m->Update(Key("esc"));
  EXPECT_EQ(m->state().screen, Screen::kWelcome);
  m->Update(Key("enter"));
  const rt::Cmd c = m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kHost);
  EXPECT_TRUE(c);  // the cursor's blink
  EXPECT_TRUE(m->state().hostInput.Focused());
  EXPECT_EQ(m->state().hostInput.placeholder(), "e.g. sapserver or 192.168.1.20");
}

TEST(StartKeys, ServerNameOnEnter) {
  const std::string cleanedNote = "We cleaned the address: sap01. Press Enter to continue.";
  struct Case {
    std::string typed;
    std::string err;    // after the first Enter
    std::string note;   // after the first Enter
    std::string input;  // the input's text after the first Enter
    bool runs;          // the first Enter starts the search
    std::string host;   // the name the search uses
  };
  const std::vector<Case> cases = {
      {"  sap01  ", "", "", "  sap01  ", true, "sap01"},  // spaces go silently
      {"fe80::1", "", "", "fe80::1", true, "fe80::1"},
      {"https://sap01/b1s/v2/", "", cleanedNote, "sap01", false, "sap01"},
      {"sap01:50000", "", cleanedNote, "sap01", false, "sap01"},
      {" manager@sap01 ", "", cleanedNote, "sap01", false, "sap01"},
      {"\\\\sap01", "", cleanedNote, "sap01", false, "sap01"},
      {"\\\\sap01\\share", "", cleanedNote, "sap01", false, "sap01"},
      {"Servidor: sap01", "", cleanedNote, "sap01", false, "sap01"},  // pasted with its label
      {"sap01:abc", "Remove the port (the part after the colon). We try the usual ports.", "",
       "sap01:abc", false, ""},
      {"https://", "Remove http:// or https:// and keep only the name or IP address.", "",
       "https://", false, ""},
      // Cleaned to "sap 01", which is still wrong: judged as typed.
      {"sap 01/x", "Remove the slash and everything after it.", "", "sap 01/x", false, ""},
      {"sap 01", "Use only letters, numbers, dots and dashes (no spaces).", "", "sap 01", false,
       ""},
      {"   ", "Please type the server name or IP address.", "", "   ", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto m = New(Opts());
    ToHost(*m);
    Type(*m, c.typed);
    m->Update(Key("enter"));
    EXPECT_EQ(NoticeText(*m, m->state().hostError), c.err);
    EXPECT_EQ(NoticeText(*m, m->state().notice), c.note);
    EXPECT_EQ(m->state().screen, c.runs ? Screen::kDiscover : Screen::kHost);
    EXPECT_EQ(m->state().busy(), c.runs);
    if (!c.runs) {
      EXPECT_EQ(m->state().hostInput.Value(), c.input);
      EXPECT_EQ(m->state().hostInput.Position(), m->state().hostInput.Length());
      if (c.note.empty()) continue;
      m->Update(Key("enter"));  // the second Enter accepts the cleaned name
      EXPECT_EQ(m->state().screen, Screen::kDiscover);
      EXPECT_TRUE(NoticeText(*m, m->state().notice).empty());
    }
    EXPECT_EQ(m->state().host, c.host);
    EXPECT_FALSE(m->state().hostInput.Focused());
    m->state().job->cancel();
  }
}

TEST(StartKeys, TypingClearsMessagesAndEscKeepsEverything) {
  auto m = New(Opts());
  ToHost(*m);
  m->Update(Key("enter"));
  EXPECT_FALSE(NoticeText(*m, m->state().hostError).empty());
  Type(*m, "s");
  EXPECT_TRUE(NoticeText(*m, m->state().hostError).empty());

  Type(*m, "ap01:1");
  m->Update(Key("enter"));
  ASSERT_FALSE(NoticeText(*m, m->state().notice).empty());
  m->Update(Key("backspace"));
  EXPECT_TRUE(NoticeText(*m, m->state().notice).empty());
  EXPECT_EQ(m->state().hostInput.Value(), "sap0");

  // A paste edits the text like typing does.
  m->Update(rt::KeyMsg{"paste", "x y", true});
  m->Update(Key("enter"));
  ASSERT_EQ(NoticeText(*m, m->state().hostError),
            "Use only letters, numbers, dots and dashes (no spaces).");

  // Esc goes back; the text and the error stay, the focus goes.
  m->Update(Key("esc"));
  EXPECT_EQ(m->state().screen, Screen::kSystem);
  EXPECT_FALSE(m->state().hostInput.Focused());
  EXPECT_EQ(m->state().hostInput.Value(), "sap0x y");
  EXPECT_FALSE(NoticeText(*m, m->state().hostError).empty());
  m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kHost);
  EXPECT_EQ(m->state().hostInput.Value(), "sap0x y");
  EXPECT_TRUE(m->state().hostInput.Focused());
}

TEST(StartKeys, ThePlaceholderKeepsTheLanguageOfEntry) {
  auto m = New(Opts());
  ToHost(*m);
  m->Update(Key("ctrl+l"));
  EXPECT_EQ(m->state().hostInput.placeholder(), "e.g. sapserver or 192.168.1.20");
  const std::string v = rt::StripEscapes(Access::ViewHost(*m, 54, false));
  EXPECT_NE(v.find("¿Dónde está tu servidor SAP?"), std::string::npos);
  EXPECT_NE(v.find("Nombre o IP del servidor: e.g. sapserver"), std::string::npos);
  m->Update(Key("esc"));
  m->Update(Key("enter"));
  EXPECT_EQ(m->state().hostInput.placeholder(), "p. ej. sapserver o 192.168.1.20");
}

// Frames compared as text, styles stripped.
class StartView : public testing::FrameTest {
 protected:
  static bool Has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(StartView, SystemScreen) {
  auto m = New(Opts());
  m->Update(Key("enter"));
  ExpectFrameFile(*m, FrameFile("system_80x24"));
  const std::string v = Access::ViewSystem(*m, 74, false);
  EXPECT_TRUE(
      Has(v, m->state().theme.Selected.Render(rt::PadRight(
                 " * SAP Business One  Service Layer, the web API of SAP Business One", 74))));
  EXPECT_TRUE(Has(v, m->state().theme.Disabled.Render("   SAP HANA  (coming soon)")));
  EXPECT_TRUE(Has(v, m->state().theme.Disabled.Render("   Ruvidor to TELQAR (not available yet)")));
}

TEST_F(StartView, ServerScreen) {
  auto m = New(Opts());
  ToHost(*m);
  ExpectFrameFile(*m, FrameFile("server_80x24"));
  Size(*m, 60, 20);  // still room for the ports glossary
  ExpectFrameFile(*m, FrameFile("server_60x20"));

  Size(*m, 80, 24);
  Type(*m, "sap01:1");
  m->Update(Key("enter"));
  testing::Press(*m, "backspace", 5);
  m->Update(Key("enter"));
  ASSERT_FALSE(NoticeText(*m, m->state().hostError).empty());
  ExpectFrameFile(*m, FrameFile("server_error_80x24"));
  const std::string v = Access::ViewHost(*m, 74, false);
  EXPECT_TRUE(Has(v, m->state().theme.Accent.Render("Server name or IP: ")));
  EXPECT_TRUE(Has(v, "Ports are like numbered doors"));
  EXPECT_FALSE(Has(Access::ViewHost(*m, 74, true), "Ports are like numbered doors"));
  EXPECT_TRUE(Has(v, m->state().theme.Error.Render("x ")));

  // A long name scrolls inside its line instead of spilling over.
  NoticeText(*m, m->state().hostError).clear();
  Type(*m, std::string(200, 'a'));
  for (const auto& line : rt::SplitLines(Frame(*m))) EXPECT_LE(rt::DisplayWidth(line), 80);
  EXPECT_EQ(rt::SplitLines(Frame(*m)).size(), 24u);
}

TEST_F(StartView, WelcomePromisesHangUnderTheirMarks) {
  Options o = Opts(i18n::kSpanish);
  o.Unicode = true;
  auto m = New(std::move(o));
  const std::string v = rt::StripEscapes(Access::ViewWelcome(*m, 60, false));
  EXPECT_TRUE(Has(v, "Lo que te prometemos\n✔ Solo lectura: no se cambia nada en tu sistema."));
  EXPECT_TRUE(Has(v,
                  "✔ El informe incluye nombres de servidor, direcciones y     \n"
                  "  datos del certificado, pero no contraseñas ni datos del   \n"
                  "  negocio."));
  EXPECT_TRUE(Has(v, "\n\nIdioma: Español\nPresiona Enter para comenzar."));
}

TEST(DiscoverKeys, SearchingAgainForgetsTheTypedFingerprint) {
  auto m = New(Opts());
  Searched(*m, fx::Found("https", "untrusted"));
  m->Update(Key("enter"));
  ASSERT_EQ(m->state().screen, Screen::kCert);
  Type(*m, "AB");
  m->Update(Key("enter"));
  ASSERT_FALSE(NoticeText(*m, m->state().pinError).empty());
  m->Update(Key("ctrl+r"));
  ASSERT_TRUE(m->state().revealFP);
  m->Update(Key("esc"));
  ASSERT_EQ(m->state().screen, Screen::kDiscover);
  EXPECT_TRUE(m->Update(Char("R")));
  EXPECT_EQ(m->state().screen, Screen::kDiscover);
  EXPECT_TRUE(m->state().busy());
  EXPECT_FALSE(m->state().result.has_value());
  EXPECT_EQ(m->state().pinInput.Value(), "");
  EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
  EXPECT_FALSE(m->state().revealFP || m->state().pinOK);
  EXPECT_TRUE(m->state().pinTyped.empty());
  m->state().job->cancel();
}

TEST_F(StartView, FinishedSearchBody) {
  auto m = New(Opts());
  sapb1::DiscoverResult found = fx::Found("https", "untrusted");
  found.Recommended->Alternatives = {"https://sap01:443/b1s/v2/", "http://sap01:50001/"};
  found.Stages[2].DurationMs = 1549;  // the tls row, shown in seconds
  Searched(*m, found);
  EXPECT_EQ(Access::StageRows(*m)[2], (StageRow{"tls", StageStatus::kWarning, 1549}));
  const std::string full = rt::StripEscapes(Access::ViewDiscover(*m, 74, false));
  EXPECT_TRUE(Has(full, "! Secure connection       review   1.5s"));
  // An address without encryption is offered with that warning.
  const std::string wide = rt::StripEscapes(Access::ViewDiscover(*m, 120, false));
  EXPECT_TRUE(Has(wide,
                  "Other addresses found: https://sap01:443/b1s/v2/, http://sap01:50001/ (not "
                  "encrypted)"))
      << wide;
  EXPECT_TRUE(Has(full, "This computer does not recognize the server's certificate."));
  EXPECT_TRUE(full.ends_with("Press Enter to continue."));
  const std::string compact = rt::StripEscapes(Access::ViewDiscover(*m, 74, true));
  EXPECT_FALSE(Has(compact, "Other addresses"));
  EXPECT_FALSE(Has(compact, "Reads the server's certificate"));  // no descriptions

  struct Trust {
    std::string scheme, trust, line;
  };
  for (const auto& c : std::vector<Trust>{
           {"https", "system-trusted", "This computer trusts the server's certificate."},
           {"https", "ca-trusted", "This computer trusts the server's certificate."},
           {"http", "", "This address is not encrypted"},
       }) {
    auto t = New(Opts());
    Searched(*t, fx::Found(c.scheme, c.trust));
    EXPECT_TRUE(Has(rt::StripEscapes(Access::ViewDiscover(*t, 74, false)), c.line)) << c.trust;
  }
}

// What a short window does to a screen with an input line: never cut it
// away.
class InputRoom : public StartView {
 protected:
  // The height asked for, or 0 when the frame is not the size message.
  static int Asked(const std::string& frame, int w) {
    for (std::string_view lead : {"(at least ", "(al menos "}) {
      const auto at = frame.find(std::string(lead) + std::to_string(w) + "x");
      if (at == std::string::npos) continue;
      return std::stoi(frame.substr(at + lead.size() + std::to_string(w).size() + 1));
    }
    return 0;
  }

  struct Screenful {
    std::string label;
    i18n::Lang lang;
    std::function<void(Model&)> setup;
    std::string marker;  // on the input line
  };

  static std::vector<Screenful> Screens(bool withLongErrors) {
    const int copies = withLongErrors ? 6 : 0;
    auto longText = [copies](std::string_view one) {
      std::string s;
      for (int i = 0; i < copies; ++i) s += std::string(one) + " ";
      return s;
    };
    // The long errors are set by hand: no real one is that long.
    auto server = [=](Model& m) {
      ToHost(m);
      Type(m, "sap01");
      Access::Of(m).hostError = Notice{longText(Access::T(m, "host.err.chars")), {}};
    };
    auto cert = [=](Model& m) {
      Searched(m, fx::Found("https", "untrusted"));
      m.Update(Key("enter"));
      Type(m, "ABCDEF");
      Access::Of(m).pinError = Notice{longText(Access::T(m, "host.err.chars")), {}};
    };
    auto creds = [=](Model& m) {
      Searched(m, fx::Found("https", "system-trusted"));
      m.Update(Key("enter"));
      m.Update(Key("enter"));
      Type(m, "SBODEMO");
      Access::Of(m).credError = Notice{longText(Access::T(m, "host.err.chars")), {}};
    };
    std::vector<Screenful> out;
    for (const auto& lang : {i18n::kEnglish, i18n::kSpanish}) {
      out.push_back({"server " + lang.code, lang, server, "sap01"});
      out.push_back({"untrusted certificate " + lang.code, lang, cert, "ABCDEF"});
      out.push_back({"credentials " + lang.code, lang, creds, "SBODEMO"});
    }
    return out;
  }
};

// However long the error, the input line stays in sight with the start of
// its error below it, the frame fills the window and the panel's bottom
// border stays closed above the footer; the window is never asked to grow.
TEST_F(InputRoom, TheInputLineAndItsErrorStayInSight) {
  for (bool longErrors : {false, true}) {
    for (const auto& s : Screens(longErrors)) {
      for (auto [w, h] : {std::pair{60, 20}, {80, 24}, {120, 40}}) {
        SCOPED_TRACE(s.label + " " + std::to_string(w) + "x" + std::to_string(h) +
                     (longErrors ? " with a long error" : ""));
        auto m = New(Opts(s.lang));
        s.setup(*m);
        Size(*m, w, h);
        const std::string f = Frame(*m);
        EXPECT_EQ(Asked(f, w), 0) << f;
        const auto lines = rt::SplitLines(f);
        ASSERT_EQ(static_cast<int>(lines.size()), h);
        EXPECT_TRUE(Has(f, s.marker)) << f;
        if (longErrors) {
          EXPECT_TRUE(Has(f, s.lang.code == "es" ? "Usa solo letras" : "Use only letters")) << f;
        }
        const std::size_t bottom = lines.size() - Access::Footer(*m).size() - 1;
        EXPECT_TRUE(lines[bottom].ends_with("---+")) << lines[bottom];
      }
    }
  }
}

}  // namespace
}  // namespace tqr::tui
