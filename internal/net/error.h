// Error values of the net layer. Every blocking operation reports why it
// stopped; callers map kinds to their own codes (a time-out is not a refusal).
#pragma once

#include <string>

namespace tqr::net {

enum class ErrorKind {
  Other,             // any other failure; see message
  Canceled,          // the context was cancelled
  DeadlineExceeded,  // the context's deadline passed
  Timeout,           // an operation's own time limit passed
  Refused,           // the peer actively refused the connection
  NotFound,          // a name did not resolve
  Closed,            // the peer reset or closed the connection before an answer
  Tls,               // the TLS handshake failed
  TlsVersion,        // ... because the two sides share no TLS version
  CertChanged,       // a pinned client met another certificate (kCertificateChanged)
  KeyTooWeak,        // a pinned client met a key below its security level (kServerKeyTooWeak)
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;  // one line, English, e.g. "context canceled"

  bool IsTimeout() const {
    return kind == ErrorKind::Timeout || kind == ErrorKind::DeadlineExceeded;
  }
};

}  // namespace tqr::net
