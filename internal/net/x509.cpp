#include "internal/net/x509.h"

#include "internal/net/x509_verify.h"

#include "internal/net/resolve.h"
#include "internal/net/x509_chain.h"
#include "internal/platform/env_time.h"
#include "internal/platform/socket.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>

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

// Attribute types written by their short name; RFC 4514's table plus those
// that certificates commonly carry (emailAddress is in most self-signed ones). Any other type is
// written as its dotted OID with "#" and the hex of the value's DER encoding.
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
    case NID_pkcs9_emailAddress:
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
  return platform::TimeGM(&tm);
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

bool Certificate::VerifiesWithOwnKey() const {
  if (!x_) return false;
  std::call_once(memo_->once, [this] {
    EVP_PKEY* key = X509_get0_pubkey(x_.get());
    memo_->own_key = key != nullptr && X509_verify(x_.get(), key) == 1;
    ERR_clear_error();
  });
  return memo_->own_key;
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

namespace {

std::string DigestHex(std::string_view der, const EVP_MD* type) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, type, nullptr);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view der) {
  return DigestHex(der, EVP_sha256());
}

std::string Sha256Hex(const Certificate& cert) {
  return Sha256Hex(cert.Der());
}

std::string Sha1Hex(const Certificate& cert) {
  return DigestHex(cert.Der(), EVP_sha1());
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

bool NamesItselfAsIssuer(const Certificate& cert) {
  if (!cert.valid()) return false;
  X509* x = cert.native();
  const unsigned char *sub = nullptr, *iss = nullptr;
  size_t sub_len = 0, iss_len = 0;
  if (X509_NAME_get0_der(X509_get_subject_name(x), &sub, &sub_len) != 1 ||
      X509_NAME_get0_der(X509_get_issuer_name(x), &iss, &iss_len) != 1) {
    return false;
  }
  return sub_len == iss_len && std::memcmp(sub, iss, sub_len) == 0;
}

bool IsSelfSigned(const Certificate& cert) {
  if (!NamesItselfAsIssuer(cert)) return false;
  X509* x = cert.native();
  // The certificate acts as its own issuer, so the issuer rules apply to it.
  uint32_t flags = X509_get_extension_flags(x);  // also caches the extensions
  if ((flags & EXFLAG_INVALID) != 0) return false;
  if (X509_get_version(x) == X509_VERSION_3 && (flags & EXFLAG_CA) == 0) return false;
  if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(x) & KU_KEY_CERT_SIGN) == 0) {
    return false;
  }
  return cert.VerifiesWithOwnKey();
}

bool IsIpLiteral(std::string_view host) {
  return platform::ParseIP(host).has_value();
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

namespace {

// Calls fn(type, base64 body) for every PEM block without RFC 1421 headers
// (encrypted keys and the like, never a certificate we can use).
template <typename Fn>
void ForEachPemBlock(std::string_view pem, Fn&& fn) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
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
    if (body.find(':') == std::string_view::npos) fn(type, body);
  }
}

}  // namespace

std::expected<std::vector<Certificate>, Error> ParsePemCertificates(std::string_view pem) {
  std::vector<Certificate> out;
  std::string der;
  ForEachPemBlock(pem, [&](std::string_view type, std::string_view body) {
    if (type != "CERTIFICATE" || !Base64Decode(body, der)) return;
    X509* x = ParseDerExact(der);
    if (x == nullptr) {
      ERR_clear_error();
      return;
    }
    Certificate c = Certificate::Ref(x);
    X509_free(x);
    out.push_back(std::move(c));
  });
  if (out.empty()) {
    return std::unexpected(Error{ErrorKind::Other, "contains no valid PEM certificates"});
  }
  return out;
}

