// The pure part of the system chain seam, the same on every system.
#include <algorithm>

#include "internal/platform/system_chain.h"

namespace tqr::platform {

namespace {

using namespace wincodes;

// Set on chains that are fine for a client that asked for no revocation check.
constexpr std::uint32_t kHarmless =
    kTrustIsNotTimeNested | kTrustRevocationStatusUnknown | kTrustIsOfflineRevocation;

// Maps the policy's single error code to a reason. It gives kNone for 0 or an unlisted code, so
// MapChainStatus falls back to the chain bits.
ChainReason fromPolicy(std::uint32_t error, std::uint32_t bits) {
  switch (error) {
    case kTrustExplicitDistrust:
      return ChainReason::kDistrusted;
    case kCertCnNoMatch:
      return ChainReason::kNameMismatch;
    case kCertExpired:
      return ChainReason::kTimeInvalid;
    case kCertRevoked:
    case kCryptRevoked:
      return ChainReason::kRevoked;
    case kCertChaining:
      return ChainReason::kPartialChain;
    // For example, kCertUntrustedRoot with kTrustIsPartialChain set in bits gives kPartialChain;
    // without that bit it gives kUntrustedRoot.
    case kCertUntrustedRoot:
    case kCertUntrustedTestRoot:
    case kCertUntrustedCa:
      // Some engines call a chain without an issuer an untrusted root.
      return (bits & kTrustIsPartialChain) != 0 ? ChainReason::kPartialChain
                                                : ChainReason::kUntrustedRoot;
    case kTrustCertSignature:
      return ChainReason::kBadSignature;
    case kCertWrongUsage:
    case kCertPurpose:
      return ChainReason::kWrongUsage;
    default:
      return ChainReason::kNone;
  }
}

// Tests the bits in a fixed order, so the earliest match wins: kTrustIsPartialChain together with
// kTrustIsNotTimeValid gives kPartialChain. Bits that match none of the tests give kOther.
ChainReason fromBits(std::uint32_t bits) {
  if (bits & kTrustIsExplicitDistrust) return ChainReason::kDistrusted;
  if (bits & kTrustIsPartialChain) return ChainReason::kPartialChain;
  if (bits & kTrustIsUntrustedRoot) return ChainReason::kUntrustedRoot;
  if (bits & (kTrustIsNotSignatureValid | kTrustHasWeakSignature))
    return ChainReason::kBadSignature;
  if (bits & kTrustIsRevoked) return ChainReason::kRevoked;
  if (bits & kTrustIsNotTimeValid) return ChainReason::kTimeInvalid;
  if (bits & kTrustIsNotValidForUsage) return ChainReason::kWrongUsage;
  return ChainReason::kOther;
}

}  // namespace

ChainVerdict MapChainStatus(const ChainEngineStatus& status) {
  ChainVerdict v;
  v.completed = status.completed;
  v.code = status.policy_error;
  // Clears the harmless bits first, so a chain with only kTrustRevocationStatusUnknown and
  // policy_error 0 counts as trusted.
  const std::uint32_t bits = status.chain_errors & ~kHarmless;
  // Both must be clean: a policy that passed while kTrustIsPartialChain is still set gives
  // untrusted.
  if (status.policy_error == 0 && bits == 0) {
    v.trust = ChainTrust::kTrusted;
    return v;
  }
  v.trust = ChainTrust::kUntrusted;
  // A distrusted certificate outweighs whatever else the policy names first.
  if (bits & kTrustIsExplicitDistrust) {
    v.reason = ChainReason::kDistrusted;
    return v;
  }
  v.reason = fromPolicy(status.policy_error, bits);
  if (v.reason == ChainReason::kNone) v.reason = fromBits(bits);
  return v;
}

bool CompletedBeyondSent(const std::vector<std::string>& sent,
                         const std::vector<std::string>& built, bool top_is_root) {
  // Starts at 1 because the leaf is not checked; with a root on top the last element is left out
  // too. A built chain of 3 with top_is_root checks only built[1]. An empty built gives end 0 and
  // false.
  const size_t end = top_is_root && !built.empty() ? built.size() - 1 : built.size();
  for (size_t i = 1; i < end; ++i) {
    if (std::ranges::find(sent, built[i]) == sent.end()) return true;
  }
  return false;
}

}  // namespace tqr::platform
