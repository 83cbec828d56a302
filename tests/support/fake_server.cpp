/*
 * Runs a loopback test server, plain or TLS. Start builds the optional SSL_CTX, gets the stop
 * wake-up fd, listens, and starts AcceptLoop, which gives each connection its own thread running
 * Serve. Serve snapshots the mode and TLS context, then either acts as a misbehaving peer or
 * handshakes and runs a keep-alive HTTP/1.1 loop. Requests and per-connection details are stored
 * under mu_, and cv_ wakes the Wait* callers. Stop raises the wake-up so every poll returns, then
 * joins all threads.
 */
#include "tests/support/fake_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/base/text.h"
#include "internal/net/tls.h"
#include "internal/platform/socket.h"

namespace tqr::testsupport {
namespace {

// Used on header values and cookie pairs; a trailing CR is dropped as well as spaces and tabs.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Used only when Reply::reason is empty; unlisted codes get "Status".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// Reads the newest queued OpenSSL error and clears the queue so the next call starts empty; an
// empty queue is reported as a closed connection.
std::string SslErrorText() {
  unsigned long e = ERR_peek_last_error();
  std::string text;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text = reason ? reason : "tls error";
  } else {
    text = "connection closed";
  }
  ERR_clear_error();
  return text;
}

// Runs after each read on the socket BIO and adds the bytes actually read to the counter passed as
// callback argument. raw_bytes_ therefore counts encrypted bytes, handshake included. Returning
// `ret` leaves the read's result unchanged.
long CountRawBytes(BIO* b, int oper, const char*, size_t, int, long, int ret, size_t* processed) {
  if (oper == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed != nullptr) {
    auto* counter = reinterpret_cast<std::atomic<uint64_t>*>(BIO_get_callback_arg(b));
    counter->fetch_add(*processed);
  }
  return ret;
}

std::expected<std::shared_ptr<SSL_CTX>, std::string> MakeServerCtx(const TlsConfig& tls) {
  // Held by shared_ptr so a connection that copied it keeps it alive after SetTls installs
  // another.
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return std::unexpected("SSL_CTX_new failed");
  // Old protocol versions and weak keys must stay possible: tests play old servers.
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx.get(), tls.min_version);
  SSL_CTX_set_max_proto_version(ctx.get(), tls.max_version);
  // The private key check makes a key that does not match the certificate fail here rather than in
  // the first handshake.
  if (SSL_CTX_use_certificate(ctx.get(), tls.cert.x509()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), tls.cert.key()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    return std::unexpected("certificate or key rejected: " + SslErrorText());
  }
  // Intermediates are sent after the leaf in the order given.
  for (const auto& c : tls.chain) SSL_CTX_add1_chain_cert(ctx.get(), c.x509());
  // With the cache off and no tickets, a client cannot resume, so the full handshake runs every
  // time.
  if (!tls.resumption) {
    // Each handshake must present the certificate again.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
  }
  return ctx;
}

// Takes a bare host without a port: 127/8 or ::1.
bool IsLoopback(const std::string& bind) {
  const auto ip = platform::ParseIP(bind);
  if (!ip) return false;
  if (ip->size() == 4) return (*ip)[0] == 127;
  return std::all_of(ip->begin(), ip->end() - 1, [](std::uint8_t b) { return b == 0; }) &&
         ip->back() == 1;  // ::1
}

}  // namespace

// One accepted connection: non-blocking I/O that gives up as soon as the
// server stops.
class FakeServer::Conn {
 public:
  // The Conn owns `fd` and closes it in the destructor; `stop_fd` and both counters belong to the
  // FakeServer.
  Conn(int fd, int stop_fd, std::atomic<uint64_t>* raw, std::atomic<uint64_t>* app)
      : fd_(fd), stop_fd_(stop_fd), raw_(raw), app_(app) {}
  ~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    platform::CloseSocket(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // False when the server is stopping.
  bool Wait(short events, int timeout_ms = -1) {
    // Returns false when the stop fd is readable, even if the socket is ready too, and on a poll
    // error. A timeout returns true.
    platform::PollFd p[2] = {{fd_, events, 0}, {stop_fd_, platform::kPollIn, 0}};
    for (;;) {
      auto n = platform::Poll(p, 2, timeout_ms);
      if (!n && n.error() == std::errc::interrupted) continue;
      if (!n) return false;
      return (p[1].revents & platform::kPollIn) == 0;
    }
  }

  std::expected<void, std::string> Handshake(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    // BIO_NOCLOSE keeps a single close of the fd, done by CloseSocket in the destructor; SSL_free
    // frees the BIO.
    BIO* bio = BIO_new_socket(fd_, BIO_NOCLOSE);
    BIO_set_callback_ex(bio, CountRawBytes);
    BIO_set_callback_arg(bio, reinterpret_cast<char*>(raw_));
    SSL_set_bio(ssl_, bio, bio);
    // From here on Read and WriteAll go through SSL.
    tls_ = true;
    for (;;) {
      // Cleared before each call so SSL_get_error and SslErrorText describe only this attempt.
      ERR_clear_error();
      // Each retry follows a wait in the direction OpenSSL asked for.
      int rc = SSL_accept(ssl_);
      if (rc == 1) return {};
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ) {
        if (!Wait(platform::kPollIn)) return std::unexpected("server stopped");
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (!Wait(platform::kPollOut)) return std::unexpected("server stopped");
      } else {
        return std::unexpected(SslErrorText());
      }
    }
  }

