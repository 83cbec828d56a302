#include "internal/net/x509.h"

#include "internal/net/resolve.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

namespace tqr::net {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string BioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Attribute types written by their short name; RFC 4514's table plus the
// two that certificates commonly carry. Any other type is written as its
// dotted OID with "#" and the hex of the value's DER encoding.
bool HasShortName(int nid) {
  switch (nid) {
    case NID_commonName:
    case NID_localityName:
    case NID_stateOrProvinceName:
    case NID_organizationName:
    case NID_organizationalUnitName:
    case NID_countryName:
    case NID_streetAddress:
    case NID_domainComponent:
    case NID_userId:
    case NID_serialNumber:
    case NID_postalCode:
      return true;
    default:
      return false;
  }
}

// One attribute: "SN=value" with RFC 4514 escaping (UTF-8 kept as text), or
// "1.2.3.4=#0C0378797A".
std::string EntryText(const X509_NAME_ENTRY* entry) {
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> one(X509_NAME_new(), X509_NAME_free);
  if (!one || X509_NAME_add_entry(one.get(), entry, -1, 0) != 1) return {};
  unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (!HasShortName(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) {
    flags =
        (flags & ~XN_FLAG_FN_MASK) | XN_FLAG_FN_OID | ASN1_STRFLGS_DUMP_ALL | ASN1_STRFLGS_DUMP_DER;
  }
  BioPtr b(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(b.get(), one.get(), 0, flags);
  return BioText(b.get());
}

// RFC 4514 order: last RDN first, attributes of one RDN joined by "+".
std::string NameOneLine(const X509_NAME* name) {
  if (name == nullptr) return {};
  std::string out;
  int previous_set = -1;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (!out.empty()) out += set == previous_set ? "+" : ",";
    previous_set = set;
    out += EntryText(entry);
  }
  return out;
}

std::optional<std::time_t> AsnTime(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

// Host-name rules shared by MatchesHost and VerifyCertificate: SANs only, and
// a wildcard only as a whole left-most label.
constexpr unsigned kHostFlags =
    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

bool Base64Decode(std::string_view in, std::string& out) {
  std::string clean;
  clean.reserve(in.size());
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    clean.push_back(c);
  }
  if (clean.empty() || clean.size() % 4 != 0) return false;
  out.resize(clean.size() / 4 * 3);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes; drop them.
  size_t pad = 0;
  if (clean.ends_with("==")) {
    pad = 2;
  } else if (clean.ends_with("=")) {
    pad = 1;
  }
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

X509* ParseDerExact(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x != nullptr && p != end) {  // trailing bytes: not one certificate
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

Certificate Certificate::Ref(X509* x) {
  Certificate c;
  if (x != nullptr) {
    X509_up_ref(x);
    c.x_.reset(x, X509_free);
  }
  return c;
}

std::expected<Certificate, Error> Certificate::FromDer(std::string_view der) {
  X509* x = ParseDerExact(der);
  if (x == nullptr) {
    ERR_clear_error();
    return std::unexpected(Error{ErrorKind::Other, "malformed certificate"});
  }
  Certificate c;
  c.x_.reset(x, X509_free);
  return c;
}

std::expected<Certificate, Error> Certificate::FromPem(std::string_view pem) {
  auto all = ParsePemCertificates(pem);
  if (!all) return std::unexpected(all.error());
  return all->front();
}

std::string Certificate::Der() const {
  if (!x_) return {};
  unsigned char* buf = nullptr;
  int n = i2d_X509(x_.get(), &buf);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return out;
}

std::string Certificate::Pem() const {
  if (!x_) return {};
  BioPtr b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), x_.get());
  return BioText(b.get());
}

std::string Sha256Hex(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 0xF]);
  }
  return out;
}

std::string Sha256Hex(const Certificate& cert) {
  return Sha256Hex(cert.Der());
}

std::string ColonHex(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() + hex.size() / 2);
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i > 0 && i % 2 == 0) out.push_back(':');
    out.push_back(hex[i]);
  }
  return out;
}

std::string FingerprintColon(const Certificate& cert) {
  return ColonHex(Sha256Hex(cert));
}

