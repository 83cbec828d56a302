#include "internal/report/summary.h"

#include <algorithm>

#include "internal/report/findings.h"

namespace tqr::report {

using connectors::Check;
using i18n::T;

namespace {

// Builds a Summary line by line; every path ends in exactly one finish().
class builder {
 public:
  builder(const i18n::Lang& lang, Confirmation confirmed) : lang_(lang) {
    s_.CertConfirmed = confirmed != Confirmation::kNone;
    s_.CertBySHA1 = confirmed == Confirmation::kSHA1Thumbprint;
  }

  bool bySHA1() const { return s_.CertBySHA1; }

  void add(std::string_view status, std::string_view key,
           std::initializer_list<std::string_view> pairs = {}) {
    s_.Checks.push_back({std::string(status), T(lang_, key, pairs)});
  }

  Summary finish(std::string next, std::string_view verdictKey) {
    return finish(std::move(next), verdictKey,
                  verdictKey == kVerdictOK          ? 0
                  : verdictKey == kVerdictAttention ? 3
                                                    : 1);
  }
  Summary finish(std::string next, std::string_view verdictKey, int exitCode) {
    s_.Next = {std::move(next)};
    s_.VerdictKey = std::string(verdictKey);
    s_.ExitCode = exitCode;
    return std::move(s_);
  }

