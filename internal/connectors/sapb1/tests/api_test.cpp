// The api stage against a fake Service Layer on loopback: the refusals that
// keep credentials home, the one pinned Login, the read probes, the Logout on
// every way out, and a password canary across every failure path.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "internal/connectors/json.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/net/http.h"
#include "tests/support/certs.h"
#include "tests/support/dial_map.h"
#include "tests/support/fake_sl.h"

namespace tqr::sapb1 {
namespace {

using connectors::Check;
using connectors::Secret;
using testsupport::FakeSL;
using testsupport::FakeSLOptions;
using testsupport::SLReply;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;

// The name the client asks for and sends as SNI; the certificate is made for it, and the login
// test checks that login.sni equals it even though the dial goes to an address.
constexpr const char* kHost = "sl.example.test";
// The only address the stubbed LookupHost returns; together with kPort it is the key under which
// the dial map sends connections to the loopback fake.
constexpr const char* kIp = "10.0.0.5";
constexpr int kPort = 50000;
// The base URL Ready() recommends; the api stage builds each request target from it, so the Login
// goes to /b1s/v1/Login and the probes follow that same prefix.
constexpr const char* kBase = "https://sl.example.test:50000/b1s/v1/";
// The exact text of the first warning whenever a Login is attempted; refusal cases expect no
// warning at all, so this one marks that credentials may have left.
constexpr const char* kAuthAttempt =
    "AUTH ATTEMPT: one SAP login is being attempted (never retried). A wrong password counts "
    "toward SAP "
    "account lockout.";
const Warning kAttempt{WarningKind::kSignInAttempt, kAuthAttempt};
// Expected right after kAttempt when the run ends while the read probes are still going.
const Warning kInterruptedDuringReads{WarningKind::kInterrupted,
                                      "run interrupted or timed out; API checks incomplete"};
// Builds the kSignOutFailed warning whose text the Logout cases compare in full.
Warning SignOutFailed(std::string text) {
  return {WarningKind::kSignOutFailed, std::move(text)};
}

// Copies the certificate and passes max_version through unchanged; the tests pass 0x0302 for a
// server that offers TLS 1.1 at most.
testsupport::TlsConfig Tls(const testsupport::CertKey& cert, int max_version = 0) {
  testsupport::TlsConfig t;
  t.cert = cert;
  t.max_version = max_version;
  return t;
}

// A fake Service Layer reached as 10.0.0.5:50000 (the dial map sends it to
// loopback), and discoverers in the state the earlier stages leave behind.
class ApiTest : public ::testing::Test {
 public:
  // Every test starts with a default fake mapped, so tests that never call Start still have a
  // server behind the address.
  void SetUp() override { Start(FakeSLOptions{}); }

  // Restarts the fake with new options. opts_ is kept so that Config() copies the fake's company,
  // user and password, which makes the Login succeed unless a case changes them.
  void Start(FakeSLOptions o, bool tls = true, int max_version = 0) {
    opts_ = o;
    // Unmapped before the old server is destroyed, so the dial map never points at a server that
    // is gone; the first call from SetUp has no server yet.
    if (sl_) dials_.Unmap(Addr());
    sl_.reset();
    sl_ = FakeSL::MustStart(o, tls ? testsupport::ServerOptions::Https(Tls(cert_, max_version))
                                   : testsupport::ServerOptions::Http());
    // Mapped only after the new server is running, so a dial from the next call reaches it.
    dials_.Map(Addr(), sl_->server());
  }

  // The "ip:port" key both Map and Unmap use; Unmap on it alone makes the dial fail (the "refused"
  // case).
  static std::string Addr() { return std::string(kIp) + ":" + std::to_string(kPort); }

  // A 5 s default Timeout; cases that script a hanging answer pass a shorter one so the test ends
  // quickly.
  DiscoverConfig Config(Duration timeout = 5s) const {
    DiscoverConfig cfg;
    cfg.Host = kHost;
    cfg.Ports = {kPort};
    cfg.Timeout = timeout;
    cfg.Company = opts_.company;
    cfg.Username = opts_.user;
    cfg.Password = Secret(opts_.password);
    cfg.DialContext = dials_.Func();
    // Ignores both its context and the name and always returns kIp, so no real resolver is used;
    // the interrupted-run test swaps in one that honours a cancel.
    cfg.LookupHost = [](const net::ContextPtr&, std::string_view) {
      return std::expected<std::vector<std::string>, net::Error>(std::vector<std::string>{kIp});
    };
    return cfg;
  }

  // Past the service stage: an https recommendation on kPort whose
  // certificate (this server's) was assessed as trusted for login.
  std::unique_ptr<discoverer> Ready(DiscoverConfig cfg) const {
    // An empty DiscoverResult filled below by hand, so the api stage can run alone without the
    // dns, tcp, tls and service stages before it.
    auto d = std::make_unique<discoverer>(std::move(cfg), DiscoverResult{});
    d->ip = kIp;
    PortResult p;
    p.Port = kPort;
    p.TCPOpen = true;
    p.Scheme = "https";
    CertInfo ci;
    ci.TLSVersion = "TLS 1.3";
    // The stage judges this number, not the TLSVersion text: the "TLS 1.0 whatever its text says"
    // case sets only this to 0x0301 and is refused with "TLS 1.3" still in the message.
    ci.TLSVersionCode = 0x0304;
    // This server's own fingerprint; the certificate-swap cases fail because the certificate
    // presented at login no longer matches it.
    ci.SHA256 = cert_.Fingerprint();
    ci.SelfSigned = true;
    ci.PinMatch = true;
    // The refusal cases clear this (and PinMatch) to reach "not_verified"; with it set, the Login
    // goes out.
    ci.TrustedForLogin = true;
    p.Cert = ci;
    // Ports[0] is the entry the refusal cases edit; its Port must equal the recommendation's, else
    // the stage finds no certificate (the "recommended port 443" case).
    d->res.Ports.push_back(p);
    Recommendation r;
    r.BaseURL = kBase;
    r.Version = "v1";
    r.Port = kPort;
    r.Scheme = "https";
    // The pin copies the certificate's fingerprint, as a run with a confirmed pin would leave it.
    r.PinSHA256 = ci.SHA256;
    r.CertTrust = "pinned (fingerprint confirmed)";
    d->res.Recommended = r;
    return d;
  }
  // Ready() with Config()'s 5 s default timeout.
  std::unique_ptr<discoverer> Ready() const { return Ready(Config()); }

  std::vector<testsupport::RecordedRequest> LoginRequests() const {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : sl_->server().Requests()) {
      if (r.path.ends_with("/Login")) out.push_back(r);
    }
    return out;
  }