std::string SubjectOneLine(const Certificate& cert) {
  return cert.valid() ? NameOneLine(X509_get_subject_name(cert.native())) : std::string();
}

std::string IssuerOneLine(const Certificate& cert) {
  return cert.valid() ? NameOneLine(X509_get_issuer_name(cert.native())) : std::string();
}

std::optional<std::time_t> NotBeforeTime(const Certificate& cert) {
  if (!cert.valid()) return std::nullopt;
  return AsnTime(X509_get0_notBefore(cert.native()));
}

std::optional<std::time_t> NotAfterTime(const Certificate& cert) {
  if (!cert.valid()) return std::nullopt;
  return AsnTime(X509_get0_notAfter(cert.native()));
}

std::string NotBeforeText(const Certificate& cert) {
  auto t = NotBeforeTime(cert);
  return t ? Rfc3339Utc(*t) : std::string();
}

std::string NotAfterText(const Certificate& cert) {
  auto t = NotAfterTime(cert);
  return t ? Rfc3339Utc(*t) : std::string();
}

bool OutsideValidity(const Certificate& cert, std::time_t now) {
  auto nb = NotBeforeTime(cert);
  auto na = NotAfterTime(cert);
  if (!nb || !na) return true;
  return now < *nb || now > *na;
}

std::vector<std::string> SubjectAltNames(const Certificate& cert) {
  std::vector<std::string> dns, ips;
  if (!cert.valid()) return dns;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.native(), NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return dns;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      const ASN1_IA5STRING* s = gn->d.dNSName;
      dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<size_t>(ASN1_STRING_length(s)));
    } else if (gn->type == GEN_IPADD) {
      // The engine's canonical text (CanonicalIP): an IPv4-mapped address
      // as dotted IPv4, other IPv6 in RFC 5952 form without a dotted tail.
      const ASN1_OCTET_STRING* s = gn->d.iPAddress;
      if (auto ip =
              FormatIP(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                        static_cast<size_t>(ASN1_STRING_length(s))))) {
        ips.push_back(std::move(*ip));
      }
    }
  }
  GENERAL_NAMES_free(names);
  dns.insert(dns.end(), ips.begin(), ips.end());
  return dns;
}

bool IsSelfSigned(const Certificate& cert) {
  if (!cert.valid()) return false;
  X509* x = cert.native();
  const unsigned char *sub = nullptr, *iss = nullptr;
  size_t sub_len = 0, iss_len = 0;
  if (X509_NAME_get0_der(X509_get_subject_name(x), &sub, &sub_len) != 1 ||
      X509_NAME_get0_der(X509_get_issuer_name(x), &iss, &iss_len) != 1) {
    return false;
  }
  if (sub_len != iss_len || std::memcmp(sub, iss, sub_len) != 0) return false;
  // The certificate acts as its own issuer, so the issuer rules apply to it.
  uint32_t flags = X509_get_extension_flags(x);  // also caches the extensions
  if ((flags & EXFLAG_INVALID) != 0) return false;
  if (X509_get_version(x) == X509_VERSION_3 && (flags & EXFLAG_CA) == 0) return false;
  if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(x) & KU_KEY_CERT_SIGN) == 0) {
    return false;
  }
  EVP_PKEY* key = X509_get0_pubkey(x);
  bool ok = key != nullptr && X509_verify(x, key) == 1;
  ERR_clear_error();
  return ok;
}

bool IsIpLiteral(std::string_view host) {
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return false;
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

bool MatchesHost(const Certificate& cert, std::string_view host) {
  if (!cert.valid() || host.empty()) return false;
  std::string h(host);
  int rc = IsIpLiteral(h) ? X509_check_ip_asc(cert.native(), h.c_str(), 0)
                          : X509_check_host(cert.native(), h.data(), h.size(), kHostFlags, nullptr);
  ERR_clear_error();
  return rc == 1;
}

std::string TlsVersionName(int version) {
  switch (version) {
    case 0x0301:
      return "TLS 1.0";
    case 0x0302:
      return "TLS 1.1";
    case 0x0303:
      return "TLS 1.2";
    case 0x0304:
      return "TLS 1.3";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(version) & 0xFFFF);
      return buf;
    }
  }
}

