/*
 * Checks how the system's chain verdict is formed: a table feeds engine statuses through
 * MapChainStatus, another feeds sent and built chains through CompletedBeyondSent, and on Windows
 * SystemChainVerdict judges real chains against the current user's stores. On POSIX the verdict is
 * always kUnavailable. The Windows fixture builds a root and an intermediate once per suite and
 * puts the root into the Root store for each test through a ScopedStoreCertificates member. Name
 * turns a ChainReason into words so that a failing comparison prints something readable.
 */
#include "internal/platform/system_chain.h"

#include <gtest/gtest.h>

#include "tests/support/certs.h"
#ifdef _WIN32
// Only the loader's calls: wincrypt.h would clash with OpenSSL's names.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tests/support/root_store.h"
#endif

namespace tqr::platform {
namespace {

using namespace wincodes;

// Any reason not listed, including kOther, falls through to "other".
std::string Name(ChainReason r) {
  switch (r) {
    case ChainReason::kNone:
      return "none";
    case ChainReason::kDistrusted:
      return "distrusted";
    case ChainReason::kUntrustedRoot:
      return "untrusted root";
    case ChainReason::kPartialChain:
      return "partial chain";
    case ChainReason::kNameMismatch:
      return "name mismatch";
    case ChainReason::kTimeInvalid:
      return "time invalid";
    case ChainReason::kRevoked:
      return "revoked";
    case ChainReason::kBadSignature:
      return "bad signature";
    case ChainReason::kWrongUsage:
      return "wrong usage";
    case ChainReason::kOther:
      break;
  }
  return "other";
}

// The engine's status as Windows and Wine report each case.
TEST(MapChainStatusTest, TrustedOnlyWhenPolicyAndChainAgree) {
  constexpr auto T = ChainTrust::kTrusted;
  constexpr auto U = ChainTrust::kUntrusted;
  struct Case {
    const char* name;
    // From the checks below, the initializer reads {trust error bits, policy error, completed}.
    // The policy error becomes the verdict's code, and completed is copied through unchanged.
    ChainEngineStatus in;
    ChainTrust trust;
    ChainReason reason;
  } cases[] = {
      {"clean chain", {0, 0, false}, T, ChainReason::kNone},
      {"completed from the intermediate store", {0, 0, true}, T, ChainReason::kNone},
      {"revocation not asked for",
       {kTrustRevocationStatusUnknown | kTrustIsOfflineRevocation | kTrustIsNotTimeNested, 0,
        false},
       T,
       ChainReason::kNone},
      {"root in the Untrusted Certificates store",
       {kTrustIsExplicitDistrust, kTrustExplicitDistrust, false},
       U,
       ChainReason::kDistrusted},
      {"distrust outweighs the error the policy names",
       {kTrustIsExplicitDistrust | kTrustIsNotTimeValid, kCertExpired, false},
       U,
       ChainReason::kDistrusted},
      {"unknown root",
       {kTrustIsUntrustedRoot, kCertUntrustedRoot, false},
       U,
       ChainReason::kUntrustedRoot},
      {"test root",
       {kTrustIsUntrustedRoot, kCertUntrustedTestRoot, false},
       U,
       ChainReason::kUntrustedRoot},
      {"no issuer found",
       {kTrustIsPartialChain, kCertChaining, false},
       U,
       ChainReason::kPartialChain},
      {"no issuer found, named an untrusted root",
       {kTrustIsPartialChain | kTrustIsUntrustedRoot, kCertUntrustedRoot, false},
       U,
       ChainReason::kPartialChain},
      {"another name", {0, kCertCnNoMatch, false}, U, ChainReason::kNameMismatch},
      {"expired", {kTrustIsNotTimeValid, kCertExpired, false}, U, ChainReason::kTimeInvalid},
      {"revoked", {kTrustIsRevoked, kCryptRevoked, false}, U, ChainReason::kRevoked},
      {"bad signature",
       {kTrustIsNotSignatureValid, kTrustCertSignature, false},
       U,
       ChainReason::kBadSignature},
      {"weak signature",
       {kTrustHasWeakSignature, kTrustCertSignature, false},
       U,
       ChainReason::kBadSignature},
      {"weak signature the policy let through",
       {kTrustHasWeakSignature, 0, false},
       U,
       ChainReason::kBadSignature},
      {"not for servers",
       {kTrustIsNotValidForUsage, kCertWrongUsage, false},
       U,
       ChainReason::kWrongUsage},
      // An engine whose policy lets these through is not believed.
      {"policy passed a partial chain",
       {kTrustIsPartialChain, 0, false},
       U,
       ChainReason::kPartialChain},
      {"policy passed an expired chain",
       {kTrustIsNotTimeValid, 0, false},
       U,
       ChainReason::kTimeInvalid},
      {"policy passed an error bit nobody names", {0x100, 0, false}, U, ChainReason::kOther},
      {"policy error nobody names", {0, 0x80004005, false}, U, ChainReason::kOther},
  };
  // The rule the table pins down is that a zero policy error alone is not enough. For example,
  // {kTrustIsPartialChain, 0} is still kUntrusted with kPartialChain. Distrust outranks an expired
  // chain, and a partial chain outranks an untrusted root. Only the revocation-unknown,
  // offline-revocation and not-time-nested bits leave a chain trusted. Unlisted bits or codes give
  // kOther.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainVerdict v = MapChainStatus(c.in);
    EXPECT_EQ(v.trust, c.trust);
    EXPECT_EQ(Name(v.reason), Name(c.reason));
    EXPECT_EQ(v.completed, c.in.completed);
    EXPECT_EQ(v.code, c.in.policy_error);
  }
}

// The result is true only when the built chain holds a certificate below its top that was not
// sent. The top is left out when top_is_root is set. For example, sent {leaf} and built {leaf,
// inter, root} gives true. Sending order does not matter. A partial chain's top counts as added,
// and an empty built chain gives false.
TEST(CompletedBeyondSentTest, OnlyCertificatesBelowTheRootCount) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V sent, built;
    bool top_is_root, want;
  } cases[] = {
      {"leaf and root", {"leaf"}, {"leaf", "root"}, true, false},
      {"intermediate sent", {"leaf", "inter"}, {"leaf", "inter", "root"}, true, false},
      {"intermediate added", {"leaf"}, {"leaf", "inter", "root"}, true, true},
      {"root sent too", {"leaf", "inter", "root"}, {"leaf", "inter", "root"}, true, false},
      {"sent out of order",
       {"leaf", "inter2", "inter1"},
       {"leaf", "inter1", "inter2", "root"},
       true,
       false},
      {"one of two added", {"leaf", "inter1"}, {"leaf", "inter1", "inter2", "root"}, true, true},
      {"partial chain ends at an added certificate", {"leaf"}, {"leaf", "inter"}, false, true},
      {"leaf alone", {"leaf"}, {"leaf"}, false, false},
      {"self-signed leaf", {"leaf"}, {"leaf"}, true, false},
      {"nothing built", {"leaf"}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompletedBeyondSent(c.sent, c.built, c.top_is_root), c.want);
  }
}

