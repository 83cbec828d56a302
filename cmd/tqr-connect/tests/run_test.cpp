/*
 * Tests run() end to end with string streams and recording seams, plus the helpers chooseMode and
 * darkBackground. The RunTest fixture clears the locale environment so language detection gives
 * the same result on every machine. exec replaces the terminal test, the plain-text run and the
 * wizard with recorders that store what they received in an Outcome and return 42 or 43. The tests
 * then compare exit codes, the text on out and err, and which mode ran, across version requests,
 * usage errors, mode choice, the console without escape sequences and language detection.
 */
#include "cmd/tqr-connect/run.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/platform/env_time.h"

namespace tqr::cmd {
namespace {

// The full usage of run()'s flags in name order. -parallel shows its default 8 unquoted, -theme
// shows "auto" quoted, and flags with empty defaults show none.
constexpr const char* kUsage =
    "Usage of tqr-connect:\n"
    "  -about\n"
    "    \tsame as --version\n"
    "  -host string\n"
    "    \tserver host name or IP (with --no-tui); repeat it for more servers\n"
    "  -hosts-file string\n"
    "    \tfile with one server per line (# comments, blank lines skipped; - for standard "
    "input)\n"
    "  -json\n"
    "    \tplain-text mode, the report as JSON on standard output (several servers: one array)\n"
    "  -json-lines\n"
    "    \tplain-text mode, one JSON report per line as each server's check ends\n"
    "  -lang string\n"
    "    \tlanguage: es or en (default: auto-detect)\n"
    "  -no-tui\n"
    "    \tplain-text discovery (needs --host); no wizard\n"
    "  -parallel int\n"
    "    \tservers checked at the same time (1 to 64, with several servers) (default 8)\n"
    "  -theme string\n"
    "    \tterminal background: dark, light or auto (auto: COLORFGBG, else colours that read on "
    "both; the terminal is never queried) (default \"auto\")\n"
    "  -version\n"
    "    \tprint version and legal notice\n";

// Records which mode run() chose and with what.
struct Outcome {
  int code = -1;
  std::string out, err;
  // Empty when neither recorder was called, as after --version or a usage error.
  std::string mode;               // "text", "wizard" or ""
  std::string lang, host, theme;  // host: the --host values joined by ","
  bool noTUI = false;
  // The whole request runText received, for fields the other members do not record.
  TextRequest req;
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Detection must not depend on the machine running the tests.
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      platform::UnsetEnv(v);
    }
    // osLocale also returns empty, so with no locale variable set detection ends in English, as
    // LanguageDetectedUnlessGiven expects.
    i18n::osLocale = [] { return std::string(); };
  }
  void TearDown() override {
    // Restores only the variables that had a value before SetUp.
    for (auto& [k, v] : saved_) platform::SetEnv(k.c_str(), v.c_str());
  }

  // Uses a default-constructed Seams rather than DefaultSeams, so takesEscapes answers yes, pause
  // does nothing and the real console is not asked.
  Outcome exec(const std::vector<std::string>& args, bool tty) { return exec(args, tty, Seams()); }
  Outcome exec(const std::vector<std::string>& args, bool tty, Seams s) {
    Outcome o;
    std::ostringstream out, err;
    // Every descriptor gets the same answer, so tty true means input and output are both
    // terminals.
    s.isTTY = [tty](int) { return tty; };
    s.runText = [&o](const i18n::Lang& l, const TextRequest& req, std::istream&, std::ostream&,
                     std::ostream&) {
      o.mode = "text";
      o.lang = l.code;
      for (const auto& h : req.hosts) o.host += (o.host.empty() ? "" : ",") + h;
      o.noTUI = req.noTUI;
      o.req = req;
      return 42;
    };
    s.runWizard = [&o](const i18n::Lang& l, const std::string& theme, int, int) {
      o.mode = "wizard";
      o.lang = l.code;
      o.theme = theme;
      return 43;
    };
    // Descriptors 0 and 1 are passed so that seams which check them, as in the console test, see
    // those values.
    o.code = run(args, {0, 1, out, err}, s);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  std::vector<std::pair<std::string, std::string>> saved_;
};

// en is written out as a literal to pin the English version line. es is built from the catalogue
// and asserted to differ, so the Spanish cases really exercise --lang.
TEST_F(RunTest, VersionAndAbout) {
  const std::string en =
      "tqr-connect 0.1.0-20261119\n" + i18n::T(i18n::kEnglish, "legal.notice") + "\n";
  const std::string es = i18n::T(i18n::kSpanish, "about.version", {"version", kVersion}) + "\n" +
                         i18n::T(i18n::kSpanish, "legal.notice") + "\n";
  ASSERT_NE(en, es);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // "--lang=ES" in capitals is expected to be accepted and to select Spanish.
  const Case cases[] = {
      {{"--version"}, en},
      {{"-about"}, en},
      {{"--version", "--lang", "es"}, es},
      {{"--lang=ES", "--about"}, es},
      // The theme is checked only after the version request.
      {{"--version", "--theme", "Dark"}, en},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = exec(c.args, true);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    // No mode runs after a version request.
    EXPECT_EQ(o.mode, "");
  }
}

TEST_F(RunTest, UsageErrorsGoToStderrWithCode2) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // --lang is checked before the version request, so "--lang=e --version" is a usage error.
  // "--help --version" prints only the usage because Parse stops at -help.
  const Case cases[] = {
      {{"--lang", "fr"}, "unsupported --lang (use es or en)\n"},
      {{"--lang=e", "--version"}, "unsupported --lang (use es or en)\n"},
      {{"--theme", "Dark"}, "unsupported --theme (use dark, light or auto)\n"},
      {{"--theme="}, "unsupported --theme (use dark, light or auto)\n"},
      {{"-h"}, kUsage},
      {{"--help", "--version"}, kUsage},
      {{"--bogus"}, std::string("flag provided but not defined: -bogus\n") + kUsage},
      {{"--host"}, std::string("flag needs an argument: -host\n") + kUsage},
      {{"--parallel", "x"},
       std::string("invalid value \"x\" for flag -parallel: parse error\n") + kUsage},
      {{"--parallel=4.5"},
       std::string("invalid value \"4.5\" for flag -parallel: parse error\n") + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = exec(c.args, true);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.mode, "");
  }
}