std::expected<std::vector<Certificate>, Error> ParsePemCertificates(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  std::vector<Certificate> out;
  size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    size_t type_start = pos + kBegin.size();
    size_t type_end = pem.find(kDashes, type_start);
    if (type_end == std::string_view::npos) break;
    std::string_view type = pem.substr(type_start, type_end - type_start);
    if (type.find('\n') != std::string_view::npos) {  // not a BEGIN line after all
      pos = type_start;
      continue;
    }
    std::string end_line = "-----END " + std::string(type) + "-----";
    size_t body_start = type_end + kDashes.size();
    size_t end = pem.find(end_line, body_start);
    if (end == std::string_view::npos) break;
    std::string_view body = pem.substr(body_start, end - body_start);
    pos = end + end_line.size();
    // Blocks with RFC 1421 headers (encrypted keys and the like) are not
    // certificates we can use.
    if (type != "CERTIFICATE" || body.find(':') != std::string_view::npos) continue;
    std::string der;
    if (!Base64Decode(body, der)) continue;
    X509* x = ParseDerExact(der);
    if (x == nullptr) {
      ERR_clear_error();
      continue;
    }
    Certificate c = Certificate::Ref(x);
    X509_free(x);
    out.push_back(std::move(c));
  }
  if (out.empty()) {
    return std::unexpected(Error{ErrorKind::Other, "contains no valid PEM certificates"});
  }
  return out;
}

namespace {

std::shared_ptr<X509_STORE> NewStore() {
  return std::shared_ptr<X509_STORE>(X509_STORE_new(), X509_STORE_free);
}

void AddPem(X509_STORE* store, std::string_view pem) {
  auto certs = ParsePemCertificates(pem);
  if (!certs) return;
  for (const auto& c : *certs) X509_STORE_add_cert(store, c.native());  // duplicates are fine
  ERR_clear_error();
}

}  // namespace

TrustStore TrustStore::System() {
  TrustStore t;
  t.store_ = NewStore();
  X509_STORE_set_default_paths(t.store_.get());
  ERR_clear_error();  // a missing default file or directory is not an error
  return t;
}

TrustStore TrustStore::FromPem(std::string_view pem) {
  TrustStore t;
  t.store_ = NewStore();
  AddPem(t.store_.get(), pem);
  return t;
}

TrustStore TrustStore::SystemPlusPem(std::string_view pem) {
  TrustStore t = System();
  AddPem(t.store_.get(), pem);
  return t;
}

std::expected<void, Error> VerifyCertificate(const TrustStore& store, const Certificate& leaf,
                                             std::span<const Certificate> intermediates,
                                             std::string_view host, std::optional<std::time_t> at) {
  if (!leaf.valid() || store.native() == nullptr) {
    return std::unexpected(Error{ErrorKind::Other, "no certificate"});
  }
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (const auto& c : intermediates) {
    if (c.valid()) sk_X509_push(chain, c.native());  // borrowed; freed with sk_X509_free
  }
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  std::expected<void, Error> result;
  if (ctx == nullptr || X509_STORE_CTX_init(ctx, store.native(), leaf.native(), chain) != 1) {
    result = std::unexpected(Error{ErrorKind::Other, "cannot set up certificate verification"});
  } else {
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // A trusted intermediate is enough: the chain need not end in a self-signed root.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    if (!host.empty()) {
      std::string h(host);
      if (IsIpLiteral(h)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str());
      } else {
        X509_VERIFY_PARAM_set_hostflags(param, kHostFlags);
        X509_VERIFY_PARAM_set1_host(param, h.data(), h.size());
      }
    }
    if (at) X509_VERIFY_PARAM_set_time(param, *at);
    if (X509_verify_cert(ctx) != 1) {
      int err = X509_STORE_CTX_get_error(ctx);
      result = std::unexpected(Error{ErrorKind::Other, X509_verify_cert_error_string(err)});
    }
  }
  X509_STORE_CTX_free(ctx);
  sk_X509_free(chain);
  ERR_clear_error();
  return result;
}

}  // namespace tqr::net
