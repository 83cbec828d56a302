// The service stage: the judgement of answers, the probes on each port, the
// stage's messages and the recommendation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/base/text.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/connectors/sapb1/service_layer.h"
#include "internal/connectors/sapb1/tests/stage_env.h"

namespace tqr::sapb1 {
namespace {

using connectors::Check;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::StageEnv;
using testing::Tls;
using testsupport::CertKey;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ServerOptions;
using namespace std::chrono_literals;

// A complete v1-form error body; the cases below use it on 401 and 404, where it confirms the
// answer whatever the status.
const std::string kErrorShape =
    R"({"error":{"code":-304,"message":{"lang":"en-us","value":"Fail to get DB Credentials"}}})";

// The judgement's first flag marks an answer as Service-Layer-like and its second as only
// possible. The marks are odata in any case, the Service Layer words, a complete error shape, or a
// b1session or routeid cookie in any case. An error shape counts only with a non-null code and a
// non-empty string message or value. Without a mark, 401, 403 and 405 are possible, while 404 and
// a plain 200 are neither.
TEST(ClassifySLTest, MarksAndBareRefusals) {
  // 8187 spaces plus five letters make exactly 8192 bytes. classifySL reads whatever body it is
  // given, and cutting to the judged length is left to the probe, as its own test of a mark past
  // 8192 bytes shows.
  const std::string big = std::string(8192 - 5, ' ') + "OData";
  struct Case {
    const char* name;
    int status;
    std::vector<std::string> cookies;
    std::string body;
    SLJudgement want;
  } cases[] = {
      {"odata in any case", 200, {}, R"({"@odata.context":"x"})", {true, false}},
      {"OdAtA", 200, {}, "<title>OdAtA service</title>", {true, false}},
      {"service layer words", 404, {}, "SAP Business One SERVICE LAYER", {true, false}},
      {"error shape on 401", 401, {}, kErrorShape, {true, false}},
      {"error shape on 404", 404, {}, kErrorShape, {true, false}},
      {"error shape, names in other cases",
       400,
       {},
       R"({"ERROR":{"Code":"1","MESSAGE":{"Value":"x"}}})",
       {true, false}},
      {"error shape, string code, other members",
       500,
       {},
       R"({"x":1,"error":{"code":"301","innererror":{},"message":{"lang":"en","value":"Invalid session"}}})",
       {true, false}},
      {"error shape, empty value",
       401,
       {},
       R"({"error":{"code":1,"message":{"value":""}}})",
       {false, true}},
      {"error shape, value not a string",
       401,
       {},
       R"({"error":{"code":1,"message":{"value":7}}})",
       {false, true}},
      {"error shape, null code",
       401,
       {},
       R"({"error":{"code":null,"message":{"value":"x"}}})",
       {false, true}},
      {"error shape, no code", 403, {}, R"({"error":{"message":{"value":"x"}}})", {false, true}},
      {"v2 error shape: a plain-string message",
       405,
       {},
       R"({"error":{"code":"1","message":"x"}})",
       {true, false}},
      {"v2 error shape, empty message",
       405,
       {},
       R"({"error":{"code":"1","message":""}})",
       {false, true}},
      {"JSON that is not an object", 401, {}, R"([{"error":1}])", {false, true}},
      {"cut JSON", 401, {}, R"({"error":{"code":1,"message":{"value":"x")", {false, true}},
      {"invalid UTF-8 is replaced, the shape still seen",
       401,
       {},
       "{\"error\":{\"code\":1,\"message\":{\"value\":\"\xff\xfe\"}}}",
       {true, false}},
      {"lower-case b1session", 500, {"b1session"}, "", {true, false}},
      {"ROUTEID", 200, {"other", "RouteId"}, "", {true, false}},
      {"other cookie", 401, {"JSESSIONID"}, "", {false, true}},
      {"bare 401", 401, {}, "", {false, true}},
      {"bare 403", 403, {}, "Forbidden", {false, true}},
      {"bare 405", 405, {}, "", {false, true}},
      {"bare 404", 404, {}, "", {false, false}},
      {"200 without marks", 200, {}, "<html>It works!</html>", {false, false}},
      {"mark past the judged bytes is the caller's to cut", 200, {}, big, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifySL(c.status, c.cookies, c.body), c.want);
  }
}

// One self-signed certificate for the test host is made once per suite and freed after it. Each
// test gets its own StageEnv, which serves the fake ports and makes discoverers.
class ServiceStageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { self_ = new CertKey(testsupport::SelfSignedFor(testing::kHost)); }
  static void TearDownTestSuite() { delete self_; }

