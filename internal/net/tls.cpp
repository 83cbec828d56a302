#include "internal/net/tls.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

#include "internal/base/text.h"
#include "internal/net/http.h"
#include "internal/platform/socket.h"

namespace tqr::net {
namespace {

constexpr size_t kFirstBytes = 16;

// Collects the first bytes the peer sent, as the socket BIO hands them to
// OpenSSL, so a failed handshake can tell "not TLS at all" from the rest.
struct FirstBytes {
  std::string bytes;
};

long RecordFirstBytes(BIO* b, int oper, const char* argp, size_t, int, long, int ret,
                      size_t* processed) {
  if (oper == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed != nullptr && argp != nullptr) {
    auto* fb = reinterpret_cast<FirstBytes*>(BIO_get_callback_arg(b));
    size_t room = kFirstBytes - std::min(kFirstBytes, fb->bytes.size());
    fb->bytes.append(argp, std::min(room, *processed));
  }
  return ret;
}

// A TLS server's first record is a handshake (0x16) or an alert (0x15) with
// the major version byte 3. Anything else means another protocol.
bool LooksLikeTls(const std::string& b) {
  if (b.empty()) return true;  // nothing received: cannot say otherwise
  auto type = static_cast<unsigned char>(b[0]);
  if (type != 0x15 && type != 0x16) return false;
  return b.size() < 2 || static_cast<unsigned char>(b[1]) == 0x03;
}

// The text of the failure OpenSSL reported for `ssl_error`; `socket_error`
// is the socket's own, read right after the failed call.
std::string HandshakeErrorText(int ssl_error, std::error_code socket_error) {
  unsigned long e = ERR_peek_last_error();
  std::string text;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text = reason ? reason : "tls handshake error";
  } else if (ssl_error == SSL_ERROR_SYSCALL && socket_error) {
    text = base::LowerFirst(platform::SocketErrorText(socket_error));
  } else if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN) {
    text = "unexpected eof while reading";
  } else {
    text = "tls handshake error";
  }
  ERR_clear_error();
  return text;
}

// The one context of every probe, set up on first use and never changed
// afterwards, so probes on several threads may share it. Building one costs
// more than a handshake on loopback. A client context keeps no sessions, so
// every probe makes a full handshake and sees the certificate.
SSL_CTX* ProbeContext() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return c;
    // Read whatever the server offers, however old: the certificate is
    // judged afterwards, never by the handshake.
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_cipher_list(c, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(c, 0);
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    ERR_clear_error();
    return c;
  }();
  return ctx;
}
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

std::unexpected<TlsProbeError> Fail(Error e, std::string first_bytes = {}, bool not_tls = false) {
  return std::unexpected(TlsProbeError{std::move(e), not_tls, std::move(first_bytes)});
}

using SslPtr = std::unique_ptr<SSL, SslFree>;

// The handshake of ProbeTls on `sock`; the connection (not yet shut down) in
// `ssl` on success.
std::expected<TlsProbeResult, TlsProbeError> Handshake(const ContextPtr& ctx, const Socket& sock,
                                                       std::string_view server_name, SslPtr& ssl);

}  // namespace

TlsSession TlsSession::Ref(SSL_SESSION* s) {
  TlsSession t;
  if (s != nullptr && SSL_SESSION_up_ref(s) == 1) t.s_.reset(s, SSL_SESSION_free);
  return t;
}

int TlsSession::version() const {
  return s_ ? SSL_SESSION_get_protocol_version(s_.get()) : 0;
}

Certificate TlsSession::Peer() const {
  X509* peer = s_ ? SSL_SESSION_get0_peer(s_.get()) : nullptr;
  return peer != nullptr ? Certificate::Ref(peer) : Certificate();
}

TlsProbeConnection::TlsProbeConnection(Socket sock, SSL* ssl) : sock_(std::move(sock)), ssl_(ssl) {}

TlsProbeConnection::~TlsProbeConnection() {
  if (ssl_ == nullptr) return;
  SSL_shutdown(ssl_);  // non-blocking: sent if the socket takes it at once
  SSL_free(ssl_);
  ERR_clear_error();
}

