// TlsSession: a TLS session a server granted, kept to be resumed later
// (see net::ProbeTlsKeepingConnection and HttpClientOptions::resume_from).
// Includes no OpenSSL header: the HTTP client's header uses it, and on
// Windows OpenSSL's headers must come after <windows.h> wherever both are.
#pragma once

#include <memory>

// As <openssl/ssl.h> declares it.
typedef struct ssl_session_st SSL_SESSION;

namespace tqr::net {

class Certificate;

// A session a TLS server granted, with the certificate of the handshake that
// made it: a later connection to the same server may resume it instead of a
// second full handshake. Empty when there is none. Copies share it; it is
// never changed, so threads may share it too.
class TlsSession {
 public:
  TlsSession() = default;
  // Takes one reference of `s` (the caller keeps its own).
  static TlsSession Ref(SSL_SESSION* s);

  bool valid() const { return s_ != nullptr; }
  SSL_SESSION* native() const { return s_.get(); }
  int version() const;       // 0x0301.. of the handshake that made it
  Certificate Peer() const;  // that handshake's leaf certificate; empty if none

 private:
  std::shared_ptr<SSL_SESSION> s_;
};

}  // namespace tqr::net