  // A fresh self-signed certificate per test; the weak-key test replaces it before calling Start
  // so the server and the expected fingerprint agree.
  testsupport::CertKey cert_ = testsupport::SelfSignedFor(kHost);
  testsupport::DialMap dials_;
  FakeSLOptions opts_;
  std::unique_ptr<FakeSL> sl_;
};

// The probe results in request order, for comparing a whole run with one vector.
std::vector<std::string> Results(const APIResult& api) {
  std::vector<std::string> out;
  for (const auto& p : api.Probes) out.push_back(p.Result);
  return out;
}

// ------------------------------------------------------------------ refusals

TEST_F(ApiTest, RefusalsSendNothingAndLeaveNoApiResult) {
  // The expected "not_verified" message quotes this fingerprint for the user to confirm.
  const std::string fp = cert_.Fingerprint();
  struct Case {
    const char* name;
    std::function<void(discoverer&)> edit;
    std::string status;
    std::string message;
  } cases[] = {
      {"no recommendation", [](discoverer& d) { d.res.Recommended.reset(); }, "not_tested",
       "no Service Layer endpoint found"},
      {"plain http (checked before the certificate)",
       [](discoverer& d) {
         // Clearing the certificate too shows the scheme is checked first: otherwise the message
         // would be "no certificate observed".
         d.res.Recommended->Scheme = "http";
         d.res.Ports[0].Cert.reset();
       },
       "not_tested", "recommended endpoint is plain http; credentials NOT sent"},
      {"no port result for the recommended port",
       [](discoverer& d) { d.res.Recommended->Port = 443; }, "not_tested",
       "no certificate observed; credentials NOT sent"},
      {"port without certificate", [](discoverer& d) { d.res.Ports[0].Cert.reset(); }, "not_tested",
       "no certificate observed; credentials NOT sent"},
      {"TLS 1.1 (checked before trust)",
       [](discoverer& d) {
         // Trust is cleared as well, yet the message names TLS 1.1, so the version check comes
         // before the trust check.
         d.res.Ports[0].Cert->TLSVersion = "TLS 1.1";
         d.res.Ports[0].Cert->TLSVersionCode = 0x0302;
         d.res.Ports[0].Cert->TrustedForLogin = false;
       },
       "not_tested", "server negotiated TLS 1.1; credentials NOT sent"},
      {"unknown version code",
       [](discoverer& d) {
         // An unknown code is shown as its hex text, and the message repeats that text.
         d.res.Ports[0].Cert->TLSVersion = "0x0305";
         d.res.Ports[0].Cert->TLSVersionCode = 0x0305;
       },
       "not_tested", "server negotiated 0x0305; credentials NOT sent"},
      // The number decides, not its display text.
      {"TLS 1.0 whatever its text says",
       [](discoverer& d) { d.res.Ports[0].Cert->TLSVersionCode = 0x0301; }, "not_tested",
       "server negotiated TLS 1.3; credentials NOT sent"},
      {"self-signed, no pin",
       [](discoverer& d) {
         // With both the pin match and trust cleared, the stage gives "not_verified" and names the
         // fingerprint instead of sending credentials.
         d.res.Ports[0].Cert->PinMatch = false;
         d.res.Ports[0].Cert->TrustedForLogin = false;
       },
       "not_verified",
       "login SKIPPED, credentials NOT sent: the certificate is not verified (self-signed or "
       "private CA). "
       "Verify the fingerprint " +
           fp + " with the SAP admin, then confirm it in the tqr-connect wizard"},
      // JSON cannot carry bytes that are not UTF-8; mangling them would send a
      // password the user never typed.
      {"password not UTF-8", [](discoverer& d) { d.cfg.Password = Secret("pw\xff\xfe"); },
       "not_tested", "company, user or password is not valid UTF-8; credentials NOT sent"},
  };
  // Each case gets its own fresh discoverer but shares the one fake, whose connection count is
  // checked once after all cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Ready();
    c.edit(*d);
    // A context without deadline or cancel, so every outcome here comes from the checks alone.
    const Check got = d->api(net::Background());
    EXPECT_EQ(got.Status, c.status);
    EXPECT_EQ(got.Message, c.message);
    // Refusals carry no error code, unlike the failed cases further down.
    EXPECT_EQ(got.ErrorCode, "");
    EXPECT_TRUE(got.Details.empty());
    // A refusal leaves no APIResult at all, and (next line) not even the attempt warning.
    EXPECT_FALSE(d->res.API.has_value());
    EXPECT_TRUE(d->res.Warnings.empty());
  }
  // Checked after every case ran: no dial happened, so not even a TLS handshake reached the
  // server.
  EXPECT_TRUE(dials_.Dialed().empty());
  EXPECT_EQ(sl_->server().ConnectionCount(), 0);
}

// ------------------------------------------------------------- the happy path

TEST_F(ApiTest, OneLoginSevenProbesAndLogoutOnOneSession) {
  FakeSLOptions o;
  // A quote and a backslash that JSON must escape, a two-byte UTF-8 character and markup that must
  // pass unchanged.
  o.password = "p\"w\\\xc3\xb1 </x>";  // quote, backslash, n-tilde, markup
  Start(o);
  auto d = Ready();
  // With the default Ready() state and matching credentials, the full path runs: Login, seven
  // probes, Logout.
  const Check got = d->api(net::Background());

  EXPECT_EQ(got.Status, "passed");
  EXPECT_EQ(got.ErrorCode, "");
  EXPECT_EQ(got.Message, "login accepted; 7 of 7 read-only checks returned 200");
  // Details serialised exactly: login accepted and the count of probes that returned 200 out of
  // the total.
  EXPECT_EQ(connectors::DumpJSON(nlohmann::ordered_json(got.Details)),
            R"({"loginOk":true,"probesOk":7,"probesTotal":7})");
  // Only the attempt warning: a successful Logout adds no warning.
  EXPECT_THAT(d->res.Warnings, ElementsAre(kAttempt));

  ASSERT_TRUE(d->res.API);
  const APIResult& api = *d->res.API;
  EXPECT_EQ(api.BaseURL, kBase);
  EXPECT_TRUE(api.LoginAttempted);
  EXPECT_EQ(api.LoginHTTPStatus, 200);
  EXPECT_TRUE(api.LoginOK);
  // The fake answers Logout with 204 by default, which counts as logged out.
  EXPECT_TRUE(api.LoggedOut);
  ASSERT_EQ(api.Probes.size(), 7u);
  // The probes in the order they are sent; "$metadata" is first and is the one not judged for
  // rows.
  const char* names[] = {"$metadata", "Items",      "BusinessPartners", "Orders",
                         "Invoices",  "Warehouses", "SalesPersons"};
  const char* paths[] = {"/$metadata",
                         "/Items?$top=1&$select=ItemCode",
                         "/BusinessPartners?$top=1&$select=CardCode",
                         "/Orders?$top=1&$select=DocEntry",
                         "/Invoices?$top=1&$select=DocEntry",
                         "/Warehouses?$top=1&$select=WarehouseCode",
                         "/SalesPersons?$top=1&$select=SalesEmployeeCode"};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(api.Probes[i].Name, names[i]);
    EXPECT_EQ(api.Probes[i].Path, paths[i]);
    EXPECT_EQ(api.Probes[i].HTTPStatus, 200);
    EXPECT_EQ(api.Probes[i].Result, "ok");
    // The metadata document is never judged for rows.
    EXPECT_EQ(api.Probes[i].HasRows, i == 0 ? std::nullopt : std::optional<bool>(true));
  }

  // What the server saw: the Login, the probes in order, the Logout.
  std::vector<std::string> want = {"POST Login"};
  // paths[i] + 1 drops the leading slash, because the fake logs paths relative to the version's
  // base.
  for (size_t i = 0; i < 7; ++i) want.push_back("GET " + std::string(paths[i] + 1));
  want.push_back("POST Logout");
  EXPECT_EQ(sl_->Log(), want);
  // Exactly one session was opened and then closed, so the probes and the Logout all used the
  // Login's session.
  EXPECT_EQ(sl_->SessionsOpened(), 1);
  EXPECT_EQ(sl_->SessionsClosed(), 1);
  EXPECT_EQ(sl_->OpenSessions(), 0);

  const auto reqs = sl_->server().Requests();
  // Nine requests: the Login, seven probes and the Logout, with no retry or extra request between
  // them.
  ASSERT_EQ(reqs.size(), 9u);
  const auto& login = reqs[0];
  EXPECT_EQ(login.target, "/b1s/v1/Login");
  EXPECT_TRUE(login.tls);
  // SNI is the host name, not the address the dial map used.
  EXPECT_EQ(login.sni, kHost);
  EXPECT_EQ(login.Header("Content-Type"), "application/json");
  EXPECT_EQ(login.Header("Accept"), "application/json");
  // Members sorted; the password escaped as JSON requires, nothing else changed.
  EXPECT_EQ(login.body,
            "{\"CompanyDB\":\"SBODEMO\",\"Password\":\"p\\\"w\\\\\xc3\xb1 "
            "</x>\",\"UserName\":\"manager\"}");
  // Requests 1 to 7 are the probes; request 1 is "$metadata", hence the XML Accept below.
  for (size_t i = 1; i < 8; ++i) {
    SCOPED_TRACE(reqs[i].target);
    EXPECT_EQ(reqs[i].method, "GET");
    // The fake is a strict OData server: "$metadata" only as XML, else 406.
    EXPECT_EQ(reqs[i].Header("Accept"), i == 1 ? "application/xml" : "application/json");
    // Both cookies set by the Login come back on every probe.
    EXPECT_TRUE(reqs[i].Cookie("B1SESSION").has_value());
    EXPECT_TRUE(reqs[i].Cookie("ROUTEID").has_value());
    EXPECT_TRUE(reqs[i].body.empty());
  }
  const auto& logout = reqs[8];
  EXPECT_EQ(logout.method, "POST");
  EXPECT_EQ(logout.target, "/b1s/v1/Logout");
  EXPECT_TRUE(logout.Cookie("B1SESSION").has_value());
  // The Logout has no body, so it sends neither Content-Type nor Accept.
  EXPECT_FALSE(logout.HasHeader("Content-Type"));
  EXPECT_FALSE(logout.HasHeader("Accept"));
  EXPECT_TRUE(logout.body.empty());
  // The password goes in the Login body and nowhere else.
  for (size_t i = 1; i < reqs.size(); ++i) {
    // Scans the headers of every request after the Login for a fragment of the password, the
    // cookies included.
    for (const auto& [k, v] : reqs[i].headers) EXPECT_THAT(v, Not(HasSubstr("p\"w"))) << k;
  }
}

TEST_F(ApiTest, BaseWithoutTrailingSlashesAndV2) {
  auto d = Ready();
  // Doubled trailing slash on a v2 base: the targets below still get a single slash before Login
  // and Logout.
  d->res.Recommended->BaseURL = "https://sl.example.test:50000/b1s/v2//";
  EXPECT_EQ(d->api(net::Background()).Status, "passed");
  // The result keeps the base URL as recommended, slashes and all, even though the requests
  // normalised it.
  EXPECT_EQ(d->res.API->BaseURL, "https://sl.example.test:50000/b1s/v2//");
  const auto reqs = sl_->server().Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front().target, "/b1s/v2/Login");
  EXPECT_EQ(reqs.back().target, "/b1s/v2/Logout");
}

