// Certificates made at test time, so nothing in the repository can expire.
//
//   auto ca   = testsupport::MakeCa("Test Root CA");
//   auto leaf = testsupport::MakeLeaf(ca, {.dns = {"sl.example.test"}});
//   auto self = testsupport::MakeSelfSigned({.common_name = "b1", .ips = {"127.0.0.1"}});
//   TempFile bundle(ca.CertPem());            // for SSL_CERT_FILE
//   ScopedEnv env("SSL_CERT_FILE", bundle.path());
//
// Keys are EC P-256 by default (fast to make); RSA 2048 on request, and a
// weak RSA 512 for servers that must be refused.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/net/x509.h"

namespace tqr::testsupport {

// kRsa1024 and kRsa512 are too short to be safe: for tests of weak keys.
enum class KeyType { kEcP256, kRsa2048, kRsa1024, kRsa512 };

// What to put in a certificate. Validity is relative to now.
struct CertFields {
  std::string common_name = "localhost";
  // Further RDNs after CN in the order given, e.g. {{"O", "Acme"}, {"C", "ES"}};
  // values are UTF-8.
  std::vector<std::pair<std::string, std::string>> subject_extra;
  std::vector<std::string> dns;  // DNS SANs in this order
  std::vector<std::string> ips;  // IP SANs (IPv4 or IPv6 text) in this order
  std::chrono::seconds not_before = -std::chrono::hours(1);
  std::chrono::seconds not_after = std::chrono::hours(24 * 90);
  bool is_ca = false;  // basicConstraints CA:TRUE + keyCertSign
  bool v1 = false;     // an X.509 v1 certificate without extensions
  // keyUsage extension value, e.g. "critical,digitalSignature"; empty for
  // the default of a CA or a server certificate.
  std::string key_usage;
  KeyType key = KeyType::kEcP256;
  // Authority Information Access "CA Issuers" URL (where the issuer's
  // certificate is published, as public CAs do); empty for none.
  std::string issuer_url;
  // Signed with SHA-1 instead of SHA-256 (an outdated signature).
  bool sha1 = false;
};

// A certificate with its private key. Copies share the OpenSSL objects.
class CertKey {
 public:
  CertKey() = default;
  CertKey(net::Certificate cert, std::shared_ptr<EVP_PKEY> key)
      : cert_(std::move(cert)), key_(std::move(key)) {}

  const net::Certificate& cert() const { return cert_; }
  X509* x509() const { return cert_.native(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string CertPem() const { return cert_.Pem(); }
  std::string CertDer() const { return cert_.Der(); }
  std::string KeyPem() const;  // PKCS#8, unencrypted
  // "AB:CD:..." and the 64-digit form without colons.
  std::string Fingerprint() const { return net::FingerprintColon(cert_); }
  std::string Sha256Hex() const { return net::Sha256Hex(cert_); }

 private:
  net::Certificate cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

// Any failure to build a certificate aborts the test program: these helpers
// run only in tests, and a broken factory must not look like a passing test.
CertKey MakeSelfSigned(const CertFields& cs);
CertKey MakeCa(const std::string& common_name = "tqr Test Root CA", KeyType key = KeyType::kEcP256);
// Signed by `issuer`; the issuer name is taken from the issuer certificate.
CertKey MakeLeaf(const CertKey& issuer, const CertFields& cs);

// Shorthands for the usual cases; `host` is a DNS name or an IP literal and
// lands in the matching SAN type (and the CN). SelfSignedFor makes what
// `openssl req -x509` makes: a certificate that is its own CA.
CertKey LeafFor(const CertKey& issuer, const std::string& host);
CertKey SelfSignedFor(const std::string& host);
CertKey ExpiredLeafFor(const CertKey& issuer, const std::string& host);
CertKey NotYetValidLeafFor(const CertKey& issuer, const std::string& host);
// An intermediate CA signed by `issuer`.
CertKey MakeIntermediate(const CertKey& issuer, const std::string& common_name);

// Concatenated PEM of the certificates.
std::string PemBundle(const std::vector<CertKey>& certs);

// A file in the temporary directory holding `content`, removed on
// destruction. Move-only.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& suffix = ".pem");
  TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A new empty folder in the temporary directory, for the owner only, named
// `prefix` and random characters; the caller removes it.
std::string MakeTempDir(const std::string& prefix);

// Sets (or, with nullopt, unsets) one environment variable and restores the
// previous state on destruction. Not for use while other threads read the
// environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points the OpenSSL "system" trust store at `bundle_path` only: sets
// SSL_CERT_FILE and CURL_CA_BUNDLE to it and SSL_CERT_DIR to an empty
// directory, restoring all three afterwards. Windows, where the engine reads
// the system certificate store instead: the bundle's certificates are also
// in the current user's ROOT store while the object lives, in place of those
// of an enclosing ScopedSystemRoots (for Wine, which adds them without the
// confirmation a real Windows asks for). Nested objects end in reverse order.
class ScopedSystemRoots {
 public:
  explicit ScopedSystemRoots(const std::string& bundle_path);
  ScopedSystemRoots(const ScopedSystemRoots&) = delete;
  ScopedSystemRoots& operator=(const ScopedSystemRoots&) = delete;
  ~ScopedSystemRoots();

 private:
  std::string empty_dir_;
  ScopedEnv file_, dir_, curl_;
  std::vector<std::string> store_certs_;  // Windows: DER in the ROOT store
};

// True when the system store still shows `ca` although no ScopedSystemRoots
// in force holds it: Wine keeps a root removed from the ROOT store in the view
// of a process that has read the store before. Never on POSIX, where the
// store is read from the files named at the time, nor on a real Windows.
bool SystemStoreKeptRemovedRoot(const CertKey& ca);

}  // namespace tqr::testsupport
