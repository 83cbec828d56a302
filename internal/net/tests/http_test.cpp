#include "internal/net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "internal/net/tls.h"
#include "internal/net/x509.h"
#include "tests/support/certs.h"
#include "tests/support/dial_map.h"
#include "tests/support/fake_server.h"

namespace tqr::net {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testsupport::CertKey;
using testsupport::DialMap;
using testsupport::FakeServer;
using testsupport::PeerMode;
using testsupport::Reply;
using testsupport::ServerOptions;
using testsupport::TlsConfig;

// The engine's view: the server is "sl.example.test" at 10.0.0.5:50000; the
// dial map sends that address to a loopback fake server.
constexpr const char* kIp = "10.0.0.5";
constexpr int kPort = 50000;
// This is the "ip:port" form the client dials and the key the DialMap matches, while the URLs name
// the host instead.
constexpr const char* kAddr = "10.0.0.5:50000";

// Only the URL and headers are set, so method, body limit, timeout and fresh_connection keep their
// defaults.
HttpRequest Get(std::string url, HttpHeaders headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

HttpRequest Post(std::string url, std::string body, HttpHeaders headers = {}) {
  HttpRequest r = Get(std::move(url), std::move(headers));
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Both certificates are made once and shared by every test in the suite, so a fingerprint taken
  // in one test matches the server in any other.
  static void SetUpTestSuite() {
    leaf_ = new CertKey(testsupport::SelfSignedFor("sl.example.test"));
    other_ = new CertKey(testsupport::SelfSignedFor("sl.example.test"));
  }
  static void TearDownTestSuite() {
    delete leaf_;
    delete other_;
  }

  // 0x0301 is the protocol number of TLS 1.0, the lowest version the fake server offers by
  // default. The maximum is passed to the server as given.
  static TlsConfig Tls(const CertKey& cert, int min_version = 0x0301, int max_version = 0) {
    TlsConfig t;
    t.cert = cert;
    t.min_version = min_version;
    t.max_version = max_version;
    return t;
  }

  // Mapping kAddr again points later dials at this server in place of any earlier one.
  std::unique_ptr<FakeServer> Serve(bool tls) {
    auto srv =
        FakeServer::MustStart(tls ? ServerOptions::Https(Tls(*leaf_)) : ServerOptions::Http());
    dials_.Map(kAddr, *srv);
    return srv;
  }

  // Every connection the client opens goes through the fixture's DialMap, so dial counts and
  // refusals can be seen and controlled.
  std::unique_ptr<HttpClient> Client(std::string pin = "", int security_level = 0,
                                     std::function<TlsSession()> resume_from = {},
                                     std::shared_ptr<TlsProbeConnection> tunnel = nullptr) {
    HttpClientOptions o;
    o.dial = dials_.Func();
    o.ip = kIp;
    o.port = kPort;
    o.pin = std::move(pin);
    o.security_level = security_level;
    o.resume_from = std::move(resume_from);
    o.tunnel = std::move(tunnel);
    return std::make_unique<HttpClient>(std::move(o));
  }

  static std::string Url(bool tls, std::string_view path) {
    return std::string(tls ? "https" : "http") + "://sl.example.test:50000" + std::string(path);
  }

  static ContextPtr Ctx() {
    // The pair is a function-level static, so a single 30 s deadline, counted from the first call,
    // bounds the tests that use Ctx(), and its cancel function stays alive with it.
    static auto ctx = WithTimeout(Background(), 30s);
    return ctx.first;
  }

  DialMap dials_;
  static CertKey* leaf_;
  static CertKey* other_;
};
CertKey* HttpClientTest::leaf_ = nullptr;
CertKey* HttpClientTest::other_ = nullptr;

TEST_F(HttpClientTest, GetAndPostOverPlainAndTlsThroughTheDialFunction) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    // A fresh DialMap each round makes DialCount and Dialed count only this round's connections.
    dials_ = DialMap();
    auto srv = Serve(tls);
    Reply probe = Reply::Json(401, R"({"error":{"code":-1,"message":{"value":"no session"}}})");
    probe.headers.emplace_back("Server", "Apache");
    // The reply has two Server headers; HttpResponse::server must keep only the first.
    probe.headers.emplace_back("Server", "second");
    probe.set_cookies = {"B1SESSION=abc; path=/b1s/v1; HttpOnly", "ROUTEID=.node1; path=/b1s"};
    srv->Handle("GET", "/b1s/v1/", probe);
    srv->Handle("POST", "/b1s/v1/Login", Reply::Json(200, R"({"SessionId":"x"})"));
    srv->Handle("POST", "/b1s/v1/Logout", Reply::Text(204, ""));
    auto client = Client();

    auto r1 = client->Do(Ctx(), Get(Url(tls, "/b1s/v1/"), {{"Accept", "application/json"}}));
    ASSERT_TRUE(r1) << r1.error().message;
    EXPECT_EQ(r1->status, 401);
    EXPECT_EQ(r1->server, "Apache");
    EXPECT_THAT(r1->set_cookies,
                ElementsAre("B1SESSION=abc; path=/b1s/v1; HttpOnly", "ROUTEID=.node1; path=/b1s"));
    EXPECT_THAT(r1->SetCookieNames(), ElementsAre("B1SESSION", "ROUTEID"));
    EXPECT_THAT(r1->body, HasSubstr("no session"));
    EXPECT_FALSE(r1->truncated);
    EXPECT_FALSE(r1->body_error);

    // This request carries a body plus explicit Content-Type and Accept headers, which must arrive
    // exactly as given and without an Expect header.
    auto r2 = client->Do(
        Ctx(), Post(Url(tls, "/b1s/v1/Login"), R"({"CompanyDB":"SBODEMO"})",
                    {{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    ASSERT_TRUE(r2) << r2.error().message;
    EXPECT_EQ(r2->status, 200);
    auto r3 = client->Do(Ctx(), Post(Url(tls, "/b1s/v1/Logout"), ""));
    ASSERT_TRUE(r3) << r3.error().message;
    EXPECT_EQ(r3->status, 204);

    auto reqs = srv->Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/b1s/v1/");
    EXPECT_EQ(reqs[0].version, "HTTP/1.1");
    EXPECT_EQ(reqs[0].Header("Host"), "sl.example.test:50000");
    EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
    EXPECT_FALSE(reqs[0].HasHeader("Content-Type"));
    EXPECT_EQ(reqs[0].sni, tls ? "sl.example.test" : "");

    EXPECT_EQ(reqs[1].body, R"({"CompanyDB":"SBODEMO"})");
    EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[1].HasHeader("Expect"));

    // A bodyless POST carries nothing libcurl would add on its own.
    EXPECT_EQ(reqs[2].method, "POST");
    EXPECT_EQ(reqs[2].Header("Content-Length"), "0");
    EXPECT_FALSE(reqs[2].HasHeader("Content-Type"));
    EXPECT_FALSE(reqs[2].HasHeader("Accept"));
    EXPECT_FALSE(reqs[2].HasHeader("Expect"));
    EXPECT_EQ(reqs[2].body, "");

    // One connection, reused, opened through the dial function only.
    EXPECT_EQ(reqs[0].connection, reqs[2].connection);
    // Only one dial was made, and it went to the mapped address; no other address was tried.
    EXPECT_EQ(dials_.DialCount(kAddr), 1);
    EXPECT_EQ(dials_.Dialed().size(), 1u);
  }
}

TEST_F(HttpClientTest, KeepsCookiesPerClient) {
  auto srv = Serve(true);
  Reply login = Reply::Json(200, "{}");
  login.set_cookies = {"B1SESSION=s3cr3t; path=/b1s/v1; HttpOnly", "ROUTEID=.node2; path=/b1s"};
  srv->Handle("POST", "/b1s/v1/Login", login);
  srv->SetDefault(Reply::Json(200, R"({"value":[]})"));

  auto client = Client();
  // The login sets two cookies, and the following GET must send them back from the client's jar.
  ASSERT_TRUE(client->Do(Ctx(), Post(Url(true, "/b1s/v1/Login"), "{}")));
  ASSERT_TRUE(client->Do(Ctx(), Get(Url(true, "/b1s/v1/Items?$top=1"))));
  EXPECT_THAT(client->CookieNames(), UnorderedElementsAre("B1SESSION", "ROUTEID"));
  // A second client, even one aimed at the same server, starts with an empty jar.
  auto fresh = Client();
  ASSERT_TRUE(fresh->Do(Ctx(), Get(Url(true, "/b1s/v1/Items?$top=1"))));
  EXPECT_TRUE(fresh->CookieNames().empty());

  auto reqs = srv->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].Cookie("B1SESSION"), "s3cr3t");
  EXPECT_EQ(reqs[1].Cookie("ROUTEID"), ".node2");
  EXPECT_FALSE(reqs[2].HasHeader("Cookie"));
}

TEST_F(HttpClientTest, ReturnsRedirectsInsteadOfFollowingThem) {
  auto srv = Serve(false);
  srv->Handle("GET", "/", Reply::Redirect(302, "https://sl.example.test:50000/"));
  auto client = Client();
  auto r = client->Do(Ctx(), Get(Url(false, "/")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(srv->RequestCount(), 1u);
}

TEST_F(HttpClientTest, StopsReadingTheBodyAtTheLimitAndKeepsTheStatus) {
  auto srv = Serve(true);
  std::string big(100000, 'x');
  srv->SetDefault(Reply::Text(503, big));
  auto client = Client();
  struct Case {
    size_t limit;
    size_t got;
    bool truncated;
  } cases[] = {{8192, 8192, true}, {0, 0, true}, {100000, 100000, false}, {1 << 20, 100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    HttpRequest req = Get(Url(true, "/b1s/v2/"));
    req.body_limit = c.limit;
    auto r = client->Do(Ctx(), req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body.size(), c.got);
    EXPECT_EQ(r->truncated, c.truncated);
    EXPECT_FALSE(r->body_error);
  }
  // The cut connections were dropped; the client went on with new ones.
  EXPECT_EQ(srv->RequestCount(), 4u);
  // The first two requests leave their connections cut, so requests one, two and three each need a
  // new dial; only the fourth can reuse a connection.
  EXPECT_GE(dials_.DialCount(kAddr), 3);
}

TEST_F(HttpClientTest, IgnoresProxySettingsFromTheEnvironment) {
  auto proxy = FakeServer::MustStart(ServerOptions::Http());
  std::string proxy_url = "http://" + proxy->address();
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  // Every usual proxy variable points at a live fake proxy, and the no-proxy variables are unset
  // so that nothing exempts the server.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.push_back(std::make_unique<testsupport::ScopedEnv>(name, proxy_url));
  }
  env.push_back(std::make_unique<testsupport::ScopedEnv>("no_proxy", std::nullopt));
  env.push_back(std::make_unique<testsupport::ScopedEnv>("NO_PROXY", std::nullopt));
  dials_.Map(proxy->address(), *proxy);  // were the proxy dialled, it would answer

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto srv = Serve(tls);
    auto r = Client()->Do(Ctx(), Get(Url(tls, "/b1s/v1/")));
    ASSERT_TRUE(r) << r.error().message;
    auto reqs = srv->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Origin-form target, no CONNECT: the request went straight to the server.
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/b1s/v1/");
    EXPECT_FALSE(reqs[0].HasHeader("Proxy-Connection"));
  }
  // The proxy server never saw a connection at all.
  EXPECT_EQ(proxy->ConnectionCount(), 0);
  EXPECT_EQ(dials_.DialCount(proxy->address()), 0);
}

TEST_F(HttpClientTest, PinnedClientAcceptsOnlyThePinnedCertificate) {
  auto srv = Serve(true);
  srv->SetDefault(Reply::Json(200, "{}"));
  struct Case {
    const char* name;
    std::string pin;
    bool ok;
  } cases[] = {
      {"colon form", leaf_->Fingerprint(), true},
      {"plain upper-case hex", leaf_->Sha256Hex(), true},
      {"lower-case is not byte for byte",
       [] {
         // The colon-form fingerprint in lower case; a pin is compared byte for byte, so this must
         // fail.
         std::string p = leaf_->Fingerprint();
         for (char& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         return p;
       }(),
       false},
      {"another certificate's pin", other_->Fingerprint(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Client(c.pin)->Do(Ctx(), Post(Url(true, "/b1s/v1/Login"), R"({"Password":"pw"})"));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, 200);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, kCertificateChanged);
      EXPECT_EQ(r.error().kind, ErrorKind::CertChanged);
    }
  }
  // Only the two accepted pins led to a request, because the refused ones ended in the handshake.
  EXPECT_EQ(srv->RequestCount(), 2u);
}

TEST_F(HttpClientTest, PinnedClientSendsNothingToASwappedCertificate) {
  auto srv = Serve(true);
  srv->SetDefault(Reply::Json(200, "{}"));
  std::string pin = leaf_->Fingerprint();
  // The first client's connection proves the pin matches the certificate being served before the
  // swap.
  ASSERT_TRUE(Client(pin)->Do(Ctx(), Get(Url(true, "/b1s/v1/"))));
  uint64_t app_before = srv->AppBytesReceived();
  ASSERT_EQ(srv->RequestCount(), 1u);

  srv->SetTls(Tls(*other_));  // the server now presents another certificate
  auto r = Client(pin)->Do(Ctx(), Post(Url(true, "/b1s/v1/Login"), R"({"Password":"pw"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kCertificateChanged);
  srv->Stop();
  EXPECT_EQ(srv->RequestCount(), 1u);
  EXPECT_EQ(srv->AppBytesReceived(), app_before);  // not one byte of the request
  auto conns = srv->Connections();
  ASSERT_EQ(conns.size(), 2u);
  // The second connection exists, but its handshake never finished, so no request could have been
  // sent over it.
  EXPECT_FALSE(conns[1].handshake_done);
}

TEST_F(HttpClientTest, PinnedClientRefusesTls11WhileUnpinnedAcceptsIt) {
  // Each round limits the server to exactly TLS 1.0 or TLS 1.1.
  for (int version : {0x0301, 0x0302}) {
    SCOPED_TRACE(version);
    auto srv = FakeServer::MustStart(ServerOptions::Https(Tls(*leaf_, version, version)));
    srv->SetDefault(Reply::Json(200, "{}"));
    dials_.Map(kAddr, *srv);
    auto unpinned = Client()->Do(Ctx(), Get(Url(true, "/")));
    ASSERT_TRUE(unpinned) << unpinned.error().message;
    EXPECT_EQ(unpinned->status, 200);

    auto pinned = Client(leaf_->Fingerprint())->Do(Ctx(), Get(Url(true, "/")));
    ASSERT_FALSE(pinned);
    // The refusal is a version error and not a pin mismatch, because the pin here is correct.
    EXPECT_NE(pinned.error().message, kCertificateChanged);
    EXPECT_THAT(pinned.error().message, HasSubstr("protocol version"));
    EXPECT_EQ(pinned.error().kind, ErrorKind::TlsVersion);
    // Only the unpinned request reached the server.
    EXPECT_EQ(srv->RequestCount(), 1u);
  }
}

TEST_F(HttpClientTest, PinnedSignInClientRefusesAWeakServerKeyBeforeSendingAnything) {
  testsupport::CertFields weak_spec;
  weak_spec.common_name = "sl.example.test";
  weak_spec.dns = {"sl.example.test"};
  // A 512-bit RSA key is weaker than OpenSSL security level 1 allows.
  weak_spec.key = testsupport::KeyType::kRsa512;
  const CertKey weak = testsupport::MakeSelfSigned(weak_spec);
  struct Case {
    const char* name;
    const CertKey* cert;
    std::string pin;
    int level;
    bool ok;
  } cases[] = {
      {"unpinned assessment sees the weak server", &weak, "", 0, true},
      {"pinned at level 0 (service probes) too", &weak, weak.Fingerprint(), 0, true},
      {"pinned at level 1 refuses the 512-bit key", &weak, weak.Fingerprint(), 1, false},
      {"pinned at level 1 takes a P-256 key", leaf_, leaf_->Fingerprint(), 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server allows TLS 1.0 through 1.2 in every case, so only the key decides the outcome.
    auto srv = FakeServer::MustStart(ServerOptions::Https(Tls(*c.cert, 0x0301, 0x0303)));
    srv->SetDefault(Reply::Json(200, "{}"));
    dials_.Map(kAddr, *srv);
    auto r =
        Client(c.pin, c.level)->Do(Ctx(), Post(Url(true, "/b1s/v1/Login"), R"({"Password":"pw"})"));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, 200);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, kServerKeyTooWeak);
      EXPECT_EQ(r.error().kind, ErrorKind::KeyTooWeak);
      // The server is stopped before its counts are read, so they are final.
      srv->Stop();
      EXPECT_EQ(srv->RequestCount(), 0u);
      EXPECT_EQ(srv->AppBytesReceived(), 0u);  // not one byte of the request
    }
  }
}

// The service probes resume the session of the TLS probe's handshake instead
// of a second full one, but only a pinned client, only a session made under
// the pinned certificate with a key the level allows, and only where the
// server still holds it: otherwise the full handshake and its checks run.
TEST_F(HttpClientTest, APinnedClientResumesOnlyASessionMadeUnderThePin) {
  testsupport::CertFields weak_fields;
  weak_fields.common_name = "sl.example.test";
  weak_fields.key = testsupport::KeyType::kRsa512;
  const CertKey weak = testsupport::MakeSelfSigned(weak_fields);
  struct Case {
    const char* name;
    const CertKey* cert;  // the server's, when the probe ran
    int max_version;
    std::string pin;
    int level = 0;
    bool swap_after_probe = false;  // the server then presents other_
    bool resumed;
    std::optional<ErrorKind> error;
  } cases[] = {
      {"TLS 1.3, pinned to the probe's certificate",
       leaf_,
       0,
       leaf_->Fingerprint(),
       0,
       false,
       true,
       {}},
      {"TLS 1.2, pinned to the probe's certificate",
       leaf_,
       0x0303,
       leaf_->Fingerprint(),
       0,
       false,
       true,
       {}},
      {"unpinned: no session offered", leaf_, 0, "", 0, false, false, {}},
      {"pinned to another certificate", leaf_, 0, other_->Fingerprint(), 0, false, false,
       ErrorKind::CertChanged},
      {"certificate swapped after the probe", leaf_, 0, leaf_->Fingerprint(), 0, true, false,
       ErrorKind::CertChanged},
      {"a key too weak for the level", &weak, 0x0303, weak.Fingerprint(), 1, false, false,
       ErrorKind::KeyTooWeak},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsConfig tls = Tls(*c.cert, 0x0301, c.max_version);
    // The server grants sessions, so the probe's handshake yields one that the client can offer to
    // resume.
    tls.resumption = true;
    auto srv = FakeServer::MustStart(ServerOptions::Https(tls));
    srv->SetDefault(Reply::Json(200, "{}"));
    dials_.Map(kAddr, *srv);

    // The probe dials through the same map and completes its own handshake on what becomes the
    // server's first connection.
    auto sock = dials_.Func()(Ctx(), "tcp", kAddr);
    ASSERT_TRUE(sock);
    auto probe = ProbeTlsKeepingConnection(Ctx(), std::move(*sock), "sl.example.test");
    ASSERT_TRUE(probe) << probe.error().error.message;
    ASSERT_TRUE(probe->connection);
    // The server has written its tickets by the time it counts the handshake.
    ASSERT_TRUE(srv->WaitForHandshakes(1, 10s));
    TlsSession session = probe->connection->TakeSession();
    ASSERT_TRUE(session.valid());
    // The session remembers the certificate of the probe's handshake, and that certificate is the
    // one the server presented.
    EXPECT_EQ(Sha256Hex(session.Peer()), c.cert->Sha256Hex());
    // The session was made under leaf_, but the server now presents other_, so the client's
    // handshake must not succeed.
    if (c.swap_after_probe) srv->SetTls(Tls(*other_));

    // The session is asked for as the handshake starts, once; never by an
    // unpinned client.
    int asked = 0;
    auto client = Client(c.pin, c.level, [&] {
      ++asked;
      return session;
    });
    auto r = client->Do(Ctx(), Post(Url(true, "/b1s/v1/Login"), R"({"Password":"pw"})"));
    // An unpinned client never calls resume_from. A pinned one calls it exactly once, even when
    // its handshake then fails.
    EXPECT_EQ(asked, c.pin.empty() ? 0 : 1);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
      srv->Stop();
      EXPECT_EQ(srv->RequestCount(), 0u);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, 200);
      srv->Stop();
      const auto conns = srv->Connections();
      ASSERT_EQ(conns.size(), 2u);
      EXPECT_FALSE(conns[0].resumed);
      // The first connection is the probe's full handshake, and the second is the client's,
      // resumed only in the two pinned-to-the-probe cases.
      EXPECT_EQ(conns[1].resumed, c.resumed);
    }
  }
}