namespace {

std::shared_ptr<X509_STORE> NewStore() {
  return std::shared_ptr<X509_STORE>(X509_STORE_new(), X509_STORE_free);
}

// True when one of the listed folders (kPathListSeparator between them) holds a link
// named the way OpenSSL's hashed lookup expects ("1a2b3c4d.0"); the scan stops at the
// first.
bool HasHashLinks(std::string_view dirs) {
  auto is_hash_name = [](std::string_view n) {
    if (n.size() < 10 || n[8] != '.') return false;
    for (size_t i = 0; i < n.size(); ++i) {
      const char c = n[i];
      if (i < 8 ? !std::isxdigit(static_cast<unsigned char>(c))
                : i > 8 && !std::isdigit(static_cast<unsigned char>(c)))
        return false;
    }
    return true;
  };
  while (!dirs.empty()) {
    const size_t end = dirs.find(platform::kPathListSeparator);
    const std::string_view dir = dirs.substr(0, end);
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    if (dir.empty()) continue;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), last; !ec && it != last;
         it.increment(ec)) {
      if (is_hash_name(it->path().filename().string())) return true;
    }
  }
  return false;
}

// Reads DER element headers; after next(), `p` is at the element's contents
// and `len` is their size. Only definite lengths (DER), and with `whole` only
// elements that end within the input.
struct DerReader {
  const unsigned char* p;
  const unsigned char* end;
  long len = 0;
  int tag = 0;
  int cls = 0;

  explicit DerReader(std::string_view der)
      : p(reinterpret_cast<const unsigned char*>(der.data())), end(p + der.size()) {}
  bool next(bool whole = true) {
    if (p >= end) return false;
    const unsigned char* const start = p;
    // An unreadable header leaves `p` alone; 0x01 is an indefinite length,
    // which DER does not allow; 0x80 with `p` moved is a length beyond the
    // input.
    const int flags = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if (p == start || (flags & 0x01) != 0) return false;
    return !whole || ((flags & 0x80) == 0 && len <= end - p);
  }
  void skip() { p += len; }
};

// The subject Name of a certificate as its whole DER element, from the start
// of the certificate's DER (`der` may end anywhere after the subject);
// nullopt when more input is needed, an empty text when this is not a
// certificate.
std::optional<std::string_view> SubjectDer(std::string_view der) {
  DerReader r(der);
  // Certificate and TBSCertificate: their ends may lie beyond a prefix.
  if (!r.next(false) || r.tag != V_ASN1_SEQUENCE || !r.next(false)) return std::string_view();
  // [0] version, then serial, signature, issuer, validity; then the subject.
  for (int skipped = 0; skipped < 5; ++skipped) {
    if (!r.next()) return std::nullopt;
    if (skipped == 0 && !(r.cls == V_ASN1_CONTEXT_SPECIFIC && r.tag == 0)) ++skipped;
    r.skip();
  }
  const unsigned char* const item = r.p;
  if (!r.next()) return std::nullopt;
  if (r.tag != V_ASN1_SEQUENCE) return std::string_view();
  r.skip();
  return std::string_view(reinterpret_cast<const char*>(item), static_cast<size_t>(r.p - item));
}

// What canonical comparison of names keeps: the attribute types of each RDN
// (sorted, as a SET is), in RDN order. Names that OpenSSL counts as equal have
// the same shape, so only names of the requested shape need decoding.
// nullopt for a name that cannot be read this way.
std::optional<std::string> NameShape(std::string_view name_der) {
  DerReader name(name_der);
  if (!name.next() || name.tag != V_ASN1_SEQUENCE) return std::nullopt;
  std::string shape;
  shape.reserve(64);
  const unsigned char* const name_end = name.p + name.len;
  while (name.p < name_end) {
    DerReader rdn(std::string_view(reinterpret_cast<const char*>(name.p),
                                   static_cast<size_t>(name_end - name.p)));
    if (!rdn.next() || rdn.tag != V_ASN1_SET) return std::nullopt;
    const unsigned char* const rdn_end = rdn.p + rdn.len;
    // Every name of a bundle is shaped on each run: no allocation per RDN.
    // An RDN of more types than this is simply not shaped (nullopt), and
    // its names are then compared the slow way.
    std::array<std::string_view, 8> types;
    size_t count = 0;
    while (rdn.p < rdn_end) {
      DerReader ava(std::string_view(reinterpret_cast<const char*>(rdn.p),
                                     static_cast<size_t>(rdn_end - rdn.p)));
      if (!ava.next() || ava.tag != V_ASN1_SEQUENCE) return std::nullopt;
      const unsigned char* const ava_end = ava.p + ava.len;
      if (!ava.next() || ava.tag != V_ASN1_OBJECT || count == types.size()) return std::nullopt;
      types[count++] = {reinterpret_cast<const char*>(ava.p), static_cast<size_t>(ava.len)};
      rdn.p = ava_end;
    }
    std::sort(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::string_view t : std::span(types.data(), count)) {
      shape += static_cast<char>(t.size());
      shape += t;
    }
    shape += '/';
    name.p = rdn_end;
  }
  return shape;
}

