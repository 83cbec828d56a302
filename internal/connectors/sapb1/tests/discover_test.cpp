/*
 * Tests the discovery run: config validation, the per-port timeout rule, the dns stage on its own,
 * and full Discover runs through the five stages. No real DNS or remote network is used. Fake
 * resolvers and dialers are injected through the LookupHost and DialContext hooks of
 * DiscoverConfig. Loopback listeners stand in for open, refusing or silent ports. Recorded wraps
 * each full run with an OnStage hook and checks the invariants every run shares. Cancels and
 * deadlines, from WithCancel, WithTimeout or cfg.Timeout, drive the time-out and interrupt cases.
 */
#include "internal/connectors/sapb1/discover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/connectors/json.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/platform/env_time.h"
#include "tests/support/certs.h"
#include "tests/support/listener.h"

namespace tqr::sapb1 {
namespace {

using connectors::Check;
using connectors::Secret;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Baseline that passes ValidateDiscover. Each validation case edits a fresh copy of it, so a case
// expecting no error shows that its single edit alone keeps the config valid.
DiscoverConfig ValidConfig() {
  DiscoverConfig cfg;
  cfg.Host = "sl.example.com";
  cfg.Ports = {50000, 50001, 443, 8443};
  cfg.Timeout = 10s;
  return cfg;
}

// ---------------------------------------------------------------- validation

TEST(ValidateDiscoverTest, MessagesInOrder) {
  // Expected messages shared by several cases below; a case's want must match the error text
  // exactly, not just contain it.
  const std::string bare =
      "--host must be a bare host name or IP (no scheme, port, path or credentials)";
  const std::string ports = "1 to 20 ports required";
  const std::string creds =
      "API access test needs company, user and password together (give all three or none)";
  const std::string pin =
      "fingerprint must be a SHA-256 fingerprint (64 hex chars, colons allowed)";
  // Thirty-two colon-separated hex pairs (64 digits) in mixed case, with a blank at each end, so
  // the valid case shows that colons, surrounding blanks and upper case are all tolerated.
  const std::string good_pin =
      " AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:"
      "67:89 ";
  // A generated CA gives the CA-file cases a real PEM certificate and key to mix with junk text.
  const auto ca = tqr::testsupport::MakeCa("Test Root CA");
  // Cases that set two fields with the comma operator also fix check order: the expected message
  // names which of the two bad fields is reported first.
  struct Case {
    const char* name;
    std::function<void(DiscoverConfig&)> edit;
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](DiscoverConfig&) {}, ""},
      {"host missing (checked first)", [](DiscoverConfig& c) { c.Host = "", c.Ports = {}; },
       "--host is required"},
      {"one letter", [](DiscoverConfig& c) { c.Host = "a"; }, ""},
      {"one digit", [](DiscoverConfig& c) { c.Host = "7"; }, ""},
      {"IPv4 literal", [](DiscoverConfig& c) { c.Host = "10.0.0.5"; }, ""},
      {"IPv6 literal", [](DiscoverConfig& c) { c.Host = "2001:db8::5"; }, ""},
      {"underscore and dashes", [](DiscoverConfig& c) { c.Host = "sap_b1-srv.corp.local"; }, ""},
      {"scheme", [](DiscoverConfig& c) { c.Host = "https://sl.example.com"; }, bare},
      {"port", [](DiscoverConfig& c) { c.Host = "sl.example.com:50000"; }, bare},
      {"path", [](DiscoverConfig& c) { c.Host = "sl.example.com/b1s"; }, bare},
      {"credentials", [](DiscoverConfig& c) { c.Host = "user@sl"; }, bare},
      {"bracketed IPv6", [](DiscoverConfig& c) { c.Host = "[::1]"; }, bare},
      {"trailing dot", [](DiscoverConfig& c) { c.Host = "sl.example.com."; }, bare},
      {"leading dash", [](DiscoverConfig& c) { c.Host = "-sl"; }, bare},
      {"blank", [](DiscoverConfig& c) { c.Host = "sl example"; }, bare},
      {"IPv4 then NUL", [](DiscoverConfig& c) { c.Host = std::string("127.0.0.1\0evil", 14); },
       bare},
      {"IPv6 then NUL", [](DiscoverConfig& c) { c.Host = std::string("::1\0", 4); }, bare},
      {"name then NUL", [](DiscoverConfig& c) { c.Host = std::string("sl\0x", 4); }, bare},
      {"no ports (checked before timeout)", [](DiscoverConfig& c) { c.Ports = {}, c.Timeout = 0s; },
       ports},
      {"one port", [](DiscoverConfig& c) { c.Ports = {1}; }, ""},
      {"20 ports, numbers unchecked", [](DiscoverConfig& c) { c.Ports.assign(20, 70000); }, ""},
      {"21 ports", [](DiscoverConfig& c) { c.Ports.assign(21, 443); }, ports},
      {"zero timeout", [](DiscoverConfig& c) { c.Timeout = 0s; }, "timeout must be positive"},
      {"negative timeout", [](DiscoverConfig& c) { c.Timeout = -1s; }, "timeout must be positive"},
      {"pin with colons, blanks and mixed case", [&](DiscoverConfig& c) { c.PinSHA256 = good_pin; },
       ""},
      {"pin of 63 digits", [](DiscoverConfig& c) { c.PinSHA256 = std::string(63, 'a'); }, pin},
      {"pin with dashes", [](DiscoverConfig& c) { c.PinSHA256 = "ab-" + std::string(62, 'a'); },
       pin},
      {"pin (checked before the CA file)",
       [](DiscoverConfig& c) { c.PinSHA256 = "zz", c.CAPEM = "junk"; }, pin},
      {"CA file without certificates", [](DiscoverConfig& c) { c.CAPEM = "not a pem"; },
       "the extra CA certificates contain no valid PEM certificate"},
      {"CA file with a key only", [&](DiscoverConfig& c) { c.CAPEM = ca.KeyPem(); },
       "the extra CA certificates contain no valid PEM certificate"},
      {"CA file with text around a certificate",
       [&](DiscoverConfig& c) { c.CAPEM = "# corporate root\n" + ca.KeyPem() + ca.CertPem(); }, ""},
      {"company only", [](DiscoverConfig& c) { c.Company = "SBODEMO"; }, creds},
      {"no password", [](DiscoverConfig& c) { c.Company = "SBODEMO", c.Username = "manager"; },
       creds},
      {"password only", [](DiscoverConfig& c) { c.Password = Secret("x"); }, creds},
      {"all three",
       [](DiscoverConfig& c) {
         // Only with all three credential fields set does the config pass; any one or two of them
         // gives the creds message.
         c.Company = "SBODEMO", c.Username = "manager", c.Password = Secret("x");
       },
       ""},
  };
  // Every case starts from its own ValidConfig copy, so an edit never leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoverConfig cfg = ValidConfig();
    c.edit(cfg);
    auto got = ValidateDiscover(cfg);
    if (c.want.empty()) {
      // On an unexpected failure the validation message is printed, which names the rule that
      // rejected the config.
      EXPECT_TRUE(got) << got.error();
    } else {
      // ASSERT keeps error() from being read on a success; it also ends the whole test at the
      // first such mismatch.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.want);
    }
  }
}