// The TLS probe's connection, kept open, to a server that grants sessions.
std::shared_ptr<TlsProbeConnection> ProbeConnection(DialMap& dials, FakeServer& srv) {
  // Any failure gives nullptr, which the callers' ASSERT_TRUE(conn) turns into a test failure.
  auto sock = dials.Func()(Background(), "tcp", kAddr);
  if (!sock) return nullptr;
  auto probe = ProbeTlsKeepingConnection(Background(), std::move(*sock), "sl.example.test");
  if (!probe) return nullptr;
  // The server has written its tickets by the time it counts the handshake.
  if (!srv.WaitForHandshakes(1, 10s)) return nullptr;
  return std::move(probe->connection);
}

// The service probes go over the TLS probe's own connection, under the
// conditions a resumed session would be taken: the server sees one
// connection, one handshake and the requests as it would over HTTPS.
TEST_F(HttpClientTest, APinnedClientSendsItsRequestsOverTheProbesConnection) {
  testsupport::CertFields weak_fields;
  weak_fields.common_name = "sl.example.test";
  weak_fields.key = testsupport::KeyType::kRsa512;
  const CertKey weak = testsupport::MakeSelfSigned(weak_fields);
  struct Case {
    const char* name;
    const CertKey* cert;
    int max_version;
    std::string pin;
    int level;
    std::optional<ErrorKind> error;
    // The pin and key errors give three connections: the probe's, plus one failed attempt for each
    // of the two requests.
    size_t connections;  // the probe's first; 1: the requests went over it
  } cases[] = {
      {"TLS 1.3, pinned to the probe's certificate", leaf_, 0, leaf_->Fingerprint(), 0, {}, 1},
      {"TLS 1.2, pinned to the probe's certificate", leaf_, 0x0303, leaf_->Fingerprint(), 0, {}, 1},
      {"unpinned: a connection of its own", leaf_, 0, "", 0, {}, 2},
      // Each request tries a connection of its own, and sends nothing.
      {"pinned to another certificate", leaf_, 0, other_->Fingerprint(), 0, ErrorKind::CertChanged,
       3},
      {"a key too weak for the level", &weak, 0x0303, weak.Fingerprint(), 1, ErrorKind::KeyTooWeak,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsConfig tls = Tls(*c.cert, 0x0301, c.max_version);
    tls.resumption = true;
    auto srv = FakeServer::MustStart(ServerOptions::Https(tls));
    srv->SetDefault(Reply::Json(200, "{}"));
    dials_.Map(kAddr, *srv);
    auto conn = ProbeConnection(dials_, *srv);
    ASSERT_TRUE(conn);

    // The client gets the tunnel but no resume_from, so when it uses a connection of its own, that
    // connection always goes through a full handshake.
    auto client = Client(c.pin, c.level, {}, conn);
    for (const char* path : {"/b1s/v1/", "/b1s/v2/"}) {
      auto r = client->Do(Ctx(), Get(Url(true, path), {{"Accept", "application/json"}}));
      if (c.error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, *c.error);
      } else {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 200);
      }
    }
    srv->Stop();
    EXPECT_EQ(srv->Connections().size(), c.connections);
    const auto requests = srv->Requests();
    ASSERT_EQ(requests.size(), c.error ? 0u : 2u);
    for (const auto& req : requests) {
      // The server numbers its connections from 1 as it accepts them, so the expected count is
      // also the number of the connection that carried the requests: 1 is the probe's, and 2 is
      // the unpinned client's own.
      EXPECT_EQ(req.connection, static_cast<int>(c.connections));
      EXPECT_TRUE(req.tls);
      EXPECT_EQ(req.Header("Host"), "sl.example.test:50000");
      EXPECT_EQ(req.Header("Accept"), "application/json");
    }
  }
}

