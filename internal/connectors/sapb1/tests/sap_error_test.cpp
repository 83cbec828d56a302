// The one reader of the Service Layer's error body: both versions' forms, the
// near-misses, and what a hostile server can put in it. The service stage's
// judgement and the api stage's error text must agree on every body.
#include "internal/connectors/sapb1/sap_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/connectors/json.h"
#include "internal/connectors/sapb1/service_layer.h"

namespace tqr::sapb1 {
namespace {

struct Want {
  std::string code, message;
};

std::string NestedCode(int levels) {
  return R"({"error":{"message":"x","code":)" + std::string(levels, '[') + "1" +
         std::string(levels, ']') + "}}";
}

TEST(SapErrorDecoderTest, BothVersionsAndTheNearMisses) {
  const std::optional<Want> no;
  // The document's own two levels plus the code's arrays.
  const int room = connectors::kMaxPeerJSONDepth - 2;
  struct Case {
    const char* name;
    std::string body;
    std::optional<Want> want;
  } cases[] = {
      // As a real Service Layer answers (v1, then v2).
      {"v1 no session",
       R"({"error":{"code":301,"message":{"lang":"en-us","value":"Invalid session or session already timeout."}}})",
       Want{"301", "Invalid session or session already timeout."}},
      {"v2 no session",
       R"({"error":{"code":"301","message":"Invalid session or session already timeout."}})",
       Want{R"("301")", "Invalid session or session already timeout."}},
      {"v1 wrong password",
       R"({"error":{"code":-304,"message":{"lang":"en-us","value":"Fail to NONE-SSO login from SLD."}}})",
       Want{"-304", "Fail to NONE-SSO login from SLD."}},
      {"v2 wrong password, details ignored",
       R"({"error":{"code":"-304","message":"Fail to NONE-SSO login from SLD.","details":[{"code":"","message":""}]}})",
       Want{R"("-304")", "Fail to NONE-SSO login from SLD."}},
      {"v1 missing key",
       R"j({"error":{"code":-2028,"message":{"lang":"en-us","value":"No matching records found (ODBC -2028)"}}})j",
       Want{"-2028", "No matching records found (ODBC -2028)"}},
      {"v2 missing key",
       R"j({"error":{"code":"-2028","message":"No matching records found (ODBC -2028)"}})j",
       Want{R"("-2028")", "No matching records found (ODBC -2028)"}},

      // Names in any case, members in any order, other members ignored.
      {"mixed case", R"({"ERROR":{"Code":1,"MESSAGE":{"VaLuE":"mixed case"}},"other":[1]})",
       Want{"1", "mixed case"}},
      {"v2 mixed case", R"({"Error":{"MESSAGE":"flat","CODE":"7"}})", Want{R"("7")", "flat"}},
      {"white space", R"(  {"error" : {"code" :   7  , "message":{"value":"spaces"}}}  )",
       Want{"7", "spaces"}},
      {"escaped member names", R"({"\u0065rror":{"c\u006fde":7,"message":"escaped names"}})",
       Want{"7", "escaped names"}},
      {"message object with more members",
       R"({"error":{"code":1,"message":{"value":"x","message":"y"}}})", Want{"1", "x"}},
      {"a byte-order mark", "\xEF\xBB\xBF{\"error\":{\"code\":1,\"message\":\"bom\"}}",
       Want{"1", "bom"}},

      // The code exactly as sent.
      {"exponent", R"({"error":{"code":1e3,"message":"x"}})", Want{"1e3", "x"}},
      {"escaped string", R"({"error":{"code":"\u00e9","message":"x"}})", Want{R"("\u00e9")", "x"}},
      {"trailing zero", R"({"error":{"code":1.50,"message":"x"}})", Want{"1.50", "x"}},
      {"beyond 64 bits", R"({"error":{"code":123456789012345678901234567890,"message":"x"}})",
       Want{"123456789012345678901234567890", "x"}},
      {"object code, inner spaces kept", R"({"error":{"code":{ "a" : [1, 2] },"message":"x"}})",
       Want{R"({ "a" : [1, 2] })", "x"}},
      {"false is a value", R"({"error":{"code":false,"message":"x"}})", Want{"false", "x"}},

      // Bytes that are not UTF-8 are replaced, and the shape is still seen.
      {"Latin-1 message", "{\"error\":{\"code\":\"301\",\"message\":\"Sesi\xf3n no v\xe1lida\"}}",
       Want{R"("301")", "Sesi\uFFFDn no v\uFFFDlida"}},
      {"bad byte in v1 value", "{\"error\":{\"code\":1,\"message\":{\"value\":\"bad \xff byte\"}}}",
       Want{"1", "bad \uFFFD byte"}},

      // Near-misses.
      {"empty string message", R"({"error":{"code":"301","message":""}})", no},
      {"message an array", R"({"error":{"code":"301","message":["x"]}})", no},
      {"message a number", R"({"error":{"code":"301","message":5}})", no},
      {"value empty", R"({"error":{"code":1,"message":{"value":""}}})", no},
      {"value not a string", R"({"error":{"code":1,"message":{"value":5}}})", no},
      {"message object without value", R"({"error":{"code":1,"message":{"lang":"en-us"}}})", no},
      {"code empty", R"({"error":{"code":"","message":"x"}})", no},
      {"code null", R"({"error":{"code":null,"message":"x"}})", no},
      {"code an empty array", R"({"error":{"code":[],"message":"x"}})", no},
      {"code missing", R"({"error":{"message":{"value":"no code"}}})", no},
      {"message missing", R"({"error":{"code":1}})", no},
      {"error not an object", R"({"error":"text"})", no},
      {"members at the top level", R"({"code":1,"message":{"value":"top level"}})", no},
      {"an array around it", R"([{"error":{"code":1,"message":"x"}}])", no},
      {"HTML", "<html>503</html>", no},
      {"empty", "", no},
      {"cut off", R"({"error":{"code":1,"message":{"value":"cut)", no},
      {"trailing garbage", R"({"error":{"code":1,"message":"x"}} and more)", no},

      // Both forms in one body: the exactly named member counts, else the
      // first one in the text; what it holds decides.
      {"both forms, exact name v2",
       R"({"error":{"code":1,"Message":{"value":"v1 text"},"message":"v2 text"}})",
       Want{"1", "v2 text"}},
      {"both forms, first in the text",
       R"({"error":{"code":1,"MESSAGE":{"value":"v1 text"},"Message":"v2 text"}})",
       Want{"1", "v1 text"}},
      {"both forms, the exact one empty",
       R"({"error":{"code":1,"message":"","Message":{"value":"v1 text"}}})", no},
      {"duplicate members: the first counts", R"({"error":{"code":"","code":5,"message":"x"}})",
       no},

      // Depth: right up to the limit is read, beyond it is not the shape.
      {"code nested to the limit", NestedCode(room),
       Want{std::string(room, '[') + "1" + std::string(room, ']'), "x"}},
      {"code nested one level too deep", NestedCode(room + 1), no},
      {"code nested 100,000 deep",
       R"({"error":{"message":{"value":"x"},"code":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}}",
       no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseSapError(c.body);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->code, c.want->code);
      EXPECT_EQ(got->value, c.want->message);
      EXPECT_EQ(sapError(c.body), " (SAP code " + c.want->code + ": " + c.want->message + ")");
    } else {
      EXPECT_EQ(sapError(c.body), "");
    }
    // The service stage sees exactly the same shape: confirmed, or a bare 401.
    EXPECT_EQ(classifySL(401, {}, c.body), (SLJudgement{got.has_value(), !got.has_value()}));
  }
}

// The message goes into the api stage's message and on to the screens: the
// server's words arrive escaped, as its other text does.
TEST(SapErrorTest, MessageIsMadeSafe) {
  EXPECT_EQ(sapError("{\"error\":{\"code\":\"-1\xc2\x9b\",\"message\":\"\xe2\x80\xae"
                     "Fail\\u001b[2J\xc2\x9d"
                     "0;t\"}}"),
            R"( (SAP code "-1\u009b": \u202eFail\x1b[2J\u009d0;t))");
}

}  // namespace
}  // namespace tqr::sapb1
