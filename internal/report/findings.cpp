#include "internal/report/findings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "internal/base/text.h"
#include "internal/connectors/sapb1/cert.h"
#include "internal/net/error.h"
#include "internal/net/x509.h"
#include "internal/report/text_report.h"

namespace tqr::report {

using i18n::T;
using sapb1::CertInfo;
using sapb1::DiscoverResult;
using sapb1::PortResult;

namespace {

bool has(const CertInfo& cert, std::string_view problem) {
  return std::ranges::find(cert.Problems, problem) != cert.Problems.end();
}

// The usual reason phrase of a status, so that "HTTP 502 Bad Gateway" reads
// as what it is; protocol words, not translated.
std::string_view reasonPhrase(int status) {
  static const std::map<int, std::string_view> kPhrases = {
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  auto it = kPhrases.find(status);
  return it == kPhrases.end() ? std::string_view() : it->second;
}

// The catalog key of an engine warning, or nullptr for one that the block
// says from the port records instead (old TLS, plain HTTP) or that the
// checklist already says (the one sign-in). kOther has no words of ours.
const char* warningKey(sapb1::WarningKind kind) {
  switch (kind) {
    case sapb1::WarningKind::kSignInFailed:
      return "report.warn.session";
    case sapb1::WarningKind::kSignOutFailed:
      return "report.warn.logout";
    case sapb1::WarningKind::kInterrupted:
      return "report.warn.interrupted";
    case sapb1::WarningKind::kOldTls:
    case sapb1::WarningKind::kPlainHttp:
    case sapb1::WarningKind::kSignInAttempt:
    case sapb1::WarningKind::kOther:
      break;
  }
  return nullptr;
}

// Text the server chose (certificate names, a header) on one report line.
// The engine made it safe where it recorded it; the same escaping again
// keeps a result from any other source on its line and changes nothing else.
std::string oneLine(std::string_view v) {
  return base::PeerText(v);
}

// A header value fit for one report line, a long one cut.
std::string headerText(std::string_view v) {
  return base::PeerText(v, 80);
}

}  // namespace

std::string certDate(std::string_view rfc3339) {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ", as the engine writes it.
  if (rfc3339.size() != 20 || rfc3339[10] != 'T' || rfc3339[19] != 'Z') return std::string(rfc3339);
  return std::string(rfc3339.substr(0, 10)) + " " + std::string(rfc3339.substr(11, 8)) + " UTC";
}

std::string certNames(const i18n::Lang& lang, const CertInfo& cert) {
  return cert.SANs.empty() ? T(lang, "report.cert.nonames")
                           : oneLine(fmt::format("{}", fmt::join(cert.SANs, ", ")));
}

std::string problemText(const i18n::Lang& lang, std::string_view problem, const CertInfo& cert,
                        std::string_view host) {
  if (problem == sapb1::kProblemNameMismatch) {
    if (cert.SANs.empty()) return T(lang, "report.cause.nonames", {"host", host});
    return T(lang, "report.cause.name_mismatch", {"host", host, "names", certNames(lang, cert)});
  }
  if (problem == sapb1::kProblemExpired) {
    return T(lang, "report.cause.expired", {"date", certDate(cert.NotAfter)});
  }
  if (problem == sapb1::kProblemNotYetValid) {
    return T(lang, "report.cause.not_yet_valid", {"date", certDate(cert.NotBefore)});
  }
  return T(lang, "report.cause." + std::string(problem));
}

std::optional<std::string> problemNext(const i18n::Lang& lang, const CertInfo& cert,
                                       std::string_view host) {
  if (has(cert, sapb1::kProblemExpired)) {
    return T(lang, "next.expired", {"date", certDate(cert.NotAfter)});
  }
  if (has(cert, sapb1::kProblemNotYetValid)) {
    return T(lang, "next.notyet", {"date", certDate(cert.NotBefore)});
  }
  if (has(cert, sapb1::kProblemIncompleteChain)) return T(lang, "next.chain");
  // A certificate nobody vouches for is confirmed by its fingerprint, which
  // settles the name as well.
  const bool vouched = !has(cert, sapb1::kProblemSelfSigned) &&
                       !has(cert, sapb1::kProblemUntrustedIssuer) &&
                       !has(cert, sapb1::kProblemDistrusted);
  if (vouched && has(cert, sapb1::kProblemNameMismatch)) {
    if (cert.SANs.empty()) return T(lang, "next.mismatch.nonames", {"host", host});
    return T(lang, "next.mismatch", {"host", host, "names", certNames(lang, cert)});
  }
  return std::nullopt;
}

std::optional<int> recommendedDaysLeft(const DiscoverResult& result) {
  const auto& rec = result.Recommended;
  if (!rec || rec->Scheme != "https") return std::nullopt;
  for (const PortResult& p : result.Ports) {
    if (p.Port == rec->Port && p.Cert) return p.Cert->DaysLeft;
  }
  return std::nullopt;
}

bool expiringSoon(const CertInfo& cert) {
  return cert.DaysLeft && *cert.DaysLeft >= 0 && *cert.DaysLeft < sapb1::kExpiringSoonDays &&
         !cert.Expired;
}

bool oldTls(const CertInfo& cert) {
  return !net::IsTls12Or13(cert.TLSVersionCode);
}

namespace {

// Ports that presented the same certificate.
struct CertGroup {
  const CertInfo* cert;
  std::vector<int> ports;  // the recommended port first, the rest in order
};

// The TLS ports grouped by certificate fingerprint: the group of the
// recommended port first, the others in port order.
std::vector<CertGroup> groupByCertificate(const DiscoverResult& result) {
  const int recommended = result.Recommended ? result.Recommended->Port : 0;
  std::vector<const PortResult*> ports;
  for (const PortResult& p : result.Ports) {
    if (p.Scheme == "https" && p.Cert) ports.push_back(&p);
  }
  std::ranges::stable_partition(ports, [&](const PortResult* p) { return p->Port == recommended; });
  std::vector<CertGroup> groups;
  for (const PortResult* p : ports) {
    auto same = std::ranges::find_if(
        groups, [&](const CertGroup& g) { return g.cert->SHA256 == p->Cert->SHA256; });
    if (same == groups.end()) {
      groups.push_back({&*p->Cert, {p->Port}});
    } else {
      same->ports.push_back(p->Port);
    }
  }
  for (CertGroup& g : groups) std::sort(g.ports.begin() + 1, g.ports.end());
  return groups;
}

std::vector<std::string> certificateBlock(const i18n::Lang& lang, const CertGroup& group,
                                          std::string_view host) {
  const CertInfo& c = *group.cert;
  std::vector<std::string> out = {
      "",
      T(lang, "report.cert.title", {"ports", fmt::format("{}", fmt::join(group.ports, ", "))}),
      "  " + T(lang, "report.cert.subject", {"subject", oneLine(c.Subject)}),
      "  " + T(lang, "report.cert.issuer", {"issuer", oneLine(c.Issuer)}),
      "  " + T(lang, "report.cert.from", {"date", certDate(c.NotBefore)}),
      "  " + T(lang, "report.cert.until", {"date", certDate(c.NotAfter)}),
  };
  if (c.DaysLeft)
    out.push_back("  " + T(lang, "report.cert.days", {"days", std::to_string(*c.DaysLeft)}));
  out.push_back("  " + T(lang, "report.cert.names", {"names", certNames(lang, c)}));
  out.push_back("  " + T(lang, "report.cert.fp", {"fp", c.SHA256}));
  out.push_back("  " + T(lang, "report.cert.tls", {"version", c.TLSVersion}));
  if (c.TrustEngine == sapb1::kEngineWindows || c.TrustEngine == sapb1::kEngineOpenSSL) {
    out.push_back("  " + T(lang, "report.cert.engine." + c.TrustEngine));
  }
  if (expiringSoon(c)) {
    out.push_back("  - " + T(lang, "report.cert.expiring",
                             {"days", std::to_string(*c.DaysLeft), "date", certDate(c.NotAfter)}));
  }
  for (const std::string& p : c.Problems) out.push_back("  - " + problemText(lang, p, c, host));
  if (c.Problems.empty()) {
    // A record without causes (from an engine that did not give them)
    // still says whether this computer accepts the certificate.
    const bool trusted = c.SystemTrusted && c.HostnameMatch && !c.Expired;
    out.push_back("  - " + T(lang, trusted ? "report.cert.ok" : "report.cert.untrusted"));
  }
  for (std::string_view word : {sapb1::kWindowsCompletedChain, sapb1::kWindowsTrusted,
                                sapb1::kWindowsDistrusted, sapb1::kWindowsRejected}) {
    if (c.EngineDisagreement == word) {
      out.push_back("  - " + T(lang, "report.engine." + c.EngineDisagreement));
    }
  }
  if (c.PinMatch) out.push_back("  - " + T(lang, "report.cert.pinned"));
  return out;
}

}  // namespace

std::vector<std::string> certificateLines(const i18n::Lang& lang, const DiscoverResult& result) {
  std::vector<std::string> out;
  for (const CertGroup& g : groupByCertificate(result)) {
    std::ranges::move(certificateBlock(lang, g, result.Host), std::back_inserter(out));
  }
  return out;
}

std::string serverText(std::string_view text) {
  return headerText(text);
}

std::string sapCodeText(const i18n::Lang& lang, const sapb1::APIResult& api) {
  if (api.LoginSAPCode.empty()) return {};
  return T(lang, "report.sapcode",
           {"code", scrub(headerText(api.LoginSAPCode)), "message",
            scrub(headerText(api.LoginSAPMessage))});
}

std::string closedPortsKind(const std::vector<PortResult>& ports) {
  std::string kind;
  for (const PortResult& p : ports) {
    if (p.TCPOpen) continue;
    const std::string k = p.TCPError == "refused"   ? "refused"
                          : p.TCPError == "timeout" ? "noanswer"
                                                    : "other";
    if (!kind.empty() && kind != k) return {};
    kind = k;
  }
  return kind == "other" ? std::string() : kind;
}

std::string whyNoAnswer(const i18n::Lang& lang, net::ErrorKind kind) {
  const char* key = "report.why.other";
  switch (kind) {
    case net::ErrorKind::CertChanged:
      key = "report.why.certchanged";
      break;
    case net::ErrorKind::Timeout:
    case net::ErrorKind::DeadlineExceeded:
      key = "report.why.timeout";
      break;
    case net::ErrorKind::TlsVersion:
      key = "report.why.tlsold";  // the server and this program share no TLS version
      break;
    case net::ErrorKind::Tls:
    case net::ErrorKind::KeyTooWeak:
      key = "report.why.tls";
      break;
    case net::ErrorKind::Refused:
      key = "report.why.refused";
      break;
    case net::ErrorKind::Closed:
      key = "report.why.closed";
      break;
    case net::ErrorKind::Canceled:
      key = "report.why.stopped";  // the user's stop, not the server's silence
      break;
    case net::ErrorKind::Other:
    case net::ErrorKind::NotFound:
      break;
  }
  return T(lang, key);
}

namespace {

// Old TLS, plain HTTP and failed handshakes, from the port records. A tls
// stage the user stopped cut its handshakes short: they say nothing.
std::vector<std::string> tlsWarnings(const i18n::Lang& lang, const std::vector<PortResult>& ports,
                                     bool tlsStopped) {
  std::vector<std::string> items;
  for (const PortResult& p : ports) {
    if (p.Scheme == "https" && p.Cert && oldTls(*p.Cert)) {
      items.push_back(T(lang, "report.warn.oldtls",
                        {"port", std::to_string(p.Port), "version", p.Cert->TLSVersion}));
    }
  }
  for (const PortResult& p : ports) {
    if (p.Scheme == "https" && p.Cert && expiringSoon(*p.Cert)) {
      items.push_back(T(lang, "report.warn.expiring",
                        {"port", std::to_string(p.Port), "days", std::to_string(*p.Cert->DaysLeft),
                         "date", certDate(p.Cert->NotAfter)}));
    }
  }
  for (const PortResult& p : ports) {
    if (p.Scheme == "http")
      items.push_back(T(lang, "report.warn.http", {"port", std::to_string(p.Port)}));
  }
  for (const PortResult& p : ports) {
    if (p.Scheme.empty() && !p.TLSError.empty() && !tlsStopped) {
      items.push_back(T(lang, "report.warn.handshake", {"port", std::to_string(p.Port)}));
    }
  }
  return items;
}

// Why each port refused a connection, when no port accepted one: a refusal
// (nothing listens, or a firewall rejects) and no answer (a firewall drops)
// call for different fixes.
std::vector<std::string> closedPortWarnings(const i18n::Lang& lang,
                                            const std::vector<PortResult>& ports) {
  std::vector<std::string> items;
  for (const PortResult& p : ports) {
    if (p.TCPOpen) continue;
    if (p.TCPError == "refused")
      items.push_back(T(lang, "report.warn.refused", {"port", std::to_string(p.Port)}));
    if (p.TCPError == "timeout")
      items.push_back(T(lang, "report.warn.noanswer", {"port", std::to_string(p.Port)}));
  }
  return items;
}

// Requests that got no answer: per port, the paths of each reason.
std::vector<std::string> noAnswerWarnings(const i18n::Lang& lang,
                                          const std::vector<PortResult>& ports) {
  std::vector<std::string> items;
  for (const PortResult& p : ports) {
    std::vector<std::pair<std::string, std::vector<std::string>>> byWhy;
    for (const sapb1::EndpointProbe& e : p.Endpoints) {
      if (e.Error.empty()) continue;
      std::string why = whyNoAnswer(lang, e.ErrorKind);
      auto it = std::ranges::find_if(byWhy, [&](const auto& w) { return w.first == why; });
      if (it == byWhy.end()) {
        byWhy.push_back({std::move(why), {e.Path}});
      } else {
        it->second.push_back(e.Path);
      }
    }
    for (const auto& [why, paths] : byWhy) {
      items.push_back(T(lang, "report.warn.requests",
                        {"port", std::to_string(p.Port), "paths",
                         fmt::format("{}", fmt::join(paths, ", ")), "why", why}));
    }
  }
  return items;
}

// The engine's other warnings: each kind we know once, in our words; one we
// do not know in the engine's words, without URLs.
std::vector<std::string> engineWarnings(const i18n::Lang& lang,
                                        const std::vector<sapb1::Warning>& warnings) {
  std::vector<std::string> items;
  for (const sapb1::Warning& w : warnings) {
    if (w.Kind == sapb1::WarningKind::kOther) {
      items.push_back(scrub(w.Text));
    } else if (const char* key = warningKey(w.Kind)) {
      std::string text = T(lang, key);
      if (std::ranges::find(items, text) == items.end()) items.push_back(std::move(text));
    }
  }
  return items;
}

// What each endpoint answered, one line each.
std::vector<std::string> serviceAnswers(const i18n::Lang& lang,
                                        const std::vector<PortResult>& ports) {
  std::vector<std::string> answers;
  for (const PortResult& p : ports) {
    for (const sapb1::EndpointProbe& e : p.Endpoints) {
      std::string what;
      if (e.HTTPStatus > 0) {
        what = fmt::format("HTTP {}", e.HTTPStatus);
        if (auto phrase = reasonPhrase(e.HTTPStatus); !phrase.empty())
          what += " " + std::string(phrase);
        if (!e.Server.empty())
          what += ", " + T(lang, "report.answer.server", {"server", headerText(e.Server)});
      } else {
        what = whyNoAnswer(lang, e.ErrorKind);
      }
      answers.push_back(fmt::format("    {} {}: {}", p.Port, e.Path, what));
    }
  }
  return answers;
}

// The block: a blank line, the title, the items, then the answers under
// their own heading. Empty when there is nothing to say.
std::vector<std::string> warningBlock(const i18n::Lang& lang, const std::vector<std::string>& items,
                                      const std::vector<std::string>& answers) {
  std::vector<std::string> out;
  if (items.empty() && answers.empty()) return out;
  out.emplace_back();
  out.push_back(T(lang, "report.warn.title"));
  for (const std::string& i : items) out.push_back("  - " + i);
  if (!answers.empty()) {
    out.push_back("  " + T(lang, "report.warn.answers"));
    out.insert(out.end(), answers.begin(), answers.end());
  }
  return out;
}

}  // namespace

std::vector<std::string> warningLines(const i18n::Lang& lang, const DiscoverResult& result) {
  const bool serviceFailed = std::ranges::any_of(result.Stages, [](const connectors::Check& c) {
    return c.Name == "service" && c.Status == connectors::kStatusFailed;
  });
  const bool tcpFailed = std::ranges::any_of(result.Stages, [](const connectors::Check& c) {
    return c.Name == "tcp" && c.Status == connectors::kStatusFailed &&
           c.ErrorCode == connectors::kTCPConnectionFailed;
  });
  const bool tlsStopped = std::ranges::any_of(result.Stages, [](const connectors::Check& c) {
    return c.Name == "tls" && c.ErrorCode == connectors::kInterrupted;
  });
  std::vector<std::string> items = tlsWarnings(lang, result.Ports, tlsStopped);
  if (tcpFailed)
    std::ranges::move(closedPortWarnings(lang, result.Ports), std::back_inserter(items));
  // When the service stage failed, the answers below say it per path.
  if (!serviceFailed)
    std::ranges::move(noAnswerWarnings(lang, result.Ports), std::back_inserter(items));
  std::ranges::move(engineWarnings(lang, result.Warnings), std::back_inserter(items));
  return warningBlock(
      lang, items, serviceFailed ? serviceAnswers(lang, result.Ports) : std::vector<std::string>{});
}

}  // namespace tqr::report