// What a request sends with a body (a sign-in's password) never crosses the
// loopback pair, and a request that must never be sent twice is never
// exposed to the tunnel's second try: both go over connections of the
// client's own, and later requests still take the probe's.
TEST_F(HttpClientTest, RequestsWithABodyOrSentOnceKeepToConnectionsOfTheirOwn) {
  TlsConfig tls = Tls(*leaf_);
  tls.resumption = true;
  auto srv = FakeServer::MustStart(ServerOptions::Https(tls));
  srv->SetDefault(Reply::Json(200, "{}"));
  dials_.Map(kAddr, *srv);
  auto conn = ProbeConnection(dials_, *srv);
  ASSERT_TRUE(conn);
  auto client = Client(leaf_->Fingerprint(), 0, {}, conn);
  // The login carries a body, so it takes a connection of its own, the server's second.
  ASSERT_TRUE(client->Do(Ctx(), Post(Url(true, "/b1s/v1/Login"), R"({"Password":"pw"})")));
  HttpRequest once = Get(Url(true, "/once"));
  once.fresh_connection = true;
  // fresh_connection keeps this request off the tunnel too, so it goes over the third connection.
  ASSERT_TRUE(client->Do(Ctx(), once));
  // A plain GET without a body still goes over the probe's connection, the first, even after the
  // two requests before it.
  ASSERT_TRUE(client->Do(Ctx(), Get(Url(true, "/b1s/v1/"))));
  srv->Stop();
  const auto requests = srv->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, 2);
  EXPECT_EQ(requests[1].connection, 3);
  EXPECT_EQ(requests[2].connection, 1);
}

