// A scriptable server on a loopback port for tests: plain HTTP/1.1 or HTTP
// over TLS with a chosen certificate and version range, or one of the odd
// peers (accept and close, accept and stay silent, send garbage). Every
// request is recorded so a test can assert what the server received.
//
//   auto srv = FakeServer::MustStart(ServerOptions::Https({.cert = leaf}));
//   srv->Handle("GET", "/b1s/v1/", Reply::Json(401, R"({"error":{...}})"));
//   srv->SetHandler([](const RecordedRequest& r) { ... return Reply{...}; });
//   ... client talks to srv->address() ...
//   EXPECT_EQ(srv->Requests().at(0).Header("Accept"), "application/json");
//
// A handler runs on the connection's own thread, once per request, and may be
// called concurrently for different connections; it must be thread-safe
// (e.g. a session table behind a mutex). The destructor stops the server:
// it wakes every waiting connection and joins all threads.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/socket.h"
#include "tests/support/certs.h"

namespace tqr::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server parsed it.
struct RecordedRequest {
  std::string method;
  std::string target;   // as sent: path and query
  std::string path;     // target without the query
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in order, names as sent
  std::string body;
  int connection = 0;  // 1-based number of the connection it came on
  bool tls = false;
  std::string sni;  // TLS server name sent by the client, if any

  // First header of that name (any letter case), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Value of a cookie from the Cookie header(s), or nullopt.
  std::optional<std::string> Cookie(std::string_view name) const;
};

// What the server does with one request.
struct Reply {
  enum class Action {
    kAnswer,  // write the response
    kHang,    // never answer; keep reading until the peer closes
    kClose,   // close the connection without answering
  };
  int status = 200;
  std::string reason;                    // empty: the usual phrase for the status
  HeaderList headers;                    // Content-Length is added unless given
  std::vector<std::string> set_cookies;  // one Set-Cookie header each
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before acting
  Action action = Action::kAnswer;
  bool close_after = false;  // send "Connection: close" and close after the answer

  static Reply Text(int status, std::string body);
  static Reply Json(int status, std::string body);
  static Reply Redirect(int status, std::string location);
  static Reply Hang();
  static Reply Close();
};

using Handler = std::function<Reply(const RecordedRequest&)>;

enum class PeerMode {
  kHttp,         // HTTP/1.1 (over TLS when `tls` is set)
  kAcceptClose,  // accept, send nothing, close our side at once
  kSilent,       // accept and never send a byte
  kGarbage,      // accept and send `garbage` bytes (not TLS, not HTTP)
  kReset,        // accept, read what the client sends first, reset the connection
};

// TLS versions: 0x0301 (TLS 1.0) .. 0x0304 (TLS 1.3); max 0 = the newest.
struct TlsConfig {
  CertKey cert;
  std::vector<CertKey> chain;  // sent after the leaf, in order
  int min_version = 0x0301;
  int max_version = 0;
  // Grant sessions (tickets) that a client may resume, as most servers do.
  // Off by default: each handshake then shows the certificate again.
  bool resumption = false;
};

struct ServerOptions {
  // Loopback only: 127.x.y.z or ::1.
  std::string bind = "127.0.0.1";
  // 0: an ephemeral port (tests); a fixed one only for the standalone program.
  int port = 0;
  PeerMode mode = PeerMode::kHttp;
  std::optional<TlsConfig> tls;
  std::string garbage = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
  // What an HTTP peer sends for bytes it cannot read as a request (a TLS
  // ClientHello among them) before it closes: a 400 when unset, as common
  // servers do; some small ones send a bare page instead.
  std::optional<std::string> bad_request_reply;

  static ServerOptions Http(std::string bind = "127.0.0.1");
  static ServerOptions Https(TlsConfig tls, std::string bind = "127.0.0.1");
  static ServerOptions Peer(PeerMode mode, std::string bind = "127.0.0.1");
};

// One accepted connection, as far as the server got.
struct ConnectionInfo {
  int id = 0;
  bool handshake_done = false;  // TLS only
  int tls_version = 0;          // 0x0301.. when the handshake completed
  bool resumed = false;         // the handshake resumed an earlier session
  std::string sni;
  std::string error;  // why the TLS handshake failed, if it did
};

class FakeServer {
 public:
  static std::expected<std::unique_ptr<FakeServer>, std::string> Start(ServerOptions options);
  // Start() or abort the test program with the reason.
  static std::unique_ptr<FakeServer> MustStart(ServerOptions options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  const std::string& bind_address() const { return bind_; }
  // "127.0.0.1:port" or "[::1]:port".
  std::string address() const;
  // "http(s)://address" + path.
  std::string Url(std::string_view path = "/") const;

  // Answers for an exact path (query ignored) and method ("" = any method).
  // Later routes for the same key replace earlier ones.
  void Handle(std::string method, std::string path, Reply reply);
  // The answer when no route matches (initially 404 with a short body).
  void SetDefault(Reply reply);
  // Replaces the routes entirely: every request goes to `handler`.
  void SetHandler(Handler handler);
  // New connections use this certificate and version range (a certificate
  // swap between two clients' connections).
  void SetTls(TlsConfig tls);
  void SetMode(PeerMode mode);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Blocks until at least n requests were recorded or the time passes.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  std::vector<ConnectionInfo> Connections() const;
  // Blocks until n connections were accepted or the time passes.
  bool WaitForConnections(int n, std::chrono::milliseconds timeout) const;
  // Blocks until n TLS handshakes have ended (either way) or the time passes.
  bool WaitForHandshakes(size_t n, std::chrono::milliseconds timeout) const;
  int ConnectionCount() const { return accepted_.load(); }
  // Every byte read from the TCP connections (TLS records included).
  uint64_t RawBytesReceived() const { return raw_bytes_.load(); }
  // Bytes after TLS decryption: what reached the HTTP layer.
  uint64_t AppBytesReceived() const { return app_bytes_.load(); }

  // Stops accepting, wakes and closes every connection, joins all threads.
  // Idempotent; the destructor calls it.
  void Stop();

 private:
  explicit FakeServer(ServerOptions options);
  std::expected<void, std::string> Listen();
  void AcceptLoop();
  void Serve(int fd, int id);
  class Conn;
  void ServeHttp(Conn& conn, int id, bool tls, const std::string& sni);
  Reply Dispatch(const RecordedRequest& req);
  void Drain(Conn& conn);
  bool SleepUnlessStopped(std::chrono::milliseconds d) const;
  void SetConnection(const ConnectionInfo& info);

  ServerOptions options_;
  std::string bind_;
  int port_ = 0;
  int listen_fd_ = -1;
  platform::WakeUp stop_;  // readable once Stop() starts
  int stop_fd_ = -1;       // stop_.Fd(), made before any thread starts
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> conn_threads_;
  std::vector<RecordedRequest> requests_;
  std::vector<ConnectionInfo> connections_;
  std::map<std::pair<std::string, std::string>, Reply> routes_;
  Reply default_reply_;
  Handler handler_;
  PeerMode mode_;
  std::shared_ptr<SSL_CTX> ssl_ctx_;
  std::string garbage_;

  std::atomic<int> accepted_{0};
  std::atomic<uint64_t> raw_bytes_{0};
  std::atomic<uint64_t> app_bytes_{0};
};

}  // namespace tqr::testsupport
