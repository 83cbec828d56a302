// Windows form of the system chain seam; compiled only on Windows. CRYPT32
// is delay-loaded (cmake/deps.cmake): the first call here loads it from
// System32.
#include "internal/platform/system_chain.h"

// The chain parameters' later members carry the URL retrieval time-out;
// windows.h may include wincrypt.h itself, so the switch comes first.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
// windows.h must come first: wincrypt.h depends on its types.
#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "internal/platform/socket.h"
#include "internal/platform/windows_text.h"

namespace tqr::platform {

namespace wc = wincodes;
static_assert(wc::kTrustIsNotTimeValid == CERT_TRUST_IS_NOT_TIME_VALID);
static_assert(wc::kTrustIsNotTimeNested == CERT_TRUST_IS_NOT_TIME_NESTED);
static_assert(wc::kTrustIsRevoked == CERT_TRUST_IS_REVOKED);
static_assert(wc::kTrustIsNotSignatureValid == CERT_TRUST_IS_NOT_SIGNATURE_VALID);
static_assert(wc::kTrustIsNotValidForUsage == CERT_TRUST_IS_NOT_VALID_FOR_USAGE);
static_assert(wc::kTrustIsUntrustedRoot == CERT_TRUST_IS_UNTRUSTED_ROOT);
static_assert(wc::kTrustRevocationStatusUnknown == CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
static_assert(wc::kTrustIsPartialChain == CERT_TRUST_IS_PARTIAL_CHAIN);
static_assert(wc::kTrustIsOfflineRevocation == CERT_TRUST_IS_OFFLINE_REVOCATION);
static_assert(wc::kTrustHasWeakSignature == CERT_TRUST_HAS_WEAK_SIGNATURE);
static_assert(wc::kTrustIsExplicitDistrust == CERT_TRUST_IS_EXPLICIT_DISTRUST);
static_assert(wc::kCertExpired == static_cast<std::uint32_t>(CERT_E_EXPIRED));
static_assert(wc::kCertPurpose == static_cast<std::uint32_t>(CERT_E_PURPOSE));
static_assert(wc::kCertUntrustedRoot == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT));
static_assert(wc::kCertChaining == static_cast<std::uint32_t>(CERT_E_CHAINING));
static_assert(wc::kCertRevoked == static_cast<std::uint32_t>(CERT_E_REVOKED));
static_assert(wc::kCertUntrustedTestRoot == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDTESTROOT));
static_assert(wc::kCertCnNoMatch == static_cast<std::uint32_t>(CERT_E_CN_NO_MATCH));
static_assert(wc::kCertWrongUsage == static_cast<std::uint32_t>(CERT_E_WRONG_USAGE));
static_assert(wc::kTrustExplicitDistrust == static_cast<std::uint32_t>(TRUST_E_EXPLICIT_DISTRUST));
static_assert(wc::kCertUntrustedCa == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDCA));
static_assert(wc::kTrustCertSignature == static_cast<std::uint32_t>(TRUST_E_CERT_SIGNATURE));
static_assert(wc::kCryptRevoked == static_cast<std::uint32_t>(CRYPT_E_REVOKED));

namespace {

// Below this much time left no download is tried: only what the system has
// cached counts.
constexpr std::chrono::milliseconds kMinFetchTime{100};
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID (winhttp.h, wininet.h).
constexpr DWORD kIgnoreName = 0x00001000;

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct CertFreer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

std::string der(const CERT_CONTEXT* cert) {
  return {reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded};
}

}  // namespace

ChainVerdict SystemChainVerdict(const std::vector<std::string>& chain, std::string_view host,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (chain.empty()) return {};
  // The server's other certificates, offered to the engine as the server
  // sent them; the engine adds its own stores (intermediates, roots,
  // Untrusted Certificates, enterprise and group policy) itself.
  std::unique_ptr<void, StoreCloser> sent(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!sent) return {};
  std::unique_ptr<const CERT_CONTEXT, CertFreer> leaf;
  for (size_t i = 0; i < chain.size(); ++i) {
    const CERT_CONTEXT* added = nullptr;
    if (!CertAddEncodedCertificateToStore(sent.get(), X509_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(chain[i].data()),
                                          static_cast<DWORD>(chain[i].size()),
                                          CERT_STORE_ADD_ALWAYS, i == 0 ? &added : nullptr)) {
      if (i == 0) return {};
      continue;  // an intermediate Windows cannot read is one the server did not send
    }
    if (i == 0) leaf.reset(added);
  }

  // Downloads of missing issuers share the caller's deadline; revocation is
  // not asked for (no other program waits for it before its first request
  // either, and it would need more downloads).
  CERT_CHAIN_ENGINE_CONFIG config{};
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    if (left < kMinFetchTime) {
      config.dwFlags |= CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    } else {
      config.dwUrlRetrievalTimeout =
          static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff));
    }
  }
  // An engine of its own for each question, with the system's stores as
  // they are now: the default engine of some systems (Wine) reads them once
  // per process. Nothing is restricted, so it trusts what the default one
  // does; the default one answers when an engine cannot be made.
  HCERTCHAINENGINE engine = HCCE_CURRENT_USER;
  // The configuration grew with Windows versions, and some systems take only
  // the size of their own: each known size, the first (Windows XP's) first.
  bool made = false;
  for (const DWORD size : {DWORD{offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot)},
                           DWORD{offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags)},
                           DWORD{sizeof(CERT_CHAIN_ENGINE_CONFIG)}}) {
    config.cbSize = size;
    if ((made = CertCreateCertificateChainEngine(&config, &engine) != FALSE)) break;
  }
  if (!made) engine = HCCE_CURRENT_USER;
  struct EngineFreer {
    HCERTCHAINENGINE engine;
    ~EngineFreer() {
      if (engine != HCCE_CURRENT_USER) CertFreeCertificateChainEngine(engine);
    }
  } free_engine{engine};

  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  para.dwUrlRetrievalTimeout = config.dwUrlRetrievalTimeout;
  PCCERT_CHAIN_CONTEXT raw = nullptr;
  if (!CertGetCertificateChain(engine, leaf.get(), nullptr, sent.get(), &para, 0, nullptr, &raw)) {
    return {};
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> built(raw);

  std::wstring server = detail::Widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  if (ParseIP(host)) {
    // Some engines match only DNS names (Wine's refuses every IP address):
    // an address is matched by the caller.
    ssl.fdwChecks = kIgnoreName;
  } else {
    ssl.pwszServerName = server.data();
  }
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built.get(), &policy, &status)) {
    return {};
  }

  ChainEngineStatus raw_status;
  raw_status.chain_errors = built->TrustStatus.dwErrorStatus;
  raw_status.policy_error = static_cast<std::uint32_t>(status.dwError);
  if (built->cChain > 0 && built->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN* simple = built->rgpChain[0];
    std::vector<std::string> ders;
    for (DWORD i = 0; i < simple->cElement; ++i) {
      ders.push_back(der(simple->rgpElement[i]->pCertContext));
    }
    const bool top_is_root = (simple->rgpElement[simple->cElement - 1]->TrustStatus.dwInfoStatus &
                              CERT_TRUST_IS_SELF_SIGNED) != 0;
    raw_status.completed = CompletedBeyondSent(chain, ders, top_is_root);
  }
  ChainVerdict verdict = MapChainStatus(raw_status);
  verdict.name_checked = ssl.pwszServerName != nullptr;
  return verdict;
}

}  // namespace tqr::platform
