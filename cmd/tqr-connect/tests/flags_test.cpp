/*
 * Tests FlagSet through one fixed set of three flags: a boolean no-tui, a text host defaulting to
 * empty, and a text theme defaulting to auto. The parse helper builds a fresh FlagSet per call and
 * copies out the values, the remaining arguments and everything written to the error stream, so
 * each table row checks the whole outcome of one argument list. Errors are expected as a single
 * line followed by the usage text, and help as the usage alone.
 */
#include "cmd/tqr-connect/flags.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tqr::cmd {
namespace {

// Names appear in alphabetical order. The boolean has no type word, and only theme shows a default
// because host's is empty.
constexpr const char* kUsage =
    "Usage of tool:\n"
    "  -host string\n"
    "    \tserver name\n"
    "  -no-tui\n"
    "    \tplain mode\n"
    "  -theme string\n"
    "    \tbackground (default \"auto\")\n";

struct Parsed {
  bool ok;
  bool noTUI;
  std::string host;
  std::string theme;
  std::vector<std::string> rest;
  std::string err;
};

// The FlagSet is destroyed at return, so its values are copied out while the references are still
// valid.
Parsed parse(const std::vector<std::string>& args) {
  FlagSet fs("tool");
  bool& noTUI = fs.Bool("no-tui", false, "plain mode");
  std::string& host = fs.String("host", "", "server name");
  std::string& theme = fs.String("theme", "auto", "background");
  std::ostringstream err;
  bool ok = fs.Parse(args, err);
  return {ok, noTUI, host, theme, fs.Args(), err.str()};
}

TEST(Flags, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    bool noTUI;
    std::string host;
    std::string theme;
    std::vector<std::string> rest;
  };
  // Trace of {"--host=", "x"}: the '=' gives host an empty value instead of taking x, so x is the
  // first non-flag and ends up in rest.
  const Case cases[] = {
      {{}, false, "", "auto", {}},
      {{"-no-tui", "--host", "srv"}, true, "srv", "auto", {}},
      {{"--host=srv", "-theme=dark"}, false, "srv", "dark", {}},
      {{"--host=", "x"}, false, "", "auto", {"x"}},
      {{"--host=a=b"}, false, "a=b", "auto", {}},
      // A text flag takes the next argument even when it looks like a flag.
      {{"--host", "--no-tui"}, false, "--no-tui", "auto", {}},
      {{"--no-tui=false", "--host", "h"}, false, "h", "auto", {}},
      {{"--no-tui=1"}, true, "", "auto", {}},
      {{"--no-tui=T"}, true, "", "auto", {}},
      // Parsing stops at the first non-flag; later flags are ignored.
      {{"srv", "--no-tui"}, false, "", "auto", {"srv", "--no-tui"}},
      {{"--host", "a", "extra", "--host", "b"}, false, "a", "auto", {"extra", "--host", "b"}},
      {{"--", "--no-tui"}, false, "", "auto", {"--no-tui"}},
      {{"-", "--no-tui"}, false, "", "auto", {"-", "--no-tui"}},
      // The last occurrence wins.
      {{"--host", "a", "-host", "b"}, false, "b", "auto", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    EXPECT_TRUE(p.ok);
    // A successful parse writes nothing to the error stream.
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.noTUI, c.noTUI);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.theme, c.theme);
    EXPECT_EQ(p.rest, c.rest);
  }
}

TEST(Flags, ErrorsWriteOneLineThenUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // "--no-tui=" yields an empty value that parseBool rejects, and the message shows it as two
  // double quotes.
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"--host"}, "flag needs an argument: -host"},
      {{"---host"}, "bad flag syntax: ---host"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--no-tui=maybe"}, "invalid value \"maybe\" for flag -no-tui: parse error"},
      {{"--no-tui="}, "invalid value \"\" for flag -no-tui: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok);
    // The whole kUsage text must follow the error line, so any change to the flag set or the usage
    // format shows up here.
    EXPECT_EQ(p.err, c.line + "\n" + kUsage);
  }
}

TEST(Flags, HelpPrintsUsageAlone) {
  // Both dash counts and both spellings print only the usage, since no flag named h or help is
  // defined.
  for (std::string h : {"-h", "--h", "-help", "--help"}) {
    SCOPED_TRACE(h);
    Parsed p = parse({h});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, kUsage);
  }
}

// Expected: double quotes and backslashes are escaped, tab and newline get short escapes, other
// control bytes and 0x7f become \x.., valid UTF-8 such as ñ is kept, and an invalid byte like 0xff
// is escaped.
TEST(Flags, Quote) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("tab\there\n"), "\"tab\\there\\n\"");
  EXPECT_EQ(Quote("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("español"), "\"español\"");
  EXPECT_EQ(Quote("bad\xff"), "\"bad\\xff\"");
}

}  // namespace
}  // namespace tqr::cmd
