// HTTP/1.1 client over libcurl, bound to one address and port: every
// connection is opened by the given DialFunc to `ip`:`port`, whatever host
// and port the URL names (the URL still gives the Host header and the TLS
// server name), unless it is an earlier handshake's (see
// HttpClientOptions::tunnel). No proxy, no redirects followed, no second name lookup, an
// in-memory cookie jar of its own.
//
//   net::HttpClientOptions opts;
//   opts.dial = dial; opts.ip = "10.0.0.5"; opts.port = 50000;
//   net::HttpClient client(std::move(opts));
//   net::HttpRequest req;
//   req.url = "https://sl.example.com:50000/b1s/v1/";
//   req.headers = {{"Accept", "application/json"}};
//   req.body_limit = 8192;
//   auto [ctx, cancel] = net::WithTimeout(parent, 10s);
//   auto resp = client.Do(ctx, req);   // resp->status, resp->server, ...
//
// A pinned client (non-empty `pin`) speaks TLS 1.2 or newer and completes a
// handshake only when the server's first certificate has exactly that
// SHA-256 fingerprint (the "AB:CD:..." form, or the same 64 upper-case digits
// without colons); otherwise the request fails with the error
// "server certificate changed since discovery" before any request byte is
// sent (a session it resumes, see `resume_from`, was made under that
// certificate). An unpinned client accepts TLS 1.0 and newer and any
// certificate.
//
// One client serves one thread at a time (its requests are sequential);
// cancelling the request's context from another thread ends the request at
// once. Clients share nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/net/context.h"
#include "internal/net/dial.h"
#include "internal/net/error.h"
#include "internal/net/tls_session.h"

namespace tqr::net {

class TlsProbeConnection;

inline constexpr std::string_view kCertificateChanged =
    "server certificate changed since discovery";
// A pinned client with a security level of 1 or more met a server whose
// certificate key is weaker than that level allows; nothing was sent.
inline constexpr std::string_view kServerKeyTooWeak =
    "server key too weak (below the required OpenSSL security level)";

// What a request reads of a body when it names no limit of its own.
inline constexpr size_t kDefaultBodyLimit = size_t{1} << 20;
// Set-Cookie headers kept of one answer; further ones are read past.
inline constexpr size_t kMaxSetCookies = 1000;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  DialFunc dial;    // every connection; DefaultDial when empty
  std::string ip;   // the address every connection goes to (IP literal, no brackets)
  int port = 0;     // ... and its port
  std::string pin;  // empty: unpinned
  // OpenSSL security level of the handshakes. 0 (the default) accepts any
  // key and cipher, so that weak servers can be seen and reported. A pinned
  // client with a level of 1 or more also refuses a pinned certificate whose
  // key is weaker than the level allows (kServerKeyTooWeak).
  int security_level = 0;
  // Gives a session from an earlier handshake with the same server (say the
  // TLS probe's) that the client's first TLS connection offers to resume: a
  // resumed handshake costs neither side a certificate or a signature.
  // Called once, on the client's thread, just before that handshake starts
  // (it may wait a little for the session to arrive); never for an unpinned
  // client or a plain HTTP request. The session is offered only when its
  // handshake's certificate is the pinned one with a key as strong as the
  // security level asks: the server then proves it holds keys agreed under
  // the pinned certificate, as a full handshake would. Otherwise it is
  // ignored.
  std::function<TlsSession()> resume_from;
  // The still open connection of an earlier handshake with the same server
  // (the TLS probe's), for the client's https requests to go over as they
  // would over a connection of its own: no second connection, no second
  // handshake. Taken only under the conditions a session of `resume_from`
  // is (a pinned client, the pinned certificate, TLS 1.2 or newer, a key as
  // strong as the security level asks), and only by requests without a body
  // (the plain HTTP crosses a loopback connection within this process) that
  // may be sent twice (not `fresh_connection`); the client is then its only
  // user.
  // Once it ends (the server closes it, or a request leaves it in an unknown
  // state: cut short, failed, cancelled), requests go over connections of
  // the client's own; a request it ended under before any answer byte came
  // is sent again over one of those, as libcurl does for a reused
  // connection.
  std::shared_ptr<TlsProbeConnection> tunnel;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // "https://host:port/path?query" or "http://..."
  // Sent as given. Without a Content-Type or Accept of the caller's, none is
  // sent (libcurl would add its own); "Expect: 100-continue" is never sent.
  HttpHeaders headers;
  std::string body;  // a POST without body sends "Content-Length: 0"
  // At most this many body bytes are read; the rest is not (the connection
  // is then dropped rather than reused).
  size_t body_limit = kDefaultBodyLimit;
  // A limit of its own on top of the context's deadline.
  std::optional<Clock::duration> timeout;
  // Open a new connection instead of reusing one. libcurl sends a request a
  // second time when a reused connection turns out to have been closed by
  // the server before any answer byte; a request that must never be sent
  // twice (a sign-in) asks for a fresh connection, which is never retried.
  bool fresh_connection = false;
};

struct HttpResponse {
  int status = 0;
  std::string server;                    // the first Server header, if any
  std::vector<std::string> set_cookies;  // Set-Cookie values in order, at most kMaxSetCookies
  std::string body;                      // at most body_limit bytes
  bool truncated = false;                // body_limit was reached
  // Set when the status line and headers arrived but the body did not end
  // normally (reset, deadline, cancel): what was read is in `body`.
  std::optional<Error> body_error;

  // Names of the cookies in set_cookies, in order.
  std::vector<std::string> SetCookieNames() const;
};

// The HTTP library's one-time set-up; every client calls it. Thread-safe.
void HttpGlobalInit();

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request. An error means no answer arrived (no complete status line
  // and header block; a head that could not be read is no answer): kinds
  // Canceled / DeadlineExceeded when the context ended (the request's own
  // `timeout` counts as a deadline), the dial's own error (e.g. Refused) when
  // the connection could not be opened, CertChanged (kCertificateChanged) or
  // KeyTooWeak (kServerKeyTooWeak) for a pinned client, and otherwise
  // Timeout, Closed, Tls, TlsVersion or Other with libcurl's text.
  std::expected<HttpResponse, Error> Do(const ContextPtr& ctx, const HttpRequest& req);

  // Names of the cookies now in the jar.
  std::vector<std::string> CookieNames() const;
  // Closes connections kept for reuse; the cookie jar stays.
  void CloseIdleConnections();

 private:
  // One try of `req` under `ctx` (which already holds its time-out).
  std::expected<HttpResponse, Error> Attempt(const ContextPtr& ctx, const HttpRequest& req);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tqr::net