// A PEM bundle that a store searches by subject instead of parsing it whole.
// Parsing a certificate decodes its public key, which for a system bundle of
// some 140 roots costs more than the rest of a run; a chain needs one or two
// of them. Attach reads the file and only the head of each certificate, up
// to its subject; a certificate is parsed when a chain asks for its name and
// is then added to the store, which answers later asks itself.
class BundleLookup {
 public:
  // Adds the bundle at `path` to `store`; false (and nothing added) when the
  // file cannot be read.
  static bool Attach(X509_STORE* store, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    auto self = std::make_unique<BundleLookup>();
    if (!ReadWhole(in, self->text_)) return false;
    ForEachPemBlock(self->text_, [&](std::string_view type, std::string_view body) {
      const bool aux = type == "TRUSTED CERTIFICATE";
      if (type != "CERTIFICATE" && !aux) return;
      // The subject sits within the first few hundred bytes; the whole body
      // is decoded only for an unusually long head.
      std::string head;
      std::optional<std::string_view> subject;
      for (size_t want : {size_t{512}, std::string_view::npos}) {
        if (!Base64DecodeHead(body, want, head)) return;
        subject = SubjectDer(head);
        if (subject || head.size() < want) break;
      }
      if (!subject || subject->empty()) return;
      self->entries_.push_back({body, aux, std::string(*subject), NameShape(*subject)});
    });
    ERR_clear_error();
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, Method());
    if (lookup == nullptr) return false;
    X509_LOOKUP_set_method_data(lookup, self.release());
    return true;
  }

  ~BundleLookup() {
    for (auto& e : entries_) X509_free(e.parsed);
  }

 private:
  struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
  };
  struct Entry {
    std::string_view body;  // base64, within text_
    bool aux;               // a TRUSTED CERTIFICATE block: trust settings follow
    std::string subject_der;
    std::optional<std::string> shape;
    std::unique_ptr<X509_NAME, NameFree> subject{};  // decoded when first compared
    X509* parsed = nullptr;                          // once asked for; also in the store
  };

  // The rest of `in` into `out` in one read when its size is known: a system
  // bundle is a few hundred kilobytes, read on every run, and growing a
  // string stream to hold it copied it twice and touched twice the pages.
  static bool ReadWhole(std::ifstream& in, std::string& out) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) return false;
    out.resize_and_overwrite(static_cast<size_t>(size), [&](char* buf, size_t n) {
      in.read(buf, static_cast<std::streamsize>(n));
      return static_cast<size_t>(in.gcount());
    });
    // A file that grew meanwhile: what was added is read too.
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }

  // Decodes base64 `in` (white space skipped, '=' ends it) into `out` until
  // `want` bytes or the end; false on any other character.
  static bool Base64DecodeHead(std::string_view in, size_t want, std::string& out) {
    // Value of each base64 digit; 64: white space; 65: the end; 66: invalid.
    static constexpr auto kValue = [] {
      std::array<uint8_t, 256> t{};
      t.fill(66);
      for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<uint8_t>(i);
        t['a' + i] = static_cast<uint8_t>(26 + i);
      }
      for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
      t['+'] = 62;
      t['/'] = 63;
      t[' '] = t['\t'] = t['\r'] = t['\n'] = 64;
      t['='] = 65;
      return t;
    }();
    const size_t cap = std::min(want, in.size() / 4 * 3 + 3);
    out.resize(cap);
    // Local pointers only: a write through a char pointer may alias anything
    // else, which would make the compiler reload every member each time.
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = p + in.size();
    char* const first = out.data();
    char* d = first;
    char* const d_end = first + cap;
    uint32_t acc = 0;
    int bits = 0;
    while (p < end && d < d_end) {
      // Four digits in a row at a byte boundary (nearly all of a body):
      // three bytes at once. The same bytes as one digit at a time below.
      while (bits == 0 && end - p >= 4 && d_end - d >= 3) {
        const uint32_t a = kValue[p[0]], b = kValue[p[1]], c = kValue[p[2]], e = kValue[p[3]];
        if ((a | b | c | e) >= 64) break;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | e;
        d[0] = static_cast<char>(v >> 16);
        d[1] = static_cast<char>((v >> 8) & 0xFF);
        d[2] = static_cast<char>(v & 0xFF);
        d += 3;
        p += 4;
      }
      if (p == end || d == d_end) break;
      const uint8_t v = kValue[*p++];
      if (v == 64) continue;
      if (v == 65) break;
      if (v == 66) return false;
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *d++ = static_cast<char>((acc >> bits) & 0xFF);
      }
    }
    const auto n = static_cast<size_t>(d - first);
    out.resize(n);
    return true;
  }

  static X509_LOOKUP_METHOD* Method() {
    static X509_LOOKUP_METHOD* const method = [] {
      X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("tqr bundle by subject");
      X509_LOOKUP_meth_set_get_by_subject(m, &BundleLookup::BySubject);
      X509_LOOKUP_meth_set_free(m, [](X509_LOOKUP* lu) {
        delete static_cast<BundleLookup*>(X509_LOOKUP_get_method_data(lu));
      });
      return m;
    }();
    return method;
  }

  bool Matches(Entry& e, std::string_view der, const std::optional<std::string>& shape,
               const X509_NAME* name) {
    if (e.subject_der == der) return true;
    if (e.shape && shape && *e.shape != *shape) return false;
    if (!e.subject) {
      const auto* p = reinterpret_cast<const unsigned char*>(e.subject_der.data());
      e.subject.reset(d2i_X509_NAME(nullptr, &p, static_cast<long>(e.subject_der.size())));
      if (!e.subject) return false;
    }
    return X509_NAME_cmp(e.subject.get(), name) == 0;
  }

  // Called by the store, without its lock, from any verifying thread, when
  // it holds no certificate of that name yet.
  static int BySubject(X509_LOOKUP* lu, X509_LOOKUP_TYPE type, const X509_NAME* name,
                       X509_OBJECT* ret) {
    auto* self = static_cast<BundleLookup*>(X509_LOOKUP_get_method_data(lu));
    if (self == nullptr || type != X509_LU_X509 || name == nullptr) return 0;
    const unsigned char* der = nullptr;
    size_t der_len = 0;
    if (X509_NAME_get0_der(name, &der, &der_len) != 1) return 0;
    const std::string_view wanted(reinterpret_cast<const char*>(der), der_len);
    const std::optional<std::string> shape = NameShape(wanted);

    std::lock_guard lock(self->mu_);
    X509* first = nullptr;
    for (Entry& e : self->entries_) {
      if (!self->Matches(e, wanted, shape, name)) continue;
      if (e.parsed == nullptr) {
        std::string full;
        if (!Base64DecodeHead(e.body, std::string_view::npos, full)) continue;
        const auto* p = reinterpret_cast<const unsigned char*>(full.data());
        e.parsed = e.aux ? d2i_X509_AUX(nullptr, &p, static_cast<long>(full.size()))
                         : d2i_X509(nullptr, &p, static_cast<long>(full.size()));
        if (e.parsed == nullptr) continue;
        // Every certificate of the name: cross-signed roots share one.
        X509_STORE_add_cert(X509_LOOKUP_get_store(lu), e.parsed);
      }
      if (first == nullptr) first = e.parsed;
    }
    ERR_clear_error();
    if (first == nullptr || X509_OBJECT_set1_X509(ret, first) != 1) return 0;
    // The caller takes a reference of its own on what a lookup returns and
    // never releases `ret` itself (OpenSSL's hashed-folder lookup hands out
    // the store's object the same way): drop the one set1 took.
    X509_free(first);
    return 1;
  }

  std::mutex mu_;
  std::string text_;
  std::vector<Entry> entries_;
};

