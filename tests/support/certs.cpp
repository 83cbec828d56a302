/*
 * Makes X.509 certificates and keys for tests with OpenSSL, and the scaffolding tests need around
 * them. Every certificate maker fills a CertFields and hands it to Build, which signs with a fresh
 * key, either self-signed or by a given issuer. TempFile, MakeTempDir and ScopedEnv create names
 * from random bits and undo what they did when destroyed. On Windows, ScopedSystemRoots also loads
 * a bundle's certificates into the ROOT store, keeping a stack so that only the innermost scope's
 * certificates are present. Any failure aborts through Die instead of returning an error.
 */
#include "tests/support/certs.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "internal/platform/env_time.h"
#include "internal/platform/files.h"

#ifdef _WIN32
#include <mutex>

#include "internal/platform/system_roots.h"
#include "tests/support/root_store.h"
#endif

namespace tqr::testsupport {
namespace {

// Prints OpenSSL's error queue and aborts, so no caller ever receives a half-built certificate or
// file.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "certificate factory: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// Any KeyType that is not one of the three RSA sizes gets a P-256 EC key; the shared_ptr frees it
// with EVP_PKEY_free.
std::shared_ptr<EVP_PKEY> NewKey(KeyType type) {
  EVP_PKEY* k = type == KeyType::kRsa2048   ? EVP_RSA_gen(2048)
                : type == KeyType::kRsa1024 ? EVP_RSA_gen(1024)
                : type == KeyType::kRsa512  ? EVP_RSA_gen(512)
                                            : EVP_EC_gen("P-256");
  if (k == nullptr) Die("key generation failed");
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

// The value uses OpenSSL's configuration-string form, e.g. "critical,CA:TRUE". The certificate
// keeps its own copy of the extension, so the parsed one is freed here.
void AddExt(X509* x, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) Die(("bad extension value: " + value).c_str());
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// Whether an ECDSA signature's r and s both take the curve's full size.
// Wine's verifier rejects one with a shorter r or s (about one signature in
// 128), which would fail a test at random under Wine; other signatures pass.
bool FullSizeSignature(const X509* x, const EVP_PKEY* signer) {
  // Only ECDSA signatures have r and s; signatures from any other key type are accepted as they
  // are.
  if (EVP_PKEY_get_base_id(signer) != EVP_PKEY_EC) return true;
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, x);
  const unsigned char* p = sig->data;
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, sig->length);
  if (es == nullptr) Die("d2i_ECDSA_SIG");
  // P-256: (256 + 7) / 8 = 32 bytes. An r whose top byte is zero has 31 bytes, so that signature
  // is not full-size.
  const int size = (EVP_PKEY_get_bits(signer) + 7) / 8;
  const bool full =
      BN_num_bytes(ECDSA_SIG_get0_r(es)) == size && BN_num_bytes(ECDSA_SIG_get0_s(es)) == size;
  ECDSA_SIG_free(es);
  return full;
}

// issuer == nullptr: self-signed with `key`.
CertKey Build(const CertFields& cs, const CertKey* issuer) {
  // A new key is generated even when an issuer signs; the returned CertKey holds this new key,
  // never the issuer's.
  auto key = NewKey(cs.key);
  X509* x = X509_new();
  if (x == nullptr) Die("X509_new");
  X509_set_version(x, cs.v1 ? X509_VERSION_1 : X509_VERSION_3);

  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 16-byte serial positive when it is read as a DER INTEGER.
  serial[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);

  // Both bounds are offsets from now, passed to X509_gmtime_adj as seconds; negative values put
  // them in the past.
  X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(cs.not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(cs.not_after.count()));

  X509_NAME* name = X509_get_subject_name(x);
  auto add_rdn = [&](const std::string& field, const std::string& value) {
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      Die(("bad subject field " + field).c_str());
    }
  };
  if (!cs.common_name.empty()) add_rdn("CN", cs.common_name);
  for (const auto& [field, value] : cs.subject_extra) add_rdn(field, value);

  // A self-signed certificate names itself as issuer; otherwise the issuer's subject is copied.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->x509()) : name);
  X509_set_pubkey(x, key.get());

