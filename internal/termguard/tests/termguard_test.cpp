/*
 * Checks the start-up TERM guard end to end by running the probe program in a fresh child process
 * for each TERM value and comparing its single output line. The cases confirm that a querying TERM
 * reads "dumb" during static initialisation and is back in main, while empty, unset, "dumb*",
 * "screen*" and "tmux*" values pass through unchanged.
 */
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#ifndef TERMGUARD_PROBE
#error "TERMGUARD_PROBE must name the probe program"
#endif

namespace {

// Runs the probe in a fresh process with the given TERM (nullptr: unset), so
// the guard's start-up step really runs before static initialisers.
std::string runProbe(const char* term) {
  // The value is single-quoted for the shell, so an empty string runs the probe with TERM set to
  // the empty string. "env -u" removes TERM entirely for the unset case.
  std::string cmd = term ? "env TERM='" + std::string(term) + "' " : "env -u TERM ";
  cmd += TERMGUARD_PROBE;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::array<char, 256> buf{};
  std::string out;
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  int rc = ::pclose(p);
  // A non-zero exit status is appended, so a crashed or failing probe can never match an expected
  // line.
  if (rc != 0) out += " rc=" + std::to_string(rc);
  return out;
}

TEST(TermGuard, ReplacesQueryingTermDuringStartupAndRestoresIt) {
  EXPECT_EQ(runProbe("xterm-256color"), "init=dumb main=xterm-256color changed=1\n");
  EXPECT_EQ(runProbe("linux"), "init=dumb main=linux changed=1\n");
}

TEST(TermGuard, LeavesSafeValuesAlone) {
  struct Case {
    const char* term;
    const char* want;
  };
  const Case cases[] = {
      {"screen-256color", "init=screen-256color main=screen-256color changed=0\n"},
      {"tmux", "init=tmux main=tmux changed=0\n"},
      {"tmux-256color", "init=tmux-256color main=tmux-256color changed=0\n"},
      {"dumb", "init=dumb main=dumb changed=0\n"},
      {"dumber", "init=dumber main=dumber changed=0\n"},
      {"", "init= main= changed=0\n"},
      {nullptr, "init=<unset> main=<unset> changed=0\n"},
      // Prefix tests are case-sensitive.
      {"Screen", "init=dumb main=Screen changed=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "<unset>");
    EXPECT_EQ(runProbe(c.term), c.want);
  }
}

}  // namespace