void AddPem(X509_STORE* store, std::string_view pem) {
  auto certs = ParsePemCertificates(pem);
  if (!certs) return;
  for (const auto& c : *certs) X509_STORE_add_cert(store, c.native());  // duplicates are fine
  ERR_clear_error();
}

}  // namespace

TrustStore TrustStore::System() {
  // The variables OpenSSL's own defaults read, with the same meaning: set
  // (even empty) replaces the built-in place.
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  return FromLocations(file != nullptr ? std::optional<std::string>(file) : std::nullopt,
                       dir != nullptr ? dir : X509_get_default_cert_dir(),
                       X509_get_default_cert_file());
}

TrustStore TrustStore::FromLocations(std::optional<std::string> file, std::string_view dirs,
                                     std::string_view fallback_file) {
  TrustStore t;
  t.store_ = NewStore();
  X509_STORE* store = t.store_.get();
  // Listing a folder of a few hundred names costs more than the rest of the
  // set-up: it is listed only when its answer decides whether the default
  // bundle is read. With a bundle named, the folders are searched by hash as
  // they are; one without hash links then simply finds nothing.
  const bool hashed = file ? !dirs.empty() : HasHashLinks(dirs);
  if (hashed) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup != nullptr)
      X509_LOOKUP_add_dir(lookup, std::string(dirs).c_str(), X509_FILETYPE_PEM);
  }
  // A bundle is read only when named, or when no folder can answer by hash.
  const std::string bundle = file ? *file : hashed ? std::string() : std::string(fallback_file);
  if (!bundle.empty()) BundleLookup::Attach(store, bundle);
  ERR_clear_error();  // a missing file or folder is not an error: it adds nothing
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

