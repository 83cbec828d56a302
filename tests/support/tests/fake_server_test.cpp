// The fake server's own promises that the net and engine tests rely on:
// routing, recording, a handler with state (the core of a fake service with
// sessions), loopback-only binding, and a prompt, clean stop.
#include "tests/support/fake_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>

#include "internal/net/dial.h"
#include "internal/net/http.h"
#include "internal/platform/socket.h"
#include "tests/support/dial_map.h"

namespace tqr::testsupport {
namespace {

using namespace std::chrono_literals;
using net::Clock;

// Each request connects to the server's own bound address and port.
std::unique_ptr<net::HttpClient> ClientFor(const FakeServer& srv) {
  net::HttpClientOptions o;
  o.ip = srv.bind_address();
  o.port = srv.port();
  return std::make_unique<net::HttpClient>(std::move(o));
}

net::HttpRequest Request(std::string method, std::string url, std::string body = {},
                         net::HttpHeaders headers = {}) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The exact GET route on /a wins over the any-method route on the same path, the query is ignored
// for matching but kept in target, and anything unrouted gets the default 418.
TEST(FakeServer, RoutesByMethodAndPathIgnoringTheQuery) {
  auto srv = FakeServer::MustStart(ServerOptions::Http());
  srv->Handle("GET", "/a", Reply::Text(200, "get a"));
  srv->Handle("", "/a", Reply::Text(201, "any a"));
  srv->Handle("POST", "/b", Reply::Text(202, "post b"));
  srv->SetDefault(Reply::Text(418, "default"));
  auto client = ClientFor(*srv);
  struct Case {
    const char* method;
    const char* target;
    int status;
  } cases[] = {{"GET", "/a?x=1", 200},
               {"DELETE", "/a", 201},
               {"POST", "/b", 202},
               {"GET", "/b", 418},
               {"GET", "/", 418}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = client->Do(net::Background(), Request(c.method, srv->Url(c.target)));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status);
  }
  // All five requests are recorded, including the ones answered by the default.
  auto reqs = srv->Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].target, "/a?x=1");
  EXPECT_EQ(reqs[0].path, "/a");
}

TEST(FakeServer, RecordsBodiesIncludingChunkedOnes) {
  auto srv = FakeServer::MustStart(ServerOptions::Http());
  auto client = ClientFor(*srv);
  ASSERT_TRUE(client->Do(net::Background(), Request("POST", srv->Url("/len"), "hello")));
  // A 3000-byte body sent chunked checks that the server reassembles the chunks into the recorded
  // body.
  ASSERT_TRUE(
      client->Do(net::Background(), Request("POST", srv->Url("/chunked"), std::string(3000, 'c'),
                                            {{"Transfer-Encoding", "chunked"}})));
  auto reqs = srv->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "hello");
  EXPECT_EQ(reqs[1].body, std::string(3000, 'c'));
  EXPECT_EQ(srv->AppBytesReceived(), srv->RawBytesReceived());  // plain: the same bytes
}

// A tiny session service, the way a fake Service Layer is built on top.
TEST(FakeServer, HandlerWithStateServesASessionFlow) {
  auto srv = FakeServer::MustStart(ServerOptions::Http());
  std::mutex mu;
  std::set<std::string> sessions;
  int next = 0;
  // The server calls this handler, not the test body, so the session set and counter are guarded
  // by mu, and the test takes the same lock before its final check.
  srv->SetHandler([&](const RecordedRequest& req) {
    std::lock_guard lock(mu);
    if (req.method == "POST" && req.path == "/Login") {
      std::string id = "s" + std::to_string(++next);
      sessions.insert(id);
      Reply r = Reply::Json(200, R"({"SessionId":")" + id + "\"}");
      r.set_cookies = {"B1SESSION=" + id + "; path=/; HttpOnly"};
      return r;
    }
    auto cookie = req.Cookie("B1SESSION");
    if (!cookie || !sessions.contains(*cookie)) return Reply::Json(401, R"({"error":{}})");
    if (req.path == "/Logout") {
      sessions.erase(*cookie);
      return Reply::Text(204, "");
    }
    return Reply::Json(200, R"({"value":[{"ItemCode":"A1"}]})");
  });
  auto client = ClientFor(*srv);
  auto bg = net::Background();
  // This sequence passes only if the client sends back the B1SESSION cookie set at login: 401
  // before login, 200 after it, and 401 again after logout.
  EXPECT_EQ(client->Do(bg, Request("GET", srv->Url("/Items")))->status, 401);
  EXPECT_EQ(client->Do(bg, Request("POST", srv->Url("/Login"), "{}"))->status, 200);
  EXPECT_EQ(client->Do(bg, Request("GET", srv->Url("/Items")))->status, 200);
  EXPECT_EQ(client->Do(bg, Request("POST", srv->Url("/Logout")))->status, 204);
  EXPECT_EQ(client->Do(bg, Request("GET", srv->Url("/Items")))->status, 401);
  std::lock_guard lock(mu);
  EXPECT_TRUE(sessions.empty());
}