  SSL* ssl() const { return ssl_; }

  // > 0 bytes read; 0 at end of stream, on error or when stopping.
  size_t Read(char* buf, size_t n) {
    for (;;) {
      // In TLS, app_ gets the decrypted bytes while raw_ is fed by the BIO callback. In plain mode
      // both get the same count.
      if (tls_) {
        size_t got = 0;
        ERR_clear_error();
        int rc = SSL_read_ex(ssl_, buf, n, &got);
        if (rc == 1) {
          app_->fetch_add(got);
          return got;
        }
        int err = SSL_get_error(ssl_, rc);
        ERR_clear_error();
        if (err == SSL_ERROR_WANT_READ) {
          if (!Wait(platform::kPollIn)) return 0;
        } else if (err == SSL_ERROR_WANT_WRITE) {
          if (!Wait(platform::kPollOut)) return 0;
        } else {
          return 0;
        }
      } else {
        auto got = platform::RecvSome(fd_, buf, n);
        if (got && *got > 0) {
          raw_->fetch_add(*got);
          app_->fetch_add(*got);
          return *got;
        }
        // A successful receive of 0 bytes means the peer closed.
        if (got) return 0;
        if (got.error() == std::errc::interrupted) continue;
        if (got.error() != std::errc::operation_would_block &&
            got.error() != std::errc::resource_unavailable_try_again) {
          return 0;
        }
        if (!Wait(platform::kPollIn)) return 0;
      }
    }
  }

  // Returns true only once every byte is written; false when stopped or on any other error.
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      if (tls_) {
        size_t put = 0;
        ERR_clear_error();
        int rc = SSL_write_ex(ssl_, data.data(), data.size(), &put);
        if (rc == 1) {
          data.remove_prefix(put);
          continue;
        }
        int err = SSL_get_error(ssl_, rc);
        ERR_clear_error();
        // TLS may need to read from the peer before it can write.
        if (err == SSL_ERROR_WANT_READ) {
          if (!Wait(platform::kPollIn)) return false;
        } else if (err == SSL_ERROR_WANT_WRITE) {
          if (!Wait(platform::kPollOut)) return false;
        } else {
          return false;
        }
      } else {
        auto put = platform::SendSome(fd_, data.data(), data.size());
        if (put && *put > 0) {
          data.remove_prefix(*put);
          continue;
        }
        if (!put && put.error() == std::errc::interrupted) continue;
        if (!put && (put.error() == std::errc::operation_would_block ||
                     put.error() == std::errc::resource_unavailable_try_again)) {
          if (!Wait(platform::kPollOut)) return false;
          continue;
        }
        return false;
      }
    }
    return true;
  }

  // Sends our FIN but keeps the read side open for Drain.
  void ShutdownWrite() { platform::ShutdownWrite(fd_); }

 private:
  int fd_;
  int stop_fd_;
  std::atomic<uint64_t>* raw_;
  std::atomic<uint64_t>* app_;
  SSL* ssl_ = nullptr;
  bool tls_ = false;
};

// Matches the name ignoring case and returns the first match. Absent and empty headers both give
// "", which HasHeader tells apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFold(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return base::EqualFold(h.first, name); });
}

// Scans every Cookie header and splits on ';'. Names are compared exactly, and pairs without '='
// are skipped; "a=1; b=2" with name "b" gives "2".
std::optional<std::string> RecordedRequest::Cookie(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (!base::EqualFold(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
        return std::string(pair.substr(eq + 1));
      }
    }
  }
  return std::nullopt;
}

// No TLS config, so connections stay plain HTTP.
ServerOptions ServerOptions::Http(std::string bind) {
  ServerOptions o;
  o.bind = std::move(bind);
  return o;
}

