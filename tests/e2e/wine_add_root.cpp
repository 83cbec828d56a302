// Test helper for the Windows build, run under Wine: adds the certificates of
// a PEM file to the current user's ROOT store, so that a run can find a test
// CA as "system-trusted" without SSL_CERT_FILE; or to another of the current
// user's stores (CA: intermediates), or removes them again.
//
//   wine tqr-e2e-add-root.exe ca.pem
//   wine tqr-e2e-add-root.exe --store CA --remove issuing.pem
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::wstring name = L"ROOT";
  bool remove = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--store" && i + 1 < argc) {
      const std::string v = argv[++i];
      name.assign(v.begin(), v.end());
    } else if (arg == "--remove") {
      remove = true;
    } else if (file == nullptr) {
      file = argv[i];
    } else {
      file = nullptr;
      break;
    }
  }
  if (file == nullptr) {
    std::fprintf(stderr, "usage: tqr-e2e-add-root [--store NAME] [--remove] FILE.pem\n");
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string pem = ss.str();
  // The current user's own store: a certificate is deleted only from the
  // store it is in.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the %ls store (error %lu)\n", name.c_str(), GetLastError());
    return 1;
  }
  int added = 0;
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    const size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(at, end + kEnd.size() - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      continue;
    }
    if (!remove) {
      if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        ++added;
      }
      continue;
    }
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (mine == nullptr) continue;
    if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, mine, nullptr)) {
      if (CertDeleteCertificateFromStore(found)) ++added;  // frees `found` either way
    }
    CertFreeCertificateContext(mine);
  }
  CertCloseStore(store, 0);
  if (added == 0) {
    std::fprintf(stderr, "no certificate %s from %s\n", remove ? "removed" : "added", file);
    return 1;
  }
  return 0;
}
