/*
 * Explains a chain failure by running the shared verification with the clock turned off, and reads
 * self-issue, an issuer URL and key and signature strength from the certificate itself. Each
 * function keeps no state between calls.
 */
#include "internal/net/x509_chain.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "internal/net/x509_verify.h"

namespace tqr::net {

std::optional<ChainBreak> CheckChain(const TrustStore& store, const Certificate& leaf,
                                     std::span<const Certificate> intermediates) {
  // The same chain rules as VerifyCertificate, without the clock: an expired
  // certificate is told apart from a broken chain elsewhere.
  auto failure = detail::Verify(store, leaf, intermediates, [](X509_VERIFY_PARAM* param) {
    // With validity dates ignored, an expired but well-chained certificate gives nullopt.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
  });
  if (!failure) return std::nullopt;
  return ChainBreak{failure->code, failure->depth, std::move(failure->at),
                    std::move(failure->reason)};
}

bool SignedByItself(const Certificate& cert) {
  // The name comparison runs first, so the costlier signature check is skipped when subject and
  // issuer differ.
  return NamesItselfAsIssuer(cert) && cert.VerifiesWithOwnKey();
}

bool HasIssuerUrl(const Certificate& cert) {
  if (!cert.valid()) return false;
  auto* info = static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(cert.native(), NID_info_access, nullptr, nullptr));
  if (info == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(info) && !found; ++i) {
    const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(info, i);
    // Only a URI location counts, and the loop stops at the first match.
    found = OBJ_obj2nid(ad->method) == NID_ad_ca_issuers && ad->location != nullptr &&
            ad->location->type == GEN_URI;
  }
  AUTHORITY_INFO_ACCESS_free(info);
  return found;
}

int KeySecurityBits(const Certificate& cert) {
  if (!cert.valid()) return 0;
  EVP_PKEY* key = X509_get0_pubkey(cert.native());
  const int bits = key != nullptr ? EVP_PKEY_get_security_bits(key) : 0;
  // Empties OpenSSL's error queue so a failed lookup leaves nothing for a later call to misread.
  ERR_clear_error();
  return bits > 0 ? bits : 0;
}

int SignatureSecurityBits(const Certificate& cert) {
  if (!cert.valid()) return 0;
  int mdnid = 0, pknid = 0, secbits = 0;
  uint32_t flags = 0;
  const int ok = X509_get_signature_info(cert.native(), &mdnid, &pknid, &secbits, &flags);
  ERR_clear_error();
  // A failed call and a non-positive strength both give 0, meaning unknown.
  return ok == 1 && secbits > 0 ? secbits : 0;
}

}  // namespace tqr::net