TEST_F(RunTest, ModeChoice) {
  // A terminal with no flags opens the wizard with the default theme auto.
  Outcome o = exec({}, true);
  EXPECT_EQ(o.mode, "wizard");
  EXPECT_EQ(o.code, 43);
  EXPECT_EQ(o.theme, "auto");

  // The wizard asks for the server itself: --host alone does not change the mode.
  o = exec({"--host", "srv", "--theme", "light"}, true);
  EXPECT_EQ(o.mode, "wizard");
  EXPECT_EQ(o.theme, "light");

  o = exec({"--no-tui", "--host", "srv"}, true);
  EXPECT_EQ(o.mode, "text");
  EXPECT_EQ(o.code, 42);
  EXPECT_EQ(o.host, "srv");
  EXPECT_TRUE(o.noTUI);

  // No terminal: plain-text mode even without --no-tui.
  o = exec({"--host", "srv"}, false);
  EXPECT_EQ(o.mode, "text");
  EXPECT_FALSE(o.noTUI);

  // Arguments after the first non-flag are ignored, flags included.
  o = exec({"extra", "--no-tui"}, true);
  EXPECT_EQ(o.mode, "wizard");

  // What only a script or a list asks for is the plain-text mode's.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--json", "--host", "srv"},
                                             {"--json-lines", "--host", "srv"},
                                             {"--hosts-file", "servers.txt"},
                                             {"--host", "a", "--host", "b"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    o = exec(args, true);
    EXPECT_EQ(o.mode, "text");
    EXPECT_TRUE(o.noTUI);
  }
  // Without a terminal, both --host forms collect into one list, "-" as the hosts file is kept as
  // given, and --parallel 3 replaces the default.
  o = exec(
      {"--host", "a", "-host=b", "--hosts-file=-", "--json", "--json-lines", "--parallel", "3"},
      false);
  EXPECT_EQ(o.host, "a,b");
  EXPECT_EQ(o.req.hostsFile, "-");
  EXPECT_TRUE(o.req.json);
  EXPECT_TRUE(o.req.jsonLines);
  EXPECT_EQ(o.req.parallel, 3);
  // Without --parallel the request carries the default 8.
  EXPECT_EQ(exec({"--no-tui", "--host", "a"}, false).req.parallel, 8);
}

TEST(ChooseMode, WizardOnlyOnAConsoleThatTakesEscapes) {
  struct Case {
    bool noTUI, terminal, escapes;
    Mode mode;
  };
  // The wizard comes out only for (false, true, true). A missing terminal or noTUI gives kText
  // whatever the escape answer.
  const Case cases[] = {
      {false, true, true, Mode::kWizard}, {false, true, false, Mode::kPlainConsole},
      {false, false, true, Mode::kText},  {false, false, false, Mode::kText},
      {true, true, true, Mode::kText},    {true, true, false, Mode::kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.noTUI << c.terminal << c.escapes);
    EXPECT_EQ(chooseMode(c.noTUI, c.terminal, c.escapes), c.mode);
  }
}

