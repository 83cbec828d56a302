// The api stage: one sign-in over a client that accepts only the certificate
// the tls stage assessed, seven read-only probes of at most one row each,
// and a sign-out that runs on every way out of the stage once signed in.
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/scope_guard.h"
#include "internal/connectors/json.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/connectors/sapb1/sap_error.h"

namespace tqr::sapb1 {

using base::ScopeGuard;
using connectors::Check;

namespace {

struct readProbe {
  std::string_view name;
  std::string_view path;  // relative to the base URL
};

// Read-only: $top=1 and one key property, so no probe but the metadata
// document reads more than one row of one field.
constexpr std::array<readProbe, 7> readProbes = {{
    {"$metadata", "$metadata"},
    {"Items", "Items?$top=1&$select=ItemCode"},
    {"BusinessPartners", "BusinessPartners?$top=1&$select=CardCode"},
    {"Orders", "Orders?$top=1&$select=DocEntry"},
    {"Invoices", "Invoices?$top=1&$select=DocEntry"},
    {"Warehouses", "Warehouses?$top=1&$select=WarehouseCode"},
    {"SalesPersons", "SalesPersons?$top=1&$select=SalesEmployeeCode"},
}};

constexpr size_t kLoginBodyLimit = 1 << 20;  // also the Logout's
constexpr size_t kMetadataLimit = 64 * 1024;
constexpr size_t kRowsLimit = 256 * 1024;

constexpr std::string_view kAuthAttempt =
    "AUTH ATTEMPT: one SAP login is being attempted (never retried). A wrong password counts "
    "toward SAP "
    "account lockout.";

Check refused(std::string_view status, std::string message) {
  Check c;
  c.Status = std::string(status);
  c.Message = std::move(message);
  return c;
}

net::Clock::duration limit(Duration d) {
  return std::chrono::duration_cast<net::Clock::duration>(d);
}

std::string probeResult(int status) {
  if (status == 200) return "ok";
  if (status == 401 || status == 403) return "no_permission";
  if (status == 404) return "not_available";
  return "http_" + std::to_string(status);
}

// A JSON object whose "value" is a non-empty array. A body cut at the limit
// or broken off does not count, even if what arrived happens to parse.
bool hasRows(const net::HttpResponse& resp) {
  if (resp.truncated || resp.body_error) return false;
  const auto doc = connectors::ParsePeerJSON(resp.body);
  if (!doc.is_object()) return false;
  const auto it = doc.find("value");
  return it != doc.end() && it->is_array() && !it->empty();
}

// {"CompanyDB":..,"Password":..,"UserName":..}: nlohmann::json keeps its
// members sorted. Text that is not UTF-8 cannot be written as JSON at all;
// replacing bytes would send a password the user did not type (a certain
// failure that still counts toward lockout), so such input is refused.
std::optional<std::string> loginBody(const DiscoverConfig& cfg) {
  nlohmann::json body = {
      {"CompanyDB", cfg.Company}, {"UserName", cfg.Username}, {"Password", cfg.Password.Reveal()}};
  std::optional<std::string> out;
  try {
    out = body.dump();
  } catch (const nlohmann::json::exception&) {
  }
  auto& pw = body["Password"].get_ref<std::string&>();
  OPENSSL_cleanse(pw.data(), pw.size());
  return out;
}

}  // namespace

Check discoverer::api(const net::ContextPtr& ctx) {
  // Refusals: no request, no APIResult.
  if (!res.Recommended)
    return refused(connectors::kStatusNotTested, "no Service Layer endpoint found");
  const Recommendation rec = *res.Recommended;
  if (rec.Scheme != "https") {
    return refused(connectors::kStatusNotTested,
                   "recommended endpoint is plain http; credentials NOT sent");
  }
  std::optional<CertInfo> cert;
  for (const auto& p : res.Ports) {
    if (p.Port == rec.Port && p.Cert) {
      cert = p.Cert;
      break;
    }
  }
  if (!cert)
    return refused(connectors::kStatusNotTested, "no certificate observed; credentials NOT sent");
  if (!net::IsTls12Or13(cert->TLSVersionCode)) {
    return refused(connectors::kStatusNotTested,
                   "server negotiated " + cert->TLSVersion + "; credentials NOT sent");
  }
  if (!cert->TrustedForLogin) {
    return refused(
        connectors::kStatusNotVerified,
        "login SKIPPED, credentials NOT sent: the certificate is not verified (self-signed or "
        "private CA). Verify the fingerprint " +
            cert->SHA256 + " with the SAP admin, then confirm it in the tqr-connect wizard");
  }
  // A run cancelled (or out of time) before this point sends no password.
  if (ctx->Done()) {
    Check c = refused(connectors::kStatusFailed,
                      "run interrupted or timed out before login; credentials NOT sent");
    c.ErrorCode = std::string(connectors::kConnectionTimeout);
    return c;
  }
  std::optional<std::string> body = loginBody(cfg);
  if (!body) {
    return refused(connectors::kStatusNotTested,
                   "company, user or password is not valid UTF-8; credentials NOT sent");
  }
  res.Warnings.push_back({WarningKind::kSignInAttempt, std::string(kAuthAttempt)});
  res.API.emplace();
  res.API->BaseURL = rec.BaseURL;
  APIResult& out = *res.API;

  // Accepts only the assessed certificate, over TLS 1.2 or newer. Its idle
  // connections close last, after the Logout (guards end in reverse order).
  const std::unique_ptr<net::HttpClient> pinned = signInClient(rec.Port, cert->SHA256);
  ScopeGuard close_idle([&] { pinned->CloseIdleConnections(); });

  std::string base = rec.BaseURL;
  while (base.ends_with('/')) base.pop_back();

  // The one Login. A fresh connection: libcurl would re-send a request on a
  // reused connection that turns out dead, and this one must go out once.
  net::HttpRequest login;
  login.method = "POST";
  login.url = base + "/Login";
  login.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  login.body = std::move(*body);
  login.body_limit = kLoginBodyLimit;
  login.fresh_connection = true;
  std::expected<net::HttpResponse, net::Error> answer;
  {
    // Not cut off by the run's cancellation, only by its own deadline: a
    // Login dropped mid-flight may still open a session on the server, and
    // only its answer carries what the Logout needs to close it.
    const net::ScopedContext login_ctx(net::Detached(ctx, limit(cfg.Timeout)));
    out.LoginAttempted = true;
    answer = pinned->Do(login_ctx, login);
  }
  // The clear text is not kept beyond the one request that needs it.
  OPENSSL_cleanse(login.body.data(), login.body.size());

  if (!answer && answer.error().kind == net::ErrorKind::KeyTooWeak) {
    // Refused in the handshake, before the request: nothing was sent.
    out.LoginAttempted = false;
    return fail(connectors::kTLSValidationFailed,
                "login refused, credentials NOT sent: the server's key is too weak (below "
                "OpenSSL security level 1)");
  }
  if (!answer) {
    res.Warnings.push_back(
        {WarningKind::kSignInFailed,
         "login request failed or timed out: a SAP session MAY be open until it times out"});
    return fail(classify(answer.error(), connectors::kServiceUnavailable),
                "login request failed: " + answer.error().message);
  }
  out.LoginHTTPStatus = answer->status;
  if (answer->status != 200) {
    if (const auto sap = parseSapError(answer->body)) {
      out.LoginSAPCode = sap->code;
      out.LoginSAPMessage = sap->value;
    }
    return fail(
        answer->status < 500 ? connectors::kAuthenticationFailed : connectors::kServiceUnavailable,
        fmt::format("login rejected: HTTP {}{}", answer->status, sapError(answer->body)));
  }
  out.LoginOK = true;

  // Signed in: the Logout goes out on every way out from here, on a context
  // that the run's cancellation does not reach, bounded by its own deadline.
  ScopeGuard logout([&] {
    net::HttpRequest req;
    req.method = "POST";
    req.url = base + "/Logout";
    req.body_limit = kLoginBodyLimit;
    auto resp = pinned->Do(net::ScopedContext(net::Detached(ctx, limit(cfg.Timeout))), req);
    if (!resp) {
      res.Warnings.push_back({WarningKind::kSignOutFailed,
                              "logout failed; SAP session may stay open until it times out"});
      return;
    }
    out.LoggedOut = resp->status < 300;
    if (!out.LoggedOut) {
      res.Warnings.push_back(
          {WarningKind::kSignOutFailed,
           fmt::format("logout returned HTTP {}; SAP session may stay open until it times out",
                       resp->status)});
    }
  });

  int ok = 0;
  for (const auto& p : readProbes) {
    out.Probes.push_back(apiGet(ctx, *pinned, base, p.name, p.path));
    if (out.Probes.back().Result == "ok") ++ok;
  }
  const int total = static_cast<int>(readProbes.size());

  if (ctx->Done()) {
    res.Warnings.push_back(
        {WarningKind::kInterrupted, "run interrupted or timed out; API checks incomplete"});
    return fail(
        connectors::kConnectionTimeout,
        fmt::format("login accepted but interrupted; {} of {} read-only checks returned 200", ok,
                    total));
  }
  Check c;
  c.Status = std::string(connectors::kStatusPassed);
  c.Message = fmt::format("login accepted; {} of {} read-only checks returned 200", ok, total);
  c.Details = {{"loginOk", true}, {"probesOk", ok}, {"probesTotal", total}};
  return c;
}

APIProbeResult discoverer::apiGet(const net::ContextPtr& ctx, net::HttpClient& client,
                                  std::string_view base, std::string_view name,
                                  std::string_view path) const {
  APIProbeResult r;
  r.Name = std::string(name);
  r.Path = "/" + std::string(path);
  r.Result = "request_failed";

  const bool metadata = name == "$metadata";
  net::HttpRequest req;
  req.url = std::string(base) + "/" + std::string(path);
  // The metadata document exists as XML on every OData server (JSON only
  // from OData 4.01 on); a strict one refuses it to a JSON-only Accept.
  req.headers = {{"Accept", metadata ? "application/xml" : "application/json"}};
  req.body_limit = metadata ? kMetadataLimit : kRowsLimit;
  auto resp = client.Do(net::ScopedContext(net::WithTimeout(ctx, limit(cfg.Timeout))), req);
  if (!resp) return r;  // no answer: no error text is kept

  r.HTTPStatus = resp->status;
  r.Result = probeResult(resp->status);
  if (resp->status == 200 && !metadata) r.HasRows = hasRows(*resp);
  return r;
}

}  // namespace tqr::sapb1
