/*
 * Table-driven checks of two helpers. The first is redactToken, which replaces a secret in free
 * text with [REDACTED]. The second is classify with classifyTCP, which map a network error to an
 * error code and to a short TCP reason. The redaction tables split at a token length of four
 * characters. A shorter token is replaced only where it stands as a whole word; from four
 * characters on, every occurrence is replaced and overlapping ones merge into one marker.
 */
#include "internal/connectors/sapb1/sapb1.h"

#include <gtest/gtest.h>

namespace tqr::sapb1 {
namespace {

// Tokens shorter than four characters would match inside ordinary words, so
// they are replaced only where they stand as a whole word.
TEST(RedactTokenTest, ShortTokensOnlyAsWholeWords) {
  // Per these cases, only ASCII letters and digits glue to a match, while underscores, punctuation
  // and multi-byte characters separate it. A punctuation character at the token's own edge may
  // touch a letter. Length is counted in characters, not bytes, so a three-character token of five
  // bytes still needs whole words.
  struct Case {
    const char* name;
    std::string text, token, want;
  } cases[] = {
      {"empty token", "abc", "", "abc"},
      {"empty text", "", "k3y", ""},
      {"whole text", "k3y", "k3y", "[REDACTED]"},
      {"between blanks", "pw k3y rejected", "k3y", "pw [REDACTED] rejected"},
      {"quotes and punctuation", "\"k3y\",(k3y);k3y.", "k3y",
       "\"[REDACTED]\",([REDACTED]);[REDACTED]."},
      {"start and end", "k3y at k3y", "k3y", "[REDACTED] at [REDACTED]"},
      {"letter glued before", "xk3y", "k3y", "xk3y"},
      {"digit glued after", "k3y9", "k3y", "k3y9"},
      {"inside a longer word", "myk3ys", "k3y", "myk3ys"},
      {"underscore separates", "_k3y_", "k3y", "_[REDACTED]_"},
      {"multi-byte letters separate", "\xc3\xb1k3y\xc3\xb1", "k3y", "\xc3\xb1[REDACTED]\xc3\xb1"},
      {"case-sensitive", "K3Y", "k3y", "K3Y"},
      {"every occurrence, skipping glued ones", "k3y xk3y k3y", "k3y",
       "[REDACTED] xk3y [REDACTED]"},
      {"adjacent occurrences glue to each other", "k3yk3y", "k3y", "k3yk3y"},
      {"leading punctuation may touch a letter", "user!pw ok", "!pw", "user[REDACTED] ok"},
      {"leading punctuation, end glued", "user!pwx", "!pw", "user!pwx"},
      {"trailing punctuation may touch a letter", "pw!x", "pw!", "[REDACTED]x"},
      {"all punctuation", "a#$b", "#$", "a[REDACTED]b"},
      {"glued match skipped, later whole match kept", "ak3y-k3y", "k3y", "ak3y-[REDACTED]"},
      {"overlap: first whole match wins", "aaa", "aa", "aaa"},
      {"overlap at a separator", "-aa-a", "aa", "-[REDACTED]-a"},
      {"three characters of more bytes",
       "x\xc3\xb1"
       "a\xc3\xb1y",
       "\xc3\xb1"
       "a\xc3\xb1",
       "x[REDACTED]y"},
      {"three letters glued", "xabcy", "abc", "xabcy"},
  };
  // For "aaa" and "aa", the match at 0 is followed by an a and the match at 1 is preceded by one,
  // so neither is whole and the text is unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactToken(c.text, c.token), c.want);
  }
}

// A server may echo a password glued to other text; from four characters on
// every occurrence goes, and no piece of it stays where occurrences overlap.
TEST(RedactTokenTest, LongerTokensWhereverTheyOccur) {
  // Glue is ignored at this length. For "xabababy" the matches of "abab" at 1 and 3 overlap and
  // are covered by one marker over bytes 1 to 6, so no stray "ab" is left.
  struct Case {
    const char* name;
    std::string text, token, want;
  } cases[] = {
      {"whole word", "password s3cret rejected", "s3cret", "password [REDACTED] rejected"},
      {"glued on both sides", "xxs3cretyy", "s3cret", "xx[REDACTED]yy"},
      {"inside a longer word", "mys3crets", "s3cret", "my[REDACTED]s"},
      {"letter glued before", "xs3cret", "s3cret", "x[REDACTED]"},
      {"every occurrence", "s3cret xs3cret s3cret9", "s3cret",
       "[REDACTED] x[REDACTED] [REDACTED]9"},
      {"adjacent occurrences", "s3crets3cret", "s3cret", "[REDACTED][REDACTED]"},
      {"overlapping occurrences leave no piece", "xabababy", "abab", "x[REDACTED]y"},
      {"a chain of overlaps", "aaaaaaa", "aaaa", "[REDACTED]"},
      {"four characters is the threshold", "xabcdy", "abcd", "x[REDACTED]y"},
      {"four characters of more bytes",
       "x\xc3\xb1"
       "a\xc3\xb1"
       "ay",
       "\xc3\xb1"
       "a\xc3\xb1"
       "a",
       "x[REDACTED]y"},
      {"case-sensitive", "xS3CRETy", "s3cret", "xS3CRETy"},
      {"a prefix only", "s3cre", "s3cret", "s3cre"},
      {"punctuation and quotes", "\"p\\w<&>\"x", "p\\w<&>", "\"[REDACTED]\"x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactToken(c.text, c.token), c.want);
  }
}

// In these cases classify gives CONNECTION_TIMEOUT for DeadlineExceeded and Timeout and the passed
// default for every other kind, Canceled included. classifyTCP shortens those two kinds to
// "timeout" and Refused to "refused", and otherwise returns the message unchanged, so the word
// "refused" inside an Other message does not count.
TEST(ClassifyTest, TimeoutsAndRefusals) {
  using net::Error;
  using net::ErrorKind;
  struct Case {
    Error err;
    std::string code, reason;
  } cases[] = {
      {{ErrorKind::DeadlineExceeded, "dial tcp 1.2.3.4:1: context deadline exceeded"},
       "CONNECTION_TIMEOUT",
       "timeout"},
      {{ErrorKind::Timeout, "operation timed out"}, "CONNECTION_TIMEOUT", "timeout"},
      {{ErrorKind::Canceled, "dial tcp 1.2.3.4:1: context canceled"},
       "DEFAULT",
       "dial tcp 1.2.3.4:1: context canceled"},
      {{ErrorKind::Refused, "dial tcp 127.0.0.1:1: connect: connection refused"},
       "DEFAULT",
       "refused"},
      {{ErrorKind::Other, "proxy says: refused by policy"},
       "DEFAULT",
       "proxy says: refused by policy"},
      {{ErrorKind::Other, "dial tcp 127.0.0.1:70000: invalid port"},
       "DEFAULT",
       "dial tcp 127.0.0.1:70000: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.message);
    EXPECT_EQ(classify(c.err, "DEFAULT"), c.code);
    EXPECT_EQ(classifyTCP(c.err), c.reason);
  }
}

}  // namespace
}  // namespace tqr::sapb1