// -------------------------------------------------------------- Login answers

TEST_F(ApiTest, LoginRejectedEndsTheStageWithoutLogout) {
  // Each case scripts the fake or edits the state, then expects the status, error code and message
  // of the refused Login.
  struct Case {
    const char* name;
    std::function<void(FakeSL&, discoverer&)> setup;
    int status;
    std::string code;
    std::string message;
  } cases[] = {
      {"wrong password: 401 with the v1 error body",
       [](FakeSL&, discoverer& d) { d.cfg.Password = Secret("wrong"); }, 401,
       "AUTHENTICATION_FAILED",
       "login rejected: HTTP 401 (SAP code -304: Fail to NONE-SSO login from SLD.)"},
      {"wrong password on v2: a string code and a plain-string message",
       [](FakeSL&, discoverer& d) {
         d.cfg.Password = Secret("wrong");
         // On v2 the fake sends the code as a JSON string, so the message quotes it with its
         // quotes.
         d.res.Recommended->BaseURL = "https://sl.example.test:50000/b1s/v2/";
       },
       401, "AUTHENTICATION_FAILED",
       "login rejected: HTTP 401 (SAP code \"-304\": Fail to NONE-SSO login from SLD.)"},
      {"unknown company: only the code differs",
       [](FakeSL&, discoverer& d) { d.cfg.Company = "NOPE"; }, 401, "AUTHENTICATION_FAILED",
       "login rejected: HTTP 401 (SAP code -306: Fail to NONE-SSO login from SLD.)"},
      {"error code nested 100,000 deep: not the shape, and no crash",
       [](FakeSL& sl, discoverer&) {
         // 100,000 levels of arrays exceed the depth limit parseSapError checks, so the body is
         // not the error shape and the message has no SAP suffix; "message" coming before "code"
         // does not matter.
         sl.Script("Login", SLReply::Raw(401, R"({"error":{"message":{"value":"x"},"code":)" +
                                                  std::string(100000, '[') +
                                                  std::string(100000, ']') + "}}"));
       },
       401, "AUTHENTICATION_FAILED", "login rejected: HTTP 401"},
      {"Latin-1 message: the shape is still seen",
       [](FakeSL& sl, discoverer&) {
         // Latin-1 bytes under a Latin-1 content type: the message shows U+FFFD for each such
         // byte, so the declared charset is not used to decode it.
         sl.Script("Login", SLReply::Raw(401,
                                         "{\"error\":{\"code\":\"301\",\"message\":\"Sesi\xf3n no "
                                         "v\xe1lida\"}}",
                                         "application/json; charset=iso-8859-1"));
       },
       401, "AUTHENTICATION_FAILED",
       "login rejected: HTTP 401 (SAP code \"301\": Sesi\uFFFDn no v\uFFFDlida)"},
      {"the code as sent, not re-encoded",
       [](FakeSL& sl, discoverer&) {
         // The code is quoted as the JSON text sent, 1e3, not as the number it parses to.
         sl.Script("Login", SLReply::Raw(401, R"({"error":{"code":1e3,"message":"x"}})"));
       },
       401, "AUTHENTICATION_FAILED", "login rejected: HTTP 401 (SAP code 1e3: x)"},
      {"401 without a body",
       [](FakeSL& sl, discoverer&) { sl.Script("Login", SLReply::Raw(401, "")); }, 401,
       "AUTHENTICATION_FAILED", "login rejected: HTTP 401"},
      {"401 with a string code",
       [](FakeSL& sl, discoverer&) {
         // Capitalised member names are still matched, since names compare ignoring letter case
         // when no exact match exists.
         sl.Script(
             "Login",
             SLReply::Raw(401, R"({"Error":{"Code":"-5002","Message":{"Value":"Bad user"}}})"));
       },
       401, "AUTHENTICATION_FAILED", "login rejected: HTTP 401 (SAP code \"-5002\": Bad user)"},
      {"redirect", [](FakeSL& sl, discoverer&) { sl.Script("Login", SLReply::Raw(302, "")); }, 302,
       "AUTHENTICATION_FAILED", "login rejected: HTTP 302"},
      {"499 is still the user's side",
       [](FakeSL& sl, discoverer&) { sl.Script("Login", SLReply::Raw(499, "")); }, 499,
       "AUTHENTICATION_FAILED", "login rejected: HTTP 499"},
      {"500 with HTML",
       [](FakeSL& sl, discoverer&) {
         // An HTML body is not the error shape: no SAP suffix, and 500 gives SERVICE_UNAVAILABLE
         // while 302, 401 and 499 above give AUTHENTICATION_FAILED.
         sl.Script("Login", SLReply::Raw(500, "<html>oops</html>", "text/html"));
       },
       500, "SERVICE_UNAVAILABLE", "login rejected: HTTP 500"},
      {"503 with the SAP error body",
       [](FakeSL& sl, discoverer&) { sl.Script("Login", SLReply::Status(503)); }, 503,
       "SERVICE_UNAVAILABLE", "login rejected: HTTP 503 (SAP code -1503: scripted answer 503)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case, so scripts and counters from one case do not reach the next.
    Start(FakeSLOptions{});
    auto d = Ready();
    c.setup(*sl_, *d);
    const Check got = d->api(net::Background());
    EXPECT_EQ(got.Status, "failed");
    EXPECT_EQ(got.ErrorCode, c.code);
    EXPECT_EQ(got.Message, c.message);
    EXPECT_TRUE(got.Details.empty());
    EXPECT_THAT(d->res.Warnings, ElementsAre(kAttempt));
    ASSERT_TRUE(d->res.API);
    EXPECT_TRUE(d->res.API->LoginAttempted);
    EXPECT_EQ(d->res.API->LoginHTTPStatus, c.status);
    // The code and message the message quotes are kept for the reports.
    const APIResult& a = *d->res.API;
    // Rebuilds the message from LoginSAPCode and LoginSAPMessage, proving the result keeps exactly
    // what the message quotes.
    EXPECT_EQ(fmt::format("login rejected: HTTP {}{}", c.status,
                          a.LoginSAPCode.empty()
                              ? std::string()
                              : " (SAP code " + a.LoginSAPCode + ": " + a.LoginSAPMessage + ")"),
              c.message);
    // Code and message are both set or both empty.
    EXPECT_EQ(a.LoginSAPMessage.empty(), a.LoginSAPCode.empty());
    EXPECT_FALSE(d->res.API->LoginOK);
    // A refused Login opens no session, so no Logout is sent and LoggedOut stays false.
    EXPECT_FALSE(d->res.API->LoggedOut);
    EXPECT_TRUE(d->res.API->Probes.empty());
    EXPECT_EQ(sl_->LoginCount(), 1);
    EXPECT_EQ(sl_->LogoutCount(), 0);
    EXPECT_EQ(sl_->Log(), std::vector<std::string>{"POST Login"});
  }
}

TEST_F(ApiTest, LoginWithoutAnswerIsNeverRetried) {
  // The same host name with a new key, so its fingerprint differs from the one discovery recorded.
  const auto other = testsupport::SelfSignedFor(kHost);
  struct Case {
    const char* name;
    std::function<void(ApiTest&)> setup;
    Duration timeout;
    std::string code;
    std::string message_part;
    int logins;  // Login requests that reached the server
  } cases[] = {
      {"connection closed without answer",
       [](ApiTest& t) { t.sl_->Script("Login", SLReply::Close()); }, 5s, "SERVICE_UNAVAILABLE",
       "login request failed: ", 1},
      {"no answer within Timeout", [](ApiTest& t) { t.sl_->Script("Login", SLReply::Hang()); },
       300ms, "CONNECTION_TIMEOUT", "login request failed: ", 1},
      {"refused", [](ApiTest& t) { t.dials_.Unmap(Addr()); }, 5s, "SERVICE_UNAVAILABLE",
       "login request failed: ", 0},
      {"certificate swapped since discovery",
       [&](ApiTest& t) { t.sl_->server().SetTls(Tls(other)); }, 5s, "SERVICE_UNAVAILABLE",
       "login request failed: server certificate changed since discovery", 0},
      {"server now offers TLS 1.1 at most",
       [](ApiTest& t) { t.sl_->server().SetTls(Tls(t.cert_, 0x0302)); }, 5s, "SERVICE_UNAVAILABLE",
       "login request failed: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(FakeSLOptions{});
    c.setup(*this);
    // The case's timeout: 300 ms ends the hanging Login as CONNECTION_TIMEOUT; the other cases
    // fail on their own.
    auto d = Ready(Config(c.timeout));
    const Check got = d->api(net::Background());
    EXPECT_EQ(got.Status, "failed");
    EXPECT_EQ(got.ErrorCode, c.code);
    // Only the start is fixed; the rest of the message is the transport's own text.
    EXPECT_THAT(got.Message, ::testing::StartsWith(c.message_part));
    // Every way a Login can go unanswered adds the "session MAY be open" warning after the attempt
    // warning.
    EXPECT_THAT(
        d->res.Warnings,
        ElementsAre(kAttempt, Warning{WarningKind::kSignInFailed,
                                      "login request failed or timed out: a SAP session MAY be "
                                      "open until it times out"}));
    ASSERT_TRUE(d->res.API);
    EXPECT_TRUE(d->res.API->LoginAttempted);
    // No answer was read, so the HTTP status stays 0.
    EXPECT_EQ(d->res.API->LoginHTTPStatus, 0);
    EXPECT_FALSE(d->res.API->LoginOK);
    // At most one Login reached the server; the two TLS cases and the refused dial never got that
    // far.
    EXPECT_EQ(sl_->LoginCount(), c.logins);
    EXPECT_EQ(sl_->LogoutCount(), 0);
    if (c.logins == 0) {
      // Not one byte of HTTP, so no password, reached the server.
      EXPECT_EQ(sl_->server().AppBytesReceived(), 0u);
    }
  }
}

// A Login answer whose head could not be read (a 1 MiB Server header) is no
// answer: its 401 is not taken for a refusal of the password.
TEST_F(ApiTest, LoginAnswerWhoseHeadFailedIsNoAnswer) {
  // A plain fake server, not the Service Layer fake: every request gets the same default reply.
  auto srv = testsupport::FakeServer::MustStart(testsupport::ServerOptions::Https(Tls(cert_)));
  testsupport::Reply huge =
      testsupport::Reply::Json(401, R"({"error":{"code":-304,"message":{"value":"no"}}})");
  // A Server header of 1 << 20 = 1,048,576 bytes, too large for the client to read the head,
  // though the status and body look like a refusal.
  huge.headers.emplace_back("Server", std::string(1 << 20, 'S'));
  srv->SetDefault(huge);
  // The address now leads to this server instead of the fixture's fake.
  dials_.Unmap(Addr());
  dials_.Map(Addr(), *srv);
  auto d = Ready();
  const Check got = d->api(net::Background());
  EXPECT_EQ(got.Status, "failed");
  EXPECT_EQ(got.ErrorCode, "SERVICE_UNAVAILABLE");
  EXPECT_THAT(got.Message, ::testing::StartsWith("login request failed: "));
  ASSERT_TRUE(d->res.API);
  // Status 0: the 401 was never taken as an answer, so this is SERVICE_UNAVAILABLE, not
  // AUTHENTICATION_FAILED.
  EXPECT_EQ(d->res.API->LoginHTTPStatus, 0);
  EXPECT_EQ(srv->RequestCount(), 1u);  // sent once, never again
}

// -------------------------------------------------------------------- probes

TEST_F(ApiTest, ProbeResultsFromStatusAndBody) {
  struct Case {
    const char* name;
    std::function<void(FakeSL&)> script;
    std::vector<std::string> results;
    std::vector<std::optional<bool>> rows;  // HasRows of each probe
    std::string message;
  };
  // Shorthands for HasRows: absent, false and true.
  const std::optional<bool> none, no = false, yes = true;
  const Case cases[] = {
      {"seven 403",
       [](FakeSL& sl) {
         // Every probe scripted to 403: each becomes "no_permission" with no row judgement, yet
         // the stage still passes.
         for (const char* p : {"$metadata", "Items", "BusinessPartners", "Orders", "Invoices",
                               "Warehouses", "SalesPersons"})
           sl.Script(p, SLReply::Status(403));
       },
       {"no_permission", "no_permission", "no_permission", "no_permission", "no_permission",
        "no_permission", "no_permission"},
       {none, none, none, none, none, none, none},
       "login accepted; 0 of 7 read-only checks returned 200"},
      {"empty, 500, 404, 401, not JSON, cut at the limit",
       [](FakeSL& sl) {
         // An empty 200 is "ok" with no rows; 500 is "http_500", 404 "not_available" and 401
         // "no_permission" like 403.
         sl.Script("Items", SLReply::Empty());
         sl.Script("BusinessPartners", SLReply::Status(500));
         sl.Script("Orders", SLReply::Status(404));
         sl.Script("Invoices", SLReply::Status(401));
         // A 200 that is not JSON is still "ok", but has no rows.
         sl.Script("Warehouses", SLReply::Raw(200, "<html>rows</html>", "text/html"));
         // A complete JSON object with a row, but beyond 256 KiB.
         sl.Script("SalesPersons",
                   SLReply::Raw(200, R"({"value":[{"SalesEmployeeCode":1}],"pad":")" +
                                         std::string(300000, 'x') + "\"}"));
       },
       {"ok", "ok", "http_500", "not_available", "no_permission", "ok", "ok"},
       {none, no, none, none, none, no, no},
       "login accepted; 4 of 7 read-only checks returned 200"},
      {"value not an array, value missing, a redirect",
       [](FakeSL& sl) {
         // A "value" that is an object, not an array, gives no rows.
         sl.Script("Items", SLReply::Raw(200, R"({"value":{"ItemCode":"A1"}})"));
         // A top-level array is not an object with "value", so no rows either.
         sl.Script("BusinessPartners", SLReply::Raw(200, R"([{"value":[1]}])"));
         // A redirect is "http_302", and "$metadata" 404 (below) is "not_available": 5 of 7
         // returned 200.
         sl.Script("Orders", SLReply::Raw(302, ""));
         // "Value" in another letter case is still found: rows true.
         sl.Script("Invoices", SLReply::Raw(200, R"({"Value":[1]})"));
         sl.Script("$metadata", SLReply::Status(404));
       },
       {"not_available", "ok", "ok", "http_302", "ok", "ok", "ok"},
       {none, no, no, none, no, yes, yes},
       "login accepted; 5 of 7 read-only checks returned 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(FakeSLOptions{});
    c.script(*sl_);
    auto d = Ready();
    const Check got = d->api(net::Background());
    EXPECT_EQ(got.Status, "passed");
    EXPECT_EQ(got.Message, c.message);
    ASSERT_TRUE(d->res.API);
    EXPECT_EQ(Results(*d->res.API), c.results);
    std::vector<std::optional<bool>> rows;
    for (const auto& p : d->res.API->Probes) rows.push_back(p.HasRows);
    EXPECT_EQ(rows, c.rows);
    EXPECT_TRUE(d->res.API->LoggedOut);
    EXPECT_EQ(sl_->LogoutCount(), 1);
    // Absent stays out of the JSON; false is written.
    const std::string js = connectors::DumpJSON(nlohmann::ordered_json(*d->res.API));
    size_t written = 0;
    for (auto& r : rows) written += r.has_value();
    size_t found = 0;
    for (size_t pos = js.find("\"hasRows\""); pos != std::string::npos;
         pos = js.find("\"hasRows\"", pos + 1))
      ++found;
    EXPECT_EQ(found, written);
  }
}

TEST_F(ApiTest, ProbeWithoutAnswerIsRequestFailedAndTheOthersStillRun) {
  // The Orders answer hangs and Invoices' connection closes; both fail alone and the later probes
  // still run.
  sl_->Script("Orders", SLReply::Hang());
  sl_->Script("Invoices", SLReply::Close());
  // 400 ms bounds the hanging Orders probe.
  auto d = Ready(Config(400ms));
  const Check got = d->api(net::Background());
  EXPECT_EQ(got.Status, "passed");
  EXPECT_EQ(got.Message, "login accepted; 5 of 7 read-only checks returned 200");
  ASSERT_TRUE(d->res.API);
  EXPECT_EQ(Results(*d->res.API), (std::vector<std::string>{"ok", "ok", "ok", "request_failed",
                                                            "request_failed", "ok", "ok"}));
  // A probe with no answer has status 0 and no row judgement.
  EXPECT_EQ(d->res.API->Probes[3].HTTPStatus, 0);
  EXPECT_EQ(d->res.API->Probes[3].HasRows, std::nullopt);
  EXPECT_TRUE(d->res.API->LoggedOut);
  // Failed probes never cause a second Login.
  EXPECT_EQ(sl_->LoginCount(), 1);
}

// ---------------------------------------------------- Logout on every way out

TEST_F(ApiTest, CancelledDuringProbesStillLogsOut) {
  struct Case {
    const char* name;
    bool by_deadline;
  } cases[] = {{"run cancelled", false}, {"run deadline passed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(FakeSLOptions{});
    net::ContextPtr run;
    net::CancelFunc cancel;
    // Either a 1500 ms run deadline or a cancel fired by the fake as soon as the Orders request
    // arrives.
    if (c.by_deadline) {
      std::tie(run, cancel) = net::WithTimeout(net::Background(), 1500ms);
    } else {
      std::tie(run, cancel) = net::WithCancel(net::Background());
      sl_->OnRequest([cancel](const testsupport::RecordedRequest& r) {
        if (r.path.ends_with("/Orders")) cancel();
      });
    }
    // Orders answers only after 30 s, so it is still in flight when the run ends either way.
    sl_->SetDelay("Orders", 30s);  // in flight when the run ends
    auto d = Ready();
    const Check got = d->api(run);
    // Releases the context after the stage returned.
    cancel();

    EXPECT_EQ(got.Status, "failed");
    // At the stage level both endings are CONNECTION_TIMEOUT; the whole-run test shows the run
    // turning a cancel into INTERRUPTED.
    EXPECT_EQ(got.ErrorCode, "CONNECTION_TIMEOUT");
    // 3 of 7: $metadata, Items and BusinessPartners answered before Orders.
    EXPECT_EQ(got.Message, "login accepted but interrupted; 3 of 7 read-only checks returned 200");
    EXPECT_TRUE(got.Details.empty());
    EXPECT_THAT(d->res.Warnings, ElementsAre(kAttempt, kInterruptedDuringReads));
    ASSERT_TRUE(d->res.API);
    EXPECT_EQ(Results(*d->res.API),
              (std::vector<std::string>{"ok", "ok", "ok", "request_failed", "request_failed",
                                        "request_failed", "request_failed"}));
    // The Logout went out on a context of its own and ended the session.
    EXPECT_TRUE(d->res.API->LoggedOut);
    // One Logout ended the session although the run context was already done.
    EXPECT_EQ(sl_->LogoutCount(), 1);
    EXPECT_EQ(sl_->OpenSessions(), 0);
    EXPECT_EQ(sl_->Log().back(), "POST Logout");
  }
}

// A Login in flight when the run is cancelled is answered out (within its own
// deadline), so the session it may open on the server is closed again; a run
// cancelled before the Login sends nothing.
TEST_F(ApiTest, CancelAroundTheLogin) {
  {
    SCOPED_TRACE("cancelled while the Login is in flight");
    Start(FakeSLOptions{});
    auto [run, cancel] = net::WithCancel(net::Background());
    // The cancel fires when the Login request arrives at the server.
    sl_->OnRequest([cancel](const testsupport::RecordedRequest& r) {
      if (r.path.ends_with("/Login")) cancel();
    });
    // The Login answer comes 300 ms later, after the cancel.
    sl_->SetDelay("Login", 300ms);  // the answer comes after the cancel
    auto d = Ready();
    const Check got = d->api(run);
    cancel();
    EXPECT_EQ(got.ErrorCode, "CONNECTION_TIMEOUT");
    // The Login's answer was still read, so the session is known and closed; no probe ran after
    // the cancel.
    EXPECT_EQ(got.Message, "login accepted but interrupted; 0 of 7 read-only checks returned 200");
    ASSERT_TRUE(d->res.API);
    EXPECT_TRUE(d->res.API->LoginOK);
    EXPECT_TRUE(d->res.API->LoggedOut);
    EXPECT_EQ(sl_->LoginCount(), 1);
    EXPECT_EQ(sl_->LogoutCount(), 1);
    EXPECT_EQ(sl_->OpenSessions(), 0);
  }
  {
    SCOPED_TRACE("cancelled before the Login");
    Start(FakeSLOptions{});
    auto [run, cancel] = net::WithCancel(net::Background());
    // Cancelled before the stage starts.
    cancel();
    auto d = Ready();
    const Check got = d->api(run);
    EXPECT_EQ(got.Status, "failed");
    EXPECT_EQ(got.ErrorCode, "CONNECTION_TIMEOUT");  // the run marks a cancel as INTERRUPTED
    EXPECT_EQ(got.Message, "run interrupted or timed out before login; credentials NOT sent");
    // No APIResult: nothing was sent, so there is nothing to report.
    EXPECT_FALSE(d->res.API);
    // No "login request failed" warning, since no Login was attempted.
    EXPECT_THAT(d->res.Warnings,
                Not(testing::Contains(Field(&Warning::Text, HasSubstr("login request failed")))));
    EXPECT_EQ(sl_->LoginCount(), 0);
  }
}

TEST_F(ApiTest, LogoutAnswers) {
  struct Case {
    const char* name;
    std::function<void(FakeSL&)> script;
    bool logged_out;
    std::vector<Warning> warnings;
  } cases[] = {
      {"204", [](FakeSL&) {}, true, {kAttempt}},
      {"200", [](FakeSL& sl) { sl.Script("Logout", SLReply::Raw(200, "{}")); }, true, {kAttempt}},
      {"401",
       [](FakeSL& sl) { sl.Script("Logout", SLReply::Status(401)); },
       false,
       {kAttempt,
        SignOutFailed("logout returned HTTP 401; SAP session may stay open until it times out")}},
      {"302",
       [](FakeSL& sl) { sl.Script("Logout", SLReply::Raw(302, "")); },
       false,
       {kAttempt,
        SignOutFailed("logout returned HTTP 302; SAP session may stay open until it times out")}},
      {"no answer within its own deadline",
       [](FakeSL& sl) { sl.Script("Logout", SLReply::Hang()); },
       false,
       {kAttempt, SignOutFailed("logout failed; SAP session may stay open until it times out")}},
      {"closed",
       [](FakeSL& sl) { sl.Script("Logout", SLReply::Close()); },
       false,
       {kAttempt, SignOutFailed("logout failed; SAP session may stay open until it times out")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(FakeSLOptions{});
    c.script(*sl_);
    // A 1 s timeout bounds the hanging Logout case.
    auto d = Ready(Config(1s));
    const Check got = d->api(net::Background());
    // Every Logout outcome leaves the stage passed and changes only LoggedOut and the warnings.
    EXPECT_EQ(got.Status, "passed");  // a failed Logout never fails the stage
    ASSERT_TRUE(d->res.API);
    // Only 204 and 200 count as logged out; 401, 302, a hang or a close each add one sign-out
    // warning.
    EXPECT_EQ(d->res.API->LoggedOut, c.logged_out);
    EXPECT_EQ(d->res.Warnings, c.warnings);
    EXPECT_EQ(sl_->LoginCount(), 1);
    // A reused connection closed without an answer makes libcurl send the
    // request again on a new one: harmless for a Logout (unlike the Login).
    EXPECT_GE(sl_->LogoutCount(), 1);
  }
}

TEST_F(ApiTest, LogoutAfterCancelIsBoundedByItsOwnDeadline) {
  auto [run, cancel] = net::WithCancel(net::Background());
  sl_->OnRequest([cancel](const testsupport::RecordedRequest& r) {
    if (r.path.ends_with("/Items")) cancel();
  });
  // Items answers after 30 s, so the cancel comes while it is in flight.
  sl_->SetDelay("Items", 30s);  // in flight when the run is cancelled
  // The Logout hangs too; the 500 ms timeout below is what ends it.
  sl_->Script("Logout", SLReply::Hang());
  auto d = Ready(Config(500ms));
  const Check got = d->api(run);
  EXPECT_EQ(got.ErrorCode, "CONNECTION_TIMEOUT");
  // 1 of 7: only $metadata answered before the cancel.
  EXPECT_EQ(got.Message, "login accepted but interrupted; 1 of 7 read-only checks returned 200");
  EXPECT_THAT(
      d->res.Warnings,
      ElementsAre(kAttempt, kInterruptedDuringReads,
                  SignOutFailed("logout failed; SAP session may stay open until it times out")));
  // The Logout was sent once and not repeated after it timed out.
  EXPECT_EQ(sl_->LogoutCount(), 1);
}

// ------------------------------------------------- the fake's own sessions

// What later end-to-end tests rely on: data only with a live session cookie,
// Logout ending the session, counters.
TEST(FakeSLTest, SessionsGuardTheDataPaths) {
  FakeSLOptions o;
  // Only v2 is served, so the v1 request at the end gets 404.
  o.versions = {"v2"};
  o.server_header = "Apache";
  auto sl = FakeSL::MustStart(o);
  // The client connects straight to the fake's bind address and port, with no dial map.
  net::HttpClientOptions co;
  co.ip = sl->server().bind_address();
  co.port = sl->server().port();
  net::HttpClient client(std::move(co));
  const std::string base = sl->server().Url("/b1s/v2/");
  // Sends one request, flags a transport failure and returns an empty response then, so the checks
  // go on.
  auto send = [&](const char* method, const std::string& rel, std::string body = {}) {
    net::HttpRequest r;
    r.method = method;
    r.url = base + rel;
    r.body = std::move(body);
    auto resp = client.Do(net::Background(), r);
    EXPECT_TRUE(resp) << rel;
    return resp ? *resp : net::HttpResponse{};
  };

  // No session yet: data and the base path both answer 401.
  EXPECT_EQ(send("GET", "Items").status, 401);
  EXPECT_EQ(send("GET", "").status, 401);
  EXPECT_THAT(send("GET", "").body, HasSubstr("Invalid session"));
  // A body that is not JSON gets 400; a wrong password gets 401, and neither opens a session.
  EXPECT_EQ(send("POST", "Login", "not json").status, 400);
  EXPECT_EQ(send("POST", "Login", R"({"CompanyDB":"SBODEMO","Password":"x","UserName":"manager"})")
                .status,
            401);
  EXPECT_EQ(sl->SessionsOpened(), 0);

  // The right password opens the session that the data requests below use.
  auto login =
      send("POST", "Login", R"({"CompanyDB":"SBODEMO","Password":"1234","UserName":"manager"})");
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.server, "Apache");
  // Both session cookies are set, in this order.
  EXPECT_THAT(login.SetCookieNames(), ElementsAre("B1SESSION", "ROUTEID"));
  auto items = send("GET", "Items?$top=1&$select=ItemCode");
  EXPECT_EQ(items.status, 200);
  EXPECT_EQ(nlohmann::json::parse(items.body)["value"],
            nlohmann::json::parse(R"([{"ItemCode":"R1"}])"));
  // No Accept header is set, and "$metadata" answers 200.
  EXPECT_EQ(send("GET", "$metadata").status, 200);
  // Signed in, the base path's body mentions "odata".
  EXPECT_THAT(send("GET", "").body, HasSubstr("odata"));
  EXPECT_EQ(sl->OpenSessions(), 1);

  // Logout gives 204 and ends the session; afterwards data and a second Logout get 401.
  EXPECT_EQ(send("POST", "Logout").status, 204);
  EXPECT_EQ(sl->OpenSessions(), 0);
  EXPECT_EQ(send("GET", "Items").status, 401);
  EXPECT_EQ(send("POST", "Logout").status, 401);
  // Three Login posts (not JSON, wrong password, right one) and two Logouts are counted, but only
  // one session was closed.
  EXPECT_EQ(sl->LoginCount(), 3);
  EXPECT_EQ(sl->LogoutCount(), 2);
  EXPECT_EQ(sl->SessionsClosed(), 1);

  // Versions not served, and paths outside the Service Layer.
  net::HttpRequest v1;
  // A version the fake does not serve answers 404.
  v1.url = sl->server().Url("/b1s/v1/Items");
  EXPECT_EQ(client.Do(net::Background(), v1)->status, 404);
}

// The fake answers each version exactly as a real Service Layer of that
// version does, so that every test runs against the real shapes.
TEST(FakeSLTest, AnswersInTheFormOfEachVersion) {
  auto sl = FakeSL::MustStart(FakeSLOptions{});
  // A scripted 404 for one entity, sent below without signing in.
  SLReply missing = SLReply::Status(404);
  missing.any_session = true;
  sl->Script("Items('X1')", missing);
  net::HttpClientOptions co;
  co.ip = sl->server().bind_address();
  co.port = sl->server().port();
  net::HttpClient client(std::move(co));
  struct Case {
    std::string method, path, body;
    int status;
    std::string want;
  } cases[] = {
      {"GET", "/b1s/v1/", "", 401,
       R"({"error":{"code":301,"message":{"lang":"en-us","value":"Invalid session or session already timeout."}}})"},
      {"GET", "/b1s/v2/", "", 401,
       R"({"error":{"code":"301","message":"Invalid session or session already timeout."}})"},
      {"POST", "/b1s/v1/Login", R"({"CompanyDB":"SBODEMO","Password":"x","UserName":"manager"})",
       401,
       R"({"error":{"code":-304,"message":{"lang":"en-us","value":"Fail to NONE-SSO login from SLD."}}})"},
      {"POST", "/b1s/v2/Login", R"({"CompanyDB":"SBODEMO","Password":"x","UserName":"manager"})",
       401,
       R"({"error":{"code":"-304","message":"Fail to NONE-SSO login from SLD.","details":[{"code":"","message":""}]}})"},
      {"POST", "/b1s/v1/Login", R"({"CompanyDB":"NOPE","Password":"1234","UserName":"manager"})",
       401,
       R"({"error":{"code":-306,"message":{"lang":"en-us","value":"Fail to NONE-SSO login from SLD."}}})"},
      {"POST", "/b1s/v2/Login", R"({"CompanyDB":"NOPE","Password":"1234","UserName":"manager"})",
       401,
       R"({"error":{"code":"-306","message":"Fail to NONE-SSO login from SLD.","details":[{"code":"","message":""}]}})"},
      {"GET", "/b1s/v1/Items('X1')", "", 404,
       R"j({"error":{"code":-2028,"message":{"lang":"en-us","value":"No matching records found (ODBC -2028)"}}})j"},
      {"GET", "/b1s/v2/Items('X1')", "", 404,
       R"j({"error":{"code":"-2028","message":"No matching records found (ODBC -2028)"}})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    net::HttpRequest r;
    r.method = c.method;
    r.url = sl->server().Url(c.path);
    r.body = c.body;
    auto resp = client.Do(net::Background(), r);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.want);
    // No error answer sets a cookie.
    EXPECT_TRUE(resp->set_cookies.empty());
  }

  // Signed in, each version's bodies point at their metadata their own way.
  for (const std::string v : {"v1", "v2"}) {
    SCOPED_TRACE(v);
    net::HttpRequest login;
    login.method = "POST";
    login.url = sl->server().Url("/b1s/" + v + "/Login");
    login.body = R"({"CompanyDB":"SBODEMO","Password":"1234","UserName":"manager"})";
    auto in = client.Do(net::Background(), login);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->status, 200);
    const auto session = nlohmann::json::parse(in->body);
    // Both versions give the same session details after a Login.
    EXPECT_EQ(session["Version"], "1000340");
    EXPECT_EQ(session["SessionTimeout"], 30);
    net::HttpRequest items;
    items.url = sl->server().Url("/b1s/" + v + "/Items?$top=1&$select=ItemCode");
    auto rows = client.Do(net::Background(), items);
    ASSERT_TRUE(rows);
    const auto doc = nlohmann::json::parse(rows->body);
    // v1 points to its metadata with "odata.metadata", v2 with "@odata.context".
    EXPECT_EQ(doc.contains("odata.metadata"), v == "v1");
    EXPECT_EQ(doc.contains("@odata.context"), v == "v2");
  }
}

// "$metadata" as a strict OData server serves it: XML, or 406 to a client
// that accepts no XML.
TEST(FakeSLTest, MetadataOnlyAsXml) {
  auto sl = FakeSL::MustStart(FakeSLOptions{});
  net::HttpClientOptions co;
  co.ip = sl->server().bind_address();
  co.port = sl->server().port();
  net::HttpClient client(std::move(co));
  net::HttpRequest login;
  login.method = "POST";
  login.url = sl->server().Url("/b1s/v2/Login");
  login.body = R"({"CompanyDB":"SBODEMO","Password":"1234","UserName":"manager"})";
  // Signed in on v2 first, so the 406s below come from content negotiation, not from a missing
  // session.
  ASSERT_EQ(client.Do(net::Background(), login)->status, 200);
  struct Case {
    std::optional<std::string> accept;
    int status;
  } cases[] = {
      {std::nullopt, 200},
      {"application/xml", 200},
      {"application/json;q=0.9, Application/XML", 200},
      {"*/*", 200},
      {"application/*;q=0.5", 200},
      {"application/json", 406},
      {"text/html, application/json", 406},
      {"application/xml;q=0", 406},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept.value_or("(none)"));
    net::HttpRequest r;
    r.url = sl->server().Url("/b1s/v2/$metadata");
    // The Accept header is set only when the case has one.
    if (c.accept) r.headers = {{"Accept", *c.accept}};
    auto resp = client.Do(net::Background(), r);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, c.status);
    if (c.status == 200) {
      // Each 200 is an XML document.
      EXPECT_THAT(resp->body, ::testing::StartsWith("<?xml"));
    }
  }
}

// ------------------------------------------------------------- whole runs

class ApiRunTest : public ApiTest {
 public:
  // Runs all five stages through Discover, not only the api stage.
  DiscoverResult Run(DiscoverConfig cfg, const net::ContextPtr& ctx = net::Background()) {
    return Discover(ctx, "0.1.0-test", std::move(cfg));
  }
};

TEST_F(ApiRunTest, SelfSignedNeedsThePin) {
  // Without the pin: refused, and the message names the fingerprint to confirm.
  DiscoverResult r = Run(Config());
  // Stages in run order: dns, tcp, tls, service, api; index 2 is tls and 4 is api.
  ASSERT_EQ(r.Stages.size(), 5u);
  // Without a pin the tls stage is not_verified, the service stage still passes, and the api stage
  // refuses.
  EXPECT_EQ(r.Stages[2].Status, "not_verified") << r.Stages[2];
  EXPECT_EQ(r.Stages[3].Status, "passed") << r.Stages[3];
  EXPECT_EQ(r.Stages[4].Status, "not_verified");
  EXPECT_THAT(r.Stages[4].Message,
              HasSubstr("Verify the fingerprint " + cert_.Fingerprint() +
                        " with the SAP admin, then confirm it in the tqr-connect wizard"));
  EXPECT_FALSE(r.API);
  EXPECT_EQ(sl_->LoginCount(), 0);

  // With the confirmed pin: the Login goes out, once.
  DiscoverConfig cfg = Config();
  // The pin in Sha256Hex form; other tests pass Fingerprint(), and both lead to a passed tls
  // stage.
  cfg.PinSHA256 = cert_.Sha256Hex();
  r = Run(cfg);
  EXPECT_EQ(r.Stages[2].Status, "passed") << r.Stages[2];
  EXPECT_EQ(r.Stages[4].Status, "passed") << r.Stages[4];
  EXPECT_EQ(r.Stages[4].Message, "login accepted; 7 of 7 read-only checks returned 200");
  ASSERT_TRUE(r.API);
  // With both versions confirmed, the v2 base is recommended and used.
  EXPECT_EQ(r.API->BaseURL, "https://sl.example.test:50000/b1s/v2/");
  EXPECT_TRUE(r.API->LoggedOut);
  EXPECT_THAT(r.Verdict, HasSubstr(". API access test completed: login accepted; 7 of 7"));
  EXPECT_EQ(sl_->LoginCount(), 1);
  EXPECT_EQ(sl_->LogoutCount(), 1);
}

// A Service Layer whose v2 answers carry neither "odata" nor a cookie: only
// the error body tells it apart, in each version's own form.
TEST_F(ApiRunTest, BothVersionsConfirmedAndTheV2RefusalQuoted) {
  DiscoverConfig cfg = Config();
  // A confirmed pin and a wrong password, so the run gets as far as a refused Login.
  cfg.PinSHA256 = cert_.Fingerprint();
  cfg.Password = Secret("wrong-password");
  const DiscoverResult r = Run(cfg);

  ASSERT_EQ(r.Stages.size(), 5u);
  EXPECT_EQ(r.Stages[3].Status, "passed");
  // Both versions are confirmed by their 401 error bodies alone, as the comment above the test
  // says.
  EXPECT_EQ(r.Stages[3].Message,
            "Service Layer confirmed: port 50000 (https) /b1s/v1/ HTTP 401; port 50000 (https) "
            "/b1s/v2/ HTTP 401");
  ASSERT_TRUE(r.Recommended);
  EXPECT_EQ(r.Recommended->BaseURL, "https://sl.example.test:50000/b1s/v2/");
  EXPECT_EQ(r.Recommended->Scheme, "https");
  EXPECT_EQ(r.Stages[4].Status, "failed");
  EXPECT_EQ(r.Stages[4].ErrorCode, "AUTHENTICATION_FAILED");
  EXPECT_EQ(r.Stages[4].Message,
            "login rejected: HTTP 401 (SAP code \"-304\": Fail to NONE-SSO login from SLD.)");
  // Two GETs of the base paths (hence nothing after "GET "), then one Login; no Logout after a
  // refusal.
  EXPECT_THAT(sl_->Log(), ElementsAre("GET ", "GET ", "POST Login"));
}

// A server that echoes the password glued to other text: redacted in the
// stage message, the verdict and the result's JSON all the same.
TEST_F(ApiRunTest, GluedEchoOfThePasswordIsRedacted) {
  DiscoverConfig cfg = Config();
  cfg.PinSHA256 = cert_.Fingerprint();
  // Long enough to be redacted even where it is glued to other letters.
  cfg.Password = Secret("Kanarie-4711");
  sl_->Script("Login", SLReply::Raw(401, R"({"error":{"code":"-304","message":"user )"
                                         R"(xxKanarie-4711yy unknown"}})"));
  const DiscoverResult r = Run(cfg);
  EXPECT_EQ(r.Stages[4].Message,
            "login rejected: HTTP 401 (SAP code \"-304\": user xx[REDACTED]yy unknown)");
  EXPECT_THAT(r.Verdict, HasSubstr("xx[REDACTED]yy"));
  // The serialised result does not carry the password anywhere.
  EXPECT_THAT(connectors::DumpJSON(nlohmann::ordered_json(r)), Not(HasSubstr("Kanarie")));
}

