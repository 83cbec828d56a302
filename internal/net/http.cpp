#include "internal/net/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal/base/text.h"
#include "internal/net/tls.h"
#include "internal/net/x509.h"
#include "internal/platform/memory.h"
#include "internal/platform/socket.h"

namespace tqr::net {
namespace {

bool HasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return base::EqualFold(h.first, name); });
}

std::string CookieName(std::string_view set_cookie) {
  std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return {};
  return std::string(base::TrimAsciiSpace(pair.substr(0, eq)));
}

// What libcurl sends as the Host header of an https `url`: the URL's host
// and port, the port left out when it is https's own.
std::string HttpsAuthority(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("https://").size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.ends_with(":443")) authority.remove_suffix(4);
  return std::string(authority);
}

// The kind of a transfer that ended with `code` before an answer.
// `version_alert`: the handshake ended with a protocol_version alert, sent
// or received.
ErrorKind KindOf(CURLcode code, bool version_alert) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
      return version_alert ? ErrorKind::TlsVersion : ErrorKind::Tls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ErrorKind::Closed;
    default:
      return ErrorKind::Other;
  }
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// libcurl's heap, wiped on the way back: it copies a small POST body (the
// sign-in's, password and all) into its request buffer and frees that
// without clearing it, so a freed block would keep the request readable.
void wipe(void* p) {
  if (p != nullptr) OPENSSL_cleanse(p, platform::BlockSize(p));
}
void* curlMalloc(size_t n) {
  return std::malloc(n);
}
void* curlCalloc(size_t count, size_t n) {
  return std::calloc(count, n);
}
void curlFree(void* p) {
  wipe(p);
  std::free(p);
}
// A new block every time, so that the old one is wiped before it goes back.
void* curlRealloc(void* p, size_t n) {
  if (p == nullptr) return std::malloc(n);
  void* q = std::malloc(n == 0 ? 1 : n);
  if (q == nullptr) return nullptr;  // `p` stays the caller's, as realloc leaves it
  std::memcpy(q, p, std::min(n, platform::BlockSize(p)));
  curlFree(p);
  return q;
}
char* curlStrdup(const char* s) {
  const size_t n = std::strlen(s) + 1;
  auto* d = static_cast<char*>(std::malloc(n));
  if (d != nullptr) std::memcpy(d, s, n);
  return d;
}

}  // namespace

void HttpGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup,
                         curlCalloc);
  });
}

std::vector<std::string> HttpResponse::SetCookieNames() const {
  std::vector<std::string> names;
  for (const auto& c : set_cookies) {
    if (auto n = CookieName(c); !n.empty()) names.push_back(std::move(n));
  }
  return names;
}

struct HttpClient::Impl {
  HttpClientOptions opts;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Slist connect_to;
  char errbuf[CURL_ERROR_SIZE] = {};

  // State of the request in progress (set by Do, read by the callbacks,
  // which run on Do's thread inside curl_multi_perform).
  const ContextPtr* ctx = nullptr;
  std::optional<Error> dial_error;
  bool pin_mismatch = false;
  std::string body;
  size_t body_limit = 0;
  bool truncated = false;
  // The head of the answer, collected as libcurl hands over each line.
  std::string server;
  bool server_seen = false;
  std::vector<std::string> set_cookies;
  int head_status = 0;     // status code of the head being read
  bool head_done = false;  // the final (non-1xx) head ended with its blank line
  bool weak_key = false;
  bool version_alert = false;   // a protocol_version alert went either way
  bool resume_offered = false;  // a handshake had its chance to resume (once per client)

  // The tunnel (HttpClientOptions::tunnel): libcurl speaks plain HTTP into
  // one end of a socket pair, and Pump carries the bytes between the other
  // end (`peer`) and the TLS connection, inside Run's loop.
  struct Tunnel {
    std::shared_ptr<TlsProbeConnection> conn;
    int peer = -1;      // ours; libcurl holds the other end
    bool open = false;  // requests still go through it
    bool curl_closed = false;
    bool server_closed = false;
    bool peer_shut = false;
    bool want_tls_write = false;
    std::string up;        // from libcurl, not yet written to the server
    std::string down;      // from the server, not yet written to libcurl
    size_t received = 0;   // bytes from the server during the current request
    bool refused = false;  // libcurl asked for a second connection (or no pair was had)

