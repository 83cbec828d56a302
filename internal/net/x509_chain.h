// Why a certificate chain fails, in parts a person can act on: where the
// chain breaks, whether the certificate issued itself, whether it names where
// its issuer's certificate can be fetched, and how strong its key and
// signature are.
//
//   auto broken = net::CheckChain(roots, leaf, intermediates);
//   if (broken && broken->code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) ...
//
// Plain values in, plain values out; thread-safe on distinct objects.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "internal/net/x509.h"

namespace tqr::net {

// Where chain building stopped.
struct ChainBreak {
  int code = 0;      // OpenSSL's X509_V_ERR_* value
  int depth = 0;     // 0: the leaf, 1: its issuer, ...
  Certificate at;    // the certificate the check stopped at
  std::string text;  // OpenSSL's verify text, e.g. "unable to get local issuer certificate"
};

// Builds the chain of `leaf` (with `intermediates`) to a certificate of
// `store` and checks it for TLS server use, leaving out the host-name and
// validity-period checks so that the answer is about the chain alone.
// nullopt when the chain reaches a trusted certificate.
std::optional<ChainBreak> CheckChain(const TrustStore& store, const Certificate& leaf,
                                     std::span<const Certificate> intermediates);

// Raw subject and raw issuer are byte-identical and the signature checks out
// with the certificate's own key. Unlike IsSelfSigned, the issuer rules
// (CA flag, key usage) are not applied: this is what "self-signed" means to
// the person who made it.
bool SignedByItself(const Certificate& cert);

// True when the certificate's subject and issuer names are the same DER
// bytes: the first mark of a self-signed certificate.
bool NamesItselfAsIssuer(const Certificate& cert);

// The certificate names a URL where its issuer's certificate can be fetched
// (Authority Information Access, "CA Issuers").
bool HasIssuerUrl(const Certificate& cert);

// Security strength in bits (NIST SP 800-57 scale: RSA 2048 = 112, P-256 =
// 128) of the certificate's public key, and of its signature algorithm
// (SHA-1 based signatures count below 80). 0 when unknown.
int KeySecurityBits(const Certificate& cert);
int SignatureSecurityBits(const Certificate& cert);

}  // namespace tqr::net