TEST_F(ApiRunTest, PlainHttpRecommendationSendsNoCredentials) {
  // A plain-http fake, so the recommendation can only be http.
  Start(FakeSLOptions{}, /*tls=*/false);
  DiscoverResult r = Run(Config());
  // Without TLS the tls stage does not apply.
  EXPECT_EQ(r.Stages[2].Status, "not_applicable") << r.Stages[2];
  ASSERT_TRUE(r.Recommended);
  EXPECT_EQ(r.Recommended->Scheme, "http");
  EXPECT_EQ(r.Stages[4].Status, "not_tested");
  EXPECT_EQ(r.Stages[4].Message, "recommended endpoint is plain http; credentials NOT sent");
  EXPECT_FALSE(r.API);
  EXPECT_EQ(sl_->LoginCount(), 0);
  // Only bodyless GETs reached the server.
  for (const auto& req : sl_->server().Requests()) {
    EXPECT_EQ(req.method, "GET") << req.target;
    EXPECT_TRUE(req.body.empty());
  }
}

TEST_F(ApiRunTest, CertificateSwappedAfterDiscovery) {
  const auto other = testsupport::SelfSignedFor(kHost);
  DiscoverConfig cfg = Config();
  cfg.PinSHA256 = cert_.Fingerprint();
  // The certificate changes when the service stage reports, after discovery saw the first one and
  // before the Login.
  cfg.OnStage = [&](const Check& c) {
    if (c.Name == "service") sl_->server().SetTls(Tls(other));
  };
  const DiscoverResult r = Run(cfg);
  EXPECT_EQ(r.Stages[4].Status, "failed");
  EXPECT_EQ(r.Stages[4].ErrorCode, "SERVICE_UNAVAILABLE");
  EXPECT_THAT(r.Stages[4].Message, HasSubstr("server certificate changed since discovery"));
  // An api failure does not set StoppedAt.
  EXPECT_EQ(r.StoppedAt, "");
  EXPECT_THAT(r.Verdict, HasSubstr("API access test was requested but NOT completed (failed)"));
  EXPECT_EQ(sl_->LoginCount(), 0);
  // No request body carries the password.
  for (const auto& req : sl_->server().Requests())
    EXPECT_THAT(req.body, Not(HasSubstr(opts_.password)));
}

