// X.509 helpers: the facts the TLS stage reports about a server certificate
// (fingerprint, one-line names, validity, alternative names, self-signature)
// and verification against a trust store for a host at a time.
//
//   auto cert = net::Certificate::FromDer(der);            // from a handshake
//   std::string fp = net::FingerprintColon(*cert);         // "AB:CD:...:EF"
//   auto store = net::TrustStore::System();                // honours SSL_CERT_FILE/DIR
//   auto ok = net::VerifyCertificate(store, *cert, intermediates, "sl.example.com");
//
// Nothing here depends on the engine's records: plain values in, plain values
// out. All functions are thread-safe on distinct objects; a Certificate and a
// TrustStore may be shared read-only between threads.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"
#include "internal/net/error.h"

namespace tqr::net {

// One parsed certificate; copies share the same immutable OpenSSL object.
class Certificate {
 public:
  Certificate() = default;
  // Takes one reference of `x` (the caller keeps its own).
  static Certificate Ref(X509* x);
  static std::expected<Certificate, Error> FromDer(std::string_view der);
  // The first CERTIFICATE block of `pem`.
  static std::expected<Certificate, Error> FromPem(std::string_view pem);

  bool valid() const { return x_ != nullptr; }
  X509* native() const { return x_.get(); }
  std::string Der() const;
  std::string Pem() const;

  // Whether its signature verifies with its own key. Worked out once and
  // shared by the copies: a signature check costs more than all the rest of
  // a certificate's assessment, which asks this more than once.
  bool VerifiesWithOwnKey() const;

 private:
  struct Memo {
    std::once_flag once;
    bool own_key = false;
  };
  std::shared_ptr<X509> x_;
  std::shared_ptr<Memo> memo_ = std::make_shared<Memo>();
};

// SHA-256 of the DER encoding: 64 upper-case hex digits, no separators.
std::string Sha256Hex(std::string_view der);
std::string Sha256Hex(const Certificate& cert);
// SHA-1 of the DER encoding: 40 upper-case hex digits, the "thumbprint" that
// certificate windows show. Only to recognise a certificate already in hand.
std::string Sha1Hex(const Certificate& cert);
// "AB:CD:..." from any hex text (pairs joined by ':'); 95 characters for a
// SHA-256 digest.
std::string ColonHex(std::string_view hex);
// The fingerprint as shown to users and stored in reports: ColonHex(Sha256Hex).
std::string FingerprintColon(const Certificate& cert);

// RFC 4514 one-line form, last RDN first ("CN=sl,O=Acme,C=ES"); non-ASCII
// text stays UTF-8 rather than \XX escapes.
std::string SubjectOneLine(const Certificate& cert);
std::string IssuerOneLine(const Certificate& cert);

// Validity bounds in UTC, RFC 3339 with whole seconds: "2026-01-02T03:04:05Z".
std::string NotBeforeText(const Certificate& cert);
std::string NotAfterText(const Certificate& cert);
// Seconds since the epoch, for comparisons; nullopt when unparsable.
std::optional<std::time_t> NotBeforeTime(const Certificate& cert);
std::optional<std::time_t> NotAfterTime(const Certificate& cert);
// Formats a Unix time as RFC 3339 UTC ("...Z").
using base::Rfc3339Utc;
// True when `now` is before notBefore or after notAfter (unparsable bounds
// count as outside).
bool OutsideValidity(const Certificate& cert, std::time_t now);

// DNS names in certificate order, then IP addresses (dotted IPv4, RFC 5952
// IPv6); other name types are left out.
std::vector<std::string> SubjectAltNames(const Certificate& cert);

// Raw subject and issuer byte-identical and the signature verifies with the
// certificate's own key under the issuer rules (a v3 signer must be a CA, a
// key usage must allow certificate signing).
bool IsSelfSigned(const Certificate& cert);

// Valid for `host` (a DNS name, or an IPv4/IPv6 literal compared with the IP
// SANs). Names are matched against DNS SANs only (the subject CN is never
// used) and a wildcard covers exactly one whole left-most label.
bool MatchesHost(const Certificate& cert, std::string_view host);

// "TLS 1.0" .. "TLS 1.3" for 0x0301..0x0304; otherwise "0x" + four upper-case
// hex digits.
std::string TlsVersionName(int version);

// True for TLS 1.2 (0x0303) and TLS 1.3 (0x0304), the versions a password may
// travel over; false for older ones and for codes this build does not know.
constexpr bool IsTls12Or13(int version) {
  return version == 0x0303 || version == 0x0304;
}

// Every certificate in a PEM text; blocks of other types, blocks with headers
// and blocks that do not parse are skipped. An error ("contains no valid PEM
// certificates") when none is found.
std::expected<std::vector<Certificate>, Error> ParsePemCertificates(std::string_view pem);

// A set of trusted roots (shared, immutable after construction).
class TrustStore {
 public:
  // The system's roots, from the places OpenSSL's defaults name, read at the
  // time of the call: SSL_CERT_FILE (or the default bundle) and the folders
  // of SSL_CERT_DIR (or the default certificate folder). See FromLocations.
  static TrustStore System();
  // Roots from `file`, a PEM bundle parsed whole, and from `dirs`, a
  // ':'-separated list of hashed certificate folders searched by subject
  // hash while a chain is built (only the issuer's file is read). Without a
  // `file` and without a single hash link in `dirs`, `fallback_file` is
  // loaded instead. Missing files and folders add nothing. Thread-safe to
  // use from several threads at once.
  static TrustStore FromLocations(std::optional<std::string> file, std::string_view dirs,
                                  std::string_view fallback_file);
  // Only the certificates of `pem` (non-certificate text skipped).
  static TrustStore FromPem(std::string_view pem);
  // The system roots plus every certificate of `pem`; only the PEM ones when
  // the system roots cannot be loaded.
  static TrustStore SystemPlusPem(std::string_view pem);

  X509_STORE* native() const { return store_.get(); }
  // Held while a chain is built against the store: lookups on demand add
  // certificates to it, and OpenSSL does not guard what it reads of them.
  std::mutex& verify_mutex() const { return *verify_mu_; }

 private:
  std::shared_ptr<X509_STORE> store_;
  std::shared_ptr<std::mutex> verify_mu_ = std::make_shared<std::mutex>();
};

// Verifies `leaf` for TLS server use against `store`, building the chain with
// `intermediates`, for `host` (name or IP literal; empty skips the name check)
// at time `at` (now when absent). The error message is OpenSSL's verify text,
// e.g. "certificate has expired".
std::expected<void, Error> VerifyCertificate(const TrustStore& store, const Certificate& leaf,
                                             std::span<const Certificate> intermediates,
                                             std::string_view host,
                                             std::optional<std::time_t> at = std::nullopt);

// True for an IPv4 or IPv6 literal (no brackets, no zone).
bool IsIpLiteral(std::string_view host);

}  // namespace tqr::net