    // Both ways have ended: nothing more to carry.
    bool finished() const { return curl_closed && server_closed; }
  } tunnel;
  bool via_tunnel = false;  // the current request goes through the tunnel

  static curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr*) {
    auto* self = static_cast<Impl*>(clientp);
    if (self->via_tunnel) return self->TunnelSocket();
    const DialFunc& dial = self->opts.dial ? self->opts.dial : DialFunc(DefaultDial);
    auto sock = dial(*self->ctx, "tcp", JoinHostPort(self->opts.ip, self->opts.port));
    if (!sock) {
      self->dial_error = sock.error();
      return CURL_SOCKET_BAD;
    }
    return static_cast<curl_socket_t>(
        sock->Release());  // libcurl owns it now and closes it through CloseSocket
  }

  static int SockOpt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

  // Stateless on purpose: libcurl may close a pooled connection after the
  // request that opened it has ended.
  static int CloseSocket(void*, curl_socket_t fd) {
    return platform::CloseSocket(static_cast<int>(fd));
  }

  static size_t Write(char* data, size_t size, size_t n, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    size_t len = size * n;
    size_t room = self->body_limit - std::min(self->body_limit, self->body.size());
    if (len > room) {
      self->body.append(data, room);
      self->truncated = true;
      return 0;  // stop reading: libcurl ends the transfer with a write error
    }
    self->body.append(data, len);
    return len;
  }

  // Each line of the answer's head, as it arrives: one pass over the
  // headers, inside the transfer and so inside the request's deadline
  // (looking every Set-Cookie up by index afterwards walks the whole list
  // once per cookie). A new status line starts a new head (after a 1xx);
  // trailers after the head are not looked at.
  static size_t Header(char* data, size_t size, size_t n, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    const size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->server.clear();
      self->server_seen = false;
      self->set_cookies.clear();
      self->head_done = false;
      self->head_status = StatusOf(line);
      return len;
    }
    if (self->head_done) return len;
    if (line.empty()) {
      self->head_done = self->head_status >= 200;
      return len;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = base::TrimAsciiSpace(line.substr(colon + 1));
    if (!self->server_seen && base::EqualFold(name, "Server")) {
      self->server.assign(value);
      self->server_seen = true;
    } else if (base::EqualFold(name, "Set-Cookie") && self->set_cookies.size() < kMaxSetCookies) {
      self->set_cookies.emplace_back(value);
    }
    return len;
  }

  // "HTTP/1.1 200 OK" -> 200; 0 when there is no three-digit code.
  static int StatusOf(std::string_view line) {
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
    int code = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') return 0;
      code = code * 10 + (line[i] - '0');
    }
    return code;
  }

  // The bits of security a key gives need to reach what the level asks for
  // (OpenSSL's table: level 1 is 80 bits, 2 is 112, 3 is 128, 4 is 192, 5 is 256).
  static int RequiredBits(int level) {
    static constexpr int kBits[] = {0, 80, 112, 128, 192, 256};
    return kBits[std::clamp(level, 0, 5)];
  }

  // Runs inside the handshake when the server's certificate arrives: accept
  // it only when the leaf is the pinned one, with a key as strong as the
  // client's security level asks.
  static int VerifyPin(X509_STORE_CTX* store_ctx, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
    if (leaf != nullptr) {
      std::string hex = Sha256Hex(Certificate::Ref(leaf));
      if (self->opts.pin == hex || self->opts.pin == ColonHex(hex)) {
        EVP_PKEY* key = X509_get0_pubkey(leaf);
        const int bits = key != nullptr ? EVP_PKEY_get_security_bits(key) : 0;
        if (bits >= RequiredBits(self->opts.security_level)) return 1;
        self->weak_key = true;
        X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_EE_KEY_TOO_SMALL);
        return 0;
      }
    }
    self->pin_mismatch = true;
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }

  // Every TLS record the handshake sends or receives: an alert that says the
  // two sides share no protocol version (either side may send it) marks the
  // failure as one of versions.
  static void TlsMessage(int, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
    if (content_type != SSL3_RT_ALERT || len < 2) return;
    if (static_cast<const unsigned char*>(buf)[1] == SSL_AD_PROTOCOL_VERSION) {
      static_cast<Impl*>(arg)->version_alert = true;
    }
  }

  // Whether `session` may stand in for the pin check: see HttpClientOptions.
  bool MayResume(const TlsSession& session) const {
    if (opts.pin.empty() || !session.valid() || session.version() < TLS1_2_VERSION) return false;
    const Certificate peer = session.Peer();
    if (!peer.valid()) return false;
    const std::string hex = Sha256Hex(peer);
    if (opts.pin != hex && opts.pin != ColonHex(hex)) return false;
    EVP_PKEY* key = X509_get0_pubkey(peer.native());
    const int bits = key != nullptr ? EVP_PKEY_get_security_bits(key) : 0;
    return bits >= RequiredBits(opts.security_level);
  }

  static int ExIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }

  // libcurl offers no way to hand a session to its connection, so it is set
  // as the first handshake starts, before the ClientHello is written (the
  // last moment SSL_set_session can take effect).
  static void HandshakeInfo(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || SSL_in_before(ssl) == 0) return;
    auto* self = static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ExIndex()));
    if (self == nullptr || self->resume_offered) return;
    self->resume_offered = true;
    const TlsSession session = self->opts.resume_from();
    if (self->MayResume(session)) SSL_set_session(const_cast<SSL*>(ssl), session.native());
  }

  static CURLcode SslCtx(CURL*, void* sslctx, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    // Level 0 keeps old servers reachable for the probes that assess them;
    // a sign-in asks for more (see HttpClientOptions::security_level).
    SSL_CTX_set_security_level(ctx, std::clamp(self->opts.security_level, 0, 5));
    SSL_CTX_set_msg_callback(ctx, &Impl::TlsMessage);
    SSL_CTX_set_msg_callback_arg(ctx, self);
    if (!self->opts.pin.empty()) {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      SSL_CTX_set_cert_verify_callback(ctx, VerifyPin, self);
    }
    if (self->opts.resume_from && !self->resume_offered &&
        SSL_CTX_set_ex_data(ctx, ExIndex(), self) == 1) {
      SSL_CTX_set_info_callback(ctx, &Impl::HandshakeInfo);
      // libcurl turns session tickets off; a TLS 1.2 session the server
      // granted as a ticket is offered only with them on.
      SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
    }
    return CURLE_OK;
  }

  void CreateMulti() { multi = curl_multi_init(); }

  void Setup() {
    if (opts.pin.empty()) opts.resume_from = nullptr;  // an unpinned client never resumes
    if (opts.tunnel) {
      // The same conditions as for resuming that handshake's session.
      SSL* ssl = opts.tunnel->ssl();
      if (ssl != nullptr && MayResume(TlsSession::Ref(SSL_get0_session(ssl)))) {
        // Written from wherever a string happens to be after a partial write.
        SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        tunnel.conn = std::move(opts.tunnel);
        tunnel.open = true;
      }
      opts.tunnel.reset();
    }
    easy = curl_easy_init();
    CreateMulti();
    connect_to.reset(
        curl_slist_append(nullptr, ("::" + base::JoinHostPort(opts.ip, opts.port)).c_str()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Impl::SockOpt);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, nullptr);
    // Never a proxy, whatever the environment says.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // in-memory jar of this handle
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::Header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // The TLS layer verifies nothing itself; the pin (if any) is checked in
    // the verify callback installed by SslCtx.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    const std::string ciphers =
        "DEFAULT:@SECLEVEL=" + std::to_string(std::clamp(opts.security_level, 0, 5));
    curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::SslCtx);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    if (opts.pin.empty()) {
      curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                       static_cast<long>(CURL_SSLVERSION_TLSv1_0) |
                           static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
    } else {
      curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                       static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                           static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
      // A resumed session would skip the certificate and so the pin check.
      curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
  }

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (tunnel.peer >= 0) platform::CloseSocket(tunnel.peer);
  }

  // libcurl's end of the tunnel, for the one connection it may make through
  // it; any later one (libcurl retrying a request after the server closed
  // the tunnel) is refused, and the request goes again over a connection of
  // the client's own.
  curl_socket_t TunnelSocket() {
    if (tunnel.peer < 0 && !tunnel.refused) {
      if (auto pair = platform::StreamPair()) {
        tunnel.peer = pair->second;
        return static_cast<curl_socket_t>(pair->first);
      }
    }
    tunnel.refused = true;
    tunnel.open = false;
    return CURL_SOCKET_BAD;
  }

  // Moves what is ready between libcurl's end and the TLS connection, both
  // ways, without waiting. The server's end of the stream becomes the end
  // of libcurl's; libcurl dropping its connection ends the tunnel.
  void Pump() {
    if (tunnel.peer < 0 || tunnel.finished()) return;
    SSL* ssl = tunnel.conn->ssl();
    char buf[16384];
    tunnel.want_tls_write = false;
    while (!tunnel.curl_closed && !tunnel.server_closed) {
      if (tunnel.up.empty()) {
        auto n = platform::RecvSome(tunnel.peer, buf, sizeof buf);
        if (!n && n.error() == std::errc::operation_would_block) break;
        if (!n || *n == 0) {
          tunnel.curl_closed = true;
          break;
        }
        tunnel.up.append(buf, *n);
      }
      ERR_clear_error();
      const int w = SSL_write(ssl, tunnel.up.data(),
                              static_cast<int>(std::min<size_t>(tunnel.up.size(), INT_MAX)));
      if (w > 0) {
        tunnel.up.erase(0, static_cast<size_t>(w));
        continue;
      }
      const int e = SSL_get_error(ssl, w);
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        tunnel.want_tls_write = e == SSL_ERROR_WANT_WRITE;
        break;
      }
      tunnel.server_closed = true;
    }
    while (!tunnel.curl_closed) {
      if (!tunnel.down.empty()) {
        auto n = platform::SendSome(tunnel.peer, tunnel.down.data(), tunnel.down.size());
        if (!n && n.error() == std::errc::operation_would_block) break;
        if (!n) {
          tunnel.curl_closed = true;
          break;
        }
        tunnel.down.erase(0, *n);
        if (!tunnel.down.empty()) break;
      }
      if (tunnel.server_closed) break;
      ERR_clear_error();
      const int r = SSL_read(ssl, buf, sizeof buf);
      if (r > 0) {
        tunnel.down.append(buf, static_cast<size_t>(r));
        tunnel.received += static_cast<size_t>(r);
        continue;
      }
      const int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ) break;
      if (e == SSL_ERROR_WANT_WRITE) {
        tunnel.want_tls_write = true;
        break;
      }
      tunnel.server_closed = true;  // close_notify, the connection's end or an error
    }
    ERR_clear_error();
    if (tunnel.server_closed && tunnel.down.empty() && !tunnel.peer_shut) {
      platform::ShutdownWrite(tunnel.peer);  // libcurl reads the end of the stream
      tunnel.peer_shut = true;
    }
    if (tunnel.curl_closed || tunnel.server_closed) tunnel.open = false;
  }

  // The descriptors Pump waits on, with what it waits for.
  size_t TunnelWaits(curl_waitfd* out) const {
    if (tunnel.peer < 0 || tunnel.finished()) return 0;
    size_t n = 0;
    if (!tunnel.curl_closed) {
      short events = 0;
      if (tunnel.up.empty() && !tunnel.server_closed) events |= CURL_WAIT_POLLIN;
      if (!tunnel.down.empty()) events |= CURL_WAIT_POLLOUT;
      if (events != 0) out[n++] = {static_cast<curl_socket_t>(tunnel.peer), events, 0};
    }
    if (!tunnel.server_closed) {
      short events = 0;
      if (tunnel.down.empty() && !tunnel.curl_closed) events |= CURL_WAIT_POLLIN;
      if (tunnel.want_tls_write) events |= CURL_WAIT_POLLOUT;
      if (events != 0) out[n++] = {static_cast<curl_socket_t>(tunnel.conn->fd()), events, 0};
    }
    return n;
  }

  void SetMethod(const HttpRequest& req) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    const std::string& m = req.method;
    if (m == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      return;
    }
    if (m == "POST" || !req.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (m != "GET" && m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  Slist BuildHeaders(const HttpRequest& req) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : req.headers) {
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    // Suppress what libcurl would add on its own.
    if (!HasHeader(req.headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
    if (!HasHeader(req.headers, "Accept")) list = curl_slist_append(list, "Accept:");
    list = curl_slist_append(list, "Expect:");
    return Slist(list);
  }

  // Drives the transfer until it ends or the context does. Returns the
  // transfer's result, or nullopt when the context ended it.
  std::optional<CURLcode> Run(const ContextPtr& c) {
    curl_multi_add_handle(multi, easy);
    std::optional<CURLcode> result;
    // The first perform always runs: it resets the previous request's
    // status, so a context that is already over cannot leave a stale one.
    for (;;) {
      int running = 0;
      curl_multi_perform(multi, &running);
      if (via_tunnel) Pump();
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
      }
      if (result || running == 0) break;
      if (c->Done()) break;
      const int timeout_ms = c->PollTimeoutMs(1000);
      // The context's descriptor turns readable on cancel: the wait ends at once.
      const int wake = c->Fd();
      curl_waitfd extra[3] = {};
      size_t count = 0;
      if (wake >= 0) {
        extra[count].fd = static_cast<curl_socket_t>(wake);  // Windows: a socket handle
        extra[count++].events = CURL_WAIT_POLLIN;
      }
      if (via_tunnel) count += TunnelWaits(extra + count);
      curl_multi_poll(multi, count > 0 ? extra : nullptr, static_cast<unsigned>(count), timeout_ms,
                      nullptr);
      if (via_tunnel) Pump();
    }
    // Removing a transfer that is still going aborts it and drops its connection.
    curl_multi_remove_handle(multi, easy);
    if (!result && !c->Done()) result = CURLE_RECV_ERROR;  // ended without a message
    return c->Done() && !result ? std::nullopt : result;
  }

  std::string CurlText(CURLcode code) const {
    return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  HttpGlobalInit();
  IgnoreSigpipe();
  impl_->opts = std::move(options);
  impl_->Setup();
}

HttpClient::~HttpClient() = default;

std::expected<HttpResponse, Error> HttpClient::Do(const ContextPtr& parent,
                                                  const HttpRequest& req) {
  if (auto err = parent->Err()) return std::unexpected(*err);
  if (impl_->easy == nullptr || impl_->multi == nullptr) {
    return std::unexpected(Error{ErrorKind::Other, "HTTP client could not be created"});
  }
  const ScopedContext ctx =
      req.timeout ? ScopedContext(WithTimeout(parent, *req.timeout)) : ScopedContext(parent, {});
  Impl& im = *impl_;
  // A request with a body (a sign-in's credentials) never takes the tunnel:
  // its plain HTTP crosses a loopback connection on the way. Nor does one
  // that must never be sent twice.
  if (im.tunnel.open && req.url.starts_with("https://") && req.body.empty() &&
      !req.fresh_connection) {
    // The same request as plain HTTP inside the tunnel's TLS, with the Host
    // header libcurl would have sent for the https URL.
    HttpRequest inner = req;
    inner.url = "http://" + req.url.substr(std::string_view("https://").size());
    if (!HasHeader(inner.headers, "Host"))
      inner.headers.emplace_back("Host", HttpsAuthority(req.url));
    im.via_tunnel = true;
    im.tunnel.received = 0;
    auto resp = Attempt(ctx.get(), inner);
    im.via_tunnel = false;
    if (!resp || resp->body_error || resp->truncated) im.tunnel.open = false;
    // Ended before the server sent a byte of an answer: the tunnel was
    // closed under it, and the request goes again, as libcurl would send it
    // again on a reused connection.
    const bool unanswered = !resp && im.tunnel.received == 0 && !ctx.get()->Done() &&
                            (im.tunnel.server_closed || im.tunnel.refused);
    if (!unanswered) return resp;
  }
  return Attempt(ctx.get(), req);
}

std::expected<HttpResponse, Error> HttpClient::Attempt(const ContextPtr& ctx,
                                                       const HttpRequest& req) {
  Impl& im = *impl_;
  im.ctx = &ctx;
  im.dial_error.reset();
  im.pin_mismatch = false;
  im.weak_key = false;
  im.version_alert = false;
  im.server.clear();
  im.server_seen = false;
  im.set_cookies.clear();
  im.head_done = false;
  im.head_status = 0;
  im.body.clear();
  im.body_limit = req.body_limit;
  im.truncated = false;
  im.errbuf[0] = '\0';

  curl_easy_setopt(im.easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(im.easy, CURLOPT_FRESH_CONNECT, req.fresh_connection ? 1L : 0L);
  im.SetMethod(req);
  Slist headers = im.BuildHeaders(req);
  curl_easy_setopt(im.easy, CURLOPT_HTTPHEADER, headers.get());

  std::optional<CURLcode> code = im.Run(ctx);
  im.ctx = nullptr;
  curl_easy_setopt(im.easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(im.easy, CURLOPT_POSTFIELDS, nullptr);

  long status = 0;
  curl_easy_getinfo(im.easy, CURLINFO_RESPONSE_CODE, &status);

  // Which error, if the transfer did not end cleanly.
  std::optional<Error> err;
  if (!code) {
    err = ctx->Err().value_or(Error{ErrorKind::Canceled, "context canceled"});
  } else if (*code == CURLE_WRITE_ERROR && im.truncated) {
    // our own stop at body_limit: not an error
  } else if (*code != CURLE_OK) {
    if (im.pin_mismatch) {
      err = Error{ErrorKind::CertChanged, std::string(kCertificateChanged)};
    } else if (im.weak_key) {
      err = Error{ErrorKind::KeyTooWeak, std::string(kServerKeyTooWeak)};
    } else if (im.dial_error) {
      err = im.dial_error;
    } else if (auto ctx_err = ctx->Err()) {
      err = ctx_err;
    } else {
      err = Error{KindOf(*code, im.version_alert), im.CurlText(*code)};
    }
  }
  // A head that did not arrive whole (cut off, too large, cancelled) is no
  // answer: its status alone says nothing about what the server meant.
  if (status <= 0 || !im.head_done) {
    im.body.clear();
    if (!err) err = Error{ErrorKind::Other, "no HTTP answer"};
    return std::unexpected(*err);
  }
  HttpResponse resp;
  resp.status = static_cast<int>(status);
  resp.server = std::move(im.server);
  resp.set_cookies = std::move(im.set_cookies);
  resp.body = std::move(im.body);
  im.body.clear();
  resp.truncated = im.truncated;
  resp.body_error = err;
  return resp;
}

std::vector<std::string> HttpClient::CookieNames() const {
  std::vector<std::string> names;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(impl_->easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return names;
  // Netscape format: domain, subdomains, path, secure, expiry, name, value.
  for (curl_slist* l = list; l != nullptr; l = l->next) {
    std::string_view line = l->data;
    for (int field = 0; field < 5 && !line.empty(); ++field) {
      size_t tab = line.find('\t');
      line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    }
    std::string_view name = line.substr(0, line.find('\t'));
    if (!name.empty()) names.emplace_back(name);
  }
  curl_slist_free_all(list);
  return names;
}

void HttpClient::CloseIdleConnections() {
  impl_->tunnel.open = false;  // libcurl's end of it closes with the pool
  // The connection pool belongs to the multi handle; a fresh one starts empty.
  if (impl_->multi != nullptr) curl_multi_cleanup(impl_->multi);
  impl_->CreateMulti();
}

}  // namespace tqr::net
