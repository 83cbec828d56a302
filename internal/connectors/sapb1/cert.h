// Certificate functions that the stages and the wizard share: the
// fingerprint shown to users, the normal form of a typed fingerprint, the
// trust stores a certificate is judged against, and the trust statement of a
// recommendation.
//
//   std::string fp = sapb1::Fingerprint(cert);          // "AB:CD:...:EF"
//   auto pin = sapb1::NormalizePin(" ab:cd ... ");      // 64 lower-case digits or the error
#pragma once

#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/connectors/sapb1/records.h"
#include "internal/net/x509.h"
#include "internal/platform/system_chain.h"

namespace tqr::sapb1 {

// CertInfo.Verification: how every certificate was read.
inline constexpr std::string_view kVerificationNote =
    "unverified: handshake only used to read the certificate";
// The error of NormalizePin.
inline constexpr std::string_view kPinError =
    "fingerprint must be a SHA-256 fingerprint (64 hex chars, colons allowed)";

// SHA-256 of the certificate's DER: 32 upper-case hex pairs joined by ':'
// (95 characters).
std::string Fingerprint(const net::Certificate& cert);

// Whole days from `now` to `notAfter`, rounded down: 0 on the last day,
// negative once it has passed; nullopt when the end is unknown.
std::optional<int> DaysLeft(std::optional<std::time_t> notAfter, std::time_t now);

// A certificate with fewer days left than this is about to expire: the
// reports warn and ask for its renewal (the verdict stays as it is).
inline constexpr int kExpiringSoonDays = 30;

// A fingerprint as a person typed it, trimmed of white space, without ':'
// and ' ' (other separators are refused), lower-cased: 64 hex digits, or
// kPinError (also for an empty text).
std::expected<std::string, std::string> NormalizePin(std::string_view text);

// The operating system's trusted roots: on POSIX the hashed certificate
// folder, searched by issuer on demand, and a bundle file only when
// SSL_CERT_FILE names one or the folder has no hash links (SSL_CERT_DIR
// honoured; see net::TrustStore::System); the certificate store on Windows.
// Empty when they cannot be loaded.
net::TrustStore systemRoots();

// The system's roots plus every certificate in `pem` (other text skipped);
// only the PEM's when the system's cannot be loaded.
net::TrustStore buildRoots(std::string_view pem);

// How far the certificate behind a recommendation is trusted (see
// TrustKind); never kNone. Agrees with CertInfo::TrustedForLogin: every kind
// but kNotTrusted lets a password go out.
TrustKind trustKind(const CertInfo& cert);

// Records the names of `leaf` in `ci` (Subject, Issuer, SANs), each made
// safe to show and store (base::PeerText): a server's words never reach a
// terminal or a report raw.
void recordNames(CertInfo& ci, const net::Certificate& leaf);
// The engine's wording of a trust kind for the JSON record: "system-trusted",
// "pinned (fingerprint confirmed)", "ca-trusted (extra CA certificates)",
// "not-trusted (login needs the fingerprint confirmed)"; empty for kNone.
std::string certTrust(TrustKind kind);

// The words of CertInfo.Problems.
inline constexpr std::string_view kProblemSelfSigned = "self_signed";  // issued by itself
// Issued by a certificate authority that the trust store does not hold.
inline constexpr std::string_view kProblemUntrustedIssuer = "untrusted_issuer";
// The server did not send the intermediate certificate(s) its chain needs.
inline constexpr std::string_view kProblemIncompleteChain = "incomplete_chain";
inline constexpr std::string_view kProblemNameMismatch = "name_mismatch";
inline constexpr std::string_view kProblemExpired = "expired";
inline constexpr std::string_view kProblemNotYetValid = "not_yet_valid";
inline constexpr std::string_view kProblemWeakKey = "weak_key";
inline constexpr std::string_view kProblemWeakSignature = "weak_signature";

// The words of CertInfo.TrustEngine.
inline constexpr std::string_view kEngineWindows = "windows";
inline constexpr std::string_view kEngineOpenSSL = "openssl";
// The words of CertInfo.EngineDisagreement: Windows trusts the certificate
// through a certificate the server did not send (its intermediate store, a
// download), or for another reason (its enterprise or group policy roots,
// say); Windows refuses it as distrusted (the Untrusted Certificates store),
// or for another reason; each time while OpenSSL decided the other way.
inline constexpr std::string_view kWindowsCompletedChain = "windows_completed_chain";
inline constexpr std::string_view kWindowsTrusted = "windows_trusted";
inline constexpr std::string_view kWindowsDistrusted = "windows_distrusted";
inline constexpr std::string_view kWindowsRejected = "windows_rejected";
// A certificate of the chain is in the system's Untrusted Certificates store.
inline constexpr std::string_view kProblemDistrusted = "distrusted";

// Settles who decides whether the system trusts a certificate: the system's
// chain engine (`system`) when it gave a verdict, else OpenSSL
// (`openssl_trusted`). Sets ci.SystemTrusted, ci.TrustEngine and
// ci.EngineDisagreement, and brings the chain's cause in ci.Problems (as
// certProblems found it with OpenSSL) in line with the deciding engine: none
// when Windows trusts the chain, kProblemDistrusted first when it refuses a
// distrusted one, and a cause of Windows' refusal that OpenSSL did not see.
// A chain the engine judged without the host (an IP address) is trusted only
// with ci.HostnameMatch, set before.
void decideSystemTrust(CertInfo& ci, bool openssl_trusted, const platform::ChainVerdict& system);

// Why `roots` do not make `chain` (leaf first, as the server sent it) a
// certificate to trust for `host` at `now`, in this order: at most one of
// self_signed, untrusted_issuer and incomplete_chain; name_mismatch; expired
// or not_yet_valid; weak_key; weak_signature. Empty when nothing is wrong.
// Facts about the certificate only: a pin or a CA file changes nothing here.
std::vector<std::string> certProblems(const net::TrustStore& roots,
                                      const std::vector<net::Certificate>& chain,
                                      std::string_view host, std::time_t now);

}  // namespace tqr::sapb1
