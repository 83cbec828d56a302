/*
 * Pins the exact JSON text that the discovery report's record types produce when converted through
 * ordered_json and printed by DumpJSON. Each test builds a record and compares the whole compact
 * string. It then sets more members and compares again, so the tests fix which members are left
 * out when empty or unset and the order in which the rest appear. Because the whole string is
 * compared, any change to member naming, order or omission rules breaks these tests.
 */
#include "internal/connectors/sapb1/records.h"

#include <gtest/gtest.h>

#include "internal/connectors/json.h"

namespace tqr::sapb1 {
namespace {

using connectors::DumpJSON;
using nlohmann::ordered_json;

// Goes through the type's ordered_json conversion, so members keep the order that conversion
// writes them in, and prints compactly with DumpJSON's default indent.
template <typename T>
std::string JSON(const T& v) {
  return DumpJSON(ordered_json(v));
}

// Fills every string member and sets two flags; the remaining flags keep their defaults, which the
// expected text in the CertInfo test shows as false.
CertInfo SampleCert() {
  CertInfo c;
  c.TLSVersion = "TLS 1.3";
  c.Subject = "CN=sl.example.com,O=Acme";
  c.Issuer = "CN=Acme CA";
  c.NotBefore = "2026-01-01T00:00:00Z";
  c.NotAfter = "2027-01-01T00:00:00Z";
  c.SHA256 = "AB:CD";
  c.SelfSigned = true;
  c.TrustedForLogin = true;
  c.Verification = "unverified: handshake only used to read the certificate";
  return c;
}

// The certificate record writes its strings first, then its flags, with verification last among
// them; sans is written only when the list is non-empty.
TEST(RecordsJSONTest, CertInfo) {
  CertInfo c = SampleCert();
  const std::string flags =
      R"("selfSigned":true,"systemTrusted":false,"expired":false,"pinMatch":false,"caTrusted":false,)"
      R"("trustedForLogin":true,"hostnameMatch":false,)"
      R"("verification":"unverified: handshake only used to read the certificate"})";
  const std::string head =
      R"({"tlsVersion":"TLS 1.3","subject":"CN=sl.example.com,O=Acme","issuer":"CN=Acme CA",)"
      R"("notBefore":"2026-01-01T00:00:00Z","notAfter":"2027-01-01T00:00:00Z","sha256":"AB:CD",)";
  EXPECT_EQ(JSON(c), head + flags);  // no SANs: no "sans" member
  c.SANs = {"sl.example.com", "10.0.0.5"};
  // With SANs set, sans sits between sha256 and the flags, not at the end.
  EXPECT_EQ(JSON(c), head + R"("sans":["sl.example.com","10.0.0.5"],)" + flags);
  // The problems come last, after every member a reader already knows.
  c.Problems = {"self_signed", "expired"};
  std::string with = flags;
  // with.size() - 1 is the index of the closing brace, so the problems member lands after
  // verification and before that brace.
  with.insert(with.size() - 1, R"(,"problems":["self_signed","expired"])");
  EXPECT_EQ(JSON(c), head + R"("sans":["sl.example.com","10.0.0.5"],)" + with);
}

// Probes are built positionally as path, status, server, service-layer flag, possible flag, error.
// The expected texts show httpStatus dropped at 0, server and error dropped when empty, and
// possible written only when true, while serviceLayerLike appears in all three.
TEST(RecordsJSONTest, EndpointProbe) {
  struct Case {
    const char* name;
    EndpointProbe probe;
    const char* json;
  } cases[] = {
      {"no answer",
       {"/b1s/v1/", 0, "", false, false, "connection refused"},
       R"({"path":"/b1s/v1/","serviceLayerLike":false,"error":"connection refused"})"},
      {"confirmed",
       {"/b1s/v2/", 401, "nginx", true, false, ""},
       R"({"path":"/b1s/v2/","httpStatus":401,"server":"nginx","serviceLayerLike":true})"},
      {"possible",
       {"/b1s/v1", 403, "", false, true, ""},
       R"({"path":"/b1s/v1","httpStatus":403,"serviceLayerLike":false,"possible":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSON(c.probe), c.json);
  }
}

// Positional order is base URL, version, port, scheme, pin, trust text, trust kind, alternatives.
// The trust kind appears in neither expected text, and pinSha256, certTrust and alternatives are
// left out while empty.
TEST(RecordsJSONTest, Recommendation) {
  Recommendation http{"http://sl:50001/b1s/v2/", "v2", 50001, "http", "", "", TrustKind::kNone, {}};
  EXPECT_EQ(JSON(http),
            R"({"baseUrl":"http://sl:50001/b1s/v2/","version":"v2","port":50001,"scheme":"http"})");
  Recommendation https{"https://[::1]:443/b1s/v1/",
                       "v1",
                       443,
                       "https",
                       "AB:CD",
                       "system-trusted",
                       TrustKind::kSystem,
                       {"http://[::1]:50000/b1s/v2/"}};
  EXPECT_EQ(JSON(https),
            R"({"baseUrl":"https://[::1]:443/b1s/v1/","version":"v1","port":443,"scheme":"https",)"
            R"("pinSha256":"AB:CD","certTrust":"system-trusted",)"
            R"("alternatives":["http://[::1]:50000/b1s/v2/"]})");
}

// loginHttpStatus is left out at 0, but loginOk and loggedOut are written even when false.
TEST(RecordsJSONTest, APIResultAndThreeStateHasRows) {
  APIResult r;
  r.BaseURL = "https://sl:50000/b1s/v2/";
  r.LoginAttempted = true;
  EXPECT_EQ(
      JSON(r),
      R"({"baseUrl":"https://sl:50000/b1s/v2/","loginAttempted":true,"loginOk":false,"loggedOut":false})");

  r.LoginHTTPStatus = 200;
  r.LoginOK = r.LoggedOut = true;
  // hasRows has three states: nullopt leaves the member out, while false and true are written; a
  // probe's httpStatus of 0 is left out, as the Invoices entry shows.
  r.Probes = {
      {"$metadata", "/$metadata", 200, "ok", std::nullopt},
      {"Items", "/Items?$top=1&$select=ItemCode", 200, "ok", false},
      {"Orders", "/Orders?$top=1&$select=DocEntry", 200, "ok", true},
      {"Invoices", "/Invoices?$top=1&$select=DocEntry", 0, "request_failed", std::nullopt},
  };
  EXPECT_EQ(
      JSON(r),
      R"({"baseUrl":"https://sl:50000/b1s/v2/","loginAttempted":true,"loginHttpStatus":200,)"
      R"("loginOk":true,"loggedOut":true,"probes":[)"
      R"({"name":"$metadata","path":"/$metadata","httpStatus":200,"result":"ok"},)"
      R"({"name":"Items","path":"/Items?$top=1\u0026$select=ItemCode","httpStatus":200,"result":"ok","hasRows":false},)"
      R"({"name":"Orders","path":"/Orders?$top=1\u0026$select=DocEntry","httpStatus":200,"result":"ok","hasRows":true},)"
      R"({"name":"Invoices","path":"/Invoices?$top=1\u0026$select=DocEntry","result":"request_failed"}]})");
}

TEST(RecordsJSONTest, PortResult) {
  // Positional members are port, TCP-open flag, TCP error, TLS error, scheme, optional cert and
  // endpoints; empty strings, an unset cert and an empty endpoint list are all left out.
  PortResult closed{50001, false, "timeout", "", "", std::nullopt, {}};
  EXPECT_EQ(JSON(closed), R"({"port":50001,"tcpOpen":false,"tcpError":"timeout"})");
  PortResult open{
      443, true, "", "", "https", SampleCert(), {{"/b1s/v1/", 401, "", true, false, ""}}};
  // The cert is embedded as exactly the text CertInfo produces on its own.
  EXPECT_EQ(JSON(open),
            R"({"port":443,"tcpOpen":true,"scheme":"https","cert":)" + JSON(SampleCert()) +
                R"(,"endpoints":[{"path":"/b1s/v1/","httpStatus":401,"serviceLayerLike":true}]})");
  // An open port whose TLS handshake failed writes tlsError, with no scheme and no cert.
  PortResult failed{50000, true, "", "tls handshake failed: EOF", "", std::nullopt, {}};
  EXPECT_EQ(JSON(failed),
            R"({"port":50000,"tcpOpen":true,"tlsError":"tls handshake failed: EOF"})");
}

TEST(RecordsJSONTest, DiscoverResultMinimalAndFull) {
  DiscoverResult r;
  // A default result still writes its scalars and an empty ports array, while stages comes out as
  // null. The members recommended, possibleUnconfirmed, api, warnings and stoppedAt are all absent
  // until set.
  EXPECT_EQ(JSON(r),
            R"({"tool":"","version":"","host":"","startedAt":"","durationMs":0,"stages":null,)"
            R"("ports":[],"apiRequested":false,"verdict":""})");

  r.Tool = "tqr-sap-test";
  r.Version = "0.1.0";
  r.Host = "sl";
  r.StartedAt = "2026-11-19T10:00:00Z";
  r.DurationMs = 1234;
  // The stage's details map is printed with its keys sorted: closedPorts comes before openPorts
  // although it was inserted second. The record members, by contrast, keep their declared order.
  connectors::Check tcp{
      "tcp",
      "passed",
      3,
      "",
      "open: 443",
      {{"openPorts", ordered_json::array({443})}, {"closedPorts", ordered_json::array()}}};
  r.Stages = {tcp};
  r.Ports = {{443, true, "", "", "", std::nullopt, {}}};
  r.Recommended =
      Recommendation{"https://sl:443/b1s/v1/", "v1", 443, "https", "", "", TrustKind::kNone, {}};
  r.Possible = {"http://sl:50000/b1s/v1/ HTTP 401"};
  r.APIRequested = true;
  r.Verdict = "Service Layer found.";
  // An empty stoppedAt is left out; set to a stage name at the end of the test, it appears between
  // verdict and api.
  r.StoppedAt = "";
  r.API.emplace();
  r.API->BaseURL = "https://sl:443/b1s/v1/";
  r.API->LoginAttempted = true;
  r.API->LoginHTTPStatus = 401;
  // A warning is written as its text only; the kind does not appear in the JSON.
  r.Warnings = {{WarningKind::kSignInAttempt, "AUTH ATTEMPT"}};
  EXPECT_EQ(DumpJSON(ordered_json(r), 2), R"({
  "tool": "tqr-sap-test",
  "version": "0.1.0",
  "host": "sl",
  "startedAt": "2026-11-19T10:00:00Z",
  "durationMs": 1234,
  "stages": [
    {
      "name": "tcp",
      "status": "passed",
      "durationMs": 3,
      "message": "open: 443",
      "details": {
        "closedPorts": [],
        "openPorts": [
          443
        ]
      }
    }
  ],
  "ports": [
    {
      "port": 443,
      "tcpOpen": true
    }
  ],
  "recommended": {
    "baseUrl": "https://sl:443/b1s/v1/",
    "version": "v1",
    "port": 443,
    "scheme": "https"
  },
  "possibleUnconfirmed": [
    "http://sl:50000/b1s/v1/ HTTP 401"
  ],
  "apiRequested": true,
  "verdict": "Service Layer found.",
  "api": {
    "baseUrl": "https://sl:443/b1s/v1/",
    "loginAttempted": true,
    "loginHttpStatus": 401,
    "loginOk": false,
    "loggedOut": false
  },
  "warnings": [
    "AUTH ATTEMPT"
  ]
})");

  r.StoppedAt = "tcp";
  EXPECT_NE(JSON(r).find(R"("verdict":"Service Layer found.","stoppedAt":"tcp","api":)"),
            std::string::npos);
}

}  // namespace
}  // namespace tqr::sapb1
