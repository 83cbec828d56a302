#include "internal/connectors/sapb1/sapb1.h"

#include <gtest/gtest.h>

namespace tqr::sapb1 {
namespace {

TEST(RedactTokenTest, ReplacesWholeWordsOnly) {
  struct Case {
    const char* name;
    std::string text, token, want;
  } cases[] = {
      {"empty token", "abc", "", "abc"},
      {"empty text", "", "s3cret", ""},
      {"whole text", "s3cret", "s3cret", "[REDACTED]"},
      {"between blanks", "pw s3cret rejected", "s3cret", "pw [REDACTED] rejected"},
      {"quotes and punctuation", "\"s3cret\",(s3cret);s3cret.", "s3cret",
       "\"[REDACTED]\",([REDACTED]);[REDACTED]."},
      {"start and end", "s3cret at s3cret", "s3cret", "[REDACTED] at [REDACTED]"},
      {"letter glued before", "xs3cret", "s3cret", "xs3cret"},
      {"digit glued after", "s3cret9", "s3cret", "s3cret9"},
      {"inside a longer word", "mys3crets", "s3cret", "mys3crets"},
      {"underscore separates", "_s3cret_", "s3cret", "_[REDACTED]_"},
      {"multi-byte letters separate", "\xc3\xb1s3cret\xc3\xb1", "s3cret",
       "\xc3\xb1[REDACTED]\xc3\xb1"},
      {"case-sensitive", "S3CRET", "s3cret", "S3CRET"},
      {"every occurrence, skipping glued ones", "s3cret xs3cret s3cret", "s3cret",
       "[REDACTED] xs3cret [REDACTED]"},
      {"adjacent occurrences glue to each other", "s3crets3cret", "s3cret", "s3crets3cret"},
      {"leading punctuation may touch a letter", "user!pw ok", "!pw", "user[REDACTED] ok"},
      {"leading punctuation, end glued", "user!pwx", "!pw", "user!pwx"},
      {"trailing punctuation may touch a letter", "pw!x", "pw!", "[REDACTED]x"},
      {"all punctuation", "a#$b", "#$", "a[REDACTED]b"},
      {"glued match skipped, later whole match kept", "as3cret-s3cret", "s3cret",
       "as3cret-[REDACTED]"},
      {"overlap: first whole match wins", "aaa", "aa", "aaa"},
      {"overlap at a separator", "-aa-a", "aa", "-[REDACTED]-a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactToken(c.text, c.token), c.want);
  }
}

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
      {{ErrorKind::Other, "proxy says: refused by policy"}, "DEFAULT", "refused"},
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
