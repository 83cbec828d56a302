// Outcome of a run for a non-specialist: the verdict, a short checklist, one
// next step and the process exit code (Summarize), and the plain-language
// explanation of one stage record (explain). The plain-text mode, both
// reports and the wizard's screens all use these, so they always agree.
//
//   report::Summary s = report::Summarize(lang, /*certConfirmed=*/false, result);
//   std::cout << i18n::T(lang, s.VerdictKey) << "\n";   // "NEEDS ATTENTION"
//   return s.ExitCode;                                  // 3
//
// Pure functions of their inputs and the read-only catalogs: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/connectors/connector.h"
#include "internal/connectors/sapb1/records.h"
#include "internal/i18n/i18n.h"

namespace tqr::report {

// Checklist statuses ("not_tested" is the engine's word).
inline constexpr std::string_view kLinePassed = "passed";
inline constexpr std::string_view kLineFailed = "failed";
inline constexpr std::string_view kLineWarning = "warning";
inline constexpr std::string_view kLineNotTested = "not_tested";

// Verdict keys. An interrupted run says so instead of judging the server;
// its exit code stays what the same result would have given otherwise.
inline constexpr std::string_view kVerdictOK = "verdict.ok";
inline constexpr std::string_view kVerdictAttention = "verdict.attention";
inline constexpr std::string_view kVerdictFailed = "verdict.failed";
inline constexpr std::string_view kVerdictInterrupted = "verdict.interrupted";

// One checklist line: a status ("passed", "failed", "warning", "not_tested")
// and the translated text.
struct CheckLine {
  std::string Status;
  std::string Text;

  bool operator==(const CheckLine&) const = default;
};

// How the user confirmed the certificate behind the recommendation: not at
// all, by its SHA-256 fingerprint, or by the SHA-1 thumbprint of the very
// certificate the server presented (the sign-in is then pinned to that
// certificate's SHA-256 all the same).
enum class Confirmation { kNone, kFingerprint, kSHA1Thumbprint };

struct Summary {
  std::string VerdictKey;         // one of the kVerdict keys above
  std::vector<CheckLine> Checks;  // 1 to 5 lines
  // Translated: the one next step of the verdict, then the certificate's
  // renewal when it has fewer than 30 days left.
  std::vector<std::string> Next;
  bool CertConfirmed = false;  // the user typed the matching fingerprint
  bool CertBySHA1 = false;     // ... as its SHA-1 thumbprint
  int ExitCode = 1;            // 0 ok, 3 attention, 1 failed

  bool operator==(const Summary&) const = default;
};

// What a stage record means and what to do about it, translated.
struct Explanation {
  std::string What;
  std::string Next;

  bool operator==(const Explanation&) const = default;
};

// Which program the next step speaks to: the wizard, where the user can
// confirm a fingerprint and sign in, or the plain-text mode, which can do
// neither and so points to the wizard.
enum class Mode { kWizard, kText };

// The verdict, checklist, next step and exit code of a finished run.
// `certConfirmed` is true only when the user typed the fingerprint of the
// certificate behind this result's recommendation; the plain-text mode always
// passes false. The next step names the certificate's
// own fix when it has one (expired, not yet valid, incomplete chain, name
// mismatch) and the old TLS of a server whose Service Layer could not be
// reached because of it.
Summary Summarize(const i18n::Lang& lang, bool certConfirmed, const sapb1::DiscoverResult& result,
                  Mode mode);
// The same for the wizard.
Summary Summarize(const i18n::Lang& lang, bool certConfirmed, const sapb1::DiscoverResult& result);
// The wizard's, saying how the certificate was confirmed.
Summary Summarize(const i18n::Lang& lang, Confirmation confirmed,
                  const sapb1::DiscoverResult& result);

// The most specific catalog explanation of a record: the api stage's
// "not_verified" has its own; otherwise "err.<stage>.<code>", then
// "err.<code>", then "err.generic".
Explanation explain(const i18n::Lang& lang, const connectors::Check& check);
// The same, told more precisely from the rest of the run where it can be: a
// tcp stage whose ports all refused, or all gave no answer, says which; a
// refused sign-in adds the server's SAP code and message.
Explanation explain(const i18n::Lang& lang, const connectors::Check& check,
                    const sapb1::DiscoverResult& result);

// The first record whose status is "failed".
std::optional<connectors::Check> firstFailed(const std::vector<connectors::Check>& stages);

// The first record named "api", or one that carries only that name (an
// incomplete result is explained generically).
connectors::Check apiStage(const std::vector<connectors::Check>& stages);

// The display word of a stage row: "failed", "passed", "warning" for
// "not_verified", and "skipped" for everything else.
std::string toStatus(std::string_view engineStatus);

}  // namespace tqr::report