ServerOptions ServerOptions::Https(TlsConfig tls, std::string bind) {
  ServerOptions o;
  o.bind = std::move(bind);
  o.tls = std::move(tls);
  return o;
}

ServerOptions ServerOptions::Peer(PeerMode mode, std::string bind) {
  ServerOptions o;
  o.bind = std::move(bind);
  o.mode = mode;
  return o;
}

Reply Reply::Text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

Reply Reply::Json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// Leaves the body empty; ServeHttp then adds "Content-Length: 0".
Reply Reply::Redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// ServeHttp reads until the peer closes and never answers.
Reply Reply::Hang() {
  Reply r;
  r.action = Action::kHang;
  return r;
}

Reply Reply::Close() {
  Reply r;
  r.action = Action::kClose;
  return r;
}

// bind_, mode_ and garbage_ are copies so SetMode can change the mode while options_ stays as
// given.
FakeServer::FakeServer(ServerOptions options)
    : options_(std::move(options)),
      bind_(options_.bind),
      mode_(options_.mode),
      garbage_(options_.garbage) {
  default_reply_ = Reply::Text(404, "not found\n");
}

// The TLS context is built before listening, so a rejected certificate fails without opening a
// port. The stop fd must exist before Listen and the thread, because AcceptLoop polls it.
std::expected<std::unique_ptr<FakeServer>, std::string> FakeServer::Start(ServerOptions options) {
  net::IgnoreSigpipe();
  std::unique_ptr<FakeServer> s(new FakeServer(std::move(options)));
  if (s->options_.tls) {
    auto ctx = MakeServerCtx(*s->options_.tls);
    if (!ctx) return std::unexpected(ctx.error());
    s->ssl_ctx_ = *ctx;
  }
  s->stop_fd_ = s->stop_.Fd();
  if (s->stop_fd_ < 0) return std::unexpected(std::string("no wake-up for stopping"));
  if (auto ok = s->Listen(); !ok) return std::unexpected(ok.error());
  // The thread holds a raw pointer; the destructor's Stop joins it before the object goes.
  s->accept_thread_ = std::thread([p = s.get()] { p->AcceptLoop(); });
  return s;
}

std::unique_ptr<FakeServer> FakeServer::MustStart(ServerOptions options) {
  auto s = Start(std::move(options));
  if (!s) {
    std::fprintf(stderr, "fake server: %s\n", s.error().c_str());
    std::abort();
  }
  return std::move(*s);
}

std::expected<void, std::string> FakeServer::Listen() {
  if (!IsLoopback(bind_)) {
    return std::unexpected("fake servers bind to loopback only, not " + bind_);
  }
  // port_ is read back from the socket, so a requested port of 0 yields the one the system picked.
  const auto addr = platform::NumericAddress(bind_, options_.port, 0);
  if (!addr) return std::unexpected("bad bind address " + bind_);
  auto fd = platform::ListenStream(*addr, 128);
  if (!fd) return std::unexpected("bind " + bind_ + ": " + platform::SocketErrorText(fd.error()));
  listen_fd_ = *fd;
  port_ = platform::LocalPort(listen_fd_);
  return {};
}

FakeServer::~FakeServer() {
  Stop();
  // Closed only after Stop has joined the accept thread that polls it.
  if (listen_fd_ >= 0) platform::CloseSocket(listen_fd_);
}

void FakeServer::Stop() {
  // Only the first call does the work; later calls, including the destructor's, return at once.
  if (stopping_.exchange(true)) return;
  // The wake-up stays readable from now on: every poll that includes it wakes.
  stop_.Raise();
  // Joined first, so no new connection thread is added after the swap below.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(conn_threads_);
  }
  // Joined outside the lock because serving threads take mu_ to record requests and connections.
  for (auto& t : threads) t.join();
  cv_.notify_all();
}

std::string FakeServer::address() const {
  return base::JoinHostPort(bind_, port_);
}

std::string FakeServer::Url(std::string_view path) const {
  return (options_.tls ? "https://" : "http://") + address() + std::string(path);
}

// An empty method matches any method for that path in Dispatch; the same key again replaces the
// reply.
void FakeServer::Handle(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(reply);
}

void FakeServer::SetDefault(Reply reply) {
  std::lock_guard lock(mu_);
  default_reply_ = std::move(reply);
}

void FakeServer::SetHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Serve copies ssl_ctx_ when it starts, so only connections accepted afterwards use the new
// config.
void FakeServer::SetTls(TlsConfig tls) {
  auto ctx = MakeServerCtx(tls);
  if (!ctx) {
    std::fprintf(stderr, "fake server: %s\n", ctx.error().c_str());
    std::abort();
  }
  std::lock_guard lock(mu_);
  ssl_ctx_ = *ctx;
}

