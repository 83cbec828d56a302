// The tls stage against loopback peers of every kind, and the run's HTTP
// clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/connectors/sapb1/discoverer.h"
#include "internal/connectors/sapb1/tests/stage_env.h"

namespace tqr::sapb1 {
namespace {

using connectors::Check;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::StageEnv;
using ::testing::StartsWith;
using testing::Tls;
using testsupport::CertKey;
using testsupport::PeerMode;
using testsupport::Reply;
using testsupport::ServerOptions;
using namespace std::chrono_literals;

const std::string kNotVerified =
    "; certificate(s) NOT VERIFIED (self-signed/private CA/hostname mismatch/expired): read via an "
    "unverified handshake; sign-in will be refused until the fingerprint is confirmed in the "
    "tqr-connect wizard";
const std::string kVerified = "; certificate(s) verified (system store or confirmed fingerprint)";

// Builds a config that sets only the port list; StageEnv::Make fills in the host, the timeout and
// the dial function.
DiscoverConfig Ports(std::vector<int> ports) {
  DiscoverConfig cfg;
  cfg.Ports = std::move(ports);
  return cfg;
}

// Linear search over res.Ports; a port missing from the config throws instead of returning some
// other port's result, so a mistyped port fails the test loudly.
const PortResult& PortOf(const discoverer& d, int port) {
  for (const auto& p : d.res.Ports) {
    if (p.Port == port) return p;
  }
  throw std::logic_error("no such port");
}

// The self-signed certificate for kHost is made once for the whole suite and freed at its end,
// while each test gets a fresh StageEnv, so servers and dial mappings never carry over between
// tests.
class TlsStageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { self_ = new CertKey(testsupport::SelfSignedFor(testing::kHost)); }
  static void TearDownTestSuite() { delete self_; }
  static CertKey* self_;
  StageEnv env_;
};
CertKey* TlsStageTest::self_ = nullptr;

TEST_F(TlsStageTest, SortsEveryKindOfPeer) {
  // Six ports are configured but only five are open; 9000 stays closed, so the stage must leave
  // its result as it was.
  env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  env_.Serve(50001, ServerOptions::Http());  // answers the ClientHello with a 400
  // This 400 body is not a status line, so the stage cannot settle the port from the ClientHello
  // answer and sends a real request; the 302 it then gets must count as HTTP.
  ServerOptions bare_page = ServerOptions::Http();
  bare_page.bad_request_reply = "<html><body>Bad request</body></html>\n";
  env_.Serve(9090, bare_page).SetDefault(Reply::Redirect(302, "https://sl.example.test:50000/"));
  // Accepts and closes without a byte: expected to be reported as a failed handshake, not as plain
  // HTTP.
  env_.Serve(443, ServerOptions::Peer(PeerMode::kAcceptClose));
  env_.Serve(8443, ServerOptions::Peer(PeerMode::kGarbage));  // SSH banner: neither TLS nor HTTP
  auto d = env_.Make(Ports({50000, 50001, 9090, 443, 8443, 9000}), {50000, 50001, 9090, 443, 8443});

  // Only ports with TCPOpen set get a task; the other results stay untouched.
  const Check c = d->tlsStage(StageEnv::Ctx());

  const PortResult& tls = PortOf(*d, 50000);
  EXPECT_EQ(tls.Scheme, "https");
  ASSERT_TRUE(tls.Cert);
  EXPECT_EQ(tls.Cert->SHA256, self_->Fingerprint());
  EXPECT_EQ(tls.Cert->TLSVersion, "TLS 1.3");
  EXPECT_TRUE(tls.Cert->SelfSigned);
  EXPECT_FALSE(tls.Cert->TrustedForLogin);
  EXPECT_EQ(tls.TLSError, "");

  // A status line in answer to the ClientHello settles it: no request follows.
  const PortResult& http = PortOf(*d, 50001);
  EXPECT_EQ(http.Scheme, "http");
  EXPECT_FALSE(http.Cert);
  EXPECT_EQ(http.TLSError, "");
  // One connection and no request: the status line that answered the ClientHello was enough to
  // classify the port.
  EXPECT_EQ(env_.Server(50001).ConnectionCount(), 1);
  EXPECT_EQ(env_.Server(50001).RequestCount(), 0u);

  // Anything else is asked with a request of its own; a redirect is an HTTP
  // answer.
  const PortResult& redirect = PortOf(*d, 9090);
  EXPECT_EQ(redirect.Scheme, "http");
  EXPECT_FALSE(redirect.Cert);
  EXPECT_EQ(redirect.TLSError, "");
  // Exactly one probe request, for "/", with the host and port as the Host header.
  ASSERT_EQ(env_.Server(9090).RequestCount(), 1u);
  EXPECT_EQ(env_.Server(9090).Requests().back().target, "/");
  EXPECT_EQ(env_.Server(9090).Requests().back().Header("Host"), "sl.example.test:9090");

  const PortResult& closed = PortOf(*d, 443);  // no byte at all: a failed handshake, not plain HTTP
  EXPECT_EQ(closed.Scheme, "");
  EXPECT_THAT(closed.TLSError, StartsWith("tls handshake failed: "));
  EXPECT_EQ(env_.Server(443).ConnectionCount(), 1);  // no HTTP attempt followed

  const PortResult& ssh = PortOf(*d, 8443);
  EXPECT_EQ(ssh.Scheme, "");
  EXPECT_EQ(ssh.TLSError, "");

  const PortResult& shut = PortOf(*d, 9000);  // not open: no task, fields untouched
  PortResult untouched;
  untouched.Port = 9000;
  EXPECT_EQ(shut, untouched);

  // not_verified rather than failed: the only TLS port has a self-signed certificate and no pin is
  // set, and ErrorCode stays empty because nothing failed.
  EXPECT_EQ(c.Status, "not_verified");
  EXPECT_EQ(c.ErrorCode, "");
  EXPECT_EQ(c.Message, "TLS on 50000; plain HTTP on 50001, 9090" + kNotVerified);
  // Details keys come out in ascending order and ports as strings; a failed port carries its error
  // in parentheses, the SSH-banner port is listed as no answer, and 9000 appears in no list.
  EXPECT_EQ(ordered_json(c.Details).dump(),
            ordered_json({{"certificates", "UNVERIFIED (observed only)"},
                          {"httpPorts", {"50001", "9090"}},
                          {"httpsPorts", {"50000"}},
                          {"noAnswerPorts", {"8443"}},
                          {"tlsHandshakeFailed", {"443 (" + closed.TLSError + ")"}}})
                .dump());
  // One warning names both plain ports, in the same order as the message.
  EXPECT_THAT(
      d->res.Warnings,
      ElementsAre(Warning{WarningKind::kPlainHttp,
                          "plain HTTP (no TLS) answered on port(s) 50001, 9090: traffic and "
                          "credentials "
                          "would NOT be encrypted"}));
}

// The tls stage asks first on the connection the tcp stage opened: one
// connection per port for both stages. One that brings not a byte back
// (here: the server closed it meanwhile) is asked again on a new one.
TEST_F(TlsStageTest, AsksOnTheTcpStagesConnection) {
  // Make gets no open ports here because the real tcp stage runs below and sets TCPOpen itself.
  auto& tls = env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  auto& plain = env_.Serve(50001, ServerOptions::Http());
  auto& later = env_.Serve(8443, ServerOptions::Https(Tls(*self_)));
  // A separate server that accepts and closes at once; the first dial to 8443 is sent to it, so
  // the connection the tcp stage keeps for that port brings back no byte.
  auto dropped = testsupport::FakeServer::MustStart(ServerOptions::Peer(PeerMode::kAcceptClose));
  auto d = env_.Make(Ports({50000, 50001, 8443}), {});
  d->cfg.PortTimeout = 5s;
  // Counts dials to 8443; the post-increment in the lambda sends only the first one to dropped,
  // and every later one to the mapped server.
  std::atomic<int> dials_8443{0};
  d->cfg.DialContext = [inner = d->cfg.DialContext, &dropped, &dials_8443](
                           const net::ContextPtr& ctx, std::string_view network,
                           std::string_view address) {
    if (address.ends_with(":8443") && dials_8443++ == 0)
      return net::DefaultDial(ctx, network, dropped->address());
    return inner(ctx, network, address);
  };

  // The tcp stage must pass and leave its open connections behind for the tls stage to reuse.
  ASSERT_EQ(d->tcp(StageEnv::Ctx()).Status, "passed");
  // Waits until dropped has accepted the tcp stage's connection, so the tls stage meets a
  // connection that is already closed rather than one still pending.
  ASSERT_TRUE(dropped->WaitForConnections(1, 10s));
  d->tlsStage(StageEnv::Ctx());

  EXPECT_EQ(PortOf(*d, 50000).Scheme, "https");
  // One connection on each server means the tls stage asked on the tcp stage's connection and did
  // not dial again.
  EXPECT_EQ(tls.ConnectionCount(), 1);
  EXPECT_EQ(PortOf(*d, 50001).Scheme, "http");
  EXPECT_EQ(plain.ConnectionCount(), 1);
  EXPECT_EQ(PortOf(*d, 8443).Scheme, "https");
  EXPECT_EQ(PortOf(*d, 8443).TLSError, "");
  // Two dials to 8443: the empty first connection was retried exactly once on a fresh dial, which
  // reached later and completed TLS.
  EXPECT_EQ(dials_8443.load(), 2);
  EXPECT_EQ(later.ConnectionCount(), 1);
}

// The same server is used for both hosts; Connections().back() reads the handshake of the current
// pass.
TEST_F(TlsStageTest, SendsTheHostAsServerNameUnlessItIsAnAddress) {
  env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  for (std::string host : {"sl.example.test", "10.0.0.5"}) {
    SCOPED_TRACE(host);
    DiscoverConfig cfg = Ports({50000});
    cfg.Host = host;
    auto d = env_.Make(cfg, {50000});
    d->tlsStage(StageEnv::Ctx());
    // Waits until the server has recorded the handshake before reading its server name.
    ASSERT_TRUE(env_.Server(50000).WaitForHandshakes(1, 5s));
    // An address is sent as no server name at all, and the hostname match only holds for the name
    // the certificate was made for.
    EXPECT_EQ(env_.Server(50000).Connections().back().sni, host == "10.0.0.5" ? "" : host);
    EXPECT_EQ(PortOf(*d, 50000).Cert->HostnameMatch, host != "10.0.0.5");
  }
}

// An IPv6 host must be bracketed both in the probe's Host header and in the URL that portURL
// builds.
TEST_F(TlsStageTest, PlainHttpCheckNamesAnIpv6HostInBrackets) {
  ServerOptions bare_page = ServerOptions::Http();
  bare_page.bad_request_reply = "<html>no</html>\n";  // not a status line: a request follows
  auto& srv = env_.Serve(50001, bare_page);
  DiscoverConfig cfg = Ports({50001});
  cfg.Host = "2001:db8::5";
  auto d = env_.Make(cfg, {50001});
  d->tlsStage(StageEnv::Ctx());
  EXPECT_EQ(PortOf(*d, 50001).Scheme, "http");
  ASSERT_EQ(srv.RequestCount(), 1u);
  EXPECT_EQ(srv.Requests()[0].Header("Host"), "[2001:db8::5]:50001");
  EXPECT_EQ(d->portURL(PortOf(*d, 50001), "/b1s/v1/"), "http://[2001:db8::5]:50001/b1s/v1/");
}

TEST_F(TlsStageTest, OldProtocolsAreReportedAndWarnedAbout) {
  // The minimum and maximum versions are both set to one value, so the handshake can only settle
  // on that version.
  env_.Serve(50000, ServerOptions::Https(Tls(*self_, 0x0302, 0x0302)));  // TLS 1.1 only
  env_.Serve(443, ServerOptions::Https(Tls(*self_, 0x0303, 0x0303)));
  DiscoverConfig cfg = Ports({50000, 443});
  cfg.PinSHA256 = self_->Fingerprint();  // trusted: the stage can still pass
  auto d = env_.Make(cfg, {50000, 443});

  const Check c = d->tlsStage(StageEnv::Ctx());

  // An old protocol still counts as TLS: the port is https and the stage passes, but a warning is
  // raised for 50000 only, since 443 negotiated TLS 1.2, which is not older.
  EXPECT_EQ(PortOf(*d, 50000).Scheme, "https");
  EXPECT_EQ(PortOf(*d, 50000).Cert->TLSVersion, "TLS 1.1");
  EXPECT_EQ(PortOf(*d, 443).Cert->TLSVersion, "TLS 1.2");
  EXPECT_EQ(c.Status, "passed");
  // An empty port list reads as "none" in the message.
  EXPECT_EQ(c.Message, "TLS on 50000, 443; plain HTTP on none" + kVerified);
  EXPECT_THAT(
      d->res.Warnings,
      ElementsAre(Warning{
          WarningKind::kOldTls,
          "port 50000 negotiated TLS 1.1 (older than TLS 1.2); the API stage will refuse it"}));
}

// A CA is installed as the system root store for the scope of the test, and a leaf for kHost is
// signed by it, so "trusted" certificates verify without a pin while the self-signed one does not.
TEST_F(TlsStageTest, OutcomesOfTheStage) {
  const CertKey root = testsupport::MakeCa("tqr System Root");
  testsupport::TempFile bundle(root.CertPem());
  testsupport::ScopedSystemRoots system(bundle.path());
  const CertKey trusted = testsupport::LeafFor(root, testing::kHost);

  struct Case {
    const char* name;
    std::map<int, ServerOptions> servers;
    std::string status, code, message;
  } cases[] = {
      {"all certificates trusted",
       {{50000, ServerOptions::Https(Tls(trusted))}},
       "passed",
       "",
       "TLS on 50000; plain HTTP on none" + kVerified},
      {"one of two not trusted",
       {{50000, ServerOptions::Https(Tls(trusted))}, {443, ServerOptions::Https(Tls(*self_))}},
       "not_verified",
       "",
       "TLS on 50000, 443; plain HTTP on none" + kNotVerified},
      {"plain HTTP only",
       {{50001, ServerOptions::Http()}},
       "not_applicable",
       "",
       "TLS on none; plain HTTP on 50001"},
      {"handshakes failed",
       {{50000, ServerOptions::Peer(PeerMode::kAcceptClose)},
        {443, ServerOptions::Peer(PeerMode::kGarbage)},
        {8443, ServerOptions::Peer(PeerMode::kAcceptClose)}},
       "failed",
       "TLS_VALIDATION_FAILED",
       ""},
      {"nothing speaks",
       {{443, ServerOptions::Peer(PeerMode::kGarbage)}},
       "failed",
       "TLS_VALIDATION_FAILED",
       "open port(s) 443 answered neither TLS nor HTTP (not a web service?)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    StageEnv env;
    std::vector<int> open;
    for (auto& [port, opts] : c.servers) {
      env.Serve(port, opts);
      open.push_back(port);
    }
    auto d = env.Make(Ports({50000, 50001, 443, 8443}), open);
    const Check got = d->tlsStage(StageEnv::Ctx());
    EXPECT_EQ(got.Status, c.status);
    EXPECT_EQ(got.ErrorCode, c.code);
    // An empty expected message selects the handshake-failure format, rebuilt from the two
    // recorded errors.
    if (!c.message.empty()) {
      EXPECT_EQ(got.Message, c.message);
    } else {
      const std::string e50000 = PortOf(*d, 50000).TLSError, e8443 = PortOf(*d, 8443).TLSError;
      EXPECT_EQ(got.Message, "TLS handshake failed on 50000 (" + e50000 + "); 8443 (" + e8443 +
                                 "); other open ports: 443");
    }
    EXPECT_EQ(got.Details.at("certificates"), "UNVERIFIED (observed only)");
    // Every port-list key is always present, and a list with no ports is null rather than an empty
    // array.
    for (const char* key : {"httpPorts", "httpsPorts", "noAnswerPorts", "tlsHandshakeFailed"}) {
      const auto& v = got.Details.at(key);
      EXPECT_TRUE(v.is_null() || !v.empty()) << key << " is an empty list instead of null";
    }
  }
}

// Two silent peers and a blackholed dial, each held to the 300ms Timeout; the lower bound allows
// for timer slack.
TEST_F(TlsStageTest, OneDeadlinePerPortAndCancellable) {
  env_.Serve(50000, ServerOptions::Peer(PeerMode::kSilent));
  env_.Serve(443, ServerOptions::Peer(PeerMode::kSilent));
  env_.dials().Blackhole("10.0.0.5:8443");  // open in the tcp stage, silent now
  DiscoverConfig cfg = Ports({50000, 443, 8443});
  cfg.Timeout = 300ms;
  auto d = env_.Make(cfg, {50000, 443, 8443});
  auto start = net::Clock::now();
  Check c = d->tlsStage(StageEnv::Ctx());
  auto took = net::Clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);  // the ports ran at once
  EXPECT_THAT(PortOf(*d, 50000).TLSError, HasSubstr("deadline"));
  // A failed dial is not classified as a handshake error; the port is then listed only under other
  // open ports.
  EXPECT_EQ(PortOf(*d, 8443).TLSError, "");  // the dial failed: unclassified
  EXPECT_EQ(c.Message, "TLS handshake failed on 50000 (" + PortOf(*d, 50000).TLSError + "); 443 (" +
                           PortOf(*d, 443).TLSError + "); other open ports: 8443");

  // Second run: a 60s timeout with the context cancelled after 100ms; returning in under 5s with
  // failed shows that cancellation ends the stage before the deadline. The jthread joins when the
  // test ends.
  cfg.Timeout = 60s;
  auto d2 = env_.Make(cfg, {50000, 443});
  auto [ctx, cancel] = net::WithCancel(net::Background());
  std::jthread canceller([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  start = net::Clock::now();
  c = d2->tlsStage(ctx);
  EXPECT_LT(net::Clock::now() - start, 5s);
  EXPECT_EQ(c.Status, "failed");
}

// ---------------------------------------------------------------- client

TEST_F(TlsStageTest, ClientGoesOnlyToTheSelectedAddressAndPort) {
  // The server allows only TLS 1.0 with a self-signed certificate, and every reply sets a session
  // cookie.
  auto& srv = env_.Serve(50000, ServerOptions::Https(Tls(*self_, 0x0301, 0x0301)));
  Reply with_cookie = Reply::Json(200, "{}");
  with_cookie.set_cookies = {"B1SESSION=abc; Path=/"};
  srv.SetDefault(with_cookie);
  auto d = env_.Make(Ports({50000}), {50000});
  // An empty pin gives an unpinned client.
  auto http = d->client(50000, "");
  net::HttpRequest req;
  req.url = "https://elsewhere.example.test:1/b1s/v1/";  // the URL names the Host header only
  auto [ctx, release] = net::WithTimeout(net::Background(), 10s);
  ASSERT_TRUE(http->Do(ctx, req));  // unpinned: TLS 1.0 and any certificate
  ASSERT_TRUE(http->Do(ctx, req));
  // Every dial went to the discovered address and port, whatever host and port the URL names.
  EXPECT_THAT(env_.dials().Dialed(), ::testing::Each(std::string("10.0.0.5:50000")));
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Host"), "elsewhere.example.test:1");
  EXPECT_EQ(reqs[1].Cookie("B1SESSION"), "abc");  // the client keeps its cookies
  ASSERT_TRUE(d->client(50000, "")->Do(ctx, req));
  EXPECT_EQ(srv.Requests().back().Cookie("B1SESSION"),
            std::nullopt);  // ... a new client starts empty
}

// The pin is the fingerprint the tls stage recorded. After the certificate is swapped, the pinned
// client must fail before sending anything, so the login body never reaches the server.
TEST_F(TlsStageTest, PinnedClientSendsNothingToAnotherCertificate) {
  auto& srv = env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  srv.SetDefault(Reply::Json(200, "{}"));
  auto d = env_.Make(Ports({50000}), {50000});
  d->tlsStage(StageEnv::Ctx());
  const std::string pin = PortOf(*d, 50000).Cert->SHA256;

  net::HttpRequest req;
  req.url = d->portURL(PortOf(*d, 50000), "/b1s/v1/Login");
  req.method = "POST";
  req.body = R"({"Password":"hunter2"})";
  auto [ctx, release] = net::WithTimeout(net::Background(), 10s);
  ASSERT_TRUE(d->client(50000, pin)->Do(ctx, req));

  srv.SetTls(Tls(testsupport::SelfSignedFor(testing::kHost)));  // swapped after discovery
  const uint64_t before = srv.AppBytesReceived();
  const size_t requests = srv.RequestCount();
  auto r = d->client(50000, pin)->Do(ctx, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "server certificate changed since discovery");
  // Stopping the server first makes its counters final before they are compared.
  srv.Stop();
  EXPECT_EQ(srv.AppBytesReceived(), before);
  EXPECT_EQ(srv.RequestCount(), requests);
}

TEST_F(TlsStageTest, ClientDialsByItselfWithoutADialFunction) {
  auto srv = testsupport::FakeServer::MustStart(ServerOptions::Http());
  srv->SetDefault(Reply::Text(204, ""));
  DiscoverConfig cfg = Ports({srv->port()});
  cfg.Host = "127.0.0.1";
  cfg.Timeout = 5s;
  discoverer d(cfg, {});
  d.ip = "127.0.0.1";
  net::HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(srv->port()) + "/";
  auto [ctx, release] = net::WithTimeout(net::Background(), 10s);
  auto r = d.client(srv->port(), "")->Do(ctx, req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 204);
}

}  // namespace
}  // namespace tqr::sapb1
