/*
 * Exercises ProbeTls against FakeServer instances on loopback. Each test starts a server in one
 * mode, dials it with DefaultDial and runs the probe under a plain, deadline or cancelable
 * context. It then checks either the negotiated version and certificate chain, the SNI the server
 * saw, or the fields of the TlsProbeError. One CA and one leaf are built per suite and shared by
 * every HTTPS server made through Tls(). The failure tests check not_tls, the error kind, the
 * message and the recorded first bytes, which separate a peer speaking another protocol from one
 * that breaks the handshake.
 */
#include "internal/net/tls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/net/dial.h"
#include "tests/support/certs.h"
#include "tests/support/fake_server.h"

namespace tqr::net {
namespace {

using namespace std::chrono_literals;
using testsupport::CertKey;
using testsupport::FakeServer;
using testsupport::PeerMode;
using testsupport::Reply;
using testsupport::ServerOptions;
using testsupport::TlsConfig;

class TlsProbe : public ::testing::Test {
 protected:
  // Built once per suite and held through raw pointers, so every server in this file serves the
  // same leaf, signed by ca_, for the name the probes send.
  static void SetUpTestSuite() {
    ca_ = new CertKey(testsupport::MakeCa());
    leaf_ = new CertKey(testsupport::LeafFor(*ca_, "sl.example.test"));
  }
  // Freed in reverse order of creation; no test may keep these pointers past the suite.
  static void TearDownTestSuite() {
    delete leaf_;
    delete ca_;
  }

  // The defaults leave the version to the two sides; the first test passes equal bounds to pin the
  // handshake to exactly one version.
  static TlsConfig Tls(int min_version = 0x0301, int max_version = 0) {
    TlsConfig t;
    t.cert = *leaf_;
    t.min_version = min_version;
    t.max_version = max_version;
    return t;
  }

  // A dial failure is recorded as a non-fatal test failure and an invalid Socket is returned,
  // which ProbeTls then rejects with "no connection".
  static Socket Dial(const FakeServer& srv, const ContextPtr& ctx = Background()) {
    auto s = DefaultDial(ctx, "tcp", srv.address());
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : Socket();
  }

  static CertKey* ca_;
  static CertKey* leaf_;
};
CertKey* TlsProbe::ca_ = nullptr;
CertKey* TlsProbe::leaf_ = nullptr;

TEST_F(TlsProbe, ReportsTheNegotiatedVersionAndTheChainLeafFirst) {
  struct Case {
    int version;
    const char* name;
  } cases[] = {{0x0301, "TLS 1.0"}, {0x0302, "TLS 1.1"}, {0x0303, "TLS 1.2"}, {0x0304, "TLS 1.3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh server whose minimum and maximum are equal, so the handshake can only
    // land on that version.
    auto srv = FakeServer::MustStart(ServerOptions::Https(Tls(c.version, c.version)));
    Socket sock = Dial(*srv);
    // The 5 s deadline keeps a stalled handshake from hanging the suite.
    auto [ctx, cancel] = WithTimeout(Background(), 5s);
    auto hs = ProbeTls(ctx, sock, "sl.example.test");
    ASSERT_TRUE(hs) << hs.error().error.message;
    EXPECT_EQ(hs->version, c.version);
    EXPECT_EQ(TlsVersionName(hs->version), c.name);
    // No intermediates are configured, so the server sends only the leaf and the chain has one
    // entry.
    ASSERT_EQ(hs->chain.size(), 1u);
    EXPECT_EQ(Sha256Hex(hs->chain[0]), leaf_->Sha256Hex());
  }
}

TEST_F(TlsProbe, NewestVersionAndIntermediatesAfterTheLeaf) {
  CertKey inter = testsupport::MakeIntermediate(*ca_, "Issuing CA");
  CertKey leaf = testsupport::LeafFor(inter, "sl.example.test");
  // Set up by hand so the leaf is signed by the intermediate and the intermediate is sent after
  // it. No version bounds are given, and the probe's client context allows TLS 1.0 upward with no
  // maximum, so the newest version is expected.
  TlsConfig t;
  t.cert = leaf;
  t.chain = {inter};
  auto srv = FakeServer::MustStart(ServerOptions::Https(t));
  Socket sock = Dial(*srv);
  auto hs = ProbeTls(Background(), sock, "sl.example.test");
  ASSERT_TRUE(hs) << hs.error().error.message;
  EXPECT_EQ(hs->version, 0x0304);
  // The chain keeps the order the server sent: the leaf first, then the intermediate.
  ASSERT_EQ(hs->chain.size(), 2u);
  EXPECT_EQ(Sha256Hex(hs->chain[0]), leaf.Sha256Hex());
  EXPECT_EQ(Sha256Hex(hs->chain[1]), inter.Sha256Hex());
}

TEST_F(TlsProbe, SendsSniForNamesOnly) {
  struct Case {
    const char* server_name;
    const char* sni;
  } cases[] = {{"sl.example.test", "sl.example.test"}, {"127.0.0.1", ""}, {"::1", ""}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_name);
    auto srv = FakeServer::MustStart(ServerOptions::Https(Tls()));
    Socket sock = Dial(*srv);
    ASSERT_TRUE(ProbeTls(Background(), sock, c.server_name));
    // The server's record of the connection may lag the client's success, so the test waits up to
    // 2 s for one completed handshake before reading Connections().
    sock.Close();
    ASSERT_TRUE(srv->WaitForHandshakes(1, 2s));
    auto conns = srv->Connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].handshake_done);
    EXPECT_EQ(conns[0].sni, c.sni);
  }
}