  // A version 1 certificate carries no extensions, so every extension below is skipped.
  if (!cs.v1) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer cert in the context is the signer, so the authority key identifier refers to the
    // right key.
    X509V3_set_ctx(&ctx, issuer ? issuer->x509() : x, x, nullptr, nullptr, 0);
    std::string ku = cs.key_usage;
    // A non-empty cs.key_usage replaces the default key usage, and only that; CA and leaf keep
    // their own basic constraints.
    if (cs.is_ca) {
      AddExt(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
      if (ku.empty()) ku = "critical,keyCertSign,cRLSign,digitalSignature";
    } else {
      AddExt(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
      AddExt(x, &ctx, NID_ext_key_usage, "serverAuth");
      if (ku.empty()) ku = "critical,digitalSignature,keyEncipherment";
    }
    AddExt(x, &ctx, NID_key_usage, ku);
    AddExt(x, &ctx, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) AddExt(x, &ctx, NID_authority_key_identifier, "keyid:always");
    std::string sans;
    for (const auto& d : cs.dns) sans += (sans.empty() ? "DNS:" : ",DNS:") + d;
    for (const auto& ip : cs.ips) sans += (sans.empty() ? "IP:" : ",IP:") + ip;
    if (!sans.empty()) AddExt(x, &ctx, NID_subject_alt_name, sans);
    if (!cs.issuer_url.empty()) AddExt(x, &ctx, NID_info_access, "caIssuers;URI:" + cs.issuer_url);
  }

  EVP_PKEY* signer = issuer ? issuer->key() : key.get();
  // ECDSA signing is randomized, so re-signing can give a full-size r and s; after 65 tries
  // (attempts 0 to 64) it gives up.
  for (int attempt = 0;; ++attempt) {
    if (X509_sign(x, signer, cs.sha1 ? EVP_sha1() : EVP_sha256()) <= 0) Die("X509_sign");
    if (FullSizeSignature(x, signer)) break;
    if (attempt == 64) Die("no full-size ECDSA signature");
  }
  net::Certificate cert = net::Certificate::Ref(x);
  X509_free(x);
  return CertKey(std::move(cert), std::move(key));
}

// An IP literal goes into the IP names and anything else into the DNS names; the common name is
// always the host.
CertFields SpecFor(const std::string& host) {
  CertFields s;
  s.common_name = host;
  if (net::IsIpLiteral(host)) {
    s.ips = {host};
  } else {
    s.dns = {host};
  }
  return s;
}

}  // namespace

// Writes the key as unencrypted PEM into a memory BIO and copies it out before the BIO is freed.
std::string CertKey::KeyPem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

CertKey MakeSelfSigned(const CertFields& cs) {
  return Build(cs, nullptr);
}

// A root CA valid for a year with an O field; not_before keeps the CertFields default.
CertKey MakeCa(const std::string& common_name, KeyType key) {
  CertFields s;
  s.common_name = common_name;
  s.subject_extra = {{"O", "tqr tests"}};
  s.is_ca = true;
  s.key = key;
  s.not_after = std::chrono::hours(24 * 365);
  return Build(s, nullptr);
}

CertKey MakeLeaf(const CertKey& issuer, const CertFields& cs) {
  return Build(cs, &issuer);
}

CertKey LeafFor(const CertKey& issuer, const std::string& host) {
  return Build(SpecFor(host), &issuer);
}

CertKey SelfSignedFor(const std::string& host) {
  CertFields s = SpecFor(host);
  s.is_ca = true;
  return Build(s, nullptr);
}

// Expired a day ago: valid from 48 hours to 24 hours before now.
CertKey ExpiredLeafFor(const CertKey& issuer, const std::string& host) {
  CertFields s = SpecFor(host);
  s.not_before = -std::chrono::hours(48);
  s.not_after = -std::chrono::hours(24);
  return Build(s, &issuer);
}

// Valid only from 24 to 48 hours from now.
CertKey NotYetValidLeafFor(const CertKey& issuer, const std::string& host) {
  CertFields s = SpecFor(host);
  s.not_before = std::chrono::hours(24);
  s.not_after = std::chrono::hours(48);
  return Build(s, &issuer);
}

CertKey MakeIntermediate(const CertKey& issuer, const std::string& common_name) {
  CertFields s;
  s.common_name = common_name;
  s.is_ca = true;
  return Build(s, &issuer);
}

std::string PemBundle(const std::vector<CertKey>& certs) {
  std::string out;
  for (const auto& c : certs) out += c.CertPem();
  return out;
}

namespace {

// The temporary folder (TMPDIR, or the system's), links resolved.
std::filesystem::path TempDir() {
  // If the links cannot be resolved, the unresolved folder is used.
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) Die("no temporary folder");
  auto real = std::filesystem::canonical(dir, ec);
  return ec ? dir : real;
}

// A name no other test program picks: a prefix and 64 random bits.
std::string RandomName(const std::string& prefix, const std::string& suffix) {
  // 8 random bytes become 16 lower-case hex digits; e.g. byte 0x3A adds "3a".
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) Die("RAND_bytes");
  std::string name = prefix;
  for (unsigned char b : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + suffix;
}

}  // namespace

