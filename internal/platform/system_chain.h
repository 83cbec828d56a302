// The system's own judgement of a server's certificate chain: on Windows the
// chain engine every other program asks (its intermediate store, downloads of
// a missing issuer, the Untrusted Certificates store, enterprise and group
// policy roots) with the SSL server policy for the host name. POSIX has no
// such engine: the verdict is kUnavailable and OpenSSL's decision stands.
//
//   auto v = platform::SystemChainVerdict(ders, "sl.example.com", deadline);
//   if (v.trust == platform::ChainTrust::kTrusted) ...
//
// The mapping from the engine's raw status to the verdict is a pure function
// of plain numbers (Windows' own values, restated below), so it is tested on
// every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqr::platform {

enum class ChainTrust {
  kTrusted,      // the engine built a chain to a trusted root and the policy passed
  kUntrusted,    // see ChainReason
  kUnavailable,  // no engine here, or it could not be asked: another engine decides
};

// Why the engine does not trust a chain; kNone unless kUntrusted.
enum class ChainReason {
  kNone,
  kDistrusted,     // a certificate of the chain is in the Untrusted Certificates store
  kUntrustedRoot,  // the chain ends at a root the system does not trust
  kPartialChain,   // no issuer found for some certificate, not even by downloading
  kNameMismatch,   // not valid for the host name
  kTimeInvalid,    // a certificate of the chain is outside its validity period
  kRevoked,
  kBadSignature,  // a signature that does not hold, or one the system no longer accepts
  kWrongUsage,    // not valid for server authentication
  kOther,
};

struct ChainVerdict {
  ChainTrust trust = ChainTrust::kUnavailable;
  ChainReason reason = ChainReason::kNone;
  // The chain the engine built holds a certificate below the root that the
  // server did not send (from the intermediate store or downloaded).
  bool completed = false;
  // The engine's own error (an HRESULT, 0 when it passed), for diagnostics.
  std::uint32_t code = 0;
  // False when the engine judged the chain without the host: an IP address,
  // which the caller matches itself.
  bool name_checked = true;

  bool operator==(const ChainVerdict&) const = default;
};

// What the Windows engine reported, as plain numbers.
struct ChainEngineStatus {
  std::uint32_t chain_errors = 0;  // CERT_CHAIN_CONTEXT TrustStatus.dwErrorStatus
  std::uint32_t policy_error = 0;  // CERT_CHAIN_POLICY_STATUS.dwError, 0 when it passed
  bool completed = false;          // see ChainVerdict::completed
};

// Windows' values of the chain error bits and policy errors the mapping reads.
namespace wincodes {
inline constexpr std::uint32_t kTrustIsNotTimeValid = 0x1;
inline constexpr std::uint32_t kTrustIsNotTimeNested = 0x2;
inline constexpr std::uint32_t kTrustIsRevoked = 0x4;
inline constexpr std::uint32_t kTrustIsNotSignatureValid = 0x8;
inline constexpr std::uint32_t kTrustIsNotValidForUsage = 0x10;
inline constexpr std::uint32_t kTrustIsUntrustedRoot = 0x20;
inline constexpr std::uint32_t kTrustRevocationStatusUnknown = 0x40;
inline constexpr std::uint32_t kTrustIsPartialChain = 0x10000;
inline constexpr std::uint32_t kTrustHasWeakSignature = 0x100000;
inline constexpr std::uint32_t kTrustIsOfflineRevocation = 0x1000000;
inline constexpr std::uint32_t kTrustIsExplicitDistrust = 0x4000000;

inline constexpr std::uint32_t kCertExpired = 0x800B0101;
inline constexpr std::uint32_t kCertPurpose = 0x800B0106;
inline constexpr std::uint32_t kCertUntrustedRoot = 0x800B0109;
inline constexpr std::uint32_t kCertChaining = 0x800B010A;
inline constexpr std::uint32_t kCertRevoked = 0x800B010C;
inline constexpr std::uint32_t kCertUntrustedTestRoot = 0x800B010D;
inline constexpr std::uint32_t kCertCnNoMatch = 0x800B010F;
inline constexpr std::uint32_t kCertWrongUsage = 0x800B0110;
inline constexpr std::uint32_t kTrustExplicitDistrust = 0x800B0111;
inline constexpr std::uint32_t kCertUntrustedCa = 0x800B0112;
inline constexpr std::uint32_t kTrustCertSignature = 0x80096004;
inline constexpr std::uint32_t kCryptRevoked = 0x80092010;
}  // namespace wincodes

// The verdict of an engine status. Trusted only when the policy passed and
// the chain carries no error beyond those a chain built without revocation
// checks always may (time nesting, unknown revocation status): the policy of
// some engines lets a partial chain through.
ChainVerdict MapChainStatus(const ChainEngineStatus& status);

// Whether `built` (the engine's chain, leaf first, DER) holds a certificate
// above the leaf that is not among `sent` (the server's, DER); the top one
// is left out when it is a root (`top_is_root`), which a server need not send.
bool CompletedBeyondSent(const std::vector<std::string>& sent,
                         const std::vector<std::string>& built, bool top_is_root);

// Asks the system's chain engine about `chain` (DER, leaf first, as the
// server sent it) for the server `host` (a DNS name, or an IP literal that
// is left to the caller: some engines match only DNS names), now. Missing
// issuers may be downloaded until `deadline` (none: the engine's own limit);
// without time left only what the system has cached is used. Never throws;
// kUnavailable on POSIX and when the engine fails.
ChainVerdict SystemChainVerdict(const std::vector<std::string>& chain, std::string_view host,
                                std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace tqr::platform
