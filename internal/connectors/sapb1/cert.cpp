// Certificate assessment: what the tls stage reports about a server's
// certificate and the one flag, TrustedForLogin, that lets a password go out.
#include "internal/connectors/sapb1/cert.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <span>

#include "internal/base/text.h"
#include "internal/connectors/sapb1/discoverer.h"

#include "internal/platform/system.h"
#include "internal/platform/system_chain.h"
#include "internal/platform/system_roots.h"

namespace tqr::sapb1 {

std::string Fingerprint(const net::Certificate& cert) {
  return net::FingerprintColon(cert);
}

std::expected<std::string, std::string> NormalizePin(std::string_view text) {
  std::string out;
  out.reserve(64);
  for (char c : base::TrimAsciiSpace(text)) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return std::unexpected(std::string(kPinError));
    out += c;
  }
  if (out.size() != 64) return std::unexpected(std::string(kPinError));
  return base::AsciiLower(out);
}

net::TrustStore systemRoots() {
  if (!platform::kWindows) return net::TrustStore::System();
  // OpenSSL's default paths mean nothing on Windows: the roots live in the
  // system certificate store.
  std::string pem;
  for (const std::string& der : platform::SystemRootCertificates()) {
    if (auto c = net::Certificate::FromDer(der)) pem += c->Pem();
  }
  return net::TrustStore::FromPem(pem);
}

net::TrustStore buildRoots(std::string_view pem) {
  net::TrustStore roots = systemRoots();
  if (auto certs = net::ParsePemCertificates(pem)) {
    for (const auto& c : *certs)
      X509_STORE_add_cert(roots.native(), c.native());  // duplicates are fine
  }
  return roots;
}

const net::TrustStore& discoverer::runSystemRoots() const {
  std::call_once(system_roots_.once, [this] { system_roots_.store = systemRoots(); });
  return system_roots_.store;
}

const net::TrustStore& discoverer::runCARoots() const {
  std::call_once(ca_roots_.once, [this] {
    // A CA text without a single certificate adds nothing to the system
    // store and so confirms nothing: no store, which verifies nothing.
    if (net::ParsePemCertificates(cfg.CAPEM)) ca_roots_.store = buildRoots(cfg.CAPEM);
  });
  return ca_roots_.store;
}

TrustKind trustKind(const CertInfo& cert) {
  if (cert.SystemTrusted && cert.HostnameMatch && !cert.Expired) return TrustKind::kSystem;
  if (cert.PinMatch) return TrustKind::kPinned;
  if (cert.CATrusted) return TrustKind::kCA;
  return TrustKind::kNotTrusted;
}

std::string certTrust(TrustKind kind) {
  switch (kind) {
    case TrustKind::kNone:
      return "";
    case TrustKind::kSystem:
      return "system-trusted";
    case TrustKind::kPinned:
      return "pinned (fingerprint confirmed)";
    case TrustKind::kCA:
      return "ca-trusted (extra CA certificates)";
    case TrustKind::kNotTrusted:
      break;
  }
  return "not-trusted (login needs the fingerprint confirmed)";
}

void recordNames(CertInfo& ci, const net::Certificate& leaf) {
  // The names are the server's own words: made safe here, once, for every
  // screen and report that shows or stores them.
  ci.Subject = base::PeerText(net::SubjectOneLine(leaf));
  ci.Issuer = base::PeerText(net::IssuerOneLine(leaf));
  ci.SANs = net::SubjectAltNames(leaf);
  for (std::string& name : ci.SANs) name = base::PeerText(name);
}

std::optional<int> DaysLeft(std::optional<std::time_t> notAfter, std::time_t now) {
  if (!notAfter) return std::nullopt;
  constexpr long long kDay = 24 * 60 * 60;
  const long long secs = static_cast<long long>(*notAfter) - static_cast<long long>(now);
  // Rounded down, also below zero: an hour past the end is day -1.
  const long long days = secs >= 0 ? secs / kDay : -((-secs + kDay - 1) / kDay);
  return static_cast<int>(days);
}

namespace {

bool chainProblem(std::string_view p) {
  return p == kProblemSelfSigned || p == kProblemUntrustedIssuer || p == kProblemIncompleteChain ||
         p == kProblemDistrusted;
}

}  // namespace