 private:
  const i18n::Lang& lang_;
  Summary s_;
};

}  // namespace

Explanation explain(const i18n::Lang& lang, const Check& check) {
  if (check.Name == "api" && check.Status == connectors::kStatusNotVerified) {
    return {T(lang, "err.notverified.what"), T(lang, "err.notverified.next")};
  }
  std::vector<std::string> bases;
  if (!check.ErrorCode.empty()) {
    bases.push_back("err." + check.Name + "." + check.ErrorCode);
    bases.push_back("err." + check.ErrorCode);
  }
  bases.emplace_back("err.generic");
  for (const auto& base : bases) {
    if (i18n::Raw(lang, base + ".what")) return {T(lang, base + ".what"), T(lang, base + ".next")};
  }
  return {T(lang, "err.generic.what"), T(lang, "err.generic.next")};
}

Explanation explain(const i18n::Lang& lang, const Check& check,
                    const sapb1::DiscoverResult& result) {
  if (check.Status != connectors::kStatusFailed) return explain(lang, check);
  if (check.Name == "tcp" && check.ErrorCode == connectors::kTCPConnectionFailed) {
    const std::string kind = closedPortsKind(result.Ports);
    if (!kind.empty()) {
      const std::string base = "err." + check.ErrorCode + "." + kind;
      return {T(lang, base + ".what"), T(lang, base + ".next")};
    }
  }
  Explanation e = explain(lang, check);
  if (check.Name == "api" && result.API) {
    if (std::string sap = sapCodeText(lang, *result.API); !sap.empty()) {
      const bool stop = e.What.ends_with('.');
      if (stop) e.What.pop_back();
      e.What += " (" + sap + ")" + (stop ? "." : "");
    }
  }
  return e;
}

std::optional<Check> firstFailed(const std::vector<Check>& stages) {
  for (const auto& c : stages) {
    if (c.Status == connectors::kStatusFailed) return c;
  }
  return std::nullopt;
}

Check apiStage(const std::vector<Check>& stages) {
  for (const auto& c : stages) {
    if (c.Name == "api") return c;
  }
  Check only;
  only.Name = "api";
  return only;
}

std::string toStatus(std::string_view engineStatus) {
  if (engineStatus == connectors::kStatusFailed) return "failed";
  if (engineStatus == connectors::kStatusPassed) return "passed";
  if (engineStatus == connectors::kStatusNotVerified) return "warning";
  return "skipped";
}

namespace {

// The certificate a port presented, or null.
const sapb1::CertInfo* certOf(const sapb1::DiscoverResult& r, int port) {
  for (const auto& p : r.Ports) {
    if (p.Port == port && p.Cert) return &*p.Cert;
  }
  return nullptr;
}

// The first TLS port whose protocol is too old for the sign-in, or null.
const sapb1::CertInfo* oldTlsPort(const sapb1::DiscoverResult& r) {
  for (const auto& p : r.Ports) {
    if (p.Scheme == "https" && p.Cert && oldTls(*p.Cert)) return &*p.Cert;
  }
  return nullptr;
}

}  // namespace

Summary Summarize(const i18n::Lang& lang, bool certConfirmed, const sapb1::DiscoverResult& r) {
  return Summarize(lang, certConfirmed, r, Mode::kWizard);
}

namespace {

// Nothing to recommend: what failed and how to fix it.
Summary notFound(const i18n::Lang& lang, builder& b, const sapb1::DiscoverResult& r) {
  b.add(kLineFailed, "sum.notfound");
  if (!r.Possible.empty()) b.add(kLineWarning, "sum.possible");
  const auto failed = firstFailed(r.Stages);
  // Every Service Layer request goes out over TLS 1.2 or newer: a server
  // that offers only older versions cannot be recognised, whatever runs.
  const sapb1::CertInfo* old = oldTlsPort(r);
  if (failed && failed->Name == "service" && old != nullptr) {
    return b.finish(T(lang, "next.oldtls", {"version", old->TLSVersion}), kVerdictFailed);
  }
  return b.finish(failed ? explain(lang, *failed, r).Next : T(lang, "err.generic.next"),
                  kVerdictFailed);
}

// The certificate line of the recommended address.
void addCertLine(builder& b, const sapb1::Recommendation& rec, bool certConfirmed) {
  if (rec.Scheme != "https") {
    b.add(kLineNotTested, "sum.cert.none");
  } else if (rec.Trust == sapb1::TrustKind::kSystem) {
    b.add(kLinePassed, "sum.cert.trusted");
  } else if (certConfirmed) {
    // The caller vouches that the user typed this very certificate's
    // fingerprint, pinned in this run or not (a search run carries no pin).
    b.add(kLinePassed, b.bySHA1() ? "sum.cert.confirmed.sha1" : "sum.cert.confirmed");
  } else {
    b.add(kLineWarning, "sum.cert.unconfirmed");
  }
}

// An accepted sign-in: the sign-out and the read checks.
Summary afterSignIn(const i18n::Lang& lang, builder& b, const sapb1::APIResult& a,
                    const Check& api) {
  b.add(kLinePassed, "sum.login.ok");
  if (a.LoggedOut) {
    b.add(kLinePassed, "sum.logout.ok");
  } else {
    b.add(kLineWarning, "sum.logout.fail");
  }
  const auto ok = std::ranges::count_if(a.Probes, [](const auto& p) { return p.Result == "ok"; });
  const size_t total = a.Probes.size();
  const std::string okText = std::to_string(ok);
  const std::string totalText = std::to_string(total);

  if (api.Status != connectors::kStatusPassed) {
    // Signed in, then the run was interrupted during the read checks.
    b.add(kLineFailed, "sum.read", {"ok", okText, "total", totalText});
    return b.finish(T(lang, "err.generic.next"), kVerdictFailed);
  }
  if (total == 0) {
    b.add(kLineWarning, "sum.read.zero");
    return b.finish(T(lang, "next.zero"), kVerdictAttention);
  }
  if (ok == 0) {
    b.add(kLineFailed, "sum.read.none", {"total", totalText});
    return b.finish(T(lang, "next.noread"), kVerdictFailed);
  }
  if (static_cast<size_t>(ok) < total) {
    b.add(kLineWarning, "sum.read", {"ok", okText, "total", totalText});
    return b.finish(T(lang, "next.review"), kVerdictAttention);
  }
  b.add(kLinePassed, "sum.read", {"ok", okText, "total", totalText});
  if (a.LoggedOut) return b.finish(T(lang, "next.ok"), kVerdictOK);
  return b.finish(T(lang, "sum.logout.fail"), kVerdictAttention);
}

// No sign-in was attempted and none was asked for: what the user can do
// next, the certificate's own fix first.
Summary withoutSignIn(const i18n::Lang& lang, builder& b, const sapb1::DiscoverResult& r,
                      bool certConfirmed, Mode mode) {
  const sapb1::Recommendation& rec = *r.Recommended;
  b.add(kLineNotTested, "sum.login.skipped");
  b.add(kLineNotTested, "sum.read.skipped");
  const bool unconfirmedCert =
      rec.Scheme == "https" && rec.Trust != sapb1::TrustKind::kSystem && !certConfirmed;
  // Over plain HTTP no program of ours sends a password: running again
  // cannot test the sign-in, only HTTPS on the server can.
  if (rec.Scheme != "https") return b.finish(T(lang, "next.http"), kVerdictAttention);
  if (!unconfirmedCert) {
    return b.finish(T(lang, mode == Mode::kText ? "next.skipped.text" : "next.skipped"),
                    kVerdictAttention);
  }
  const sapb1::CertInfo* cert = certOf(r, rec.Port);
  if (cert != nullptr) {
    if (auto fix = problemNext(lang, *cert, r.Host)) return b.finish(*fix, kVerdictAttention);
  }
  const std::string fp = !rec.PinSHA256.empty() ? rec.PinSHA256 : cert ? cert->SHA256 : "";
  if (mode == Mode::kText && !fp.empty()) {
    return b.finish(T(lang, "next.cert.text", {"fp", fp}), kVerdictAttention);
  }
  return b.finish(T(lang, "err.notverified.next"), kVerdictAttention);
}

// The certificate behind the recommended address runs out soon: its renewal
// joins the next steps, whatever the verdict.
Summary withRenewal(const i18n::Lang& lang, Summary s, const sapb1::DiscoverResult& r) {
  const sapb1::CertInfo* cert =
      r.Recommended && r.Recommended->Scheme == "https" ? certOf(r, r.Recommended->Port) : nullptr;
  if (cert != nullptr && expiringSoon(*cert)) {
    s.Next.push_back(T(lang, "next.renew", {"date", certDate(cert->NotAfter)}));
  }
  return s;
}

// A refused sign-in, with the server's SAP code when it sent one.
void addLoginFailed(const i18n::Lang& lang, builder& b, const sapb1::APIResult& a) {
  if (std::string sap = sapCodeText(lang, a); !sap.empty()) {
    b.add(kLineFailed, "sum.login.refused",
          {"status", std::to_string(a.LoginHTTPStatus), "sap", sap});
  } else {
    b.add(kLineFailed, "sum.login.failed");
  }
}

// A run the user stopped: what was measured before the stop, and lines
// that say the rest was not tested. `exitCode` is the uninterrupted rules'.
Summary interrupted(const i18n::Lang& lang, builder& b, const sapb1::DiscoverResult& r,
                    bool certConfirmed, int exitCode) {
  const auto done = [&](std::string_view verdict) {
    return b.finish(T(lang, "err.INTERRUPTED.next"), verdict, exitCode);
  };
  if (!r.Recommended) {
    b.add(kLineNotTested, "sum.search.interrupted");
    return done(kVerdictInterrupted);
  }
  b.add(kLinePassed, "sum.found");
  addCertLine(b, *r.Recommended, certConfirmed);
  if (r.API && r.API->LoginAttempted) {
    const sapb1::APIResult& a = *r.API;
    if (!a.LoginOK) {
      addLoginFailed(lang, b, a);
      b.add(kLineNotTested, "sum.read.skipped");
      return done(kVerdictInterrupted);
    }
    b.add(kLinePassed, "sum.login.ok");
    b.add(a.LoggedOut ? kLinePassed : kLineWarning,
          a.LoggedOut ? "sum.logout.ok" : "sum.logout.fail");
    // Only the checks that were answered say anything about read access.
    const auto answered =
        std::ranges::count_if(a.Probes, [](const auto& p) { return p.HTTPStatus != 0; });
    const auto ok = std::ranges::count_if(a.Probes, [](const auto& p) { return p.Result == "ok"; });
    if (answered == 0) {
      b.add(kLineNotTested, "sum.read.stopped");
    } else {
      b.add(kLineNotTested, "sum.read.interrupted",
            {"done", std::to_string(answered), "total", std::to_string(a.Probes.size()), "ok",
             std::to_string(ok)});
    }
    return done(kVerdictInterrupted);
  }
  b.add(kLineNotTested, r.APIRequested ? "sum.login.interrupted" : "sum.login.skipped");
  b.add(kLineNotTested, "sum.read.skipped");
  return done(kVerdictInterrupted);
}

Summary summarize(const i18n::Lang& lang, Confirmation confirmed, const sapb1::DiscoverResult& r,
                  Mode mode) {
  const bool certConfirmed = confirmed != Confirmation::kNone;
  if (r.Interrupted) {
    sapb1::DiscoverResult whole = r;
    whole.Interrupted = false;
    const int exitCode = summarize(lang, confirmed, whole, mode).ExitCode;
    builder b(lang, confirmed);
    return interrupted(lang, b, r, certConfirmed, exitCode);
  }
  builder b(lang, confirmed);
  if (!r.Recommended) return notFound(lang, b, r);
  b.add(kLinePassed, "sum.found");
  addCertLine(b, *r.Recommended, certConfirmed);

  const Check api = apiStage(r.Stages);
  if (r.API && r.API->LoginAttempted) {
    if (r.API->LoginOK) return afterSignIn(lang, b, *r.API, api);
    addLoginFailed(lang, b, *r.API);
    b.add(kLineNotTested, "sum.read.skipped");
    return b.finish(explain(lang, api, r).Next, kVerdictFailed);
  }
  if (r.APIRequested) {
    b.add(kLineWarning, "sum.login.skipped");
    b.add(kLineNotTested, "sum.read.skipped");
    return b.finish(explain(lang, api).Next, kVerdictFailed);
  }
  return withoutSignIn(lang, b, r, certConfirmed, mode);
}

}  // namespace

Summary Summarize(const i18n::Lang& lang, bool certConfirmed, const sapb1::DiscoverResult& r,
                  Mode mode) {
  return withRenewal(
      lang,
      summarize(lang, certConfirmed ? Confirmation::kFingerprint : Confirmation::kNone, r, mode),
      r);
}

Summary Summarize(const i18n::Lang& lang, Confirmation confirmed, const sapb1::DiscoverResult& r) {
  return withRenewal(lang, summarize(lang, confirmed, r, Mode::kWizard), r);
}

}  // namespace tqr::report
