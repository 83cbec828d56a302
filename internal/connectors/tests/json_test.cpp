// Reading documents that a peer sent: bytes that are not UTF-8 and nesting
// without end.
#include "internal/connectors/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tqr::connectors {
namespace {

using nlohmann::json;

// The three bytes that every expected output below holds in place of one replaced subpart of bad
// input.
const std::string kFFFD = "\xEF\xBF\xBD";

// Wraps inner in depth brackets on each side, so Nested(3) is "[[[1]]]", a value three levels
// deep.
std::string Nested(int depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// By these cases, a sequence cut short by the end or by ASCII becomes one replacement and keeps
// what follows. An overlong form, a surrogate or a value past the largest scalar becomes one
// replacement per byte, and valid sequences and NUL pass through unchanged.
TEST(ToValidUTF8Test, ReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ASCII", "plain text", "plain text"},
      {"two, three and four bytes", "\xc3\xb1 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc3\xb1 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"Latin-1 letters", "Sesi\xf3n no v\xe1lida", "Sesi" + kFFFD + "n no v" + kFFFD + "lida"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a" + kFFFD + "b"},
      {"sequence cut by the end", "ab\xe2\x82", "ab" + kFFFD},
      {"sequence cut by ASCII: one replacement, the ASCII kept", "\xf0\x9f\x98x", kFFFD + "x"},
      {"overlong form", "\xc0\xaf", kFFFD + kFFFD},
      {"overlong three-byte form", "\xe0\x80\xaf", kFFFD + kFFFD + kFFFD},
      {"surrogate", "\xed\xa0\x80", kFFFD + kFFFD + kFFFD},
      {"past U+10FFFF", "\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"largest scalar value kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"bytes never in UTF-8", "\xfe\xff", kFFFD + kFFFD},
      {"NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // Labels a failure with its case name, since the loop alone does not show which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToValidUTF8(c.in), c.want);
  }
}

// Depth is the deepest count of open brackets or braces outside strings. Nested(3) with max 3
// passes, while in ["\\",[[1]]] the string ends after the escaped backslash, so [[1]] reaches
// depth 3 and fails a max of 2.
TEST(JSONDepthWithinTest, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    int max;
    bool want;
  } cases[] = {
      {"flat", R"({"a":1})", 1, true},
      {"at the limit", Nested(3), 3, true},
      {"one past the limit", Nested(4), 3, false},
      {"siblings do not add up", "[[1],[2],{\"a\":3}]", 2, true},
      {"brackets inside strings", R"(["[[[[{{{{"])", 1, true},
      {"escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
      {"escaped backslash ends before the quote", R"(["\\",[[1]]])", 2, false},
      {"objects count as arrays do", R"({"a":{"b":{"c":1}}})", 2, false},
      {"100,000 brackets", Nested(100000), kMaxPeerJSONDepth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSONDepthWithin(c.text, c.max), c.want);
  }
}

TEST(ParsePeerJSONTest, DeepOrBrokenIsNotJSONAndBadBytesAreReplaced) {
  // The limit itself is allowed, one level more is not.
  EXPECT_EQ(ParsePeerJSON(Nested(kMaxPeerJSONDepth)).is_discarded(), false);
  EXPECT_TRUE(ParsePeerJSON(Nested(kMaxPeerJSONDepth + 1)).is_discarded());
  // What once overflowed the stack: a nested value in an error body.
  const std::string deep = R"({"error":{"message":{"value":"x"},"code":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}}";
  // ParsePeerJSON must discard this even though the deep part sits inside an otherwise ordinary
  // object.
  EXPECT_TRUE(ParsePeerJSON(deep).is_discarded());
  EXPECT_TRUE(ParsePeerJSON("{\"a\":").is_discarded());
  EXPECT_TRUE(ParsePeerJSON("").is_discarded());
  EXPECT_TRUE(ParsePeerJSON("<html></html>").is_discarded());

  // The lone byte inside the string is replaced before parsing, so the document still reads as an
  // object.
  const json latin1 = ParsePeerJSON("{\"m\":\"Sesi\xf3n\"}");
  ASSERT_TRUE(latin1.is_object());
  EXPECT_EQ(latin1["m"], "Sesi" + kFFFD + "n");
  const json rows = ParsePeerJSON(R"({"value":[{"ItemCode":"A1"}]})");
  EXPECT_EQ(rows["value"][0]["ItemCode"], "A1");
}

}  // namespace
}  // namespace tqr::connectors