void FakeServer::SetMode(PeerMode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeServer::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

// Returns false if fewer than `n` requests were recorded when the timeout ran out.
bool FakeServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<ConnectionInfo> FakeServer::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

// accepted_ counts every accepted connection, whatever the peer mode.
bool FakeServer::WaitForConnections(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return accepted_.load() >= n; });
}

// Counts TLS connections whose handshake finished or failed; plain connections never reach
// SetConnection and never count.
bool FakeServer::WaitForHandshakes(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(
               connections_.begin(), connections_.end(),
               [](const ConnectionInfo& c) { return c.handshake_done || !c.error.empty(); })) >= n;
  });
}

// Replaces the entry with the same id that AcceptLoop pushed.
void FakeServer::SetConnection(const ConnectionInfo& info) {
  {
    std::lock_guard lock(mu_);
    for (auto& c : connections_) {
      if (c.id == info.id) c = info;
    }
  }
  cv_.notify_all();
}

// True when the full delay passed; false when Stop was called or poll failed.
bool FakeServer::SleepUnlessStopped(std::chrono::milliseconds d) const {
  platform::PollFd p{stop_fd_, platform::kPollIn, 0};
  auto n = platform::Poll(&p, 1, static_cast<int>(d.count()));
  return n && *n == 0;
}

void FakeServer::AcceptLoop() {
  platform::PollFd p[2] = {{listen_fd_, platform::kPollIn, 0}, {stop_fd_, platform::kPollIn, 0}};
  while (!stopping_.load()) {
    auto n = platform::Poll(p, 2, -1);
    if (!n && n.error() == std::errc::interrupted) continue;
    if (!n || (p[1].revents & platform::kPollIn) != 0) return;
    auto accepted = platform::Accept(listen_fd_);
    if (!accepted) continue;
    const int fd = *accepted;
    // Answers go out as written: no Nagle delay on top of the peer's delayed ACK.
    platform::SetNoDelay(fd);
    {
      std::lock_guard lock(mu_);
      // Ids start at 1. The entry is pushed and the thread created under the lock, so
      // SetConnection finds the entry and Stop's swap sees the thread.
      int id = accepted_.fetch_add(1) + 1;
      ConnectionInfo info;
      info.id = id;
      connections_.push_back(info);
      conn_threads_.emplace_back([this, fd, id] { Serve(fd, id); });
    }
    cv_.notify_all();
  }
}

void FakeServer::Drain(Conn& conn) {
  // Returns at end of stream, on error, or once the server is stopping.
  char buf[4096];
  while (conn.Read(buf, sizeof buf) > 0) {
  }
}

void FakeServer::Serve(int fd, int id) {
  Conn conn(fd, stop_fd_, &raw_bytes_, &app_bytes_);
  PeerMode mode;
  std::shared_ptr<SSL_CTX> ctx;
  std::string garbage;
  {
    // Snapshot under the lock so later SetMode or SetTls calls do not affect a connection already
    // open.
    std::lock_guard lock(mu_);
    mode = mode_;
    ctx = ssl_ctx_;
    garbage = garbage_;
  }
  switch (mode) {
    case PeerMode::kAcceptClose:
      // A clean end of stream for the client: our FIN first, then wait for
      // its close, so unread bytes never turn the FIN into a reset.
      conn.ShutdownWrite();
      Drain(conn);
      return;
    case PeerMode::kSilent:
      Drain(conn);
      return;
    case PeerMode::kGarbage:
      conn.WriteAll(garbage);
      Drain(conn);
      return;
    case PeerMode::kReset: {
      char buf[4096];
      (void)conn.Read(buf, sizeof buf);
      platform::ResetOnClose(fd);
      return;  // closing `conn` sends the reset
    }
    case PeerMode::kHttp:
      break;
  }
  ConnectionInfo info;
  info.id = id;
  std::string sni;
  if (ctx) {
    auto hs = conn.Handshake(ctx.get());
    if (!hs) {
      info.error = hs.error();
      SetConnection(info);
      return;
    }
    info.handshake_done = true;
    info.tls_version = SSL_version(conn.ssl());
    info.resumed = SSL_session_reused(conn.ssl()) == 1;
    if (const char* name = SSL_get_servername(conn.ssl(), TLSEXT_NAMETYPE_host_name)) {
      info.sni = sni = name;
    }
    SetConnection(info);
  }
  ServeHttp(conn, id, ctx != nullptr, sni);
  // End with our FIN and wait for the peer's close: closing with unread
  // bytes would turn the FIN into a reset and change what the client sees.
  conn.ShutdownWrite();
  Drain(conn);
}

