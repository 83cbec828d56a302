/*
 * Answers Service Layer requests for a FakeServer. Answer is installed as the server's handler: it
 * splits the path into a version and a relative path, logs the request, routes it to Login, Logout
 * or Data, attaches any per-path delay and decorates the reply. Scripts, delays, sessions,
 * counters and the echoed password all sit behind mu_, which Answer holds for the whole dispatch.
 * Error builds the v1 or v2 error body and FromScript turns a scripted SLReply into a Reply.
 */
#include "tests/support/fake_sl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tqr::testsupport {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The value of one query parameter of `target`, or "".
std::string QueryParam(const std::string& target, const std::string& name) {
  // Parameters are scanned in order and the first whose name matches wins; a parameter without '='
  // yields "". Example: "/b1s/v1/Items?$top=1&$select=ItemCode" with "$select" gives "ItemCode".
  // The loop runs while pos <= size so a trailing '&' is checked as an empty pair before pos
  // passes the end.
  const auto q = target.find('?');
  if (q == std::string::npos) return {};
  size_t pos = q + 1;
  while (pos <= target.size()) {
    size_t end = target.find('&', pos);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(pos, end - pos);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// The member that points a body at its metadata: "odata.metadata" in v1
// (OData V3), "@odata.context" in v2 (OData V4).
std::string ContextKey(const std::string& version) {
  return version == "v2" ? "@odata.context" : "odata.metadata";
}

// Builds n objects with one field each, named by the whole $select value (not split at commas) or
// "Code". Example: v2, n=2, no $select gives
// {"@odata.context":"$metadata#Rows","value":[{"Code":"R1"},{"Code":"R2"}]}; ordered_json keeps
// the context member first.
std::string RowsBody(const std::string& version, int n, const std::string& target) {
  std::string field = QueryParam(target, "$select");
  if (field.empty()) field = "Code";
  ordered_json value = ordered_json::array();
  for (int i = 0; i < n; ++i) value.push_back({{field, "R" + std::to_string(i + 1)}});
  ordered_json body = {{ContextKey(version), "$metadata#Rows"}, {"value", value}};
  return body.dump();
}

// Minimal EDMX documents holding one empty schema, in the V3 namespaces for v1 and the V4 ones for
// v2; Data picks one by version.
constexpr const char* kMetadataV1 =
    R"(<?xml version="1.0" encoding="utf-8"?><edmx:Edmx Version="1.0" )"
    R"(xmlns:edmx="http://schemas.microsoft.com/ado/2007/06/edmx"><edmx:DataServices>)"
    R"(<Schema Namespace="SAPB1" xmlns="http://schemas.microsoft.com/ado/2009/11/edm"/>)"
    R"(</edmx:DataServices></edmx:Edmx>)";
constexpr const char* kMetadataV2 =
    R"(<?xml version="1.0" encoding="utf-8"?><edmx:Edmx Version="4.0" )"
    R"(xmlns:edmx="http://docs.oasis-open.org/odata/ns/edmx"><edmx:DataServices>)"
    R"(<Schema Namespace="SAPB1" xmlns="http://docs.oasis-open.org/odata/ns/edm"/>)"
    R"(</edmx:DataServices></edmx:Edmx>)";

// Texts of a real Service Layer's answers.
constexpr const char* kInvalidSession = "Invalid session or session already timeout.";
constexpr const char* kLoginFailed = "Fail to NONE-SSO login from SLD.";
constexpr const char* kNoMatchingRecords = "No matching records found (ODBC -2028)";

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Trims only spaces and tabs; an all-blank string gives "".
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Whether an Accept header lets the answer be application/xml: no header,
// or a media range application/xml, application/* or */* whose q is not 0.
bool AcceptsXml(const RecordedRequest& req) {
  if (!req.HasHeader("Accept")) return true;
  std::stringstream ranges(Lower(req.Header("Accept")));
  std::string range;
  while (std::getline(ranges, range, ',')) {
    std::stringstream parts(range);
    std::string type, param;
    std::getline(parts, type, ';');
    type = Trim(type);
    if (type != "application/xml" && type != "application/*" && type != "*/*") continue;
    double q = 1;
    while (std::getline(parts, param, ';')) {
      param = Trim(param);
      if (param.starts_with("q=")) q = std::atof(param.c_str() + 2);
    }
    if (q > 0) return true;
  }
  return false;
}

}  // namespace

SLReply SLReply::Rows(int n) {
  SLReply r;
  r.kind = Kind::kRows;
  r.rows = n;
  return r;
}

SLReply SLReply::Status(int status) {
  SLReply r;
  r.kind = Kind::kStatus;
  r.status = status;
  return r;
}

// Raw shares kStatus with Status; only the set body, even an empty one, makes FromScript send it
// verbatim instead of the SAP error body.
SLReply SLReply::Raw(int status, std::string body, std::string content_type) {
  SLReply r;
  r.kind = Kind::kStatus;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

SLReply SLReply::Hang() {
  SLReply r;
  r.kind = Kind::kHang;
  return r;
}

SLReply SLReply::Close() {
  SLReply r;
  r.kind = Kind::kClose;
  return r;
}

FakeSL::FakeSL(FakeSLOptions options) : options_(std::move(options)) {}

std::expected<std::unique_ptr<FakeSL>, std::string> FakeSL::Start(FakeSLOptions options,
                                                                  ServerOptions server) {
  // Built with new because the constructor is private. The handler captures a raw pointer, which
  // is valid because the destructor stops the server before any member is destroyed.
  std::unique_ptr<FakeSL> sl(new FakeSL(std::move(options)));
  auto srv = FakeServer::Start(std::move(server));
  if (!srv) return std::unexpected(srv.error());
  sl->server_ = std::move(*srv);
  sl->server_->SetHandler([p = sl.get()](const RecordedRequest& req) { return p->Answer(req); });
  return sl;
}

std::unique_ptr<FakeSL> FakeSL::MustStart(FakeSLOptions options, ServerOptions server) {
  auto sl = Start(std::move(options), std::move(server));
  if (!sl) {
    std::fprintf(stderr, "fake service layer: %s\n", sl.error().c_str());
    std::abort();
  }
  return std::move(*sl);
}

// The server's threads call Answer(): stop them before the state goes.
FakeSL::~FakeSL() {
  // server_ is null when FakeServer::Start failed and the half-built FakeSL is dropped.
  if (server_) server_->Stop();
}

void FakeSL::Script(const std::string& path, SLReply reply) {
  // One script per relative path, shared by every served version; a later call replaces the
  // earlier one.
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(reply);
}

void FakeSL::ClearScripts() {
  std::lock_guard lock(mu_);
  // Only scripts and delays are forgotten; the hook, sessions, counters and log stay.
  scripts_.clear();
  delays_.clear();
}

void FakeSL::SetDelay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delays_[path] = delay;
}

void FakeSL::OnRequest(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

int FakeSL::LoginCount() const {
  std::lock_guard lock(mu_);
  return logins_;
}

int FakeSL::LogoutCount() const {
  std::lock_guard lock(mu_);
  return logouts_;
}

int FakeSL::SessionsOpened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

int FakeSL::SessionsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

int FakeSL::OpenSessions() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(sessions_.size());
}

std::vector<std::string> FakeSL::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

// Reads sessions_, so the caller must hold mu_.
bool FakeSL::HasSession(const RecordedRequest& req) const {
  auto id = req.Cookie(kSessionCookie);
  return id && sessions_.contains(*id);
}

Reply FakeSL::Error(const std::string& version, int status, int code, const std::string& text,
                    bool details) const {
  std::string message = text;
  if (options_.echo_password && echoed_) message += " (password received: " + *echoed_ + ")";
  ordered_json error;
  if (version == "v2") {
    error = {{"code", std::to_string(code)}, {"message", message}};
    if (details) error["details"] = ordered_json::array({{{"code", ""}, {"message", ""}}});
  } else {
    error = {{"code", code}, {"message", {{"lang", "en-us"}, {"value", message}}}};
  }
  const ordered_json body = {{"error", error}};
  return Reply::Json(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void FakeSL::Decorate(Reply& r) const {
  // Applied to every reply, including 404s for unserved paths.
  if (!options_.server_header.empty()) r.headers.emplace_back("Server", options_.server_header);
  if (options_.echo_password && echoed_) {
    r.headers.emplace_back("X-Password-Received", *echoed_);
    r.set_cookies.push_back("ECHO=" + *echoed_ + "; path=/b1s");
  }
}

Reply FakeSL::FromScript(const std::string& version, const SLReply& s,
                         const std::string& target) const {
  // A scripted status without a body gets code -2028 for 404 and -1000-status otherwise, e.g. 403
  // gives -1403. A set but empty body is sent with no Content-Type.
  switch (s.kind) {
    case SLReply::Kind::kRows:
      return Reply::Json(200, RowsBody(version, s.rows, target));
    case SLReply::Kind::kStatus: {
      if (!s.body) {
        if (s.status == 404) return Error(version, 404, -2028, kNoMatchingRecords);
        return Error(version, s.status, -1000 - s.status,
                     "scripted answer " + std::to_string(s.status));
      }
      Reply r;
      r.status = s.status;
      if (!s.body->empty()) r.headers = {{"Content-Type", s.content_type}};
      r.body = *s.body;
      return r;
    }
    case SLReply::Kind::kHang:
      return Reply::Hang();
    case SLReply::Kind::kClose:
      return Reply::Close();
  }
  // Reached only for a Kind value outside the enum.
  return Reply::Close();
}

Reply FakeSL::Login(const std::string& version, const RecordedRequest& req) {
  // Counted before any check, so failed and scripted Logins count too.
  ++logins_;
  std::optional<std::string> company, user, password;
  // With exceptions off, bad JSON yields a discarded value that is not an object, so all three
  // fields stay unset and the request answers 400. Non-string members count as missing.
  json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object()) {
    auto str = [&](const char* key) -> std::optional<std::string> {
      auto it = body.find(key);
      if (it == body.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    company = str("CompanyDB"), user = str("UserName"), password = str("Password");
  }
  // Recorded before the credentials are checked, so a refused Login still echoes its password.
  if (password) echoed_ = password;

  Reply r;
  bool ok;
  // A Login script overrides the credential checks; a scripted 200 still opens a session, keeping
  // the script's body when non-empty. Company is checked before user and password, so an unknown
  // company with a wrong password gives -306.
  if (auto it = scripts_.find("Login"); it != scripts_.end()) {
    r = FromScript(version, it->second, req.target);
    ok = r.action == Reply::Action::kAnswer && r.status == 200;
  } else if (!company || !user || !password) {
    r = Error(version, 400, -1, "Invalid login request body");
    ok = false;
  } else if (*company != options_.company) {
    // Only the code tells an unknown company from a wrong password.
    r = Error(version, 401, -306, kLoginFailed, /*details=*/true);
    ok = false;
  } else if (*user != options_.user || *password != options_.password) {
    r = Error(version, 401, -304, kLoginFailed, /*details=*/true);
    ok = false;
  } else {
    ok = true;
  }
  if (ok) {
    char id[40];
    // The counter is zero-padded to 12 digits: the first id is
    // "5e551010-0000-4000-8000-000000000001", 36 characters, fitting the 40-byte buffer.
    std::snprintf(id, sizeof id, "5e551010-0000-4000-8000-%012d", next_session_++);
    sessions_.insert(id);
    ++opened_;
    if (r.body.empty()) {
      const ordered_json answer = {
          {ContextKey(version),
           version == "v2" ? "$metadata#B1Sessions/$entity" : "$metadata#B1Sessions/@Element"},
          {"SessionId", id},
          {"Version", "1000340"},
          {"SessionTimeout", 30}};
      r = Reply::Json(200, answer.dump());
    }
    // Both cookies are added to scripted 200s too, since a session was opened for them.
    r.set_cookies.push_back(std::string(kSessionCookie) + "=" + id + "; path=/b1s; HttpOnly");
    r.set_cookies.push_back(std::string(kRouteCookie) + "=.node1; path=/b1s");
  }
  return r;
}

Reply FakeSL::Logout(const std::string& version, const RecordedRequest& req) {
  // Counted whatever the outcome.
  ++logouts_;
  auto id = req.Cookie(kSessionCookie);
  const bool valid = id && sessions_.contains(*id);
  Reply r;
  if (auto it = scripts_.find("Logout"); it != scripts_.end()) {
    r = FromScript(version, it->second, req.target);
  } else if (valid) {
    r.status = 204;
  } else {
    r = Error(version, 401, 301, kInvalidSession);
  }
  // A script changes only the answer: the session still ends when the cookie was valid and the
  // reply answers below 300. A scripted Status(500) leaves it open.
  if (valid && r.action == Reply::Action::kAnswer && r.status < 300) {
    sessions_.erase(*id);
    ++closed_;
  }
  return r;
}

Reply FakeSL::Data(const std::string& version, const std::string& rel, const RecordedRequest& req) {
  const bool session = HasSession(req);
  auto it = scripts_.find(rel);
  // A script is used only with a valid session or any_session; otherwise the path answers 401 like
  // any data path.
  if (it != scripts_.end() && (session || it->second.any_session))
    return FromScript(version, it->second, req.target);
  if (!session) return Error(version, 401, 301, kInvalidSession);
  // Default paths accept only GET, so an unscripted POST to Items answers 405.
  if (req.method != "GET") return Error(version, 405, -1, "Method not allowed");
  // Both "/b1s/v1" and "/b1s/v1/" reach here with an empty rel.
  if (rel.empty()) {
    const ordered_json doc = {
        {ContextKey(version), "https://localhost/b1s/" + version + "/$metadata"},
        {"value", ordered_json::array({{{"name", "Items"}, {"url", "Items"}}})}};
    return Reply::Json(200, doc.dump());
  }
  if (rel == "$metadata") {
    // The metadata document exists only as XML, and a strict OData server
    // says so to a client that accepts nothing else.
    if (!AcceptsXml(req)) return Error(version, 406, -1, "Not Acceptable");
    Reply r;
    r.status = 200;
    r.headers = {{"Content-Type", "application/xml"}};
    r.body = version == "v2" ? kMetadataV2 : kMetadataV1;
    return r;
  }
  // Any other path returns one row, whatever its name.
  return Reply::Json(200, RowsBody(version, 1, req.target));
}

Reply FakeSL::Answer(const RecordedRequest& req) {
  // The hook is copied under the lock but called outside it, so it may call LoginCount or other
  // getters without deadlocking on the non-recursive mu_.
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = hook_;
  }
  if (hook) hook(req);

  // Held for the whole dispatch, so concurrent connections are answered one at a time; a delay is
  // only stored in the Reply, not slept here.
  std::lock_guard lock(mu_);
  // "/b1s/<version>" then "", "/" or "/<rel>".
  std::string version, rel;
  bool served = false;
  // Example: "/b1s/v2/Items" gives version "v2" and rel "Items". A path outside "/b1s/" leaves
  // version "", which Error answers in the v1 form.
  if (req.path.starts_with("/b1s/")) {
    const std::string rest = req.path.substr(5);
    const auto slash = rest.find('/');
    version = rest.substr(0, slash);
    rel = slash == std::string::npos ? "" : rest.substr(slash + 1);
    for (const auto& v : options_.versions) served = served || v == version;
  }
  Reply r;
  if (!served) {
    r = Error(version, 404, -1, "Resource not found");
  } else {
    const auto q = req.target.find('?');
    // Only served requests are logged, as the method, rel and the query from target, e.g. "GET
    // Items?$top=1".
    log_.push_back(req.method + " " + rel + (q == std::string::npos ? "" : req.target.substr(q)));
    // Login and Logout are special only on POST; a GET Login falls through to Data and answers 401
    // without a session.
    if (rel == "Login" && req.method == "POST") {
      r = Login(version, req);
    } else if (rel == "Logout" && req.method == "POST") {
      r = Logout(version, req);
    } else {
      r = Data(version, rel, req);
    }
    // Keyed by rel alone, so it also delays error answers such as 401s and 405s.
    if (auto d = delays_.find(rel); d != delays_.end()) r.delay = d->second;
  }
  Decorate(r);
  return r;
}

}  // namespace tqr::testsupport