// Over the probe's connection the Host header is the one libcurl sends for
// the https URL itself: the port left out when it is https's own.
TEST_F(HttpClientTest, TheHostHeaderOverTheProbesConnectionIsTheHttpsOne) {
  TlsConfig tls = Tls(*leaf_);
  tls.resumption = true;
  auto srv = FakeServer::MustStart(ServerOptions::Https(tls));
  srv->SetDefault(Reply::Json(200, "{}"));
  dials_.Map(kAddr, *srv);
  for (const char* url :
       {"https://sl.example.test:50000/b1s/v1/", "https://sl.example.test/b1s/v1/",
        "https://sl.example.test:443/b1s/v1/"}) {
    SCOPED_TRACE(url);
    // Each URL needs a new probe connection, because each tunnelled client is the only user of its
    // probe connection.
    auto conn = ProbeConnection(dials_, *srv);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(Client(leaf_->Fingerprint(), 0, {}, conn)->Do(Ctx(), Get(url)));
    // The last connection the server accepted is the probe's, made just before the client's
    // request.
    const int tunnelled = srv->Connections().back().id;
    ASSERT_TRUE(Client()->Do(Ctx(), Get(url)));  // a connection of its own
    const auto requests = srv->Requests();
    ASSERT_GE(requests.size(), 2u);
    const auto& over = requests[requests.size() - 2];
    const auto& own = requests.back();
    EXPECT_EQ(over.connection, tunnelled);
    EXPECT_NE(own.connection, tunnelled);
    // The Host header sent over the tunnel must match the one sent over a connection of the
    // client's own.
    EXPECT_EQ(over.Header("Host"), own.Header("Host"));
  }
}