// WantAPI turns true with only Username or only Password set, and is false with none. Both the
// stream operator and gtest's printer must hide the password.
TEST(DiscoverConfigTest, WantAPIAndRedactedPrinting) {
  DiscoverConfig cfg = ValidConfig();
  EXPECT_FALSE(cfg.WantAPI());
  cfg.Username = "manager";
  EXPECT_TRUE(cfg.WantAPI());
  cfg = ValidConfig();
  cfg.Password = Secret("s3cret");
  EXPECT_TRUE(cfg.WantAPI());
  std::ostringstream os;
  os << cfg;
  EXPECT_THAT(os.str(), HasSubstr("Password:[REDACTED]"));
  EXPECT_THAT(os.str(), ::testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(::testing::PrintToString(cfg), ::testing::Not(HasSubstr("s3cret")));
}

// The table fits this rule: a positive port_timeout no larger than timeout is used as given;
// otherwise the result is the smaller of timeout and 3s. So 10s/11s gives 3s, 2s/5s gives 2s,
// 10s/1s gives 1s.
TEST(SettlePortTimeoutTest, Rule) {
  struct Case {
    Duration timeout, port_timeout, want;
  } cases[] = {
      {10s, 0s, 3s}, {10s, 10s, 10s}, {10s, -1s, 3s}, {2s, 5s, 2s},
      {10s, 1s, 1s}, {2s, 0s, 2s},    {10s, 11s, 3s},
  };
  for (const auto& c : cases) {
    // Labels each case by its two inputs, so a failure shows which pair broke the rule.
    SCOPED_TRACE(::testing::Message() << c.timeout.count() << "/" << c.port_timeout.count());
    EXPECT_EQ(settlePortTimeout(c.timeout, c.port_timeout), c.want);
  }
}

// ---------------------------------------------------------------- dns stage

// A resolver that answers with a fixed list, or an error, and counts calls.
struct FakeResolver {
  // Returned as-is on every call: either the address list or the error.
  std::expected<std::vector<std::string>, net::Error> answer;
  // Atomic so the count stays exact whatever thread calls the lookup; the dns tests use it to
  // prove that IP literals skip the lookup.
  std::atomic<int> calls{0};
  // The lambda holds this, so the FakeResolver must outlive every discoverer that uses it; in the
  // tests both live in the same loop body.
  net::LookupFunc Func() {
    return [this](const net::ContextPtr&, std::string_view) {
      ++calls;
      return answer;
    };
  }
};

// A resolver that always gives `ips`.
net::LookupFunc Answer(std::vector<std::string> ips) {
  // The list is captured by value, so the resolver keeps its own copy after the caller's vector is
  // gone.
  return [ips](const net::ContextPtr&,
               std::string_view) -> std::expected<std::vector<std::string>, net::Error> {
    return ips;
  };
}

// A resolver that never answers: it returns only when its context ends.
net::LookupFunc HangingResolver() {
  return [](const net::ContextPtr& ctx,
            std::string_view host) -> std::expected<std::vector<std::string>, net::Error> {
    // Waits in one-hour slices and leaves only when WaitUntil reports true; the code then reads
    // the context's error as the reason.
    while (!ctx->WaitUntil(net::Clock::now() + 1h)) {
    }
    auto err = *ctx->Err();
    // The context error's kind is kept, so a deadline and a cancel stay distinguishable. The text
    // mimics a real lookup error, e.g. "lookup slow: context deadline exceeded".
    return std::unexpected(
        net::Error{err.kind, "lookup " + std::string(host) + ": " + err.message});
  };
}

// answer is what the fake resolver returns, want the exact Check that dns() must produce, ip the
// address the discoverer keeps afterwards, and lookups the expected resolver call count.
struct DnsCase {
  const char* name;
  std::string host;
  std::expected<std::vector<std::string>, net::Error> answer;
  Check want;
  std::string ip;
  int lookups;
};

TEST(DnsStageTest, SelectsOneAddress) {
  using E = net::Error;
  using K = net::ErrorKind;
  // The cases show the selection rule. Literals need no lookup and are shown in canonical form.
  // The first IPv4 wins over earlier IPv6 entries. IPv6-only lists yield their first entry.
  // IPv4-mapped addresses count as IPv4 and are shown unmapped. A Timeout kind maps to
  // CONNECTION_TIMEOUT, and any other failure to DNS_RESOLUTION_FAILED with empty Details and no
  // ip.
  const DnsCase cases[] = {
      {"IPv4 literal: no lookup",
       "10.0.0.5",
       {},
       {"",
        "passed",
        0,
        "",
        "host is an IP literal: 10.0.0.5",
        {{"host", "10.0.0.5"}, {"ips", {"10.0.0.5"}}, {"selected", "10.0.0.5"}}},
       "10.0.0.5",
       0},
      {"IPv6 literal: canonical text",
       "2001:DB8:0:0::5",
       {},
       {"",
        "passed",
        0,
        "",
        "host is an IP literal: 2001:db8::5",
        {{"host", "2001:DB8:0:0::5"}, {"ips", {"2001:db8::5"}}, {"selected", "2001:db8::5"}}},
       "2001:db8::5",
       0},
      {"IPv6 then IPv4: the IPv4 is selected",
       "sl",
       std::vector<std::string>{"2001:db8::10", "192.0.2.10"},
       {"",
        "passed",
        0,
        "",
        "sl -> 2001:db8::10, 192.0.2.10 (using 192.0.2.10)",
        {{"host", "sl"}, {"ips", {"2001:db8::10", "192.0.2.10"}}, {"selected", "192.0.2.10"}}},
       "192.0.2.10",
       1},
      {"IPv6 only: the first",
       "sl",
       std::vector<std::string>{"2001:db8::10", "2001:db8::11"},
       {"",
        "passed",
        0,
        "",
        "sl -> 2001:db8::10, 2001:db8::11 (using 2001:db8::10)",
        {{"host", "sl"}, {"ips", {"2001:db8::10", "2001:db8::11"}}, {"selected", "2001:db8::10"}}},
       "2001:db8::10",
       1},
      {"IPv4-mapped counts as IPv4",
       "sl",
       std::vector<std::string>{"2001:db8::10", "::ffff:192.0.2.7"},
       {"",
        "passed",
        0,
        "",
        "sl -> 2001:db8::10, 192.0.2.7 (using 192.0.2.7)",
        {{"host", "sl"}, {"ips", {"2001:db8::10", "192.0.2.7"}}, {"selected", "192.0.2.7"}}},
       "192.0.2.7",
       1},
      {"no addresses",
       "sl",
       std::vector<std::string>{},
       {"",
        "failed",
        0,
        "DNS_RESOLUTION_FAILED",
        R"(cannot resolve "sl": no addresses returned)",
        {}},
       "",
       1},
      {"unknown name",
       "nowhere",
       std::unexpected(E{K::NotFound, "lookup nowhere: no such host"}),
       {"",
        "failed",
        0,
        "DNS_RESOLUTION_FAILED",
        R"(cannot resolve "nowhere": lookup nowhere: no such host)",
        {}},
       "",
       1},
      {"resolver time-out",
       "slow",
       std::unexpected(E{K::Timeout, "lookup slow: i/o timeout"}),
       {"",
        "failed",
        0,
        "CONNECTION_TIMEOUT",
        R"(cannot resolve "slow": lookup slow: i/o timeout)",
        {}},
       "",
       1},
      {"message quotes the host",
       "a\"b",
       std::unexpected(E{K::Other, "bad"}),
       {"", "failed", 0, "DNS_RESOLUTION_FAILED", R"(cannot resolve "a\"b": bad)", {}},
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolver resolver{c.answer};
    DiscoverConfig cfg = ValidConfig();
    cfg.Host = c.host;
    cfg.LookupHost = resolver.Func();
    // The discoverer is built directly so the dns stage can be run alone and its selected ip
    // inspected.
    discoverer d(cfg, {});
    // Under Background no outer deadline applies, so only the case's fake answer decides the
    // result.
    EXPECT_EQ(d.dns(net::Background()), c.want);
    EXPECT_EQ(d.ip, c.ip);
    EXPECT_EQ(resolver.calls, c.lookups);
  }
}

// With a resolver that never answers, only the 30ms cfg.Timeout ends the lookup. The deadline is
// reported as CONNECTION_TIMEOUT, and the resolver's own "lookup slow:" text is kept inside the
// message rather than replaced.
TEST(DnsStageTest, LookupIsBoundByTimeout) {
  DiscoverConfig cfg = ValidConfig();
  cfg.Host = "slow";
  cfg.Timeout = 30ms;
  cfg.LookupHost = HangingResolver();
  discoverer d(cfg, {});
  Check c = d.dns(net::Background());
  EXPECT_EQ(c.Status, "failed");
  EXPECT_EQ(c.ErrorCode, "CONNECTION_TIMEOUT");
  EXPECT_EQ(c.Message, R"(cannot resolve "slow": lookup slow: context deadline exceeded)");
  EXPECT_TRUE(c.Details.empty());
}

// ---------------------------------------------------------------- runs

// Maps the run's addresses to loopback: each configured port is sent to a
// chosen loopback address, and every address asked for is recorded.
class PortMap {
 public:
  // Ports without a route fail at once with "no route"; routed ones get a real dial to the given
  // loopback address.
  void Route(int port, std::string loopback_address) {
    routes_[port] = std::move(loopback_address);
  }

  // asked_ is guarded by mu_ so dials made at the same time record safely; routes_ is only read
  // here.
  net::DialFunc Func() {
    return [this](const net::ContextPtr& ctx, std::string_view network,
                  std::string_view address) -> std::expected<net::Socket, net::Error> {
      {
        std::lock_guard lock(mu_);
        asked_.emplace_back(address);
      }
      const int port = std::stoi(std::string(address.substr(address.rfind(':') + 1)));
      auto it = routes_.find(port);
      if (it == routes_.end())
        return std::unexpected(net::Error{net::ErrorKind::Other, "no route"});
      return net::DefaultDial(ctx, network, it->second);
    };
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    std::sort(asked_.begin(), asked_.end());
    return asked_;
  }

 private:
  std::map<int, std::string> routes_;  // fixed before the run
  std::mutex mu_;
  std::vector<std::string> asked_;
};

// A loopback address on a port from ClosedPort; dials to it are expected to be reported as
// "refused".
std::string ClosedAddress() {
  return net::JoinHostPort("127.0.0.1", testsupport::ClosedPort());
}

// A run with a recorder for OnStage; checks the invariants every run keeps.
struct Recorded {
  DiscoverResult res;
  std::vector<Check> seen;
  std::vector<std::thread::id> threads;

  // OnStage is installed on this copy of the config before Discover runs. The callback holds this,
  // so the recorder fills seen and threads in place.
  explicit Recorded(DiscoverConfig cfg, net::ContextPtr ctx = net::Background()) {
    cfg.OnStage = [this](const Check& c) {
      seen.push_back(c);
      threads.push_back(std::this_thread::get_id());
    };
    // The version string passed here comes back as the result's Version.
    res = Discover(ctx, "0.1.0-test", std::move(cfg));
    // The callback must receive exactly the final stage records, in order and with the same
    // content as res.Stages.
    EXPECT_EQ(seen, res.Stages);
    // Exactly five callbacks, every one on the thread that called Discover.
    EXPECT_EQ(threads, std::vector<std::thread::id>(5, std::this_thread::get_id()));
    std::vector<std::string> names;
    for (const auto& s : res.Stages) names.push_back(s.Name);
    // All five stages are present even when an early one fails; the later stages are filled in as
    // skipped.
    EXPECT_THAT(names, ElementsAre("dns", "tcp", "tls", "service", "api"));
  }
  // Returns the first stage with that name. An unknown name throws instead of returning a dangling
  // reference, and gtest reports the throw as a test failure.
  const Check& stage(std::string_view name) const {
    for (const auto& s : res.Stages) {
      if (s.Name == name) return s;
    }
    throw std::logic_error("no stage");
  }
};

// A failed lookup leaves every later stage not_tested with "skipped: dns failed". Ports stays
// empty but still serialises as an empty array. APIRequested is false because no credentials are
// set.
TEST(DiscoverTest, UnresolvableHostStopsAtDns) {
  FakeResolver resolver{
      std::unexpected(net::Error{net::ErrorKind::NotFound, "lookup nowhere: no such host"})};
  DiscoverConfig cfg = ValidConfig();
  cfg.Host = "nowhere";
  cfg.LookupHost = resolver.Func();
  Recorded run(cfg);
  const auto& r = run.res;
  // Tool is fixed, independent of the version string passed in.
  EXPECT_EQ(r.Tool, "tqr-sap-test");
  EXPECT_EQ(r.Version, "0.1.0-test");
  EXPECT_EQ(r.Host, "nowhere");
  EXPECT_EQ(r.StoppedAt, "dns");
  EXPECT_TRUE(r.Ports.empty());
  EXPECT_FALSE(r.APIRequested);
  EXPECT_EQ(run.stage("dns").Status, "failed");
  for (const char* name : {"tcp", "tls", "service", "api"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run.stage(name), (Check{name, "not_tested", 0, "", "skipped: dns failed", {}}));
  }
  EXPECT_EQ(
      r.Verdict,
      R"(Nothing found, stopped at stage dns: cannot resolve "nowhere": lookup nowhere: no such host)");
  EXPECT_THAT(connectors::DumpJSON(ordered_json(r)), HasSubstr(R"("ports":[])"));

  // StartedAt is UTC with whole seconds and a Z, whatever the local zone.
  EXPECT_TRUE(std::regex_match(r.StartedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << r.StartedAt;
}

TEST(DiscoverTest, StartedAtIsUTCInAnyZone) {
  // The value is copied into saved at once, because changing the environment may invalidate the
  // pointer getenv returned; old is then used only as a was-set flag.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // tzset makes the C time functions pick up the new zone before the run.
  platform::SetEnv("TZ", "America/Bogota");
  ::tzset();
  DiscoverConfig cfg = ValidConfig();
  // An empty answer makes the run stop at dns quickly; only StartedAt matters here.
  cfg.LookupHost = Answer({});
  // Taken in whole seconds before the run, to compare with StartedAt afterwards.
  const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  Recorded run(cfg);
  // TZ is restored before any assertion, so a failing ASSERT cannot leave the zone changed for
  // later tests.
  if (old)
    platform::SetEnv("TZ", saved.c_str());
  else
    platform::UnsetEnv("TZ");
  ::tzset();
  // Read back as UTC, it is the moment of the run (Bogota is 5 hours off).
  std::tm tm{};
  // All six numeric fields must parse, or the timestamp format itself is wrong.
  ASSERT_EQ(std::sscanf(run.res.StartedAt.c_str(), "%d-%d-%dT%d:%d:%dZ", &tm.tm_year, &tm.tm_mon,
                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
            6)
      << run.res.StartedAt;
  // struct tm counts years from 1900 and months from 0, so "2024-03-..." becomes tm_year 124 and
  // tm_mon 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // TimeGM reads tm as UTC. If StartedAt were local Bogota time, the difference would be about
  // 18000 seconds, far beyond the 5-second slack.
  EXPECT_LE(std::abs(platform::TimeGM(&tm) - before), 5) << run.res.StartedAt;
  EXPECT_EQ(run.res.StartedAt.back(), 'Z');
}

// Every port is routed to a closed loopback port, so the tcp stage fails with each port labelled
// refused.
TEST(DiscoverTest, AllPortsRefuseStopsAtTcp) {
  PortMap map;
  for (int p : {50000, 50001, 443, 8443}) map.Route(p, ClosedAddress());
  DiscoverConfig cfg = ValidConfig();
  cfg.LookupHost = Answer({"192.0.2.10"});
  cfg.DialContext = map.Func();
  // Credentials are set so APIRequested is true and the verdict gains a clause about the
  // unfinished API test.
  cfg.Company = "SBODEMO", cfg.Username = "manager", cfg.Password = Secret("pw");
  Recorded run(cfg);
  const auto& tcp = run.stage("tcp");
  EXPECT_EQ(tcp.Status, "failed");
  EXPECT_EQ(tcp.ErrorCode, "TCP_CONNECTION_FAILED");
  EXPECT_EQ(tcp.Message,
            "no port is open: 50000 (refused), 50001 (refused), 443 (refused), 8443 (refused) "
            "(check host and firewall)");
  // Closed ports are listed in configured order, and openPorts is present even when empty.
  EXPECT_EQ(connectors::DumpJSON(ordered_json(tcp.Details)),
            R"({"closedPorts":[50000,50001,443,8443],"openPorts":[]})");
  EXPECT_EQ(run.res.StoppedAt, "tcp");
  // Ports keeps one entry per configured port, even when none is open.
  ASSERT_EQ(run.res.Ports.size(), 4u);
  for (const auto& p : run.res.Ports) EXPECT_EQ(p.TCPError, "refused");
  EXPECT_EQ(run.stage("api").Message, "skipped: tcp failed");
  EXPECT_TRUE(run.res.APIRequested);
  EXPECT_EQ(
      run.res.Verdict,
      "Nothing found, stopped at stage tcp: " + tcp.Message +
          ". API access test was requested but NOT completed (not_tested): skipped: tcp failed");
  // Every connection went through DialContext, to the selected address.
  EXPECT_THAT(map.Asked(), ElementsAre("192.0.2.10:443", "192.0.2.10:50000", "192.0.2.10:50001",
                                       "192.0.2.10:8443"));
}

// Only 443 reaches a live listener; the other three ports refuse, so the run gets past tcp and
// stops at tls.
TEST(DiscoverTest, OnlyOnePortAnswers) {
  testsupport::Listener live;
  ASSERT_TRUE(live.ok());
  PortMap map;
  for (int p : {50000, 50001, 8443}) map.Route(p, ClosedAddress());
  map.Route(443, live.address());
  DiscoverConfig cfg = ValidConfig();
  // The lookup returns IPv6 first, so the IPv4 address is the one selected and dialled.
  cfg.LookupHost = Answer({"2001:db8::10", "192.0.2.10"});
  cfg.DialContext = map.Func();
  // The listener never accepts: the kernel completes the tcp stage's
  // connection, which the tls stage then asks in vain until this deadline,
  // as it would a server that accepts and stays silent.
  cfg.Timeout = 300ms;
  Recorded run(cfg);
  const auto& tcp = run.stage("tcp");
  EXPECT_EQ(tcp.Status, "passed");
  EXPECT_EQ(tcp.Message, "open: 443; closed: 50000 (refused), 50001 (refused), 8443 (refused)");
  EXPECT_EQ(connectors::DumpJSON(ordered_json(tcp.Details)),
            R"({"closedPorts":[50000,50001,8443],"openPorts":[443]})");
  // An open port carries tcpOpen true and a tlsError, with no tcpError; closed ports carry
  // tcpError and no TLS field.
  EXPECT_EQ(
      connectors::DumpJSON(ordered_json(run.res.Ports)),
      R"([{"port":50000,"tcpOpen":false,"tcpError":"refused"},{"port":50001,"tcpOpen":false,"tcpError":"refused"},)"
      R"({"port":443,"tcpOpen":true,"tlsError":"tls handshake failed: context deadline exceeded"},)"
      R"({"port":8443,"tcpOpen":false,"tcpError":"refused"}])");
  EXPECT_EQ(run.stage("tls").Status, "failed");
  // "other open ports: none" because 443 is the only open port, so no other port could be tried
  // for TLS.
  EXPECT_EQ(run.stage("tls").Message,
            "TLS handshake failed on 443 (tls handshake failed: context deadline exceeded); other "
            "open ports: none");
  EXPECT_EQ(run.res.StoppedAt, "tls");
  EXPECT_EQ(run.stage("api").Message, "skipped: tls failed");
  EXPECT_EQ(run.res.Verdict, "Nothing found, stopped at stage tls: " + run.stage("tls").Message);
}

// No DialContext is set, so the default dialer handles both an IPv4 and an IPv6 literal.
TEST(DiscoverTest, LoopbackWithoutDialContextBothFamilies) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
    testsupport::Listener live(ipv6);
    // Only IPv6 may be skipped; the IPv4 pass has already run, and a failing IPv4 listener still
    // fails the test.
    if (!live.ok() && ipv6) GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(live.ok());
    DiscoverConfig cfg = ValidConfig();
    cfg.Host = live.ip();  // a literal: dialled in brackets when IPv6
    // 70000 is above the TCP port range, and validation leaves port numbers unchecked. The
    // dialer's own "invalid port" error is stored as that port's TCPError, and Ports keeps the
    // configured order.
    cfg.Ports = {live.port(), testsupport::ClosedPort(), 70000};
    cfg.Timeout = 500ms;  // bounds the tls stage on the port that never accepts
    Recorded run(cfg);
    EXPECT_EQ(run.stage("dns").Message, "host is an IP literal: " + live.ip());
    ASSERT_EQ(run.res.Ports.size(), 3u);
    EXPECT_TRUE(run.res.Ports[0].TCPOpen);
    EXPECT_EQ(run.res.Ports[1].TCPError, "refused");
    EXPECT_EQ(run.res.Ports[2].TCPError,
              "dial tcp " + net::JoinHostPort(live.ip(), 70000) + ": invalid port");
    EXPECT_EQ(run.stage("tcp").Status, "passed");
  }
}

TEST(DiscoverTest, PortThatNeverAnswersTimesOut) {
  testsupport::Listener silent;
  ASSERT_TRUE(silent.ok());
  // Skips rather than fails where the kernel still completes the handshake on the stopped
  // listener.
  if (!silent.StopAnswering()) GTEST_SKIP() << "this kernel answers every SYN";
  testsupport::Listener live;
  DiscoverConfig cfg = ValidConfig();
  cfg.Host = "127.0.0.1";
  cfg.Ports = {silent.port(), live.port()};
  // PortTimeout of 100ms is below Timeout, so it is used as given for each connect and ends the
  // wait on the silent port.
  cfg.Timeout = 1s;  // bounds the tls stage's wait on the live port, which never speaks
  cfg.PortTimeout = 100ms;
  const auto start = net::Clock::now();
  Recorded run(cfg);
  EXPECT_LT(net::Clock::now() - start, 5s);  // bounded by PortTimeout, not the kernel's SYN retries
  // A connect ended by the per-port limit is labelled "timeout", distinct from "refused".
  EXPECT_EQ(run.res.Ports[0].TCPError, "timeout");
  EXPECT_TRUE(run.res.Ports[1].TCPOpen);
  // Open ports are listed before closed ones, each closed port with its reason in brackets.
  EXPECT_EQ(run.stage("tcp").Message, "open: " + std::to_string(live.port()) + "; closed: " +
                                          std::to_string(silent.port()) + " (timeout)");
}

// A dialer that blocks until its context ends, like a filtered port.
net::DialFunc BlockingDial(std::atomic<int>* started = nullptr) {
  // started, when given, counts dial attempts. The error text follows the form "dial tcp
  // <address>: <reason>".
  return [started](const net::ContextPtr& ctx, std::string_view network,
                   std::string_view address) -> std::expected<net::Socket, net::Error> {
    if (started) ++*started;
    while (!ctx->WaitUntil(net::Clock::now() + 1h)) {
    }
    auto err = *ctx->Err();
    return std::unexpected(net::Error{err.kind, "dial " + std::string(network) + " " +
                                                    std::string(address) + ": " + err.message});
  };
}

// Every dial blocks until its context ends, so only the 50ms PortTimeout, well below the 2s run
// timeout, ends each one, and all four ports are reported as timeout.
TEST(DiscoverTest, BlockedPortsTimeOutAtPortTimeout) {
  DiscoverConfig cfg = ValidConfig();
  cfg.Host = "10.0.0.5";
  cfg.Timeout = 2s;
  cfg.PortTimeout = 50ms;
  cfg.DialContext = BlockingDial();
  Recorded run(cfg);
  EXPECT_EQ(run.stage("tcp").Message,
            "no port is open: 50000 (timeout), 50001 (timeout), 443 (timeout), 8443 (timeout) "
            "(check host and firewall)");
  EXPECT_EQ(run.stage("tcp").ErrorCode, "TCP_CONNECTION_FAILED");
}

// A cancel (Ctrl+C) blames neither the name nor the ports: the stage that
// was running says it was interrupted.
TEST(DiscoverTest, CancelFailsTheRunningStageAndSkipsTheRest) {
  struct Case {
    const char* name;
    bool hang_in_dns;
    std::string stopped, code;
  } cases[] = {
      {"during dns", true, "dns", "INTERRUPTED"},
      {"during tcp", false, "tcp", "INTERRUPTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> dials{0};
    DiscoverConfig cfg = ValidConfig();
    // Both limits are 60s, so within the 10-second bound only the cancel can end the run.
    cfg.Timeout = 60s;
    cfg.PortTimeout = 60s;
    cfg.LookupHost = c.hang_in_dns ? HangingResolver() : Answer({"192.0.2.1"});
    cfg.DialContext = BlockingDial(&dials);
    auto [ctx, cancel] = net::WithCancel(net::Background());
    // The cancel fires after 50ms while Discover blocks on this thread, either in the hanging
    // lookup or in the blocking dials.
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    const auto start = net::Clock::now();
    Recorded run(cfg, ctx);
    // Joined before the checks, so the canceller thread has finished whatever the outcome.
    canceller.join();
    EXPECT_LT(net::Clock::now() - start, 10s);
    EXPECT_EQ(run.res.StoppedAt, c.stopped);
    EXPECT_EQ(run.stage(c.stopped).Status, "failed");
    EXPECT_EQ(run.stage(c.stopped).ErrorCode, c.code);  // a user's cancel is not a time-out
    EXPECT_EQ(run.stage(c.stopped).Message,
              "interrupted: the check was stopped before this stage finished");
    EXPECT_TRUE(run.stage(c.stopped).Details.empty());
    EXPECT_TRUE(run.res.Interrupted);
    EXPECT_EQ(run.res.Verdict, "Interrupted during stage " + c.stopped +
                                   " before it finished; nothing is known from that stage on");
    // after turns true once the stopped stage is passed; each stage after it must be not_tested
    // with "skipped: <stage> interrupted".
    bool after = false;
    for (const auto& s : run.res.Stages) {
      if (after) {
        EXPECT_EQ(s.Status, "not_tested") << s.Name;
        EXPECT_EQ(s.Message, "skipped: " + c.stopped + " interrupted") << s.Name;
      }
      after = after || s.Name == c.stopped;
    }
    // A cancel during dns means no dial started; a cancel during tcp comes after all four
    // configured ports were dialled.
    EXPECT_EQ(dials, c.hang_in_dns ? 0 : 4);
  }
}

// A deadline on the run's context, unlike a user's cancel, is reported as a time-out, and the run
// is not marked Interrupted.
TEST(DiscoverTest, RunDeadlineDuringDnsIsATimeout) {
  DiscoverConfig cfg = ValidConfig();
  cfg.Timeout = 60s;
  cfg.LookupHost = HangingResolver();
  auto [ctx, cancel] = net::WithTimeout(net::Background(), 30ms);
  Recorded run(cfg, ctx);
  EXPECT_EQ(run.stage("dns").ErrorCode, "CONNECTION_TIMEOUT");
  EXPECT_FALSE(run.res.Interrupted);
}

TEST(DiscoverTest, PasswordIsRedactedFromMessagesAndVerdict) {
  DiscoverConfig cfg = ValidConfig();
  cfg.Host = "10.0.0.5";
  cfg.Ports = {443};
  cfg.Company = "SBODEMO", cfg.Username = "manager", cfg.Password = Secret("Pa55word");
  // Every dial fails with a message that holds the password twice: once quoted and once right
  // after the letter x.
  cfg.DialContext = [](const net::ContextPtr&, std::string_view,
                       std::string_view) -> std::expected<net::Socket, net::Error> {
    return std::unexpected(
        net::Error{net::ErrorKind::Other, "gateway said 'Pa55word' is wrong; xPa55word"});
  };
  Recorded run(cfg);
  // Glued to a letter too: a password this long is redacted wherever it is.
  const std::string want =
      "no port is open: 443 (gateway said '[REDACTED]' is wrong; x[REDACTED]) "
      "(check host and firewall)";
  EXPECT_EQ(run.stage("tcp").Message, want);
  // seen[1] is the tcp record; dns passes without a lookup because the host is an IP literal.
  EXPECT_EQ(run.seen[1].Message, want);  // OnStage gets the redacted record
  EXPECT_THAT(run.res.Verdict, HasSubstr("'[REDACTED]'"));
  EXPECT_THAT(run.res.Verdict, ::testing::Not(HasSubstr("Pa55word")));
  // A dialer's text lands in tcpError too; it gets the same treatment.
  EXPECT_EQ(run.res.Ports[0].TCPError, "gateway said '[REDACTED]' is wrong; x[REDACTED]");
}

}  // namespace
}  // namespace tqr::sapb1