  // Runs the tls stage first, as a run does, so TLS ports carry their
  // certificate (and the service stage's clients their pin).
  std::unique_ptr<discoverer> Detected(std::vector<int> ports, std::vector<int> open,
                                       std::string host = "") {
    DiscoverConfig cfg;
    cfg.Ports = std::move(ports);
    cfg.Host = std::move(host);
    cfg.Password = connectors::Secret("hunter2");
    auto d = env_.Make(cfg, open);
    d->tlsStage(StageEnv::Ctx());
    return d;
  }

  // Lists each recorded request as method and target, in the order Requests returns them, so tests
  // can compare the exact sequence of probes.
  static std::vector<std::string> Paths(const testsupport::FakeServer& srv) {
    std::vector<std::string> out;
    for (const auto& r : srv.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  static CertKey* self_;
  StageEnv env_;
};
CertKey* ServiceStageTest::self_ = nullptr;

// The slashed v1 path answers with the error shape and is confirmed, so its bare form is skipped.
// Both v2 forms are requested because /b1s/v2/ got only the default 404. Port 50001 is configured
// but not open, so it has no scheme and no probes. The recommendation pins the self-signed
// certificate's fingerprint and carries the not-trusted text.
TEST_F(ServiceStageTest, ProbesEachPathAndSkipsTheBareFormOnceConfirmed) {
  auto& srv = env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  Reply confirmed = Reply::Json(401, kErrorShape);
  confirmed.headers.push_back({"Server", "nginx"});
  srv.Handle("GET", "/b1s/v1/", confirmed);  // everything else: the default 404
  auto d = Detected({50000, 50001}, {50000});

  const Check c = d->service(StageEnv::Ctx());

  EXPECT_THAT(Paths(srv), ElementsAre("GET /b1s/v1/", "GET /b1s/v2/", "GET /b1s/v2"));
  // Every probe asks for JSON, whatever path it targets.
  for (const auto& r : srv.Requests()) EXPECT_EQ(r.Header("Accept"), "application/json");
  // Endpoints are kept per port in probe order, the unconfirmed 404 included.
  const auto& eps = d->res.Ports[0].Endpoints;
  ASSERT_EQ(eps.size(), 3u);
  EXPECT_EQ(eps[0], (EndpointProbe{"/b1s/v1/", 401, "nginx", true, false, ""}));
  EXPECT_EQ(eps[1].Path, "/b1s/v2/");
  EXPECT_EQ(eps[1].HTTPStatus, 404);
  EXPECT_FALSE(eps[1].ServiceLayer || eps[1].Possible);
  EXPECT_EQ(eps[2].Path, "/b1s/v2");
  EXPECT_THAT(d->res.Ports[1].Endpoints, IsEmpty());  // no scheme: never probed

  EXPECT_EQ(c.Status, "passed");
  EXPECT_EQ(c.ErrorCode, "");
  EXPECT_EQ(c.Message, "Service Layer confirmed: port 50000 (https) /b1s/v1/ HTTP 401");
  EXPECT_EQ(c.Details,
            (connectors::DetailMap{{"recommended", "https://sl.example.test:50000/b1s/v1/"}}));
  EXPECT_THAT(d->res.Possible, IsEmpty());
  ASSERT_TRUE(d->res.Recommended);
  EXPECT_EQ(d->res.Recommended->CertTrust, "not-trusted (login needs the fingerprint confirmed)");
  EXPECT_EQ(d->res.Recommended->PinSHA256, self_->Fingerprint());
}

// An empty 401 on every path carries no mark, so all four forms are probed and each is only
// possible. The stage fails with SERVICE_UNAVAILABLE, names them in probe order in both Possible
// and the message, and sets no recommendation and no details.
TEST_F(ServiceStageTest, AGatewayRefusingEverythingIsOnlyPossible) {
  auto& srv = env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  srv.SetDefault(Reply::Text(401, ""));
  auto d = Detected({50000}, {50000});

  const Check c = d->service(StageEnv::Ctx());

  EXPECT_THAT(Paths(srv),
              ElementsAre("GET /b1s/v1/", "GET /b1s/v1", "GET /b1s/v2/", "GET /b1s/v2"));
  const std::vector<std::string> possible = {"https://sl.example.test:50000/b1s/v1/ HTTP 401",
                                             "https://sl.example.test:50000/b1s/v1 HTTP 401",
                                             "https://sl.example.test:50000/b1s/v2/ HTTP 401",
                                             "https://sl.example.test:50000/b1s/v2 HTTP 401"};
  EXPECT_EQ(d->res.Possible, possible);
  for (const auto& ep : d->res.Ports[0].Endpoints)
    EXPECT_TRUE(ep.Possible && !ep.ServiceLayer) << ep.Path;
  EXPECT_FALSE(d->res.Recommended);
  EXPECT_EQ(c.Status, "failed");
  EXPECT_EQ(c.ErrorCode, "SERVICE_UNAVAILABLE");
  EXPECT_EQ(c.Message,
            "no /b1s/v1 or /b1s/v2 endpoint is confirmed as Service Layer; POSSIBLE but "
            "UNCONFIRMED (bare "
            "401/403/405, a gateway answers the same): " +
                possible[0] + "; " + possible[1] + "; " + possible[2] + "; " + possible[3] +
                "; never used for login");
  EXPECT_TRUE(c.Details.empty());
}

// Calls probe directly on one path while only the server's default reply changes between cases.
// Redirects and 502 or 503 are not judged even with a session cookie or the odata word. A 500 or
// 501 is judged, and a mark after the first 8192 bytes is not seen.
TEST_F(ServiceStageTest, JudgesAnswersButNeverRedirectsOrGatewayErrors) {
  auto& srv = env_.Serve(50001, ServerOptions::Http());
  auto d = Detected({50001}, {50001});
  ASSERT_EQ(d->res.Ports[0].Scheme, "http");
  // Adds Set-Cookie values and, when given, a Server header to a reply.
  auto with = [](Reply r, std::vector<std::string> cookies, std::string server = "") {
    r.set_cookies = std::move(cookies);
    if (!server.empty()) r.headers.push_back({"Server", server});
    return r;
  };
  struct Case {
    const char* name;
    Reply reply;
    EndpointProbe want;
  } cases[] = {
      {"302 with a mark",
       with(Reply::Redirect(302, "https://x/"), {"B1SESSION=1"}, "Apache"),
       {"/b1s/v1/", 302, "Apache", false, false, ""}},
      {"503 with a mark",
       with(Reply::Text(503, "OData unavailable"), {}, "nginx"),
       {"/b1s/v1/", 503, "nginx", false, false, ""}},
      {"502 bare", Reply::Text(502, ""), {"/b1s/v1/", 502, "", false, false, ""}},
      {"501 is judged", Reply::Text(501, "odata"), {"/b1s/v1/", 501, "", true, false, ""}},
      {"lower-case b1session on a 500",
       with(Reply::Text(500, "boom"), {"b1session=abc; Path=/b1s"}),
       {"/b1s/v1/", 500, "", true, false, ""}},
      {"200 with OData",
       Reply::Json(200, R"({"@odata.context":"$metadata"})"),
       {"/b1s/v1/", 200, "", true, false, ""}},
      {"mark beyond the first 8192 bytes",
       Reply::Text(200, std::string(8192, 'x') + "odata"),
       {"/b1s/v1/", 200, "", false, false, ""}},
      {"bare 403", Reply::Text(403, ""), {"/b1s/v1/", 403, "", false, true, ""}},
      {"v2 error body in Latin-1 on a 401",
       Reply::Json(401, "{\"error\":{\"code\":\"301\",\"message\":\"Sesi\xf3n no v\xe1lida\"}}"),
       {"/b1s/v1/", 401, "", true, false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.SetDefault(c.reply);
    auto http = d->client(50001, "");
    // The want values show the Server header is recorded even when the answer is not judged, and a
    // Latin-1 v2 error body still confirms.
    EXPECT_EQ(d->probe(StageEnv::Ctx(), *http, d->res.Ports[0], "/b1s/v1/"), c.want);
  }
}

// The Server header is the server's own text: what a terminal would obey
// (C1 controls, bidi overrides, bytes that are not UTF-8) is recorded
// escaped, so the screens, the text report and the JSON all get it so.
TEST_F(ServiceStageTest, ServerHeaderIsRecordedSafe) {
  auto& srv = env_.Serve(50001, ServerOptions::Http());
  auto d = Detected({50001}, {50001});
  ASSERT_EQ(d->res.Ports[0].Scheme, "http");
  Reply r = Reply::Text(401, "");
  r.headers.push_back({"Server",
                       "nginx\xc2\x9b"
                       "2J\xe2\x80\xae"
                       "evil\x9b\x7f" +
                           std::string(2000, 'a')});
  srv.SetDefault(r);
  auto http = d->client(50001, "");
  const EndpointProbe ep = d->probe(StageEnv::Ctx(), *http, d->res.Ports[0], "/b1s/v1/");
  EXPECT_TRUE(ep.Server.starts_with(R"(nginx\u009b2J\u202eevil\x9b\x7faaa)")) << ep.Server;
  EXPECT_TRUE(ep.Server.ends_with("a...")) << ep.Server;
  // After escaping, the header is cut so that its text plus three dots is base::kPeerTextMax + 3
  // bytes long.
  EXPECT_EQ(ep.Server.size(), base::kPeerTextMax + 3);
}

// The HTTPS port gets a new certificate after the tls stage, and the plain port closes every
// connection without answering. On the HTTPS port all four probes end with the certificate-changed
// error and status 0. On the plain port every probe gets some error. Nothing is judged, so the
// stage fails.
TEST_F(ServiceStageTest, RequestsWithoutAnAnswer) {
  auto& srv = env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  ServerOptions mute = ServerOptions::Http();
  mute.bad_request_reply = "";  // closes on the ClientHello too
  auto& plain = env_.Serve(50001, mute);
  plain.SetDefault(Reply::Close());
  auto d = Detected({50000, 50001}, {50000, 50001});
  ASSERT_EQ(d->res.Ports[0].Scheme, "https");
  ASSERT_EQ(d->res.Ports[1].Scheme, "");  // closes without answering: unclassified
  d->res.Ports[1].Scheme = "http";        // ... unless it only starts now

  // Swapped since the tls stage, whose connection the server closes at the
  // first request over it: every probe then needs a connection of its own.
  srv.SetTls(Tls(testsupport::SelfSignedFor(testing::kHost)));
  // Closing on every request means the single request over the tls stage's kept connection ends
  // it, and each later probe must dial anew and meet the new certificate.
  srv.SetHandler([](const testsupport::RecordedRequest&) { return Reply::Close(); });
  const size_t before = srv.RequestCount();
  const Check c = d->service(StageEnv::Ctx());

  EXPECT_EQ(srv.RequestCount(), before + 1);  // only over the tls stage's connection
  ASSERT_EQ(d->res.Ports[0].Endpoints.size(), 4u);
  for (const auto& ep : d->res.Ports[0].Endpoints) {
    EXPECT_EQ(ep.Error, "server certificate changed since discovery");
    EXPECT_EQ(ep.HTTPStatus, 0);
    EXPECT_FALSE(ep.ServiceLayer || ep.Possible);
  }
  ASSERT_EQ(d->res.Ports[1].Endpoints.size(), 4u);
  EXPECT_NE(d->res.Ports[1].Endpoints[0].Error, "");
  EXPECT_EQ(c.Status, "failed");
  // No status was received anywhere, so the message carries no list of port/path=status pairs.
  EXPECT_EQ(c.Message, "no /b1s/v1 or /b1s/v2 endpoint is confirmed as Service Layer");
}

// A 401 whose head could not be read (a 1 MiB Server header) is no answer:
// not even "possible", and neither its body nor its cookies count.
TEST_F(ServiceStageTest, AnAnswerWhoseHeadFailedIsNoAnswer) {
  auto& srv = env_.Serve(50000, ServerOptions::Https(Tls(*self_)));
  Reply huge = Reply::Json(401, R"({"error":{"code":301,"message":{"value":"x"}}})");
  // A 1 MiB Server header keeps the client from reading the head. The status stays 0, and the
  // error-shape body and the B1SESSION cookie are never looked at.
  huge.headers.emplace_back("Server", std::string(1 << 20, 'S'));
  huge.set_cookies = {"B1SESSION=abc"};
  srv.SetDefault(huge);
  auto d = Detected({50000}, {50000});
  ASSERT_EQ(d->res.Ports[0].Scheme, "https");

  const Check c = d->service(StageEnv::Ctx());

  ASSERT_EQ(d->res.Ports[0].Endpoints.size(), 4u);
  for (const auto& ep : d->res.Ports[0].Endpoints) {
    EXPECT_EQ(ep.HTTPStatus, 0) << ep.Path;
    EXPECT_NE(ep.Error, "") << ep.Path;
    EXPECT_FALSE(ep.ServiceLayer || ep.Possible) << ep.Path;
  }
  EXPECT_TRUE(d->res.Possible.empty());
  EXPECT_EQ(c.Status, "failed");
  EXPECT_EQ(c.Message, "no /b1s/v1 or /b1s/v2 endpoint is confirmed as Service Layer");
}

// The dialer fails every connection with a message holding the configured password, and probe must
// record that message with the password replaced.
TEST_F(ServiceStageTest, ErrorTextsAreRedacted) {
  DiscoverConfig cfg;
  cfg.Ports = {50001};
  cfg.Host = testing::kHost;
  cfg.Timeout = 5s;
  cfg.Password = connectors::Secret("hunter2");
  cfg.DialContext = [](const net::ContextPtr&, std::string_view,
                       std::string_view) -> std::expected<net::Socket, net::Error> {
    return std::unexpected(net::Error{net::ErrorKind::Other, "proxy said: bad password hunter2"});
  };
  discoverer d(cfg, {});
  // The address is set by hand, as no stage has run on this discoverer.
  d.ip = testing::kIp;
  PortResult port;
  port.Port = 50001;
  // The port record is built by hand with the http scheme, since probes here run over a plain HTTP
  // client for that port.
  port.Scheme = "http";
  auto http = d.client(50001, "");
  EXPECT_EQ(d.probe(StageEnv::Ctx(), *http, port, "/b1s/v1/").Error,
            "proxy said: bad password [REDACTED]");
}

// Nothing is confirmed or possible, yet answers came back, so the message lists each
// port/path=status. Ports follow the configured order (50001 before 8443), and paths follow probe
// order. Neither 404 nor 301 gives a mark or a possibility, so all four forms are probed on each
// port.
TEST_F(ServiceStageTest, StatusListWhenNothingIsEvenPossible) {
  env_.Serve(50001, ServerOptions::Http()).SetDefault(Reply::Text(404, "nope"));
  env_.Serve(8443, ServerOptions::Http()).SetDefault(Reply::Redirect(301, "/login"));
  auto d = Detected({50001, 8443}, {50001, 8443});
  const Check c = d->service(StageEnv::Ctx());
  EXPECT_EQ(c.Status, "failed");
  EXPECT_EQ(
      c.Message,
      "no /b1s/v1 or /b1s/v2 endpoint is confirmed as Service Layer (50001/b1s/v1/=404, "
      "50001/b1s/v1=404, "
      "50001/b1s/v2/=404, 50001/b1s/v2=404, 8443/b1s/v1/=301, 8443/b1s/v1=301, 8443/b1s/v2/=301, "
      "8443/b1s/v2=301)");
}

TEST_F(ServiceStageTest, PortsAreProbedAtOnceEachOnItsOwnClient) {
  // Every answer takes a while; requests of the two ports overlap only when
  // the ports are probed at the same time. Cookies set on one port never
  // reach the other, although both share the host name.
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  // in_flight counts requests being served, and most keeps the highest count seen. The
  // compare-and-swap loop retries until most is at least now, so concurrent handlers never lower
  // it.
  auto most = std::make_shared<std::atomic<int>>(0);
  for (int port : {50000, 50001}) {
    auto& srv =
        env_.Serve(port, port == 50000 ? ServerOptions::Https(Tls(*self_)) : ServerOptions::Http());
    srv.SetHandler([port, in_flight, most](const RecordedRequest& r) {
      Reply reply = Reply::Json(200, R"({"@odata.context":"x"})");
      if (!r.path.starts_with("/b1s/")) return reply;  // the tls stage's check
      const int now = ++*in_flight;
      int seen = most->load();
      while (now > seen && !most->compare_exchange_weak(seen, now)) {
      }
      // The 200 ms delay keeps each request in flight long enough that probes of both ports
      // overlap if they run at the same time.
      std::this_thread::sleep_for(200ms);
      --*in_flight;
      // The first request on each port receives a ROUTEID naming that port. The check below, that
      // the last request carries its own port's value, shows each port's client keeps its own
      // cookies.
      if (!r.Cookie("ROUTEID"))
        reply.set_cookies = {"ROUTEID=.node" + std::to_string(port) + "; Path=/"};
      return reply;
    });
  }
  auto d = Detected({50000, 50001}, {50000, 50001});
  const Check c = d->service(StageEnv::Ctx());
  // Exactly 2 means both ports had a request in flight at once, while within one port the probes
  // did not overlap.
  EXPECT_EQ(most->load(), 2);
  // Both slashed forms on each port are confirmed by a 200 with odata, so neither bare form is
  // requested. Ports appear in configured order, versions in probe order.
  EXPECT_EQ(c.Message,
            "Service Layer confirmed: port 50000 (https) /b1s/v1/ HTTP 200; port 50000 (https) "
            "/b1s/v2/ HTTP 200; "
            "port 50001 (http) /b1s/v1/ HTTP 200; port 50001 (http) /b1s/v2/ HTTP 200");
  for (int port : {50000, 50001}) {
    auto reqs = env_.Server(port).Requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs.back().Cookie("ROUTEID"), ".node" + std::to_string(port));
  }
}

// The probes go over the tls stage's own connection: one handshake per
// port, not two. Once the server has closed it (here at the first request
// over it), they go over connections of their own, each with its full
// handshake and pin check: a server with another certificate since gets
// not one more request.
TEST_F(ServiceStageTest, ProbesGoOverTheTlsStagesConnectionWhileItLasts) {
  struct Case {
    const char* name;
    bool closed;   // the server closes the tls stage's connection at once
    bool swapped;  // ... and presents another certificate from then on
  } cases[] = {{"same connection", false, false},
               {"connection closed", true, false},
               {"connection closed, certificate swapped", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StageEnv env;
    auto tls = Tls(*self_);
    // Session resumption is on at the fake server; in the swapped case, later connections are
    // still expected not to finish a handshake.
    tls.resumption = true;
    auto& srv = env.Serve(50000, ServerOptions::Https(tls));
    srv.SetHandler([&](const testsupport::RecordedRequest& req) {
      // Connections are numbered from 1 and the first is the tls stage's; in the closed cases, the
      // first request over it is answered by closing.
      return c.closed && req.connection == 1 ? Reply::Close() : Reply::Json(401, kErrorShape);
    });
    DiscoverConfig cfg;
    cfg.Ports = {50000};
    auto d = env.Make(cfg, {50000});
    d->tlsStage(StageEnv::Ctx());
    // The tls stage's handshake must have reached the server before the swap, so only later
    // connections see the new certificate.
    ASSERT_TRUE(srv.WaitForHandshakes(1, 10s));
    if (c.swapped) srv.SetTls(Tls(testsupport::SelfSignedFor(testing::kHost)));

    const Check check = d->service(StageEnv::Ctx());
    srv.Stop();
    const auto conns = srv.Connections();
    const auto requests = srv.Requests();
    // Kept open, the connection carries both slashed forms, which are confirmed, so the bare forms
    // are never sent. Closed, the request lost with it is followed by requests on new connections:
    // three in all with the same certificate, none at all after a swap.
    if (!c.closed) {
      ASSERT_EQ(conns.size(), 1u);
      ASSERT_EQ(requests.size(), 2u);  // /b1s/v1/ and /b1s/v2/
      for (const auto& req : requests) EXPECT_EQ(req.connection, 1);
    } else {
      ASSERT_GE(conns.size(), 2u);
      ASSERT_GE(requests.size(), 1u);
      EXPECT_EQ(requests[0].connection, 1);  // answered by closing
      EXPECT_EQ(requests.size(), c.swapped ? 1u : 3u);
    }
    if (c.swapped) {
      for (size_t i = 1; i < conns.size(); ++i) EXPECT_FALSE(conns[i].handshake_done);
      // The first endpoint ends with the certificate-changed error, since the retry's pin check
      // fails before any request is sent.
      EXPECT_EQ(d->res.Ports[0].Endpoints.at(0).Error, net::kCertificateChanged);
    } else {
      EXPECT_EQ(check.Status, connectors::kStatusPassed);
    }
  }
}

// ---------------------------------------------------------------- recommend

struct PortSpec {
  int port;
  std::string scheme;
  std::vector<std::string> confirmed;  // paths answered Service-Layer-like
  std::optional<CertInfo> cert;
};

// Runs recommend alone on hand-built port records for the given host, with no network stage. Each
// port starts with an unconfirmed /b1s/v2/ 404, so where a path sits in the endpoint list does not
// decide the version. An empty Recommendation is returned when none is made.
Recommendation Recommend(std::string host, const std::vector<PortSpec>& ports) {
  DiscoverConfig cfg;
  cfg.Host = std::move(host);
  discoverer d(cfg, {});
  for (const auto& p : ports) {
    PortResult pr;
    pr.Port = p.port;
    pr.TCPOpen = true;
    pr.Scheme = p.scheme;
    pr.Cert = p.cert;
    pr.Endpoints.push_back({"/b1s/v2/", 404, "", false, false, ""});  // never a candidate
    for (const auto& path : p.confirmed) pr.Endpoints.push_back({path, 401, "", true, false, ""});
    d.res.Ports.push_back(pr);
  }
  d.recommend();
  return d.res.Recommended.value_or(Recommendation{});
}

// The cases show the ranking: HTTPS ports before HTTP, then configured port order (50000 ahead of
// 443), then v2 ahead of v1 within a port. Alternatives list every other confirmed URL in that
// same order. A bare confirmed path still yields a base URL with the slash, one version counts
// once, and an IPv6 host is bracketed.
TEST(RecommendTest, HttpsFirstThenPortOrderThenNewerVersion) {
  CertInfo self;
  self.SHA256 = "AA:BB";
  CertInfo pinned = self;
  // Adding PinMatch and TrustedForLogin to the same fingerprint turns the trust into the pinned
  // kind.
  pinned.PinMatch = pinned.TrustedForLogin = true;
  const std::vector<std::string> both = {"/b1s/v1/", "/b1s/v2/"};

  struct Case {
    const char* name;
    std::string host;
    std::vector<PortSpec> ports;
    Recommendation want;
  } cases[] = {
      {"TLS on 443 beats plain HTTP on an earlier port",
       "sl",
       {{50000, "http", both, {}},
        {50001, "", {}, {}},
        {443, "https", {"/b1s/v1/"}, self},
        {8443, "", {}, {}}},
       {"https://sl:443/b1s/v1/",
        "v1",
        443,
        "https",
        "AA:BB",
        "not-trusted (login needs the fingerprint confirmed)",
        TrustKind::kNotTrusted,
        {"http://sl:50000/b1s/v2/", "http://sl:50000/b1s/v1/"}}},
      {"two TLS ports with both versions",
       "sl",
       {{50000, "https", both, pinned}, {443, "https", both, self}},
       {"https://sl:50000/b1s/v2/",
        "v2",
        50000,
        "https",
        "AA:BB",
        "pinned (fingerprint confirmed)",
        TrustKind::kPinned,
        {"https://sl:50000/b1s/v1/", "https://sl:443/b1s/v2/", "https://sl:443/b1s/v1/"}}},
      {"plain HTTP only",
       "sl",
       {{50001, "http", {"/b1s/v1"}, {}}},
       {"http://sl:50001/b1s/v1/", "v1", 50001, "http", "", "", TrustKind::kNone, {}}},
      {"a version counts once even when confirmed with and without the slash",
       "sl",
       {{50000, "https", {"/b1s/v1/", "/b1s/v1"}, self}},
       {"https://sl:50000/b1s/v1/",
        "v1",
        50000,
        "https",
        "AA:BB",
        "not-trusted (login needs the fingerprint confirmed)",
        TrustKind::kNotTrusted,
        {}}},
      {"IPv6 literal host in brackets",
       "2001:db8::5",
       {{50000, "https", both, self}},
       {"https://[2001:db8::5]:50000/b1s/v2/",
        "v2",
        50000,
        "https",
        "AA:BB",
        "not-trusted (login needs the fingerprint confirmed)",
        TrustKind::kNotTrusted,
        {"https://[2001:db8::5]:50000/b1s/v1/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Recommend(c.host, c.ports), c.want);
  }
}

TEST(RecommendTest, NothingConfirmedNothingRecommended) {
  DiscoverConfig cfg;
  cfg.Host = "sl";
  discoverer d(cfg, {});
  PortResult pr;
  pr.Port = 50000;
  pr.Scheme = "https";
  // An endpoint that is only possible is not confirmed, so it does not lead to a recommendation.
  pr.Endpoints = {{"/b1s/v1/", 401, "", false, true, ""}};
  d.res.Ports.push_back(pr);
  d.recommend();
  EXPECT_FALSE(d.res.Recommended);
}

}  // namespace
}  // namespace tqr::sapb1