// A console without escape sequences (legacy console): never the wizard and
// never a raw API error, but the plain-text report for the server given or
// asked for on a plain line, or plain words on what to run.
TEST_F(RunTest, ConsoleWithoutEscapesRunsThePlainTextMode) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> typed;  // absent: end of input
    std::string host;                  // empty: no run
    bool asked;
  };
  // Typed text with spaces and a carriage return is trimmed, and a non-ASCII name passes through
  // unchanged. With --host nothing is read, and blank input or end of input gives no run.
  const Case cases[] = {
      {{"--lang", "en"}, "  sap01.example.test \r", "sap01.example.test", true},
      {{"--lang", "en"}, "Ωmega.test", "Ωmega.test", true},
      {{"--lang", "en", "--host", "srv"}, std::nullopt, "srv", false},
      {{"--lang", "en"}, " \t", "", true},
      {{"--lang", "en"}, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " typed " + ::testing::PrintToString(c.typed));
    Seams s;
    int checked = 0, reads = 0, pauses = 0;
    // Always answers false so every case lands in the plain-console mode, and checks that it gets
    // descriptors 0 and 1 from exec.
    s.takesEscapes = [&](int in, int out) {
      EXPECT_EQ(in, 0);
      EXPECT_EQ(out, 1);
      ++checked;
      return false;
    };
    s.readLine = [&](int fd) {
      EXPECT_EQ(fd, 0);
      ++reads;
      return c.typed;
    };
    // The pause count must be 1 whether or not a server was run.
    s.pause = [&](const i18n::Lang&) { ++pauses; };
    const Outcome o = exec(c.args, /*tty=*/true, s);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(reads, c.asked ? 1 : 0);
    EXPECT_EQ(pauses, 1);
    const std::string notice = i18n::T(i18n::kEnglish, "console.plain.notice") + "\n";
    const std::string ask = i18n::T(i18n::kEnglish, "console.plain.ask") + " ";
    // rfind at position 0 checks that out begins with the notice, followed by the question only
    // when one was asked.
    EXPECT_EQ(o.out.rfind(notice + (c.asked ? ask : ""), 0), 0u) << o.out;
    // No output on err may contain the word "error", with or without a server.
    EXPECT_EQ(o.err.find("error"), std::string::npos) << o.err;
    if (c.host.empty()) {
      EXPECT_EQ(o.mode, "");
      EXPECT_EQ(o.code, 2);
      // With no server, the console.plain.none line is all that err receives, and the exit code is
      // 2.
      EXPECT_EQ(o.err, i18n::T(i18n::kEnglish, "console.plain.none") + "\n");
    } else {
      EXPECT_EQ(o.mode, "text");
      EXPECT_EQ(o.code, 42);
      EXPECT_EQ(o.host, c.host);
      EXPECT_TRUE(o.noTUI);
    }
  }
  // Not asked where the wizard was not wanted anyway.
  Seams s;
  // Fails the test if called: with --no-tui, or without a terminal, run must choose the mode
  // without asking the console.
  s.takesEscapes = [](int, int) -> bool {
    ADD_FAILURE() << "console asked";
    return false;
  };
  EXPECT_EQ(exec({"--no-tui", "--host", "srv"}, true, s).mode, "text");
  EXPECT_EQ(exec({"--host", "srv"}, false, s).mode, "text");
}

// LANG es_MX.UTF-8 gives es. --lang wins, with surrounding spaces and a region accepted, and
// "español" also selects es.
TEST_F(RunTest, LanguageDetectedUnlessGiven) {
  platform::SetEnv("LANG", "es_MX.UTF-8");
  EXPECT_EQ(exec({"--no-tui"}, true).lang, "es");
  EXPECT_EQ(exec({"--no-tui", "--lang", " en-GB "}, true).lang, "en");
  platform::UnsetEnv("LANG");
  EXPECT_EQ(exec({"--no-tui"}, true).lang, "en");
  EXPECT_EQ(exec({"--no-tui", "--lang", "español"}, true).lang, "es");
}

TEST(DarkBackground, Table) {
  struct Case {
    std::string theme, colour;
    bool dark;
  };
  // Traces: "0;default;7" reads the last field 7, so light; "7" alone has no ';', so dark; "0; 15
  // " trims to 15, so light; "0;" has an empty last field, so dark.
  const Case cases[] = {
      {"dark", "0;15", true},  {"light", "15;0", false},       {"auto", "15;0", true},
      {"auto", "0;15", false}, {"auto", "0;default;7", false}, {"auto", "7", true},
      {"auto", "", true},      {"auto", "0; 15 ", false},      {"auto", "0;8", true},
      {"auto", "0;", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme + " / " + c.colour);
    EXPECT_EQ(darkBackground(c.theme, c.colour), c.dark);
  }
}

}  // namespace
}  // namespace tqr::cmd
