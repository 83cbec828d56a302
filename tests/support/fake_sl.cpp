#include "tests/support/fake_sl.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace tqr::testsupport {
namespace {

using nlohmann::json;

// The value of one query parameter of `target`, or "".
std::string QueryParam(const std::string& target, const std::string& name) {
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

std::string RowsBody(int n, const std::string& target) {
  std::string field = QueryParam(target, "$select");
  if (field.empty()) field = "Code";
  json value = json::array();
  for (int i = 0; i < n; ++i) value.push_back({{field, "R" + std::to_string(i + 1)}});
  json body = {{"odata.metadata", "$metadata#Rows"}, {"value", value}};
  return body.dump();
}

constexpr const char* kMetadata =
    R"(<?xml version="1.0" encoding="utf-8"?><edmx:Edmx Version="1.0" )"
    R"(xmlns:edmx="http://schemas.microsoft.com/ado/2007/06/edmx"><edmx:DataServices>)"
    R"(<Schema Namespace="SAPB1" xmlns="http://schemas.microsoft.com/ado/2009/11/edm"/>)"
    R"(</edmx:DataServices></edmx:Edmx>)";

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
  if (server_) server_->Stop();
}

void FakeSL::Script(const std::string& path, SLReply reply) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(reply);
}

void FakeSL::ClearScripts() {
  std::lock_guard lock(mu_);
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

bool FakeSL::HasSession(const RecordedRequest& req) const {
  auto id = req.Cookie(kSessionCookie);
  return id && sessions_.contains(*id);
}

Reply FakeSL::Error(int status, int code, const std::string& text) const {
  std::string value = text;
  if (options_.echo_password && echoed_) value += " (password received: " + *echoed_ + ")";
  json body = {{"error", {{"code", code}, {"message", {{"lang", "en-us"}, {"value", value}}}}}};
  return Reply::Json(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void FakeSL::Decorate(Reply& r) const {
  if (!options_.server_header.empty()) r.headers.emplace_back("Server", options_.server_header);
  if (options_.echo_password && echoed_) {
    r.headers.emplace_back("X-Password-Received", *echoed_);
    r.set_cookies.push_back("ECHO=" + *echoed_ + "; path=/b1s");
  }
}

Reply FakeSL::FromScript(const SLReply& s, const std::string& target) const {
  switch (s.kind) {
    case SLReply::Kind::kRows:
      return Reply::Json(200, RowsBody(s.rows, target));
    case SLReply::Kind::kStatus: {
      if (!s.body)
        return Error(s.status, -1000 - s.status, "scripted answer " + std::to_string(s.status));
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
  return Reply::Close();
}

Reply FakeSL::Login(const RecordedRequest& req) {
  ++logins_;
  std::optional<std::string> company, user, password;
  json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object()) {
    auto str = [&](const char* key) -> std::optional<std::string> {
      auto it = body.find(key);
      if (it == body.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    company = str("CompanyDB"), user = str("UserName"), password = str("Password");
  }
  if (password) echoed_ = password;

  Reply r;
  bool ok;
  if (auto it = scripts_.find("Login"); it != scripts_.end()) {
    r = FromScript(it->second, req.target);
    ok = r.action == Reply::Action::kAnswer && r.status == 200;
  } else if (!company || !user || !password) {
    r = Error(400, -1, "Invalid login request body");
    ok = false;
  } else if (*company != options_.company) {
    r = Error(401, -304, "Fail to get DB Credentials from SLD; company " + *company);
    ok = false;
  } else if (*user != options_.user || *password != options_.password) {
    r = Error(401, 100000027, "Login failed");
    ok = false;
  } else {
    ok = true;
  }
  if (ok) {
    char id[40];
    std::snprintf(id, sizeof id, "5e551010-0000-4000-8000-%012d", next_session_++);
    sessions_.insert(id);
    ++opened_;
    if (r.body.empty()) {
      json answer = {{"odata.metadata", "$metadata#B1Sessions/@Element"},
                     {"SessionId", id},
                     {"Version", "1000190"},
                     {"SessionTimeout", 30}};
      r = Reply::Json(200, answer.dump());
    }
    r.set_cookies.push_back(std::string(kSessionCookie) + "=" + id + "; path=/b1s; HttpOnly");
    r.set_cookies.push_back(std::string(kRouteCookie) + "=.node1; path=/b1s");
  }
  return r;
}

Reply FakeSL::Logout(const RecordedRequest& req) {
  ++logouts_;
  auto id = req.Cookie(kSessionCookie);
  const bool valid = id && sessions_.contains(*id);
  Reply r;
  if (auto it = scripts_.find("Logout"); it != scripts_.end()) {
    r = FromScript(it->second, req.target);
  } else if (valid) {
    r.status = 204;
  } else {
    r = Error(401, 301, "Invalid session or session already timeout.");
  }
  if (valid && r.action == Reply::Action::kAnswer && r.status < 300) {
    sessions_.erase(*id);
    ++closed_;
  }
  return r;
}

Reply FakeSL::Data(const std::string& version, const std::string& rel, const RecordedRequest& req) {
  const bool session = HasSession(req);
  auto it = scripts_.find(rel);
  if (it != scripts_.end() && (session || it->second.any_session))
    return FromScript(it->second, req.target);
  if (!session) return Error(401, 301, "Invalid session or session already timeout.");
  if (req.method != "GET") return Error(405, -1, "Method not allowed");
  if (rel.empty()) {
    json doc = {{"odata.metadata", "https://localhost/b1s/" + version + "/$metadata"},
                {"value", json::array({{{"name", "Items"}, {"url", "Items"}}})}};
    return Reply::Json(200, doc.dump());
  }
  if (rel == "$metadata") {
    Reply r;
    r.status = 200;
    r.headers = {{"Content-Type", "application/xml"}};
    r.body = kMetadata;
    return r;
  }
  return Reply::Json(200, RowsBody(1, req.target));
}

Reply FakeSL::Answer(const RecordedRequest& req) {
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = hook_;
  }
  if (hook) hook(req);

  std::lock_guard lock(mu_);
  // "/b1s/<version>" then "", "/" or "/<rel>".
  std::string version, rel;
  bool served = false;
  if (req.path.starts_with("/b1s/")) {
    const std::string rest = req.path.substr(5);
    const auto slash = rest.find('/');
    version = rest.substr(0, slash);
    rel = slash == std::string::npos ? "" : rest.substr(slash + 1);
    for (const auto& v : options_.versions) served = served || v == version;
  }
  Reply r;
  if (!served) {
    r = Error(404, -1, "Resource not found");
  } else {
    const auto q = req.target.find('?');
    log_.push_back(req.method + " " + rel + (q == std::string::npos ? "" : req.target.substr(q)));
    if (rel == "Login" && req.method == "POST") {
      r = Login(req);
    } else if (rel == "Logout" && req.method == "POST") {
      r = Logout(req);
    } else {
      r = Data(version, rel, req);
    }
    if (auto d = delays_.find(rel); d != delays_.end()) r.delay = d->second;
  }
  Decorate(r);
  return r;
}

}  // namespace tqr::testsupport
