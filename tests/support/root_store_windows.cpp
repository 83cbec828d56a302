#include "tests/support/root_store.h"

// windows.h must come first: wincrypt.h depends on its types. Kept apart
// from OpenSSL's headers, whose X509_NAME the Windows headers redefine.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>

namespace tqr::testsupport {

void ChangeSystemStore(SystemStore which, const std::vector<std::string>& der, bool add) {
  const wchar_t* name = which == SystemStore::kRoot           ? L"ROOT"
                        : which == SystemStore::kIntermediate ? L"CA"
                                                              : L"Disallowed";
  // The current user's own store: the system store's view adds the
  // machine's, and a certificate is deleted only from the store it is in.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the %ls store (error %lu)\n", name, GetLastError());
    std::abort();
  }
  for (const std::string& cert : der) {
    const auto* bytes = reinterpret_cast<const BYTE*>(cert.data());
    const auto size = static_cast<DWORD>(cert.size());
    if (add) {
      if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes, size,
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::fprintf(stderr, "cannot add to the %ls store (error %lu)\n", name, GetLastError());
        std::abort();
      }
      continue;
    }
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, size);
    if (mine == nullptr) continue;
    if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, mine, nullptr)) {
      if (!CertDeleteCertificateFromStore(found)) {  // frees `found` either way
        std::fprintf(stderr, "cannot remove from the %ls store (error %lu)\n", name,
                     GetLastError());
        std::abort();
      }
    }
    CertFreeCertificateContext(mine);
  }
  CertCloseStore(store, 0);
}

}  // namespace tqr::testsupport