// Tries up to 16 names. Only a name that already exists leads to another try; any other write
// error aborts.
TempFile::TempFile(const std::string& content, const std::string& suffix) {
  // Created exclusively and for the owner only, as mkstemps would.
  const auto dir = TempDir();
  auto folder = platform::Folder::Open(dir.string());
  if (!folder) Die("open temporary folder");
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = RandomName("tqr-test-", suffix);
    auto written = folder->WriteNewFile(name, content);
    if (written) {
      path_ = (dir / name).string();
      return;
    }
    if (written.error().code != std::errc::file_exists) Die("write temp file");
  }
  Die("no free temp file name");
}

// Removal errors are ignored; an empty path_ means nothing was created.
TempFile::~TempFile() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove(path_, ec);
}

// Records the earlier value, if any, for the destructor; a nullopt value unsets the variable for
// the scope.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    platform::SetEnv(name_.c_str(), value->c_str());
  } else {
    platform::UnsetEnv(name_.c_str());
  }
}

// Puts back the earlier value, or unsets the variable if it had none.
ScopedEnv::~ScopedEnv() {
  if (old_) {
    platform::SetEnv(name_.c_str(), old_->c_str());
  } else {
    platform::UnsetEnv(name_.c_str());
  }
}

// Any result other than file_exists counts as success, but only once the folder is confirmed to
// exist.
std::string MakeTempDir(const std::string& prefix) {
  const auto dir = TempDir();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto path = dir / RandomName(prefix, "");
    if (platform::MakePrivateFolder(path.string()) != std::errc::file_exists) {
      if (!std::filesystem::is_directory(path)) Die("make temporary folder");
      return path.string();
    }
  }
  Die("no free temporary folder name");
}

#ifdef _WIN32
namespace {

// The certificates of the innermost ScopedSystemRoots, in the ROOT store now.
std::mutex g_store_mu;
// One pointer per live ScopedSystemRoots, innermost last; only the last one's certificates are in
// the ROOT store.
std::vector<const std::vector<std::string>*> g_store_stack;

// Reads every PEM certificate in the file as DER; a file that cannot be opened gives an empty
// list.
std::vector<std::string> DerCertificates(const std::string& pem_path) {
  std::vector<std::string> out;
  BIO* bio = BIO_new_file(pem_path.c_str(), "rb");
  if (bio == nullptr) {
    ERR_clear_error();
    return out;
  }
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    if (len > 0) out.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    X509_free(x);
  }
  ERR_clear_error();  // the end of the file reads as an error
  BIO_free(bio);
  return out;
}

}  // namespace
#endif

// SSL_CERT_DIR points at an empty folder so that no other directory supplies roots. On Windows,
// the outer scope's certificates leave the ROOT store before this bundle's enter, all under
// g_store_mu.
ScopedSystemRoots::ScopedSystemRoots(const std::string& bundle_path)
    : empty_dir_(MakeTempDir("tqr-certdir-")),
      file_("SSL_CERT_FILE", bundle_path),
      dir_("SSL_CERT_DIR", empty_dir_),
      curl_("CURL_CA_BUNDLE", bundle_path) {
#ifdef _WIN32
  store_certs_ = DerCertificates(bundle_path);
  std::lock_guard lock(g_store_mu);
  if (!g_store_stack.empty()) ChangeRootStore(*g_store_stack.back(), false);
  ChangeRootStore(store_certs_, true);
  g_store_stack.push_back(&store_certs_);
#endif
}

// Scopes must end innermost first: pop_back drops the top entry whatever it is, and the outer
// scope's certificates are restored.
ScopedSystemRoots::~ScopedSystemRoots() {
#ifdef _WIN32
  {
    std::lock_guard lock(g_store_mu);
    ChangeRootStore(store_certs_, false);
    g_store_stack.pop_back();
    if (!g_store_stack.empty()) ChangeRootStore(*g_store_stack.back(), true);
  }
#endif
  std::error_code ec;
  std::filesystem::remove(empty_dir_, ec);
}

// True when the store still holds a certificate byte-identical to ca's DER; off Windows it always
// returns false.
bool SystemStoreKeptRemovedRoot([[maybe_unused]] const CertKey& ca) {
#ifdef _WIN32
  unsigned char* der = nullptr;
  const int len = i2d_X509(ca.x509(), &der);
  if (len <= 0) return false;
  const std::string mine(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  for (const std::string& cert : platform::SystemRootCertificates()) {
    if (cert == mine) return true;
  }
#endif
  return false;
}

}  // namespace tqr::testsupport
