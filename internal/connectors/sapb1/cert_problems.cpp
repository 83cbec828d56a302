// Why a certificate is not accepted, told apart so that the person who must
// fix the server knows what to do.
#include <openssl/x509_vfy.h>

#include <span>

#include "internal/connectors/sapb1/cert.h"
#include "internal/net/x509_chain.h"

namespace tqr::sapb1 {

namespace {

// Below this many bits of strength a key or signature no longer counts as
// safe (RSA under 2048 bits, SHA-1 signatures).
constexpr int kMinSecurityBits = 112;

bool weak(int bits) {
  return bits > 0 && bits < kMinSecurityBits;
}

std::string_view chainProblem(const net::ChainBreak& broken, const net::Certificate& leaf) {
  if (broken.code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || net::SignedByItself(leaf)) {
    return kProblemSelfSigned;
  }
  switch (broken.code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      // The issuer of the leaf is unknown here. Without fetching it there is
      // no telling an intermediate the server failed to send from a private
      // CA; a leaf that names where its issuer's certificate is published
      // comes from a CA with intermediates (public CAs must publish them),
      // so the server is what lacks it. Once the server sent intermediates,
      // a missing issuer above them is a root this computer lacks.
      if (broken.depth == 0 && net::HasIssuerUrl(leaf)) return kProblemIncompleteChain;
      return kProblemUntrustedIssuer;
    default:
      // The server sent a root this computer does not trust, or a chain
      // that does not hold together for server use.
      return kProblemUntrustedIssuer;
  }
}

}  // namespace

std::vector<std::string> certProblems(const net::TrustStore& roots,
                                      const std::vector<net::Certificate>& chain,
                                      std::string_view host, std::time_t now) {
  std::vector<std::string> out;
  if (chain.empty()) return out;
  const net::Certificate& leaf = chain.front();
  const std::span<const net::Certificate> intermediates(chain.data() + 1, chain.size() - 1);

  if (auto broken = net::CheckChain(roots, leaf, intermediates)) {
    out.emplace_back(chainProblem(*broken, leaf));
  }
  if (!net::MatchesHost(leaf, host)) out.emplace_back(kProblemNameMismatch);
  const auto notBefore = net::NotBeforeTime(leaf);
  if (notBefore && now < *notBefore) {
    out.emplace_back(kProblemNotYetValid);
  } else if (net::OutsideValidity(leaf, now)) {
    out.emplace_back(kProblemExpired);
  }
  // What the chain check left unexplained (an expired intermediate, say)
  // still keeps the certificate from being trusted.
  if (out.empty() && !net::VerifyCertificate(roots, leaf, intermediates, host, now)) {
    out.emplace_back(kProblemUntrustedIssuer);
  }

  // Strength matters for every certificate the server sent except a
  // self-signed one's signature, which proves nothing either way.
  bool weakKey = false, weakSignature = false;
  for (const net::Certificate& c : chain) {
    weakKey = weakKey || weak(net::KeySecurityBits(c));
    if (!net::SignedByItself(c)) {
      weakSignature = weakSignature || weak(net::SignatureSecurityBits(c));
    }
  }
  if (weakKey) out.emplace_back(kProblemWeakKey);
  if (weakSignature) out.emplace_back(kProblemWeakSignature);
  return out;
}

}  // namespace tqr::sapb1