TEST(FakeServer, DelaysAnswers) {
  auto srv = FakeServer::MustStart(ServerOptions::Http());
  Reply slow = Reply::Text(200, "late");
  slow.delay = 150ms;
  srv->SetDefault(slow);
  auto start = Clock::now();
  auto r = ClientFor(*srv)->Do(net::Background(), Request("GET", srv->Url("/")));
  ASSERT_TRUE(r);
  // Timed around the whole request, so this only checks that the delay was not skipped.
  EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(FakeServer, BindsLoopbackOnly) {
  auto other = FakeServer::Start(ServerOptions::Http("127.0.0.2"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)->address(), "127.0.0.2:" + std::to_string((*other)->port()));
  for (const char* bind : {"10.0.0.1", "0.0.0.0", "::", "example.test"}) {
    SCOPED_TRACE(bind);
    auto refused = FakeServer::Start(ServerOptions::Http(bind));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("loopback only"));
  }
}

// Over TLS the raw count also includes the handshake, so it has to exceed the application bytes by
// more than 200.
TEST(FakeServer, TlsCountsRawBytesApartFromRequestBytes) {
  TlsConfig tls;
  tls.cert = SelfSignedFor("sl.example.test");
  auto srv = FakeServer::MustStart(ServerOptions::Https(tls));
  auto r = ClientFor(*srv)->Do(net::Background(), Request("GET", srv->Url("/x")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_GT(srv->AppBytesReceived(), 0u);
  EXPECT_GT(srv->RawBytesReceived(), srv->AppBytesReceived() + 200);  // handshake and records
}

// Stop() must not wait for peers: hung requests, silent connections and
// half-read bodies all end when the server stops.
TEST(FakeServer, StopsPromptlyWithPeersStillConnected) {
  // For each peer mode, one connection sends a request that hangs and the other sends nothing;
  // Stop must return within a second while both are open, and both still count as connections.
  for (PeerMode mode : {PeerMode::kHttp, PeerMode::kSilent, PeerMode::kGarbage}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto srv = FakeServer::MustStart(ServerOptions::Peer(mode));
    srv->SetDefault(Reply::Hang());
    auto a = net::DefaultDial(net::Background(), "tcp", srv->address());
    auto b = net::DefaultDial(net::Background(), "tcp", srv->address());
    ASSERT_TRUE(a && b);
    std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(platform::SendSome(a->fd(), req.data(), req.size()), req.size());
    // Waiting for both connections, and in HTTP mode for the recorded request, makes Stop run
    // while a peer is really mid-request.
    ASSERT_TRUE(srv->WaitForConnections(2, 2s));
    if (mode == PeerMode::kHttp) {
      ASSERT_TRUE(srv->WaitForRequests(1, 2s));
    }
    auto start = Clock::now();
    srv->Stop();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(srv->ConnectionCount(), 2);
  }
}

// A mapped address reaches the fake server, a blackholed one hangs until the context deadline, and
// an unmapped one is refused at once; each attempt is recorded in order.
TEST(DialMap, MapsRefusesAndRecords) {
  auto srv = FakeServer::MustStart(ServerOptions::Http());
  DialMap dials;
  dials.Map("10.0.0.1:50000", *srv);
  dials.Blackhole("10.0.0.1:8443");
  auto dial = dials.Func();
  auto ok = dial(net::Background(), "tcp", "10.0.0.1:50000");
  ASSERT_TRUE(ok) << ok.error().message;
  auto refused = dial(net::Background(), "tcp", "10.0.0.1:443");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::ErrorKind::Refused);
  // The 50ms deadline keeps the blackholed dial from blocking the test.
  auto [ctx, cancel] = net::WithTimeout(net::Background(), 50ms);
  auto filtered = dial(ctx, "tcp", "10.0.0.1:8443");
  ASSERT_FALSE(filtered);
  EXPECT_EQ(filtered.error().kind, net::ErrorKind::DeadlineExceeded);
  EXPECT_EQ(dials.Dialed(),
            (std::vector<std::string>{"10.0.0.1:50000", "10.0.0.1:443", "10.0.0.1:8443"}));
}

}  // namespace
}  // namespace tqr::testsupport
