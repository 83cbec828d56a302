/*
 * Tests that Secret never shows its clear text, that Check serializes to compact JSON, and that
 * DumpJSON escapes text. Secret is checked across every output path: String, GoString, JSON and
 * text marshalling, fmt, ostream, nlohmann conversion and gtest printing. Only Reveal() returns
 * the clear text, and a moved-from Secret is wiped rather than left unspecified. Check JSON drops
 * empty members and sorts details keys, and the compact dump, the nlohmann conversion and
 * operator<< must all agree. DumpJSON replaces invalid bytes, escapes markup and line-separator
 * characters, and does the same in indented form.
 */
#include "internal/connectors/connector.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

#include "internal/connectors/json.h"

namespace tqr::connectors {
namespace {

using nlohmann::ordered_json;

// These checks make compilation fail if Secret gains an implicit conversion to string or
// string_view, or if a string can be built from it.
static_assert(!std::is_convertible_v<Secret, std::string>, "the clear text needs Reveal()");
static_assert(!std::is_convertible_v<Secret, std::string_view>, "the clear text needs Reveal()");
static_assert(!std::is_constructible_v<std::string, Secret>, "the clear text needs Reveal()");

// A record that holds a secret, streamed with field names the way a log line
// or a test failure would print it.
struct Login {
  std::string user;
  Secret password;
};
// The password goes through Secret's own operator<<, the way a log line would print it.
std::ostream& operator<<(std::ostream& os, const Login& l) {
  return os << "{user=" << l.user << " password=" << l.password << "}";
}

TEST(SecretTest, EveryFormIsRedacted) {
  // The inputs include an empty string, one that starts with the marker and one holding quotes;
  // every form must still print exactly the marker, and the JSON forms print it quoted.
  for (const std::string clear : {"s3cret", "", "[REDACTED]x", "\"quoted\""}) {
    SCOPED_TRACE(clear);
    const Secret s(clear);
    const Secret& ref = s;
    EXPECT_EQ(s.String(), "[REDACTED]");
    EXPECT_EQ(ref.GoString(), "[REDACTED]");
    EXPECT_EQ(s.MarshalJSON(), "\"[REDACTED]\"");
    EXPECT_EQ(ref.MarshalText(), "[REDACTED]");
    EXPECT_EQ(fmt::format("{}", s), "[REDACTED]");
    EXPECT_EQ(fmt::format("{:>12}", ref), "  [REDACTED]");  // format specs still apply
    std::ostringstream os;
    os << ref;
    EXPECT_EQ(os.str(), "[REDACTED]");
    EXPECT_EQ(ordered_json(s).dump(), "\"[REDACTED]\"");
    EXPECT_EQ(nlohmann::json(ref).dump(), "\"[REDACTED]\"");
    EXPECT_EQ(s.Reveal(), clear);
    // empty() follows the clear text, not the marker.
    EXPECT_EQ(s.empty(), clear.empty());
  }
}

TEST(SecretTest, MovedFromSecretsAreWipedAndCopiesKeepTheText) {
  // Covers a short password and a 64-character one, so both a small and a larger string buffer are
  // checked.
  for (const std::string& pw : {std::string("short-pw"), std::string(64, 'L')}) {
    Secret a(pw);
    Secret copy = a;
    Secret moved = std::move(a);
    EXPECT_EQ(moved.Reveal(), pw);
    EXPECT_EQ(copy.Reveal(), pw);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): wiped, not just unspecified
    const std::string& left = a.Reveal();
    // Scans the moved-from string's whole capacity, not just its size, so leftover bytes in its
    // buffer would count as a leak.
    EXPECT_EQ(std::string_view(left.data(), left.capacity()).find(pw.substr(0, 4)),
              std::string_view::npos);
    Secret b("other");
    // Move assignment replaces "other" and wipes its source as well.
    b = std::move(moved);
    EXPECT_EQ(b.Reveal(), pw);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
  }
}

TEST(SecretTest, RecordsHoldingASecretNeverShowTheClearText) {
  const Login login{"manager", Secret("s3cret")};
  std::ostringstream os;
  os << login;
  EXPECT_EQ(os.str(), "{user=manager password=[REDACTED]}");
  EXPECT_EQ(fmt::format("{}", fmt::streamed(login)), "{user=manager password=[REDACTED]}");

  // A Secret placed into JSON by hand, even inside a nested array, still dumps as the marker.
  ordered_json j = {{"user", login.user}, {"password", login.password}};
  j["nested"] = {login.password, Secret("other")};
  EXPECT_EQ(DumpJSON(j),
            R"({"user":"manager","password":"[REDACTED]","nested":["[REDACTED]","[REDACTED]"]})");
  EXPECT_EQ(testing::PrintToString(login.password), "[REDACTED]");
}

// name, status and durationMs are always written; errorCode, message and details appear only when
// non-empty. Details keys are sorted whatever order they were inserted in, and null and [] values
// inside details are kept.
TEST(CheckTest, JSONLeavesOutEmptyMembers) {
  struct Case {
    const char* name;
    Check check;
    const char* json;
  } cases[] = {
      {"bare",
       {"tcp", "not_tested", 0, "", "", {}},
       R"({"name":"tcp","status":"not_tested","durationMs":0})"},
      {"empty details table",
       {"dns", "passed", 12, "", "", DetailMap{}},
       R"({"name":"dns","status":"passed","durationMs":12})"},
      {"message only",
       {"api", "not_tested", 0, "", "skipped: dns failed", {}},
       R"({"name":"api","status":"not_tested","durationMs":0,"message":"skipped: dns failed"})"},
      {"all members, details ascending",
       {"tls",
        "failed",
        3001,
        "TLS_VALIDATION_FAILED",
        "no",
        {{"tlsHandshakeFailed", nullptr},
         {"certificates", "UNVERIFIED (observed only)"},
         {"httpsPorts", ordered_json::array({"443"})},
         {"closedPorts", ordered_json::array()}}},
       R"j({"name":"tls","status":"failed","durationMs":3001,"errorCode":"TLS_VALIDATION_FAILED",)j"
       R"j("message":"no","details":{"certificates":"UNVERIFIED (observed only)","closedPorts":[],)j"
       R"j("httpsPorts":["443"],"tlsHandshakeFailed":null}})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJSON(ordered_json(c.check)), c.json);
    // Plain nlohmann::json keeps its keys sorted, so comparing it with the parsed expected text
    // ignores member order.
    EXPECT_EQ(nlohmann::json(c.check).dump(), nlohmann::json::parse(c.json).dump());
    std::ostringstream os;
    os << c.check;
    EXPECT_EQ(os.str(), c.json);
  }
}

TEST(DumpJSONTest, BadBytesAndMarkupNeverBreakTheDocument) {
  ordered_json j = {{"server", "nginx\xff\xfe/1.0"},
                    {"subject", "CN=<a&b>"},
                    {"ls", "x\xe2\x80\xa8y\xe2\x80\xa9"}};
  EXPECT_EQ(DumpJSON(j),
            "{\"server\":\"nginx\xef\xbf\xbd\xef\xbf\xbd/1.0\","
            "\"subject\":\"CN=\\u003ca\\u0026b\\u003e\",\"ls\":\"x\\u2028y\\u2029\"}");
  // Keys are strings too; and the indented form of the report file.
  ordered_json k = {{"a<b", ordered_json::array()}, {"n", {{"x", 1}}}};
  // With an indent of 2, keys are escaped the same way as values.
  EXPECT_EQ(DumpJSON(k, 2), "{\n  \"a\\u003cb\": [],\n  \"n\": {\n    \"x\": 1\n  }\n}");
  // The escaping is reversible: parsing the dump gives back the original text.
  EXPECT_EQ(ordered_json::parse(DumpJSON(j))["subject"], "CN=<a&b>");
}

}  // namespace
}  // namespace tqr::connectors
