// A fake Service Layer on a loopback port, built on FakeServer: sessions,
// scripted answers per path, counters. For the engine's tests, the
// tqr-fake-sl program and end-to-end tests.
//
//   FakeSLOptions o;
//   o.company = "SBODEMO_ES"; o.user = "manager"; o.password = "s3cret";
//   auto sl = FakeSL::MustStart(o, ServerOptions::Https({.cert = leaf}));
//   sl->Script("Items", SLReply::Empty());        // 200 {"value":[]}
//   sl->Script("Orders", SLReply::Status(403));   // 403 with the SAP error body
//   sl->SetDelay("Logout", 200ms);
//   ... run the engine against sl->server() ...
//   EXPECT_EQ(sl->LoginCount(), 1);
//   EXPECT_EQ(sl->LogoutCount(), 1);
//
// Paths are named relative to the base "/b1s/<version>": "Login", "Logout",
// "$metadata", "Items", ...; "" is the service root ("/b1s/v1/" or
// "/b1s/v1"). The query is ignored when matching.
//
// Every answer speaks as a real Service Layer of that version does: v1
// (OData V3) bodies carry "odata.metadata" and the error body
//   {"error":{"code":301,"message":{"lang":"en-us","value":"Invalid session or session already
//   timeout."}}}
// v2 (OData V4) bodies carry "@odata.context" and the error body
//   {"error":{"code":"301","message":"Invalid session or session already timeout."}}
// (a refused Login's v2 body also has "details":[{"code":"","message":""}]).
//
// Default behaviour, per path:
//  - POST Login: 200 with a session (cookies B1SESSION and ROUTEID) when the
//    JSON body names the configured company, user and password; otherwise
//    401 "Fail to NONE-SSO login from SLD." with code -306 for an unknown
//    company and -304 for a wrong user or password; 400 when the body is not
//    such JSON.
//  - POST Logout: 204 and the session ends, with a valid session cookie;
//    401 (code 301) otherwise.
//  - the service root: 401 (code 301) without a session, 200 with an OData
//    service document with one.
//  - any other path under a served version: 401 (code 301) without a valid
//    session; with one, 200 and one row ({"value":[{...}]}), "$metadata" an
//    XML document (application/xml), or 406 when the request's Accept allows
//    no XML.
//  - anything else: 404 with the SAP error body.
// A scripted answer replaces the default of its path, but data paths still
// answer 401 without a valid session unless the script says `any_session`.
//
// Thread-safe: the server answers on its connection threads, tests read the
// counters from theirs.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tqr::testsupport {

// The answer scripted for one path.
struct SLReply {
  enum class Kind {
    kRows,    // 200 {"value":[ `rows` objects ]}
    kStatus,  // `status` with `body`, or the SAP error body when `body` is unset
    kHang,    // never answer
    kClose,   // close the connection without answering
  };
  Kind kind = Kind::kRows;
  int rows = 1;
  int status = 200;
  std::optional<std::string> body;
  std::string content_type = "application/json";
  // Answer even without a valid session cookie (Login and Logout always do).
  bool any_session = false;

  static SLReply Rows(int n = 1);
  static SLReply Empty() { return Rows(0); }
  // `status` with the SAP error body of the path's version: code -2028 "No
  // matching records found (ODBC -2028)" for 404, else code -1000-status.
  static SLReply Status(int status);
  // `status` with exactly `body` (empty: no body).
  static SLReply Raw(int status, std::string body, std::string content_type = "application/json");
  static SLReply Hang();
  static SLReply Close();
};

struct FakeSLOptions {
  std::string company = "SBODEMO";
  std::string user = "manager";
  std::string password = "1234";
  // Versions served under "/b1s/"; others answer 404.
  std::vector<std::string> versions = {"v1", "v2"};
  // The Server header of every answer; empty: none.
  std::string server_header;
  // A careless server: once a Login body arrived, every later answer carries
  // the password it received, in its error body, in a header and in a
  // cookie (for tests that the client never repeats it).
  bool echo_password = false;
};

class FakeSL {
 public:
  static std::expected<std::unique_ptr<FakeSL>, std::string> Start(
      FakeSLOptions options, ServerOptions server = ServerOptions::Http());
  // Start() or abort the test program with the reason.
  static std::unique_ptr<FakeSL> MustStart(FakeSLOptions options,
                                           ServerOptions server = ServerOptions::Http());
  ~FakeSL();
  FakeSL(const FakeSL&) = delete;
  FakeSL& operator=(const FakeSL&) = delete;

  // The underlying server: address, port, SetTls, Requests, byte counters.
  FakeServer& server() { return *server_; }
  const FakeServer& server() const { return *server_; }

  // Replaces the default answer of `path` (relative to the base, query
  // ignored) for every served version.
  void Script(const std::string& path, SLReply reply);
  // Forgets every script and delay.
  void ClearScripts();
  // Waits this long before whatever `path` answers (scripted or default).
  void SetDelay(const std::string& path, std::chrono::milliseconds delay);
  // Called for every request before it is answered, on the server's thread
  // (e.g. to cancel a run at a chosen request). Must be thread-safe.
  void OnRequest(std::function<void(const RecordedRequest&)> hook);

  // Login requests received (any outcome), Logout requests received, Logins
  // answered 200, Logouts that ended a session, sessions now open.
  int LoginCount() const;
  int LogoutCount() const;
  int SessionsOpened() const;
  int SessionsClosed() const;
  int OpenSessions() const;
  // Every request received under the base, as "METHOD relative-target"
  // ("GET Items?$top=1&$select=ItemCode"), in order.
  std::vector<std::string> Log() const;

  static constexpr const char* kSessionCookie = "B1SESSION";
  static constexpr const char* kRouteCookie = "ROUTEID";

 private:
  explicit FakeSL(FakeSLOptions options);
  Reply Answer(const RecordedRequest& req);
  Reply Login(const std::string& version, const RecordedRequest& req);
  Reply Logout(const std::string& version, const RecordedRequest& req);
  Reply Data(const std::string& version, const std::string& rel, const RecordedRequest& req);
  // The SAP error body in the form of `version` (see the header comment);
  // `details` adds v2's "details" list, as a refused Login has.
  Reply Error(const std::string& version, int status, int code, const std::string& text,
              bool details = false) const;
  Reply FromScript(const std::string& version, const SLReply& s, const std::string& rel) const;
  void Decorate(Reply& r) const;
  bool HasSession(const RecordedRequest& req) const;

  FakeSLOptions options_;
  std::unique_ptr<FakeServer> server_;

  mutable std::mutex mu_;
  std::map<std::string, SLReply> scripts_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::function<void(const RecordedRequest&)> hook_;
  std::set<std::string> sessions_;
  std::optional<std::string> echoed_;  // the password of the last Login body
  std::vector<std::string> log_;
  int logins_ = 0;
  int logouts_ = 0;
  int opened_ = 0;
  int closed_ = 0;
  int next_session_ = 1;
};

}  // namespace tqr::testsupport