void decideSystemTrust(CertInfo& ci, bool openssl_trusted, const platform::ChainVerdict& system) {
  using platform::ChainReason;
  using platform::ChainTrust;
  ci.EngineDisagreement.clear();
  if (system.trust == ChainTrust::kUnavailable) {
    ci.SystemTrusted = openssl_trusted;
    ci.TrustEngine = std::string(kEngineOpenSSL);
    return;
  }
  ci.TrustEngine = std::string(kEngineWindows);
  // A chain judged without the host (an IP address) holds for this server
  // only with the name check of our own.
  const ChainReason reason =
      system.trust == ChainTrust::kTrusted && !system.name_checked && !ci.HostnameMatch
          ? ChainReason::kNameMismatch
          : system.reason;
  ci.SystemTrusted = system.trust == ChainTrust::kTrusted && reason == ChainReason::kNone;
  if (ci.SystemTrusted != openssl_trusted) {
    ci.EngineDisagreement =
        std::string(ci.SystemTrusted ? (system.completed ? kWindowsCompletedChain : kWindowsTrusted)
                                     : (reason == ChainReason::kDistrusted ? kWindowsDistrusted
                                                                           : kWindowsRejected));
  }
  std::vector<std::string>& problems = ci.Problems;
  if (system.trust == ChainTrust::kTrusted) {
    // The chain holds together for Windows, with whatever it added; the
    // certificate's own facts (name, dates, strength) stay as found.
    std::erase_if(problems, chainProblem);
  }
  if (ci.SystemTrusted) return;
  if (reason == ChainReason::kDistrusted) {
    std::erase_if(problems, chainProblem);
    problems.insert(problems.begin(), std::string(kProblemDistrusted));
    return;
  }
  // Refused for a reason OpenSSL did not find: given as the cause that
  // fits, the untrusted issuer when none does. A signature Windows refuses
  // is the outdated one already named, where there is one.
  const bool explained = std::ranges::any_of(problems, [&](const std::string& p) {
    return chainProblem(p) || p == kProblemNameMismatch || p == kProblemExpired ||
           p == kProblemNotYetValid ||
           (p == kProblemWeakSignature && reason == ChainReason::kBadSignature);
  });
  if (!explained) {
    problems.insert(problems.begin(),
                    std::string(reason == ChainReason::kNameMismatch ? kProblemNameMismatch
                                                                     : kProblemUntrustedIssuer));
  }
}

CertInfo discoverer::certInfo(int version, const std::vector<net::Certificate>& chain,
                              std::optional<net::Clock::time_point> deadline) const {
  CertInfo ci;
  ci.Verification = std::string(kVerificationNote);
  ci.TLSVersion = net::TlsVersionName(version);
  ci.TLSVersionCode = version;
  if (chain.empty()) return ci;  // callers never pass one; nothing to judge
  const net::Certificate& leaf = chain.front();
  const std::span<const net::Certificate> intermediates(chain.data() + 1, chain.size() - 1);
  const std::time_t now = std::time(nullptr);

  recordNames(ci, leaf);
  ci.NotBefore = net::NotBeforeText(leaf);
  ci.NotAfter = net::NotAfterText(leaf);
  ci.DaysLeft = DaysLeft(net::NotAfterTime(leaf), now);
  ci.SHA256 = Fingerprint(leaf);
  ci.SHA1 = net::Sha1Hex(leaf);
  ci.SelfSigned = net::IsSelfSigned(leaf);
  const net::TrustStore& roots = runSystemRoots();
  const bool openssl_trusted =
      net::VerifyCertificate(roots, leaf, intermediates, cfg.Host, now).has_value();
  ci.HostnameMatch = net::MatchesHost(leaf, cfg.Host);
  ci.Expired = net::OutsideValidity(leaf, now);
  if (!cfg.PinSHA256.empty()) {
    if (auto pin = NormalizePin(cfg.PinSHA256)) {
      ci.PinMatch = base::AsciiLower(net::Sha256Hex(leaf)) == *pin;
    }
  }
  if (!cfg.CAPEM.empty()) {
    ci.CATrusted =
        net::VerifyCertificate(runCARoots(), leaf, intermediates, cfg.Host, now).has_value();
  }
  ci.Problems = certProblems(roots, chain, cfg.Host, now);
  // Where the system has a chain engine of its own (Windows), it decides,
  // as for every other program there; OpenSSL keeps the handshake, the
  // fingerprint, the pin and the CA file.
  // Only an engine that will look at the chain gets it encoded: elsewhere
  // the answer is "not available" whatever it is given.
  std::vector<std::string> ders;
  if (cfg.SystemChain || platform::kWindows) {
    ders.reserve(chain.size());
    for (const net::Certificate& c : chain) ders.push_back(c.Der());
  }
  decideSystemTrust(ci, openssl_trusted,
                    cfg.SystemChain ? cfg.SystemChain(ders, cfg.Host, deadline)
                                    : platform::SystemChainVerdict(ders, cfg.Host, deadline));
  // A pin or the CA file speak for themselves; the system store alone only
  // with the right name and within the validity period.
  ci.TrustedForLogin =
      ci.PinMatch || ci.CATrusted || (ci.SystemTrusted && ci.HostnameMatch && !ci.Expired);
  return ci;
}

}  // namespace tqr::sapb1