// Once the probe's connection ends, requests go over connections of the
// client's own, each with its pin check: a request it ended under before any
// answer byte is sent again there; one it answered stays answered.
TEST_F(HttpClientTest, RequestsLeaveTheProbesConnectionOnceItEnds) {
  struct Case {
    const char* name;
    Reply first;          // the answer on the probe's connection
    size_t first_limit;   // body limit of the first request
    bool first_answered;  // ... and whether it is the one the caller gets
  } cases[] = {
      {"closed without an answer", Reply::Close(), kDefaultBodyLimit, false},
      {"closed after its answer",
       [] {
         Reply r = Reply::Text(200, "first");
         r.close_after = true;
         return r;
       }(),
       kDefaultBodyLimit, true},
      {"an answer cut short at the body limit", Reply::Text(200, std::string(100000, 'x')), 10,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsConfig tls = Tls(*leaf_);
    tls.resumption = true;
    auto srv = FakeServer::MustStart(ServerOptions::Https(tls));
    srv->SetHandler([&](const testsupport::RecordedRequest& req) {
      // Only connection 1, the probe's, gets the reply under test; every connection of the
      // client's own answers "own".
      return req.connection == 1 ? c.first : Reply::Text(200, "own");
    });
    dials_.Map(kAddr, *srv);
    auto conn = ProbeConnection(dials_, *srv);
    ASSERT_TRUE(conn);
    auto tunnelled = Client(
        leaf_->Fingerprint(), 0, [conn] { return conn->TakeSession(); }, conn);

    HttpRequest first = Get(Url(true, "/first"));
    first.body_limit = c.first_limit;
    auto r1 = tunnelled->Do(Ctx(), first);
    ASSERT_TRUE(r1) << r1.error().message;
    // Only the first five bytes are compared, which lets the case that is cut at 10 bytes match
    // too. Where the first request was never answered, the caller gets the retry's "own".
    EXPECT_EQ(r1->body.substr(0, 5), c.first_answered ? c.first.body.substr(0, 5) : "own");
    auto r2 = tunnelled->Do(Ctx(), Get(Url(true, "/second")));
    ASSERT_TRUE(r2) << r2.error().message;
    EXPECT_EQ(r2->body, "own");

    srv->Stop();
    const auto conns = srv->Connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_TRUE(conns[1].handshake_done);
    const auto requests = srv->Requests();
    // A request that got no answer was sent again over the client's own connection, which adds a
    // third recorded request.
    ASSERT_EQ(requests.size(), c.first_answered ? 2u : 3u);
    EXPECT_EQ(requests.front().connection, 1);
    EXPECT_EQ(requests.back().connection, 2);
    EXPECT_EQ(requests.back().path, "/second");
  }
}

// A request over the probe's connection ends at its deadline like any other
// (its cancel: CancelEndsARequestAtOnce), and the connection is not used
// again.
TEST_F(HttpClientTest, ARequestOverTheProbesConnectionKeepsItsDeadline) {
  TlsConfig tls = Tls(*leaf_);
  tls.resumption = true;
  auto srv = FakeServer::MustStart(ServerOptions::Https(tls));
  srv->SetHandler([](const testsupport::RecordedRequest& req) {
    // Connection 1, the probe's, never answers, while a connection of the client's own answers at
    // once.
    return req.connection == 1 ? Reply::Hang() : Reply::Text(200, "own");
  });
  dials_.Map(kAddr, *srv);
  auto conn = ProbeConnection(dials_, *srv);
  ASSERT_TRUE(conn);
  auto client = Client(leaf_->Fingerprint(), 0, {}, conn);
  HttpRequest hang = Get(Url(true, "/hang"));
  hang.timeout = 200ms;
  const auto start = Clock::now();
  auto r = client->Do(Ctx(), hang);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::DeadlineExceeded);
  // The request's own 200 ms timeout ends it, long before Ctx()'s 30 s.
  EXPECT_LT(Clock::now() - start, 2s);
  // The timed-out request left the tunnel in an unknown state, so the next request takes a
  // connection of its own.
  auto again = client->Do(Ctx(), Get(Url(true, "/again")));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->body, "own");
}

