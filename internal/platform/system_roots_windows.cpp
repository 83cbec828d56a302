// Windows form of the system root seam; compiled only on Windows.
#include "internal/platform/system_roots.h"

// windows.h must come first: wincrypt.h depends on its types.
#include <windows.h>

#include <wincrypt.h>

namespace tqr::platform {

std::vector<std::string> SystemRootCertificates() {
  std::vector<std::string> out;
  // CertOpenSystemStoreW opens the current user's view, which includes the
  // local machine's roots.
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return out;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType & X509_ASN_ENCODING) {
      out.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    }
  }
  CertCloseStore(store, 0);
  return out;
}

}  // namespace tqr::platform