// The encodings keep the order of certs, so a chain is passed leaf first.
std::vector<std::string> Ders(const std::vector<const testsupport::CertKey*>& certs) {
  std::vector<std::string> out;
  for (const auto* c : certs) out.push_back(c->CertDer());
  return out;
}

#ifndef _WIN32

// Whatever chain and host are given, POSIX has no engine to ask.
TEST(SystemChainVerdictTest, NoEngineOnPosix) {
  const auto ca = testsupport::MakeCa();
  const auto leaf = testsupport::LeafFor(ca, "sl.example.test");
  EXPECT_EQ(SystemChainVerdict(Ders({&leaf, &ca}), "sl.example.test", std::nullopt).trust,
            ChainTrust::kUnavailable);
}

#else

using testsupport::ScopedStoreCertificates;
using testsupport::SystemStore;

// The current user's stores of this test's own Wine prefix, as a server's
// chain meets them: a root made for the test, an intermediate below it.
class SystemChainVerdictTest : public ::testing::Test {
 protected:
  // The root and intermediate are created once and shared by every test in the suite. They are
  // heap objects so they last until TearDownTestSuite.
  static void SetUpTestSuite() {
    root_ = new testsupport::CertKey(testsupport::MakeCa("tqr Chain Root"));
    inter_ = new testsupport::CertKey(testsupport::MakeIntermediate(*root_, "tqr Chain Issuing"));
  }
  static void TearDownTestSuite() {
    delete root_;
    delete inter_;
  }
  // Each verdict is given a deadline five seconds ahead. The direct SystemChainVerdict calls below
  // pass none.
  static ChainVerdict Verdict(const std::vector<std::string>& chain,
                              const std::string& host = "sl.example.test") {
    return SystemChainVerdict(chain, host,
                              std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }

  static testsupport::CertKey* root_;
  static testsupport::CertKey* inter_;
  // As a member, the root's presence in the Root store lasts as long as each test's fixture.
  ScopedStoreCertificates root_in_store_{SystemStore::kRoot, Ders({root_})};
};
testsupport::CertKey* SystemChainVerdictTest::root_ = nullptr;
testsupport::CertKey* SystemChainVerdictTest::inter_ = nullptr;

// The server sends only its leaf: without the intermediate in the store no
// chain reaches the root; with it, the engine completes the chain.
TEST_F(SystemChainVerdictTest, CompletesTheChainFromTheIntermediateStore) {
  const auto leaf = testsupport::LeafFor(*inter_, "sl.example.test");
  // With only the leaf, the engine may report either a partial chain or an untrusted root; both
  // are accepted.
  const ChainVerdict alone = Verdict(Ders({&leaf}));
  EXPECT_EQ(alone.trust, ChainTrust::kUntrusted);
  EXPECT_TRUE(alone.reason == ChainReason::kPartialChain ||
              alone.reason == ChainReason::kUntrustedRoot)
      << Name(alone.reason);

  ScopedStoreCertificates inter_in_store(SystemStore::kIntermediate, Ders({inter_}));
  const ChainVerdict completed = Verdict(Ders({&leaf}));
  EXPECT_EQ(completed.trust, ChainTrust::kTrusted) << Name(completed.reason);
  EXPECT_TRUE(completed.completed);
  // The same completed chain under another host name is refused for the name alone.
  EXPECT_EQ(Verdict(Ders({&leaf}), "other.example.test").reason, ChainReason::kNameMismatch);
}

TEST_F(SystemChainVerdictTest, JudgesTheChainAsSent) {
  const auto leaf = testsupport::LeafFor(*inter_, "sl.example.test");
  const auto by_ip = testsupport::LeafFor(*root_, "127.0.0.2");
  const auto expired = testsupport::ExpiredLeafFor(*root_, "sl.example.test");
  const auto stranger =
      testsupport::LeafFor(testsupport::MakeCa("tqr Stranger"), "sl.example.test");
  const auto self = testsupport::SelfSignedFor("sl.example.test");
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    std::string host;
    ChainTrust trust;
    bool completed;
  } cases[] = {
      {"intermediate sent", Ders({&leaf, inter_}), "sl.example.test", ChainTrust::kTrusted, false},
      {"root sent too", Ders({&leaf, inter_, root_}), "sl.example.test", ChainTrust::kTrusted,
       false},
      {"IP host, IP name", Ders({&by_ip}), "127.0.0.2", ChainTrust::kTrusted, false},
      {"expired", Ders({&expired}), "sl.example.test", ChainTrust::kUntrusted, false},
      {"unknown root", Ders({&stranger}), "sl.example.test", ChainTrust::kUntrusted, false},
      {"self-signed", Ders({&self}), "sl.example.test", ChainTrust::kUntrusted, false},
  };
  // No case expects completed: each chain either carries every certificate below the root or
  // fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainVerdict v = Verdict(c.chain, c.host);
    EXPECT_EQ(v.trust, c.trust) << Name(v.reason) << " " << std::hex << v.code;
    EXPECT_EQ(v.completed, c.completed);
  }
  // An empty chain and bytes that are not a certificate both give kUnavailable rather than a
  // verdict.
  EXPECT_EQ(SystemChainVerdict({}, "sl.example.test", std::nullopt).trust,
            ChainTrust::kUnavailable);
  EXPECT_EQ(SystemChainVerdict({"not a certificate"}, "sl.example.test", std::nullopt).trust,
            ChainTrust::kUnavailable);
}

// Windows refuses a chain whose root is also in the Untrusted Certificates
// store. Wine ignores that store (and, with other programs changing the
// stores meanwhile, has answered with a signature error).
TEST_F(SystemChainVerdictTest, RefusesADistrustedRoot) {
  // Wine is recognised by ntdll exporting wine_get_version; the test is skipped there.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr)
    GTEST_SKIP() << "Wine ignores the Disallowed store";
  const auto leaf = testsupport::LeafFor(*root_, "sl.example.test");
  // The root is now in both the Root and the Disallowed store, and the distrust must win.
  ScopedStoreCertificates distrusted(SystemStore::kDisallowed, Ders({root_}));
  const ChainVerdict v = Verdict(Ders({&leaf}));
  EXPECT_EQ(v.trust, ChainTrust::kUntrusted);
  EXPECT_EQ(Name(v.reason), Name(ChainReason::kDistrusted));
}

#endif

}  // namespace
}  // namespace tqr::platform
