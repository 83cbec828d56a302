#include "internal/report/findings.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "internal/base/text.h"
#include "internal/connectors/sapb1/cert.h"
#include "internal/net/http.h"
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

std::string join(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += sep;
    out += t;
  }
  return out;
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

// The engine's warnings that the block says from the port records instead
// (old TLS, plain HTTP) or that the checklist already says (the one
// sign-in), and the plain words of the others it knows.
struct KnownWarning {
  std::string_view prefix;
  std::string_view key;  // empty: said elsewhere, left out here
};
constexpr KnownWarning kKnownWarnings[] = {
    {"port ", ""},  // "port N negotiated TLS 1.x (older than TLS 1.2) ..."
    {"plain HTTP (no TLS) answered", ""},
    {"AUTH ATTEMPT:", ""},
    {"login request failed", "report.warn.session"},
    {"logout ", "report.warn.logout"},
    {"run interrupted", "report.warn.interrupted"},
};

// Text the server chose (certificate names, a header) on one report line:
// control bytes, line breaks included, become '?'.
std::string oneLine(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  return out;
}

// A header value fit for one report line, a long one cut (at a character
// boundary).
std::string headerText(std::string_view v) {
  constexpr size_t kMax = 80;
  std::string out = oneLine(v);
  if (out.size() > kMax) {
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

}  // namespace

std::string certDate(std::string_view rfc3339) {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ", as the engine writes it.
  if (rfc3339.size() != 20 || rfc3339[10] != 'T' || rfc3339[19] != 'Z') return std::string(rfc3339);
  return std::string(rfc3339.substr(0, 10)) + " " + std::string(rfc3339.substr(11, 8)) + " UTC";
}

std::string certNames(const i18n::Lang& lang, const CertInfo& cert) {
  return cert.SANs.empty() ? T(lang, "report.cert.nonames") : oneLine(join(cert.SANs, ", "));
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
  const bool vouched =
      !has(cert, sapb1::kProblemSelfSigned) && !has(cert, sapb1::kProblemUntrustedIssuer);
  if (vouched && has(cert, sapb1::kProblemNameMismatch)) {
    if (cert.SANs.empty()) return T(lang, "next.mismatch.nonames", {"host", host});
    return T(lang, "next.mismatch", {"host", host, "names", certNames(lang, cert)});
  }
  return std::nullopt;
}

bool oldTls(const CertInfo& cert) {
  return !cert.TLSVersion.starts_with("TLS 1.2") && !cert.TLSVersion.starts_with("TLS 1.3");
}

std::vector<std::string> certificateLines(const i18n::Lang& lang, const DiscoverResult& result) {
  // Ports that presented a certificate, grouped by fingerprint; the group of
  // the recommended port first, the others in port order.
  struct Group {
    const CertInfo* cert;
    std::vector<std::string> ports;
  };
  std::vector<Group> groups;
  const int recommended = result.Recommended ? result.Recommended->Port : 0;
  std::vector<const PortResult*> ports;
  for (const PortResult& p : result.Ports) {
    if (p.Scheme == "https" && p.Cert) ports.push_back(&p);
  }
  std::ranges::stable_partition(ports, [&](const PortResult* p) { return p->Port == recommended; });
  for (const PortResult* p : ports) {
    auto same = std::ranges::find_if(
        groups, [&](const Group& g) { return g.cert->SHA256 == p->Cert->SHA256; });
    if (same == groups.end()) {
      groups.push_back({&*p->Cert, {std::to_string(p->Port)}});
    } else {
      same->ports.push_back(std::to_string(p->Port));
    }
  }
  for (Group& g : groups) {
    if (g.ports.size() > 1) {  // the recommended port first, the rest in order
      std::stable_sort(
          g.ports.begin() + 1, g.ports.end(),
          [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    }
  }

  std::vector<std::string> out;
  for (const Group& g : groups) {
    const CertInfo& c = *g.cert;
    out.emplace_back();
    out.push_back(T(lang, "report.cert.title", {"ports", join(g.ports, ", ")}));
    out.push_back("  " + T(lang, "report.cert.subject", {"subject", oneLine(c.Subject)}));
    out.push_back("  " + T(lang, "report.cert.issuer", {"issuer", oneLine(c.Issuer)}));
    out.push_back("  " + T(lang, "report.cert.from", {"date", certDate(c.NotBefore)}));
    out.push_back("  " + T(lang, "report.cert.until", {"date", certDate(c.NotAfter)}));
    out.push_back("  " + T(lang, "report.cert.names", {"names", certNames(lang, c)}));
    out.push_back("  " + T(lang, "report.cert.fp", {"fp", c.SHA256}));
    out.push_back("  " + T(lang, "report.cert.tls", {"version", c.TLSVersion}));
    for (const std::string& p : c.Problems) {
      out.push_back("  - " + problemText(lang, p, c, result.Host));
    }
    if (c.Problems.empty()) {
      // A record without causes (from an engine that did not give them)
      // still says whether this computer accepts the certificate.
      const bool trusted = c.SystemTrusted && c.HostnameMatch && !c.Expired;
      out.push_back("  - " + T(lang, trusted ? "report.cert.ok" : "report.cert.untrusted"));
    }
    if (c.PinMatch) out.push_back("  - " + T(lang, "report.cert.pinned"));
  }
  return out;
}

std::string whyNoAnswer(const i18n::Lang& lang, std::string_view error) {
  const std::string low = base::AsciiLower(error);
  auto says = [&low](std::string_view word) { return low.find(word) != std::string::npos; };
  const char* key = "report.why.other";
  if (error.find(net::kCertificateChanged) != std::string_view::npos) {
    key = "report.why.certchanged";
  } else if (says("timed out") || says("timeout") || says("deadline")) {
    key = "report.why.timeout";
  } else if (says("protocol version") || says("unsupported protocol") ||
             says("no protocols available")) {
    key = "report.why.tlsold";  // the server and this program share no TLS version
  } else if (says("ssl") || says("tls") || says("handshake") || says("certificate")) {
    key = "report.why.tls";
  } else if (says("refused")) {
    key = "report.why.refused";
  } else if (says("reset") || says("closed") || says("eof") || says("empty reply")) {
    key = "report.why.closed";
  }
  return T(lang, key);
}

std::vector<std::string> warningLines(const i18n::Lang& lang, const DiscoverResult& result) {
  std::vector<std::string> items;
  for (const PortResult& p : result.Ports) {
    const std::string port = std::to_string(p.Port);
    if (p.Scheme == "https" && p.Cert && oldTls(*p.Cert)) {
      items.push_back(T(lang, "report.warn.oldtls", {"port", port, "version", p.Cert->TLSVersion}));
    }
  }
  for (const PortResult& p : result.Ports) {
    if (p.Scheme == "http")
      items.push_back(T(lang, "report.warn.http", {"port", std::to_string(p.Port)}));
  }
  for (const PortResult& p : result.Ports) {
    if (p.Scheme.empty() && !p.TLSError.empty()) {
      items.push_back(T(lang, "report.warn.handshake", {"port", std::to_string(p.Port)}));
    }
  }
  bool serviceFailed = false;
  for (const auto& c : result.Stages) {
    serviceFailed = serviceFailed || (c.Name == "service" && c.Status == connectors::kStatusFailed);
  }
  // Requests that got no answer: per port, the paths of each reason (when
  // the service stage failed, the list of answers below says it per path).
  for (const PortResult& p : result.Ports) {
    if (serviceFailed) break;
    std::vector<std::pair<std::string, std::vector<std::string>>> byWhy;
    for (const sapb1::EndpointProbe& e : p.Endpoints) {
      if (e.Error.empty()) continue;
      const std::string why = whyNoAnswer(lang, e.Error);
      auto it = std::ranges::find_if(byWhy, [&](const auto& w) { return w.first == why; });
      if (it == byWhy.end()) {
        byWhy.push_back({why, {e.Path}});
      } else {
        it->second.push_back(e.Path);
      }
    }
    for (const auto& [why, paths] : byWhy) {
      items.push_back(T(lang, "report.warn.requests",
                        {"port", std::to_string(p.Port), "paths", join(paths, ", "), "why", why}));
    }
  }
  for (const std::string& w : result.Warnings) {
    auto known = std::ranges::find_if(
        kKnownWarnings, [&](const KnownWarning& k) { return w.starts_with(k.prefix); });
    if (known == std::end(kKnownWarnings)) {
      items.push_back(scrub(w));  // not one we know: the engine's words, without URLs
    } else if (!known->key.empty()) {
      const std::string text = T(lang, known->key);
      if (std::ranges::find(items, text) == items.end()) items.push_back(text);
    }
  }

  std::vector<std::string> answers;
  if (serviceFailed) {
    for (const PortResult& p : result.Ports) {
      for (const sapb1::EndpointProbe& e : p.Endpoints) {
        std::string what;
        if (e.HTTPStatus > 0) {
          what = fmt::format("HTTP {}", e.HTTPStatus);
          if (auto phrase = reasonPhrase(e.HTTPStatus); !phrase.empty())
            what += " " + std::string(phrase);
          if (!e.Server.empty())
            what += ", " + T(lang, "report.answer.server", {"server", headerText(e.Server)});
        } else {
          what = whyNoAnswer(lang, e.Error);
        }
        answers.push_back(fmt::format("    {} {}: {}", p.Port, e.Path, what));
      }
    }
  }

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

}  // namespace tqr::report
