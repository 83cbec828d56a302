// Internal to the net layer: the one chain verification behind
// VerifyCertificate and CheckChain.
#pragma once

#include <openssl/x509_vfy.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "internal/net/x509.h"

namespace tqr::net::detail {

struct VerifyFailure {
  int code = 0;   // X509_V_ERR_*
  int depth = 0;  // where in the chain it broke
  Certificate at;
  std::string reason;
};

// Builds the leaf's chain from `intermediates` and the store's roots and
// checks it for a TLS server, under the store's verification lock. Partial
// chains are accepted (a trusted intermediate is enough); `setup` adds the
// caller's own parameters (host, time, flags).
std::optional<VerifyFailure> Verify(const TrustStore& store, const Certificate& leaf,
                                    std::span<const Certificate> intermediates,
                                    const std::function<void(X509_VERIFY_PARAM*)>& setup);

}  // namespace tqr::net::detail