// The head is read in one pass inside the transfer: thousands of Set-Cookie
// headers cost no more than their bytes, and the deadline holds. libcurl
// refuses a head of more than 300 KB, so 20,000 cookies are no answer.
TEST_F(HttpClientTest, ManySetCookieHeadersAreReadInOnePassWithinTheDeadline) {
  struct Case {
    size_t cookies;
    bool answer;
  } cases[] = {{10000, true}, {20000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookies);
    auto srv = Serve(false);
    Reply many = Reply::Json(401, "{}");
    many.headers.emplace_back("Server", "front");
    for (size_t i = 0; i < c.cookies; ++i)
      many.set_cookies.push_back("c" + std::to_string(i) + "=v");
    // One more cookie at the end; with kMaxSetCookies at 1000, it is among those read past.
    many.set_cookies.emplace_back("B1SESSION=last");
    srv->SetDefault(many);
    auto client = Client();
    // The context's own 1 s deadline; the limit checked below adds half a second of slack.
    auto [ctx, cancel] = WithTimeout(Background(), 1s);
    const auto start = Clock::now();
    auto r = client->Do(ctx, Get(Url(false, "/b1s/v1/")));
    // Well inside the deadline even in a sanitizer build; the old per-cookie
    // look-up took tens of seconds here.
    EXPECT_LT(Clock::now() - start, 1500ms);
    if (!c.answer) {
      ASSERT_FALSE(r);
      // An oversized head must fail on its own, not by running out the deadline.
      EXPECT_FALSE(r.error().IsTimeout()) << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->server, "front");
    ASSERT_EQ(r->set_cookies.size(), kMaxSetCookies);
    EXPECT_EQ(r->set_cookies.front(), "c0=v");
    // Only the first kMaxSetCookies cookies are kept, in the order they were sent.
    EXPECT_EQ(r->set_cookies.back(), "c" + std::to_string(kMaxSetCookies - 1) + "=v");
  }
}

