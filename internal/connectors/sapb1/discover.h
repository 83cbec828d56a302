// The discovery run: checks a configuration, then runs the stages "dns",
// "tcp", "tls", "service" and "api" in this order against one host, stops
// after the first failing stage, reports each finished stage at once,
// composes a one-sentence verdict and redacts the password from every free
// text before the result leaves the engine.
//
//   sapb1::DiscoverConfig cfg{.Host = "sl.example.com", .Ports = {50000, 50001, 443, 8443},
//                             .Timeout = 10s};
//   if (auto ok = sapb1::ValidateDiscover(cfg); !ok) return usage(ok.error());
//   cfg.OnStage = [](const connectors::Check& c) { show(c); };  // caller's thread
//   sapb1::DiscoverResult r = sapb1::Discover(ctx, "0.1.0", cfg);
//
// Discover never fails as a whole: every problem (refusal, time-out,
// cancellation of ctx) becomes a stage status with an error code.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/connectors/connector.h"
#include "internal/connectors/sapb1/records.h"
#include "internal/net/context.h"
#include "internal/net/dial.h"
#include "internal/net/resolve.h"
#include "internal/platform/system_chain.h"

namespace tqr::sapb1 {

using Duration = std::chrono::nanoseconds;

// The name written into every result: the engine's scripted sibling tool.
inline constexpr std::string_view kTool = "tqr-sap-test";

// What a run uses unless told otherwise: the usual Service Layer ports
// (HTTPS 50000, HTTP 50001, then the web defaults), the per-step limit, and
// the cap on a whole run, sign-in included.
inline constexpr std::array<int, 4> kDefaultPorts = {50000, 50001, 443, 8443};
inline constexpr std::chrono::seconds kDefaultTimeout{10};
inline constexpr std::chrono::minutes kRunCap{5};

// The stages, in the order they run.
inline constexpr std::array<std::string_view, 5> stageOrder = {"dns", "tcp", "tls", "service",
                                                               "api"};

// The input of a run. Not serialised; streaming it shows the password as
// [REDACTED] like every other form of a Secret.
struct DiscoverConfig {
  std::string Host;             // bare host name or IP literal; required
  std::vector<int> Ports;       // 1 to 20 candidate ports, probed all at once
  Duration Timeout{};           // name lookup, per-port detection, each HTTP request; > 0
  Duration PortTimeout{};       // one TCP connect; <= 0 or > Timeout: min(Timeout, 3 s)
  std::string Company;          // sign-in test: company database
  std::string Username;         // sign-in test: user
  connectors::Secret Password;  // sign-in test: password
  std::string PinSHA256;        // optional expected certificate fingerprint (hex SHA-256)
  std::string CAPEM;            // optional PEM bundle of extra trusted CAs
  // Replaces the default TCP dialer for every connection of the run; called
  // from several threads at once (one per port).
  net::DialFunc DialContext;
  // Called once per stage, in stage order, on the caller's thread, as soon as
  // the stage's record is final (skipped stages included).
  std::function<void(const connectors::Check&)> OnStage;
  // Replaces the system resolver for the dns stage (tests answer with chosen
  // address lists without touching the machine). Must honour its context.
  net::LookupFunc LookupHost;
  // Replaces the system's certificate chain engine (platform::SystemChainVerdict:
  // Windows' own, none on POSIX); tests give a chosen verdict.
  std::function<platform::ChainVerdict(const std::vector<std::string>& chain, std::string_view host,
                                       std::optional<net::Clock::time_point> deadline)>
      SystemChain;

  // True when any of Company, Username or the password is given.
  bool WantAPI() const;
};

std::ostream& operator<<(std::ostream& os, const DiscoverConfig& cfg);

// A configuration for `host` with the default ports and time limit.
DiscoverConfig DefaultConfig(std::string host);

// Checks a configuration before a run; the first problem gives its message.
std::expected<void, std::string> ValidateDiscover(const DiscoverConfig& cfg);

// The per-port connect limit a run uses: `port_timeout`, unless it is zero,
// negative or longer than `timeout`; then the smaller of `timeout` and 3 s.
Duration settlePortTimeout(Duration timeout, Duration port_timeout);

// Runs the stages on the caller's thread. Expects a configuration that
// passed ValidateDiscover. A null ctx counts as Background().
DiscoverResult Discover(const net::ContextPtr& ctx, std::string_view version, DiscoverConfig cfg);

}  // namespace tqr::sapb1