// Ctrl+C in any stage: that stage fails as interrupted (not as the
// server's fault), the later ones are not tested. The run's own deadline
// stays a time-out.
TEST_F(ApiRunTest, AnInterruptedRunSaysSoInTheStageThatRan) {
  constexpr const char* kInterruptedMsg =
      "interrupted: the check was stopped before this stage finished";
  struct Case {
    std::string stage;         // the stage that runs when the run is cancelled
    std::string cancel_after;  // cancelled when this stage reports ("" = at once)
    std::string cancel_on;     // ... or when the server sees this path
    bool deadline;             // the run's deadline passes instead
    std::string code, message;
  } cases[] = {
      {"dns", "", "", false, "INTERRUPTED", kInterruptedMsg},
      {"tcp", "dns", "", false, "INTERRUPTED", kInterruptedMsg},
      {"tls", "tcp", "", false, "INTERRUPTED", kInterruptedMsg},
      {"service", "tls", "", false, "INTERRUPTED", kInterruptedMsg},
      {"api", "service", "", false, "INTERRUPTED", kInterruptedMsg},
      {"api", "", "/Orders", false, "INTERRUPTED",
       "login accepted but interrupted; 3 of 7 read-only checks returned 200"},
      {"api", "", "", true, "CONNECTION_TIMEOUT",
       "login accepted but interrupted; 3 of 7 read-only checks returned 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage + " after " + c.cancel_after + c.cancel_on +
                 (c.deadline ? " (deadline)" : ""));
    Start(FakeSLOptions{});
    net::ContextPtr ctx;
    net::CancelFunc cancel;
    // The deadline case delays Orders so the 1500 ms deadline passes during the probes.
    if (c.deadline) {
      std::tie(ctx, cancel) = net::WithTimeout(net::Background(), 1500ms);
      sl_->SetDelay("Orders", 30s);
    } else {
      std::tie(ctx, cancel) = net::WithCancel(net::Background());
    }
    // Cancels when the server sees this path, with Orders delayed so the cancel falls during the
    // probes.
    if (!c.cancel_on.empty()) {
      sl_->SetDelay("Orders", 30s);
      sl_->OnRequest([cancel, path = c.cancel_on](const testsupport::RecordedRequest& r) {
        if (r.path.ends_with(path)) cancel();
      });
    }
    DiscoverConfig cfg = Config();
    cfg.PinSHA256 = cert_.Fingerprint();
    // Cancels when the named stage reports, so the next stage runs on a cancelled context.
    cfg.OnStage = [&](const Check& s) {
      if (s.Name == c.cancel_after) cancel();
    };
    // A resolver that, like the system's, gives up when the run is cancelled.
    cfg.LookupHost = [](const net::ContextPtr& lookup,
                        std::string_view) -> std::expected<std::vector<std::string>, net::Error> {
      // Gives up when the run is cancelled, so the dns stage sees the cancel.
      if (auto err = lookup->Err()) return std::unexpected(*err);
      return std::vector<std::string>{kIp};
    };
    // No trigger at all: cancelled before Run, so the dns stage is the one interrupted.
    if (!c.deadline && c.cancel_after.empty() && c.cancel_on.empty()) cancel();
    const DiscoverResult r = Run(cfg, ctx);
    cancel();

    // The stage that was running when the run ended must be the failed one.
    const Check got = stageByName(r.Stages, c.stage);
    EXPECT_EQ(got.Status, "failed");
    EXPECT_EQ(got.ErrorCode, c.code);
    EXPECT_EQ(got.Message, c.message);
    // StoppedAt names the stage, except for api, which is the last stage anyway.
    EXPECT_EQ(r.StoppedAt, c.stage == "api" ? "" : c.stage);
    // A cancel is the user's, a deadline the server's: only the first is an
    // interruption, and it never reads as "nothing found".
    EXPECT_EQ(r.Interrupted, !c.deadline);
    if (!c.deadline) {
      EXPECT_THAT(r.Verdict, Not(HasSubstr("Nothing found")));
    }
    // Each stage after the failed one is not_tested with "skipped: <stage> interrupted", or
    // "failed" for a deadline.
    bool after = false;
    for (const auto& s : r.Stages) {
      if (after) {
        EXPECT_EQ(s.Status, "not_tested") << s.Name;
        EXPECT_EQ(s.Message, "skipped: " + c.stage + (c.deadline ? " failed" : " interrupted"))
            << s.Name;
      }
      after = after || s.Name == c.stage;
    }
  }
}