// A status line whose headers could not be read whole says nothing: no
// answer, whatever the status, and nothing of its body or cookies.
TEST_F(HttpClientTest, AHeadThatCouldNotBeReadIsNoAnswer) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto srv = Serve(tls);
    Reply huge = Reply::Json(401, R"({"error":{"code":301,"message":{"value":"x"}}})");
    // A Server header of 1 MiB makes the head too large for libcurl, so neither the 401 nor its
    // cookie may be reported.
    huge.headers.emplace_back("Server", std::string(1 << 20, 'S'));
    huge.set_cookies = {"B1SESSION=abc"};
    srv->Handle("GET", "/b1s/v1/", huge);
    auto r = Client()->Do(Ctx(), Get(Url(tls, "/b1s/v1/")));
    ASSERT_FALSE(r) << r->status;
    EXPECT_EQ(r.error().kind, ErrorKind::Other);
  }
}

TEST_F(HttpClientTest, ARequestWithoutALimitOfItsOwnReadsAtMostTheDefault) {
  auto srv = Serve(false);
  // The body is 4096 bytes over the default limit.
  srv->SetDefault(Reply::Text(200, std::string(kDefaultBodyLimit + 4096, 'x')));
  HttpRequest req = Get(Url(false, "/big"));
  auto r = Client()->Do(Ctx(), req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body.size(), kDefaultBodyLimit);
  EXPECT_TRUE(r->truncated);
}

TEST_F(HttpClientTest, FailuresWithoutAnAnswer) {
  auto srv = Serve(false);
  srv->Handle("GET", "/close", Reply::Close());
  auto client = Client();

  auto closed = client->Do(Ctx(), Get(Url(false, "/close")));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ErrorKind::Closed);
  EXPECT_FALSE(closed.error().message.empty());

  dials_.Unmap(kAddr);
  auto refused = Client()->Do(Ctx(), Get(Url(false, "/")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
  // The DialMap refuses an address it no longer maps, and its refusal is passed on as the dial's
  // own error.
  EXPECT_EQ(refused.error().message, "dial tcp 10.0.0.5:50000: connect: connection refused");

  // This peer accepts and then closes at once, so the TLS handshake meets end of file.
  auto garbage = FakeServer::MustStart(ServerOptions::Peer(PeerMode::kAcceptClose));
  dials_.Map(kAddr, *garbage);
  auto tls_eof = Client()->Do(Ctx(), Get(Url(true, "/")));
  ASSERT_FALSE(tls_eof);
  EXPECT_EQ(tls_eof.error().kind, ErrorKind::Tls);
}

// libcurl re-sends a request once when a reused connection was closed
// before any answer byte; a fresh connection is never retried.
TEST_F(HttpClientTest, FreshConnectionRequestsAreSentExactlyOnce) {
  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "fresh connection" : "reused connection");
    auto srv = Serve(true);
    srv->Handle("GET", "/warm", Reply::Text(200, "ok"));
    srv->Handle("POST", "/Login", Reply::Close());
    auto client = Client();
    // The warm-up request leaves a connection to reuse, so without fresh_connection the login goes
    // over it and libcurl may send it a second time.
    ASSERT_TRUE(client->Do(Ctx(), Get(Url(true, "/warm"))));
    HttpRequest login = Post(Url(true, "/Login"), R"({"Password":"pw"})");
    login.fresh_connection = fresh;
    EXPECT_FALSE(client->Do(Ctx(), login));
    auto reqs = srv->Requests();
    size_t logins =
        std::count_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path == "/Login"; });
    // The reused connection leads to the login being sent twice; the fresh one leads to exactly
    // one.
    EXPECT_EQ(logins, fresh ? 1u : 2u);
  }
}

