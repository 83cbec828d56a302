// The TLS probe: one client handshake over a connected socket that trusts
// nothing and only reads what the server offers (version, certificate chain).
//
//   auto sock = dial(ctx, "tcp", "127.0.0.1:50000");
//   auto hs = net::ProbeTls(ctx, *sock, "sl.example.com");
//   if (hs)                      -> hs->version, hs->chain (leaf first)
//   else if (hs.error().not_tls) -> the peer speaks something else (plain HTTP?)
//   else                         -> "tls handshake failed: " + hs.error().error.message
//
// It honours the context: cancelling it ends the handshake at once, its
// deadline bounds it. It never closes the socket (its owner does).
//
// ProbeTlsKeepingConnection takes the socket and keeps the connection open,
// so that the session the server grants can be resumed by a later client:
//   auto hs = net::ProbeTlsKeepingConnection(ctx, std::move(*sock), name);
//   net::TlsSession session = hs->connection->TakeSession();  // may be empty
#pragma once

#include <openssl/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/net/context.h"
#include "internal/net/error.h"
#include "internal/net/socket.h"
#include "internal/net/tls_session.h"
#include "internal/net/x509.h"

namespace tqr::net {

// Ignores SIGPIPE for the whole process (once; later calls do nothing).
// OpenSSL writes to sockets with write(), so an alert sent to a peer that has
// gone would otherwise kill the program. The probe and the HTTP client call
// it themselves; a program may call it first thing.
void IgnoreSigpipe();

// Sets up, once, what the first TLS probe and the first HTTP client would
// otherwise set up on their own: the TLS library (its configuration and
// every algorithm of its provider, the costliest step of a run), the probe
// context and the HTTP library. Thread-safe.
void PrepareTls();

// For a program's main, before anything else uses TLS: at exit, the TLS
// library leaves its memory to the system instead of freeing it piece by
// piece (about 1.4 million instructions, the last thing every run did).
void KeepTlsLibraryAtExit();

// The connection of a finished probe, left open (ProbeTlsKeepingConnection):
// a TLS 1.3 server sends its session tickets only after the handshake, so
// the session can be taken once they have had time to arrive.
class TlsProbeConnection {
 public:
  TlsProbeConnection(Socket sock, SSL* ssl);
  ~TlsProbeConnection();  // a polite close_notify, then the socket closes
  TlsProbeConnection(const TlsProbeConnection&) = delete;
  TlsProbeConnection& operator=(const TlsProbeConnection&) = delete;

  // Reads what the server has sent so far and returns the session when the
  // server granted one that can be resumed. While none has arrived, waits
  // for the server to send more until `wait` is done; without `wait`, never
  // waits (a TLS 1.3 server sends its tickets just after the handshake; one
  // that sends none is waited for until then). A few reads at most, whatever
  // the server sends instead. Once only: the connection is of no further use.
  TlsSession TakeSession(const ContextPtr& wait = nullptr);

  // The connection itself, for a client that sends its requests over it
  // (HttpClientOptions::tunnel): one thread at a time.
  SSL* ssl() const { return ssl_; }
  int fd() const { return sock_.fd(); }

 private:
  Socket sock_;
  SSL* ssl_;
};

struct TlsProbeResult {
  int version = 0;                 // 0x0301 (TLS 1.0) .. 0x0304 (TLS 1.3)
  std::vector<Certificate> chain;  // as the server sent it, leaf first; may be empty
  // ProbeTlsKeepingConnection only: the connection, still open.
  std::unique_ptr<TlsProbeConnection> connection;
};

struct TlsProbeError {
  // Canceled / DeadlineExceeded when the context ended first; otherwise
  // Other with the TLS layer's own text ("unexpected eof while reading",
  // "tlsv1 alert protocol version", "wrong version number", ...).
  Error error;
  // The first record the peer sent is not a TLS handshake or alert record:
  // the peer speaks something else (plain HTTP, SSH, ...). A peer that closes
  // without sending a byte is a handshake failure, not this.
  bool not_tls = false;
  std::string first_bytes;  // the first bytes received (at most 16)
};

// Client handshake, TLS 1.0 up to the newest version, any cipher (security
// level 0), no certificate verification. `server_name` is sent as SNI when it
// is a host name (never for an IP literal or an empty text).
std::expected<TlsProbeResult, TlsProbeError> ProbeTls(const ContextPtr& ctx, const Socket& sock,
                                                      std::string_view server_name);

// ProbeTls that owns the socket: after a handshake it leaves the connection
// open in the result's `connection`; after a failure the socket is closed.
std::expected<TlsProbeResult, TlsProbeError> ProbeTlsKeepingConnection(
    const ContextPtr& ctx, Socket sock, std::string_view server_name);

}  // namespace tqr::net