// The tls and service stages see and report a server with a 512-bit key;
// the sign-in refuses it in the handshake, before the password is sent.
TEST_F(ApiRunTest, WeakServerKeyIsAssessedButGetsNoCredentials) {
  testsupport::CertFields weak_spec;
  weak_spec.common_name = kHost;
  weak_spec.dns = {kHost};
  // A 512-bit RSA key; cert_ is replaced before Start so the server presents it and the pin below
  // matches it.
  weak_spec.key = testsupport::KeyType::kRsa512;
  cert_ = testsupport::MakeSelfSigned(weak_spec);
  Start(FakeSLOptions{}, /*tls=*/true, /*max_version=*/0x0303);
  DiscoverConfig cfg = Config();
  cfg.PinSHA256 = cert_.Fingerprint();
  const DiscoverResult r = Run(cfg);
  ASSERT_EQ(r.Stages.size(), 5u);
  EXPECT_EQ(r.Stages[2].Status, "passed") << r.Stages[2];
  EXPECT_EQ(r.Stages[3].Status, "passed") << r.Stages[3];
  EXPECT_EQ(r.Stages[4].Status, "failed");
  // Refused in the handshake with TLS_VALIDATION_FAILED, not as an unanswered Login.
  EXPECT_EQ(r.Stages[4].ErrorCode, "TLS_VALIDATION_FAILED");
  EXPECT_EQ(r.Stages[4].Message,
            "login refused, credentials NOT sent: the server's key is too weak (below OpenSSL "
            "security level 1)");
  // An APIResult is kept, but it records that no Login was attempted.
  ASSERT_TRUE(r.API);
  EXPECT_FALSE(r.API->LoginAttempted);
  EXPECT_THAT(r.Warnings,
              Not(testing::Contains(Field(&Warning::Text, HasSubstr("login request failed")))));
  // No Login arrived and no body held the password.
  EXPECT_EQ(sl_->LoginCount(), 0);
  for (const auto& req : sl_->server().Requests()) {
    EXPECT_THAT(req.body, Not(HasSubstr(opts_.password)));
  }
}