TEST_F(HttpClientTest, DeadlinesBoundRequestsAndCutBodiesKeepTheStatus) {
  auto srv = Serve(true);
  srv->Handle("GET", "/hang", Reply::Hang());
  Reply short_body = Reply::Text(200, "abc");
  // The server promises 100 bytes but sends 3, so the body can only end at the deadline.
  short_body.headers.emplace_back("Content-Length", "100");  // 97 bytes never come
  srv->Handle("GET", "/short", short_body);
  auto client = Client();

  {
    auto [ctx, cancel] = WithTimeout(Background(), 200ms);
    auto r = client->Do(ctx, Get(Url(true, "/hang")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::DeadlineExceeded);
  }
  {
    HttpRequest req = Get(Url(true, "/hang"));
    req.timeout = 150ms;
    auto start = Clock::now();
    auto r = client->Do(Ctx(), req);
    ASSERT_FALSE(r);
    // IsTimeout covers the request's own timeout as well as the context's deadline.
    EXPECT_TRUE(r.error().IsTimeout()) << r.error().message;
    EXPECT_LT(Clock::now() - start, 5s);
  }
  {
    auto [ctx, cancel] = WithTimeout(Background(), 200ms);
    auto r = client->Do(ctx, Get(Url(true, "/short")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abc");
    ASSERT_TRUE(r->body_error);
    // The status and the 3 bytes that did arrive are kept, and the cut body is reported as
    // DeadlineExceeded.
    EXPECT_EQ(r->body_error->kind, ErrorKind::DeadlineExceeded);
  }
  // The client is still usable afterwards.
  srv->SetDefault(Reply::Text(200, "ok"));
  auto again = client->Do(Ctx(), Get(Url(true, "/ok")));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->body, "ok");
}

TEST_F(HttpClientTest, CancelEndsARequestAtOnce) {
  auto hanging = Serve(true);
  hanging->Handle("GET", "/hang", Reply::Hang());
  auto silent = FakeServer::MustStart(ServerOptions::Peer(PeerMode::kSilent));
  struct Case {
    const char* name;
    // The silent peer accepts but never speaks, which holds the handshake open; Blackhole makes
    // the dial itself never complete.
    const FakeServer* server;  // nullptr: a dial that never completes
    bool over_probe = false;   // over the TLS probe's connection (a pinned client)
  } cases[] = {{"waiting for the answer", hanging.get()},
               {"waiting for the answer over the probe's connection", hanging.get(), true},
               {"inside the TLS handshake", silent.get()},
               {"while dialling", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server != nullptr) {
      dials_.Map(kAddr, *c.server);
    } else {
      dials_.Blackhole(kAddr);
    }
    std::unique_ptr<HttpClient> client;
    if (c.over_probe) {
      auto conn = ProbeConnection(dials_, *hanging);
      ASSERT_TRUE(conn);
      client = Client(leaf_->Fingerprint(), 0, {}, conn);
    } else {
      client = Client();
    }
    // Connections counted before the request; over the probe the count must not grow.
    const int connections = hanging->ConnectionCount();
    auto [ctx, cancel] = WithCancel(Background());
    Clock::time_point cancelled_at;
    std::thread canceller([&, cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancelled_at = Clock::now();
      cancel();
    });
    auto r = client->Do(ctx, Get(Url(true, "/hang")));
    auto ended = Clock::now();
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Canceled);
    auto latency = std::chrono::duration_cast<std::chrono::microseconds>(ended - cancelled_at);
    // The measured latency is recorded in the test report as well as checked against 500 ms.
    RecordProperty("cancel_latency_us", static_cast<int>(latency.count()));
    EXPECT_LT(latency, 500ms);
    if (c.over_probe) {
      EXPECT_EQ(hanging->ConnectionCount(), connections);  // none of the client's own
      const auto requests = hanging->Requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().path, "/hang");
      // The probe's connection is the newest one the hanging server had accepted before the
      // request.
      EXPECT_EQ(requests.back().connection, connections);  // the probe's
    }
  }
}

TEST_F(HttpClientTest, Ipv6AddressesAndHosts) {
  auto srv = FakeServer::Start(ServerOptions::Http("::1"));
  // The test is skipped on a machine without an IPv6 loopback.
  if (!srv) GTEST_SKIP() << (srv.error());
  (*srv)->SetDefault(Reply::Text(200, "v6"));
  DialMap dials;
  // The map key is the bracketed form that the client dials for an IPv6 address.
  dials.Map("[2001:db8::5]:50000", **srv);
  HttpClientOptions o;
  o.dial = dials.Func();
  o.ip = "2001:db8::5";
  o.port = 50000;
  HttpClient client(std::move(o));
  auto r = client.Do(Ctx(), Get("http://[2001:db8::5]:50000/b1s/v1/"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "v6");
  // The Host header keeps the brackets from the URL, along with the port.
  EXPECT_EQ((*srv)->Requests().at(0).Header("Host"), "[2001:db8::5]:50000");
  EXPECT_EQ(dials.Dialed(), std::vector<std::string>{"[2001:db8::5]:50000"});
}

}  // namespace
}  // namespace tqr::net