TEST_F(TlsProbe, TellsNonTlsPeersFromHandshakeFailures) {
  // A peer that closes before sending anything is not called non-TLS, because LooksLikeTls treats
  // an empty reply as possibly TLS. An empty prefix matches any first_bytes.
  struct Case {
    const char* name;
    ServerOptions options;
    bool not_tls;
    const char* first_bytes_prefix;
  } cases[] = {
      {"accept and close without a byte", ServerOptions::Peer(PeerMode::kAcceptClose), false, ""},
      {"garbage (SSH banner)", ServerOptions::Peer(PeerMode::kGarbage), true, "SSH-2.0"},
      {"plain HTTP server", ServerOptions::Http(), true, "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto srv = FakeServer::MustStart(c.options);
    Socket sock = Dial(*srv);
    auto [ctx, cancel] = WithTimeout(Background(), 5s);
    auto hs = ProbeTls(ctx, sock, "sl.example.test");
    ASSERT_FALSE(hs);
    // Each handshake failure uses ErrorKind::Other; only a deadline or cancellation gives another
    // kind.
    EXPECT_EQ(hs.error().not_tls, c.not_tls) << hs.error().error.message;
    EXPECT_EQ(hs.error().error.kind, ErrorKind::Other);
    EXPECT_FALSE(hs.error().error.message.empty());
    // At most 16 bytes are kept. When the reply is not TLS, the probe also reads whatever is
    // already waiting, so the prefix can run past the record header OpenSSL read.
    EXPECT_TRUE(hs.error().first_bytes.starts_with(c.first_bytes_prefix)) << hs.error().first_bytes;
  }
}

TEST_F(TlsProbe, AcceptThenCloseIsAnEndOfStreamHandshakeError) {
  auto srv = FakeServer::MustStart(ServerOptions::Peer(PeerMode::kAcceptClose));
  Socket sock = Dial(*srv);
  auto hs = ProbeTls(Background(), sock, "sl.example.test");
  ASSERT_FALSE(hs);
  EXPECT_FALSE(hs.error().not_tls);
  // Nothing was received, so first_bytes stays empty and the EOF is not taken as a sign of another
  // protocol.
  EXPECT_EQ(hs.error().error.message, "unexpected eof while reading");
  EXPECT_TRUE(hs.error().first_bytes.empty());
}

// The socket's own error names the failure, on Windows too, where it is not
// in errno.
TEST_F(TlsProbe, ResetDuringTheHandshakeIsNamed) {
  auto srv = FakeServer::MustStart(ServerOptions::Peer(PeerMode::kReset));
  Socket sock = Dial(*srv);
  auto [ctx, cancel] = WithTimeout(Background(), 5s);
  auto hs = ProbeTls(ctx, sock, "sl.example.test");
  ASSERT_FALSE(hs);
  EXPECT_FALSE(hs.error().not_tls);
  EXPECT_EQ(hs.error().error.kind, ErrorKind::Other);
#ifdef _WIN32
  // Some Windows environments end such a connection with an EOF rather than a reset, so the test
  // skips there instead of failing.
  if (hs.error().error.message == "unexpected eof while reading") {
    GTEST_SKIP() << "this Windows (Wine) ended the connection instead of resetting it";
  }
#endif
  // HandshakeErrorText turns the socket error, captured right after SSL_connect, into text with
  // its first letter lowered.
  EXPECT_EQ(hs.error().error.message, "connection reset by peer");
}

TEST_F(TlsProbe, SilentPeerEndsAtTheDeadline) {
  auto srv = FakeServer::MustStart(ServerOptions::Peer(PeerMode::kSilent));
  Socket sock = Dial(*srv);
  // The server never answers. The checks below need the probe to wait for the 200 ms deadline,
  // allowing 10 ms of early wakeup, and to return well before 2 s.
  auto [ctx, cancel] = WithTimeout(Background(), 200ms);
  auto start = Clock::now();
  auto hs = ProbeTls(ctx, sock, "sl.example.test");
  auto took = Clock::now() - start;
  ASSERT_FALSE(hs);
  // The kind comes from the failed wait itself. A silent peer is never reported as non-TLS.
  EXPECT_EQ(hs.error().error.kind, ErrorKind::DeadlineExceeded);
  EXPECT_FALSE(hs.error().not_tls);
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
}

TEST_F(TlsProbe, CancelWakesAWaitingHandshake) {
  auto srv = FakeServer::MustStart(ServerOptions::Peer(PeerMode::kSilent));
  Socket sock = Dial(*srv);
  auto [ctx, cancel] = WithCancel(Background());
  Clock::time_point cancelled_at;
  // The thread gets its own copy of cancel. cancelled_at is written before cancel() and read only
  // after join(), so the main thread reads it without a race.
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancelled_at = Clock::now();
    cancel();
  });
  auto hs = ProbeTls(ctx, sock, "sl.example.test");
  auto woke = Clock::now();
  canceller.join();
  ASSERT_FALSE(hs);
  EXPECT_EQ(hs.error().error.kind, ErrorKind::Canceled);
  // The time from just before cancel() to ProbeTls returning is recorded in microseconds and must
  // stay under 500 ms, so the cancel has to wake the waiting handshake.
  auto latency = std::chrono::duration_cast<std::chrono::microseconds>(woke - cancelled_at);
  RecordProperty("cancel_latency_us", static_cast<int>(latency.count()));
  EXPECT_LT(latency, 500ms);
}

TEST_F(TlsProbe, AlreadyDoneContextFailsWithoutTouchingTheSocket) {
  auto srv = FakeServer::MustStart(ServerOptions::Https(Tls()));
  Socket sock = Dial(*srv);
  auto [ctx, cancel] = WithCancel(Background());
  // An already cancelled context makes Handshake return at its first check, before it sets the
  // socket non-blocking or sends a ClientHello.
  cancel();
  auto hs = ProbeTls(ctx, sock, "sl.example.test");
  ASSERT_FALSE(hs);
  EXPECT_EQ(hs.error().error.kind, ErrorKind::Canceled);
  // Once the socket is closed and the server stopped, the byte count is final; zero shows the
  // probe sent nothing.
  sock.Close();
  srv->Stop();
  EXPECT_EQ(srv->RawBytesReceived(), 0u);
}

}  // namespace
}  // namespace tqr::net