// A server that echoes the password it received in error bodies, headers
// and cookies: whatever fails, no text of the result and no JSON of it
// carries the password, and exactly one Login reached the server.
TEST_F(ApiRunTest, PasswordCanary) {
  const auto other = testsupport::SelfSignedFor(kHost);
  struct Case {
    const char* name;
    // Each setup can edit the fixture, the config and the run's cancel function.
    std::function<void(ApiRunTest&, DiscoverConfig&, net::CancelFunc)> setup;
    std::string api_status;
    int logins;
  } cases[] = {
      {"wrong user", [](ApiRunTest&, DiscoverConfig& c, net::CancelFunc) { c.Username = "nobody"; },
       "failed", 1},
      {"503",
       [](ApiRunTest& t, DiscoverConfig&, net::CancelFunc) {
         t.sl_->Script("Login", SLReply::Status(503));
       },
       "failed", 1},
      {"Login closed",
       [](ApiRunTest& t, DiscoverConfig&, net::CancelFunc) {
         t.sl_->Script("Login", SLReply::Close());
       },
       "failed", 1},
      {"probes 403 and 500, Logout 401",
       [](ApiRunTest& t, DiscoverConfig&, net::CancelFunc) {
         t.sl_->Script("Items", SLReply::Status(403));
         t.sl_->Script("Orders", SLReply::Status(500));
         t.sl_->Script("Logout", SLReply::Status(401));
       },
       "passed", 1},
      {"cancelled during the probes",
       [](ApiRunTest& t, DiscoverConfig&, net::CancelFunc cancel) {
         t.sl_->OnRequest([cancel](const testsupport::RecordedRequest& r) {
           if (r.path.ends_with("/Orders")) cancel();
         });
         t.sl_->SetDelay("Orders", 30s);
       },
       "failed", 1},
      {"certificate swapped",
       [&](ApiRunTest& t, DiscoverConfig& c, net::CancelFunc) {
         c.OnStage = [&t, &other](const Check& s) {
           if (s.Name == "service") t.sl_->server().SetTls(Tls(other));
         };
       },
       "failed", 0},
  };
  // Each case runs with both passwords: one plain, one with JSON escapes and markup.
  for (const std::string pw : {"Kanarie-4711", "c\"an\\ary<&>"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / " + pw);
      FakeSLOptions o;
      o.password = pw;
      // The fake echoes the password it receives in error bodies, headers and cookies.
      o.echo_password = true;
      Start(o);
      auto [run, cancel] = net::WithCancel(net::Background());
      DiscoverConfig cfg = Config();
      cfg.PinSHA256 = cert_.Fingerprint();
      // Setup runs on the config before Run, so OnStage hooks are in place.
      c.setup(*this, cfg, cancel);
      const DiscoverResult r = Run(cfg, run);
      cancel();

      ASSERT_EQ(r.Stages.size(), 5u);
      EXPECT_EQ(r.Stages[4].Status, c.api_status) << r.Stages[4];
      EXPECT_EQ(sl_->LoginCount(), c.logins);
      // Gathers every text a result carries: verdict, stage messages, warnings and each port's
      // errors.
      std::vector<std::string> texts = {r.Verdict};
      for (const auto& s : r.Stages) texts.push_back(s.Message);
      for (const auto& w : r.Warnings) texts.push_back(w.Text);
      for (const auto& p : r.Ports) {
        texts.push_back(p.TCPError);
        texts.push_back(p.TLSError);
        for (const auto& e : p.Endpoints) texts.push_back(e.Error);
      }
      for (const auto& t : texts) EXPECT_THAT(t, Not(HasSubstr(pw)));
      // The JSON-escaped form without its quotes differs from the raw one for the second password,
      // so both are searched.
      const std::string escaped = nlohmann::json(pw).dump();  // with its quotes
      // Compact and indented dumps are both checked.
      for (int indent : {-1, 2}) {
        const std::string js = connectors::DumpJSON(nlohmann::ordered_json(r), indent);
        EXPECT_THAT(js, Not(HasSubstr(pw)));
        EXPECT_THAT(js, Not(HasSubstr(escaped.substr(1, escaped.size() - 2))));
      }
      // The echo did reach the engine: the canary is not vacuous.
      if (c.logins == 1 && std::string(c.name) != "Login closed") {
        bool echoed = false;
        for (const auto& req : sl_->server().Requests())
          echoed = echoed || req.Cookie("ECHO").has_value();
        const bool rejected = r.Stages[4].Message.find("[REDACTED]") != std::string::npos;
        // The echo reached the engine either as the ECHO cookie or as a redacted refusal message.
        EXPECT_TRUE(echoed || rejected);
      }
    }
  }
}

}  // namespace
}  // namespace tqr::sapb1