TlsSession TlsProbeConnection::TakeSession(const ContextPtr& wait) {
  if (ssl_ == nullptr) return {};
  auto resumable = [&]() -> SSL_SESSION* {
    SSL_SESSION* s = SSL_get0_session(ssl_);
    return s != nullptr && SSL_SESSION_is_resumable(s) == 1 ? s : nullptr;
  };
  // Session tickets are records like any other: reading processes them. A
  // server sending data instead is read past a few times, then left; so is
  // one that has closed (its socket stays readable).
  char buf[4096];
  for (int reads = 0; reads < 8;) {
    ERR_clear_error();
    if (SSL_read(ssl_, buf, sizeof buf) > 0) {
      ++reads;
      continue;
    }
    ERR_clear_error();
    if (resumable() != nullptr || !wait || !WaitFd(wait, sock_.fd(), platform::kPollIn)) break;
    ++reads;
  }
  ERR_clear_error();
  TlsSession session;
  if (SSL_SESSION* s = resumable()) session = TlsSession::Ref(s);
  return session;
}

void IgnoreSigpipe() {
  platform::IgnoreBrokenPipe();
}

void KeepTlsLibraryAtExit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void PrepareTls() {
  ProbeContext();
  HttpGlobalInit();
}

std::expected<TlsProbeResult, TlsProbeError> ProbeTls(const ContextPtr& ctx, const Socket& sock,
                                                      std::string_view server_name) {
  SslPtr ssl;
  auto result = Handshake(ctx, sock, server_name, ssl);
  if (ssl) {
    // A polite close_notify; whether it gets through does not matter.
    SSL_shutdown(ssl.get());
    ERR_clear_error();
  }
  return result;
}

std::expected<TlsProbeResult, TlsProbeError> ProbeTlsKeepingConnection(
    const ContextPtr& ctx, Socket sock, std::string_view server_name) {
  SslPtr ssl;
  auto result = Handshake(ctx, sock, server_name, ssl);
  if (result)
    result->connection = std::make_unique<TlsProbeConnection>(std::move(sock), ssl.release());
  return result;
}

namespace {

std::expected<TlsProbeResult, TlsProbeError> Handshake(const ContextPtr& ctx, const Socket& sock,
                                                       std::string_view server_name, SslPtr& out) {
  IgnoreSigpipe();
  if (auto err = ctx->Err()) return Fail(*err);
  if (!sock.valid()) {
    return Fail(Error{ErrorKind::Other, "no connection"});
  }
  platform::SetNonBlocking(sock.fd());

  SSL_CTX* const sctx = ProbeContext();
  if (sctx == nullptr) return Fail(Error{ErrorKind::Other, "cannot create TLS context"});

  SslPtr ssl(SSL_new(sctx));
  FirstBytes first;
  BIO* bio = BIO_new_socket(sock.fd(), BIO_NOCLOSE);
  if (!ssl || bio == nullptr) {
    BIO_free(bio);
    return Fail(Error{ErrorKind::Other, "cannot create TLS session"});
  }
  BIO_set_callback_ex(bio, RecordFirstBytes);
  BIO_set_callback_arg(bio, reinterpret_cast<char*>(&first));
  SSL_set_bio(ssl.get(), bio, bio);
  std::string name(server_name);
  if (!name.empty() && !IsIpLiteral(name)) SSL_set_tlsext_host_name(ssl.get(), name.c_str());

  for (;;) {
    ERR_clear_error();
    platform::ClearSocketError();
    int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    const std::error_code socket_error = platform::LastSocketError();
    int err = SSL_get_error(ssl.get(), rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      auto waited = WaitFd(ctx, sock.fd(),
                           err == SSL_ERROR_WANT_READ ? platform::kPollIn : platform::kPollOut);
      if (!waited) {
        ERR_clear_error();
        return Fail(waited.error(), first.bytes);
      }
      continue;
    }
    std::string text = HandshakeErrorText(err, socket_error);
    bool not_tls = !LooksLikeTls(first.bytes);
    if (not_tls && first.bytes.size() < kFirstBytes) {
      // OpenSSL stopped after the record header; take what else is already
      // there, for the record only.
      char more[kFirstBytes];
      const long n = platform::RecvNow(sock.fd(), more, kFirstBytes - first.bytes.size());
      if (n > 0) first.bytes.append(more, static_cast<size_t>(n));
    }
    return Fail(Error{ErrorKind::Other, std::move(text)}, std::move(first.bytes), not_tls);
  }

  TlsProbeResult result;
  result.version = SSL_version(ssl.get());
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get())) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      result.chain.push_back(Certificate::Ref(sk_X509_value(chain, i)));
    }
  }
  // `first` ends with this call; the connection may outlive it.
  BIO_set_callback_ex(SSL_get_rbio(ssl.get()), nullptr);
  out = std::move(ssl);
  return result;
}

}  // namespace

}  // namespace tqr::net