namespace detail {

std::optional<VerifyFailure> Verify(const TrustStore& store, const Certificate& leaf,
                                    std::span<const Certificate> intermediates,
                                    const std::function<void(X509_VERIFY_PARAM*)>& setup) {
  if (!leaf.valid() || store.native() == nullptr) {
    return VerifyFailure{X509_V_ERR_UNSPECIFIED, 0, leaf, "no certificate"};
  }
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (const auto& c : intermediates) {
    if (c.valid()) sk_X509_push(chain, c.native());  // borrowed; freed with sk_X509_free
  }
  const std::lock_guard lock(store.verify_mutex());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  std::optional<VerifyFailure> result;
  if (ctx == nullptr || X509_STORE_CTX_init(ctx, store.native(), leaf.native(), chain) != 1) {
    result =
        VerifyFailure{X509_V_ERR_UNSPECIFIED, 0, leaf, "cannot set up certificate verification"};
  } else {
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // A trusted intermediate is enough: the chain need not end in a self-signed root.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    if (setup) setup(param);
    if (X509_verify_cert(ctx) != 1) {
      const int code = X509_STORE_CTX_get_error(ctx);
      X509* at = X509_STORE_CTX_get_current_cert(ctx);
      result = VerifyFailure{code, X509_STORE_CTX_get_error_depth(ctx),
                             at != nullptr ? Certificate::Ref(at) : leaf,
                             X509_verify_cert_error_string(code)};
    }
  }
  X509_STORE_CTX_free(ctx);
  sk_X509_free(chain);
  ERR_clear_error();
  return result;
}

}  // namespace detail

std::expected<void, Error> VerifyCertificate(const TrustStore& store, const Certificate& leaf,
                                             std::span<const Certificate> intermediates,
                                             std::string_view host, std::optional<std::time_t> at) {
  auto failure = detail::Verify(store, leaf, intermediates, [&](X509_VERIFY_PARAM* param) {
    if (!host.empty()) {
      const std::string h(host);
      if (IsIpLiteral(h)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str());
      } else {
        X509_VERIFY_PARAM_set_hostflags(param, kHostFlags);
        X509_VERIFY_PARAM_set1_host(param, h.data(), h.size());
      }
    }
    if (at) X509_VERIFY_PARAM_set_time(param, *at);
  });
  if (failure) return std::unexpected(Error{ErrorKind::Other, std::move(failure->reason)});
  return {};
}

}  // namespace tqr::net