// A handler replaces all routes. It is copied and called outside the lock, so it may call Handle
// or SetDefault, which take mu_. Without one, the exact method and path are tried first, then the
// "" method for that path, then the default reply.
Reply FakeServer::Dispatch(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    if (handler_) {
      handler = handler_;
    } else {
      auto it = routes_.find({req.method, req.path});
      if (it == routes_.end()) it = routes_.find({"", req.path});
      return it != routes_.end() ? it->second : default_reply_;
    }
  }
  return handler(req);
}

// buf keeps bytes past the current request, so pipelined requests are parsed on the next pass of
// the loop.
void FakeServer::ServeHttp(Conn& conn, int id, bool tls, const std::string& sni) {
  static constexpr size_t kMaxHead = 64 * 1024;
  static constexpr std::string_view kStatus400 =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
      "Connection: close\r\n\r\nbad request\n";
  const std::string_view bad_request =
      options_.bad_request_reply ? std::string_view(*options_.bad_request_reply) : kStatus400;
  std::string buf;
  char chunk[8192];
  auto fill = [&]() {
    size_t n = conn.Read(chunk, sizeof chunk);
    if (n == 0) return false;
    buf.append(chunk, n);
    return true;
  };
  for (;;) {
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      // Like common servers, refuse at once what cannot start a request line
      // (a TLS ClientHello, binary junk) instead of waiting for a CRLF.
      if (!buf.empty() && !std::isupper(static_cast<unsigned char>(buf[0]))) {
        conn.WriteAll(bad_request);
        return;
      }
      // A head over 64 KiB or an end of stream closes the connection without a reply.
      if (buf.size() > kMaxHead || !fill()) return;
    }
    RecordedRequest req;
    req.connection = id;
    req.tls = tls;
    req.sni = sni;
    std::string_view head(buf.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    // A request line with one space, such as "GET /", has sp1 == sp2 and is rejected.
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      conn.WriteAll(bad_request);
      return;
    }
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = request_line.substr(sp2 + 1);
    // "/a?b=1" gives path "/a", the key used for routing.
    req.path = req.target.substr(0, req.target.find('?'));
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
      size_t e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(Trim(line.substr(colon + 1))));
    }
    // Drops the head and its blank line; any body bytes stay at the front of buf.
    buf.erase(0, head_end + 4);

    if (base::EqualFold(req.Header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        size_t e;
        while ((e = buf.find("\r\n")) == std::string::npos) {
          if (!fill()) return;
        }
        // The size is hex, and strtoul stops at a ';' extension, so "1a;x" gives 26. For
        // "5\r\nhello\r\n", e is 1 and the loop needs 1+2+5+2 = 10 bytes.
        size_t size = std::strtoul(buf.substr(0, e).c_str(), nullptr, 16);
        while (buf.size() < e + 2 + size + 2) {
          if (!fill()) return;
        }
        req.body.append(buf, e + 2, size);
        buf.erase(0, e + 2 + size + 2);
        if (size == 0) break;  // (trailers are not supported)
      }
    } else if (std::string cl = req.Header("Content-Length"); !cl.empty()) {
      size_t want = std::strtoul(cl.c_str(), nullptr, 10);
      while (buf.size() < want) {
        if (!fill()) return;
      }
      req.body = buf.substr(0, want);
      buf.erase(0, want);
    }
    // The request is recorded before dispatch, so waiters see it even when the reply hangs, closes
    // or is delayed.
    bool client_close = base::EqualFold(req.Header("Connection"), "close");
    bool head_only = req.method == "HEAD";
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();

    Reply reply = Dispatch(req);
    if (reply.delay.count() > 0 && !SleepUnlessStopped(reply.delay)) return;
    // Serve then sends our FIN and drains, with no response written.
    if (reply.action == Reply::Action::kClose) return;
    if (reply.action == Reply::Action::kHang) {
      Drain(conn);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : reply.headers) {
      if (base::EqualFold(k, "Content-Length")) has_length = true;
      out += k + ": " + v + "\r\n";
    }
    for (const auto& c : reply.set_cookies) out += "Set-Cookie: " + c + "\r\n";
    // Added only when the reply set none, so a test can send a deliberately wrong length. HEAD
    // keeps the body's length but omits the body.
    if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    bool close_after = reply.close_after || client_close;
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (!head_only) out += reply.body;
    // On a write failure or Connection: close, Serve finishes with FIN and drain; otherwise the
    // next request is read.
    if (!conn.WriteAll(out) || close_after) return;
  }
}

}  // namespace tqr::testsupport
