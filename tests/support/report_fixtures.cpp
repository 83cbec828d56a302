/*
 * Builds hand-made DiscoverResult values that look like engine runs, so report tests can render
 * them without running discovery. Private helpers (base, stage, failed, dnsPassed, ports,
 * skipRest) supply the shared header fields, single stage checks and the four-port table. Each
 * public fixture starts from base() or from another fixture and then edits it. Found is the hub:
 * SignedIn builds on it, InterruptedSignIn and SignInRefused build on SignedIn, and TcpFailedAll
 * builds on TcpFailed, so a change to Found's stages or ports reaches every signed-in fixture.
 */
#include "tests/support/report_fixtures.h"

#include <array>
#include <chrono>
#include <string_view>

namespace tqr::report::testing {

// The instant is 14:30:<second> in sys_days (UTC), and the local fields 15:30 CET are written by
// hand beside it, so changing one means changing the other; At(5) gives 14:30:05Z, shown as
// 15:30:05.
Moment At(int second) {
  using namespace std::chrono;
  return Moment{sys_days{year{2026} / 11 / 19} + hours{14} + minutes{30} + seconds{second},
                2026,
                11,
                19,
                15,
                30,
                second,
                "CET"};
}

using connectors::Check;
using sapb1::DiscoverResult;

namespace {

// Header fields shared by the fixtures built on it; Version matches kVersion in the header, and
// StartedAt falls on the same minute as At().
DiscoverResult base() {
  DiscoverResult r;
  r.Tool = "tqr-sap-test";
  r.Version = "0.1.0-20261119";
  r.Host = "sap01.example.com";
  r.StartedAt = "2026-11-19T14:30:00Z";
  r.DurationMs = 1234;
  return r;
}

// One stage check with no ErrorCode or Details; this file uses the statuses passed, failed,
// not_tested, not_verified and not_applicable.
Check stage(std::string name, std::string status, std::int64_t ms, std::string message) {
  Check c;
  c.Name = std::move(name);
  c.Status = std::move(status);
  c.DurationMs = ms;
  c.Message = std::move(message);
  return c;
}

// Same as stage() with Status fixed to "failed" plus the error code; for example, failed("dns",
// "DNS_RESOLUTION_FAILED", 41, msg) sets ErrorCode to DNS_RESOLUTION_FAILED.
Check failed(std::string name, std::string code, std::int64_t ms, std::string message) {
  Check c = stage(std::move(name), "failed", ms, std::move(message));
  c.ErrorCode = std::move(code);
  return c;
}

// Appends a not_tested check for each of the five stage names not already in Stages, in the fixed
// order dns, tcp, tls, service, api; with only dns present and stoppedAt "dns", it adds tcp, tls,
// service and api, each with "skipped: dns failed".
void skipRest(DiscoverResult& r, const std::string& stoppedAt) {
  for (std::string_view n : {"dns", "tcp", "tls", "service", "api"}) {
    bool present = false;
    // Any stage already present, passed or failed, is left untouched, so the failed stage must be
    // pushed before this call or it would be added again as skipped.
    for (const auto& c : r.Stages) present = present || c.Name == n;
    if (!present)
      r.Stages.push_back(
          stage(std::string(n), "not_tested", 0, "skipped: " + stoppedAt + " failed"));
  }
  r.StoppedAt = stoppedAt;
  // The verdict quotes Stages[0], which is the dns check in every caller here; Stages must not be
  // empty when this runs.
  r.Verdict = "Nothing found, stopped at stage " + stoppedAt + ": " + r.Stages[0].Message;
}

// The trust kind the engine gives with a certTrust text of these fixtures.
sapb1::TrustKind trustOf(std::string_view certTrust) {
  // Only system-trusted needs an exact match, while the others match by prefix, so "pinned
  // (--pin-sha256)" and "pinned (fingerprint)" both give kPinned; the default "not trusted" and
  // the empty text fall to kNotTrusted.
  if (certTrust == "system-trusted") return sapb1::TrustKind::kSystem;
  if (certTrust.starts_with("pinned")) return sapb1::TrustKind::kPinned;
  if (certTrust.starts_with("ca-trusted")) return sapb1::TrustKind::kCA;
  return sapb1::TrustKind::kNotTrusted;
}

Check dnsPassed() {
  Check c = stage("dns", "passed", 12, "sap01.example.com -> 10.0.0.5 (using 10.0.0.5)");
  c.Details = {{"host", "sap01.example.com"}, {"ips", {"10.0.0.5"}}, {"selected", "10.0.0.5"}};
  return c;
}

// The four candidate ports, in the order 50000, 50001, 443, 8443; only 50000 is open, and fixtures
// edit p[0] as port 50000, so the order matters.
std::vector<sapb1::PortResult> ports() {
  std::vector<sapb1::PortResult> p(4);
  p[0].Port = 50000;
  p[0].TCPOpen = true;
  p[1].Port = 50001;
  p[1].TCPError = "refused";
  p[2].Port = 443;
  p[2].TCPError = "timeout";
  p[3].Port = 8443;
  p[3].TCPError = "dial tcp 10.0.0.5:8443: connect: no route to host";
  return p;
}

}  // namespace

DiscoverResult HostOnly(const std::string& host) {
  DiscoverResult r;
  r.Host = host;
  return r;
}

// Built without base(), so Tool, Version and StartedAt stay empty, and there is no api stage,
// unlike the fixtures completed by skipRest.
DiscoverResult NotFound() {
  DiscoverResult r;
  r.Host = "sap01";
  r.Stages = {stage("dns", "passed", 12, ""), failed("tcp", "TCP_CONNECTION_FAILED", 3000, ""),
              stage("tls", "not_tested", 0, ""), stage("service", "not_tested", 0, "")};
  r.Possible = {"http://sap01:8080/ (status 404)", "https://sap01:443/ (status 403)"};
  return r;
}

DiscoverResult DnsFailed() {
  DiscoverResult r = base();
  r.Stages.push_back(
      failed("dns", "DNS_RESOLUTION_FAILED", 41,
             "cannot resolve \"sap01.example.com\": lookup sap01.example.com: no such host"));
  skipRest(r, "dns");
  return r;
}

DiscoverResult TcpFailed() {
  DiscoverResult r = base();
  r.Stages.push_back(dnsPassed());
  // The stage message names only 50000, while closedPorts lists all four; port 50000 is then
  // changed from open to timed out so the ports table shows nothing open.
  Check c = failed("tcp", "TCP_CONNECTION_FAILED", 3002, "no port is open: 50000 (timeout)");
  // openPorts is an explicit empty JSON array rather than a missing key.
  c.Details = {{"openPorts", nlohmann::ordered_json::array()},
               {"closedPorts", {50000, 50001, 443, 8443}}};
  r.Stages.push_back(c);
  r.Ports = ports();
  r.Ports[0].TCPOpen = false;
  r.Ports[0].TCPError = "timeout";
  skipRest(r, "tcp");
  return r;
}

DiscoverResult ServiceFailedPossible() {
  DiscoverResult r = base();
  r.Stages.push_back(dnsPassed());
  r.Stages.push_back(stage("tcp", "passed", 8, "open: 50000"));
  r.Stages.push_back(stage("tls", "not_verified", 40, "https on 50000"));
  r.Stages.push_back(
      failed("service", "SERVICE_UNAVAILABLE", 95,
             "no Service Layer confirmed; https://sap01.example.com:50000/b1s/v1/ answered 401"));
  r.Ports = ports();
  r.Ports[0].Scheme = "https";
  // A single endpoint on /b1s/v1/ answering 401; the same URL is listed in Possible.
  r.Ports[0].Endpoints = {{"/b1s/v1/", 401, "nginx", false, true, ""}};
  r.Possible = {"https://sap01.example.com:50000/b1s/v1/"};
  skipRest(r, "service");
  return r;
}

// The stages up to tcp are fixed. The scheme chooses between a tls stage with certificate details
// and a not_applicable one, and certTrust decides the tls status, the recommendation's trust and
// whether a warning is added. With the defaults (https, "not trusted"), tls is not_verified, Trust
// is kNotTrusted and one warning is set.
DiscoverResult Found(const std::string& scheme, const std::string& certTrust,
                     const std::string& fingerprint) {
  DiscoverResult r = base();
  r.Stages.push_back(dnsPassed());
  Check tcp = stage("tcp", "passed", 7,
                    "open: 50000; closed: 50001 (refused), 443 (timeout), 8443 (unreachable)");
  tcp.Details = {{"closedPorts", {50001, 443, 8443}}, {"openPorts", {50000}}};
  r.Stages.push_back(tcp);

  r.Ports = ports();
  r.Ports[0].Scheme = scheme;
  const std::string url = scheme + "://sap01.example.com:50000/b1s/v1/";
  if (scheme == "https") {
    // Only the exact text system-trusted makes tls pass; the message keeps the self-signed wording
    // whatever certTrust is.
    Check tls = stage("tls", certTrust == "system-trusted" ? "passed" : "not_verified", 83,
                      "https on 50000 (TLS 1.3, self-signed, not trusted by this computer)");
    tls.Details = {{"certificates", "50000: CN=sap01"},
                   {"httpPorts", nlohmann::ordered_json::array()},
                   {"httpsPorts", {"50000"}},
                   {"noAnswerPorts", nlohmann::ordered_json::array()},
                   {"tlsHandshakeFailed", {"8443: wrong version number"}}};
    r.Stages.push_back(tls);
    sapb1::CertInfo cert;
    cert.TLSVersion = "TLS 1.3";
    cert.TLSVersionCode = 0x0304;
    cert.Subject = "CN=sap01";
    cert.Issuer = "CN=sap01";
    cert.NotBefore = "2026-01-01T00:00:00Z";
    cert.NotAfter = "2027-01-01T00:00:00Z";
    cert.SHA256 = fingerprint;
    cert.SelfSigned = true;
    cert.Verification = "read without verification, then assessed";
    r.Ports[0].Cert = cert;
  } else {
    r.Stages.push_back(stage("tls", "not_applicable", 20, "plain http on 50000"));
  }
  // v1 answers 200 and v2 fails on a deadline; only the failing entry carries an error kind.
  r.Ports[0].Endpoints = {
      {"/b1s/v1/", 200, "nginx", true, false, ""},
      {"/b1s/v2/", 0, "", false, false, "Get \"" + url + "\": context deadline exceeded",
       net::ErrorKind::DeadlineExceeded}};
  Check service = stage("service", "passed", 120, "Service Layer at " + url + " (v1)");
  service.Details = {{"recommended", url}};
  r.Stages.push_back(service);
  // api is left not_tested here; SignedIn rewrites this last stage in place, so it has to stay
  // last.
  r.Stages.push_back(stage("api", "not_tested", 0, "no company/user/password supplied"));

  sapb1::Recommendation rec;
  rec.BaseURL = url;
  rec.Version = "v1";
  rec.Port = 50000;
  rec.Scheme = scheme;
  // Pin, trust text and trust kind are set only for https; an http recommendation leaves them at
  // their defaults.
  if (scheme == "https") {
    rec.PinSHA256 = fingerprint;
    rec.CertTrust = certTrust;
    rec.Trust = trustOf(certTrust);
  }
  r.Recommended = rec;
  r.Verdict = "Service Layer found. Recommended base URL: " + url;
  // The warning depends on the trust text, not the kind, so Found(kSystem) gets none and every
  // other TrustKind gets one.
  if (scheme == "https" && certTrust != "system-trusted") {
    r.Warnings = {{sapb1::WarningKind::kOther,
                   "certificate of " + url + " is self-signed (see https://example.com/help)"}};
  }
  return r;
}

DiscoverResult Found(sapb1::TrustKind trust, const std::string& fingerprint) {
  DiscoverResult r = Found("https", TrustText(trust), fingerprint);
  // TrustText(kNone) is empty, and trustOf would turn that into kNotTrusted, so the requested kind
  // is written back over it.
  r.Recommended->Trust = trust;  // kNone has no wording of its own
  return r;
}

// kNotTrusted breaks out to the return after the switch, and so would any value outside the listed
// cases.
std::string TrustText(sapb1::TrustKind trust) {
  switch (trust) {
    case sapb1::TrustKind::kNone:
      return "";
    case sapb1::TrustKind::kSystem:
      return "system-trusted";
    case sapb1::TrustKind::kPinned:
      return "pinned (--pin-sha256)";
    case sapb1::TrustKind::kCA:
      return "ca-trusted (--ca-file)";
    case sapb1::TrustKind::kNotTrusted:
      break;
  }
  return "not-trusted (login needs --pin-sha256 or --ca-file)";
}

// Probe names cycle with i modulo 7, so total 9 ends with Users, CompanyService, BusinessPartners.
// The first `ok` probes are 200 "ok" and the rest are 403 "no_permission"; ok at or above total
// makes all of them ok, and total 0 gives no probes.
DiscoverResult SignedIn(int ok, int total, bool loggedOut) {
  DiscoverResult r = Found("https", "pinned (fingerprint)");
  r.APIRequested = true;
  static constexpr std::array<std::string_view, 7> kNames = {
      "CompanyService", "BusinessPartners", "Items", "Orders",
      "Invoices",       "ChartOfAccounts",  "Users"};
  sapb1::APIResult api;
  api.BaseURL = r.Recommended->BaseURL;
  api.LoginAttempted = true;
  api.LoginHTTPStatus = 200;
  api.LoginOK = true;
  api.LoggedOut = loggedOut;
  for (int i = 0; i < total; ++i) {
    sapb1::APIProbeResult p;
    p.Name = std::string(kNames[static_cast<size_t>(i) % kNames.size()]);
    p.Path = "/" + p.Name + "?$top=1&$select=x";
    if (i < ok) {
      p.HTTPStatus = 200;
      p.Result = "ok";
      // Rows alternate by index, so with ok 3 probes 0 and 2 have rows and probe 1 has none.
      p.HasRows = i % 2 == 0;
    } else {
      p.HTTPStatus = 403;
      p.Result = "no_permission";
    }
    api.Probes.push_back(p);
  }
  r.API = api;
  // Rewrites the api stage that Found pushed last, from not_tested to passed with the probe
  // counts.
  Check& a = r.Stages.back();
  a.Status = "passed";
  a.DurationMs = 640;
  a.Message =
      "signed in, " + std::to_string(ok) + " of " + std::to_string(total) + " read checks ok";
  a.Details = {{"loginOk", true}, {"probesOk", ok}, {"probesTotal", total}};
  // Found added a self-signed warning because "pinned (fingerprint)" is not system-trusted; it is
  // dropped, so signed-in fixtures carry no warnings.
  r.Warnings.clear();
  return r;
}

DiscoverResult InterruptedSearch() {
  DiscoverResult r = base();
  r.Stages.push_back(dnsPassed());
  r.Stages.push_back(failed("tcp", "INTERRUPTED", 800,
                            "interrupted: the check was stopped before this stage finished"));
  r.Ports = ports();
  for (auto& p : r.Ports) {
    p.TCPOpen = false;
    p.TCPError = "context canceled";
  }
  skipRest(r, "tcp");
  // skipRest wrote "skipped: tcp failed"; this loop changes every not_tested message to the
  // interrupted wording, and the verdict below replaces the one skipRest set.
  for (auto& c : r.Stages) {
    if (c.Status == "not_tested") c.Message = "skipped: tcp interrupted";
  }
  r.Interrupted = true;
  r.Verdict =
      "Interrupted during stage tcp before it finished; nothing is known from that stage on";
  return r;
}

DiscoverResult InterruptedSignIn(int answered) {
  // Probes from `answered` on start as 403 from SignedIn and are reset to no status,
  // request_failed and no HasRows; with answered 3, probes 0 to 2 stay 200 and 3 to 6 fail.
  // LoggedOut stays true from SignedIn's default.
  DiscoverResult r = SignedIn(answered, 7);
  for (size_t i = static_cast<size_t>(answered); i < r.API->Probes.size(); ++i) {
    r.API->Probes[i].HTTPStatus = 0;
    r.API->Probes[i].Result = "request_failed";
    r.API->Probes[i].HasRows.reset();
  }
  // The message repeats the total 7 passed to SignedIn above.
  r.Stages.back() = failed("api", "INTERRUPTED", 700,
                           "login accepted but interrupted; " + std::to_string(answered) +
                               " of 7 read-only checks returned 200");
  // Assigned after SignedIn cleared the warnings, so this is the only warning.
  r.Warnings = {
      {sapb1::WarningKind::kInterrupted, "run interrupted or timed out; API checks incomplete"}};
  r.Interrupted = true;
  return r;
}

DiscoverResult SignInRefused(const std::string& code, const std::string& message) {
  // No probes and not signed out; the login fields are then turned into a 401 refusal, and the SAP
  // code and message appear both in API and in the stage text.
  DiscoverResult r = SignedIn(0, 0, false);
  r.API->LoginOK = false;
  r.API->LoginHTTPStatus = 401;
  r.API->LoginSAPCode = code;
  r.API->LoginSAPMessage = message;
  r.Stages.back() = failed("api", "AUTHENTICATION_FAILED", 90,
                           "login rejected: HTTP 401 (SAP code " + code + ": " + message + ")");
  return r;
}

DiscoverResult TcpFailedAll(const std::string& why) {
  // Only the ports table changes; the tcp stage message still reads "50000 (timeout)" from
  // TcpFailed, whatever `why` is.
  DiscoverResult r = TcpFailed();
  for (auto& p : r.Ports) {
    p.TCPOpen = false;
    p.TCPError = why;
  }
  return r;
}

}  // namespace tqr::report::testing
