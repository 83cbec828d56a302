#include "internal/net/x509_chain.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace tqr::net {

std::optional<ChainBreak> CheckChain(const TrustStore& store, const Certificate& leaf,
                                     std::span<const Certificate> intermediates) {
  if (!leaf.valid() || store.native() == nullptr) {
    return ChainBreak{X509_V_ERR_UNSPECIFIED, 0, leaf, "no certificate"};
  }
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (const auto& c : intermediates) {
    if (c.valid()) sk_X509_push(chain, c.native());  // borrowed; freed with sk_X509_free
  }
  const std::lock_guard lock(store.verify_mutex());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  std::optional<ChainBreak> result;
  if (ctx == nullptr || X509_STORE_CTX_init(ctx, store.native(), leaf.native(), chain) != 1) {
    result = ChainBreak{X509_V_ERR_UNSPECIFIED, 0, leaf, "cannot set up certificate verification"};
  } else {
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // The same chain rules as VerifyCertificate, without the clock: an
    // expired certificate is told apart from a broken chain elsewhere.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    if (X509_verify_cert(ctx) != 1) {
      const int code = X509_STORE_CTX_get_error(ctx);
      X509* at = X509_STORE_CTX_get_current_cert(ctx);
      result = ChainBreak{code, X509_STORE_CTX_get_error_depth(ctx),
                          at != nullptr ? Certificate::Ref(at) : leaf,
                          X509_verify_cert_error_string(code)};
    }
  }
  X509_STORE_CTX_free(ctx);
  sk_X509_free(chain);
  ERR_clear_error();
  return result;
}

bool SignedByItself(const Certificate& cert) {
  if (!NamesItselfAsIssuer(cert)) return false;
  X509* x = cert.native();
  EVP_PKEY* key = X509_get0_pubkey(x);
  const bool ok = key != nullptr && X509_verify(x, key) == 1;
  ERR_clear_error();
  return ok;
}

bool HasIssuerUrl(const Certificate& cert) {
  if (!cert.valid()) return false;
  auto* info = static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(cert.native(), NID_info_access, nullptr, nullptr));
  if (info == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(info) && !found; ++i) {
    const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(info, i);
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
  ERR_clear_error();
  return bits > 0 ? bits : 0;
}

int SignatureSecurityBits(const Certificate& cert) {
  if (!cert.valid()) return 0;
  int mdnid = 0, pknid = 0, secbits = 0;
  uint32_t flags = 0;
  const int ok = X509_get_signature_info(cert.native(), &mdnid, &pknid, &secbits, &flags);
  ERR_clear_error();
  return ok == 1 && secbits > 0 ? secbits : 0;
}

}  // namespace tqr::net
