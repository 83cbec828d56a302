#include "internal/connectors/sapb1/discover.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <ranges>
#include <thread>

#include "internal/base/fan_out.h"
#include "internal/base/time.h"
#include "internal/base/warm_up.h"
#include "internal/connectors/sapb1/cert.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/connectors/sapb1/sapb1.h"
#include "internal/net/resolve.h"
#include "internal/net/tls.h"
#include "internal/net/x509.h"

namespace tqr::sapb1 {

using connectors::Check;
using namespace std::chrono_literals;

namespace {

// "^[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?$", written out.
bool IsBareHostName(std::string_view h) {
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  if (h.empty() || !alnum(h.front()) || !alnum(h.back())) return false;
  return std::all_of(h.begin(), h.end(),
                     [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::int64_t MillisSince(net::Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(net::Clock::now() - start).count();
}

// A stage that failed while the run was being cancelled failed because of
// the cancel, not because of the server: say so, in place of what its
// network errors made of it. The run's own deadline is not a cancel; it stays
// a time-out.
bool cancelled(const net::Context& ctx) {
  const auto err = ctx.Err();
  return err && err->kind == net::ErrorKind::Canceled;
}

void markInterrupted(const net::Context& ctx, const discoverer& d, Check& c) {
  if (c.Status != connectors::kStatusFailed || !cancelled(ctx)) return;
  c.ErrorCode = std::string(connectors::kInterrupted);
  c.Details.clear();
  // A sign-in that went through keeps its count of the reads it made.
  const bool signedIn = c.Name == "api" && d.res.API && d.res.API->LoginOK;
  if (!signedIn) c.Message = "interrupted: the check was stopped before this stage finished";
}

Check Skipped(std::string_view name, std::string message) {
  Check c;
  c.Name = std::string(name);
  c.Status = std::string(connectors::kStatusNotTested);
  c.Message = std::move(message);
  return c;
}

std::string Verdict(const discoverer& d) {
  const DiscoverResult& res = d.res;
  std::string v;
  if (res.Interrupted && !res.StoppedAt.empty()) {
    // Stopped by the user, not by the server: "nothing found" would be a
    // claim about the server that the run never made.
    v = "Interrupted during stage " + res.StoppedAt +
        " before it finished; nothing is known from that stage on";
  } else if (!res.StoppedAt.empty()) {
    v = "Nothing found, stopped at stage " + res.StoppedAt + ": " + d.stageMsg(res.StoppedAt);
  } else if (res.Recommended) {
    v = "Service Layer found. Recommended base URL: " + res.Recommended->BaseURL;
  } else {
    // Only while a stage after tcp is missing from the build: no stage
    // failed, yet nothing was recommended. Never claim success then.
    v = "Service Layer not confirmed: " + d.stageMsg("service");
  }
  if (res.APIRequested) {
    const Check api = stageByName(res.Stages, "api");
    if (api.Status == connectors::kStatusPassed) {
      v += ". API access test completed: " + api.Message;
    } else if (api.ErrorCode == connectors::kInterrupted) {
      v += ". API access test was interrupted: " + api.Message;
    } else {
      v += ". API access test was requested but NOT completed (" + api.Status + "): " + api.Message;
    }
  }
  return v;
}

}  // namespace

bool DiscoverConfig::WantAPI() const {
  return !Company.empty() || !Username.empty() || !Password.empty();
}

DiscoverConfig DefaultConfig(std::string host) {
  DiscoverConfig cfg;
  cfg.Host = std::move(host);
  cfg.Ports.assign(kDefaultPorts.begin(), kDefaultPorts.end());
  cfg.Timeout = kDefaultTimeout;
  return cfg;
}

std::ostream& operator<<(std::ostream& os, const DiscoverConfig& cfg) {
  os << "{Host:" << cfg.Host << " Ports:[";
  for (size_t i = 0; i < cfg.Ports.size(); ++i) os << (i ? " " : "") << cfg.Ports[i];
  return os << "] Timeout:"
            << std::chrono::duration_cast<std::chrono::milliseconds>(cfg.Timeout).count()
            << "ms PortTimeout:"
            << std::chrono::duration_cast<std::chrono::milliseconds>(cfg.PortTimeout).count()
            << "ms Company:" << cfg.Company << " Username:" << cfg.Username
            << " Password:" << cfg.Password << " PinSHA256:" << cfg.PinSHA256
            << " CAPEM:" << cfg.CAPEM.size() << " bytes}";
}

std::expected<void, std::string> ValidateDiscover(const DiscoverConfig& cfg) {
  if (cfg.Host.empty()) return std::unexpected("--host is required");
  // A NUL ends the text for every C interface below (the address parser, the
  // resolver): "127.0.0.1\0evil" must not pass as the address before it.
  if (cfg.Host.find('\0') != std::string::npos ||
      (!net::CanonicalIP(cfg.Host) && !IsBareHostName(cfg.Host))) {
    return std::unexpected(
        "--host must be a bare host name or IP (no scheme, port, path or credentials)");
  }
  if (cfg.Ports.empty() || cfg.Ports.size() > 20) return std::unexpected("1 to 20 ports required");
  if (cfg.Timeout <= Duration::zero()) return std::unexpected("timeout must be positive");
  if (!cfg.PinSHA256.empty()) {
    if (auto pin = NormalizePin(cfg.PinSHA256); !pin) return std::unexpected(pin.error());
  }
  if (!cfg.CAPEM.empty() && !net::ParsePemCertificates(cfg.CAPEM)) {
    return std::unexpected("the extra CA certificates contain no valid PEM certificate");
  }
  if (cfg.WantAPI() && (cfg.Company.empty() || cfg.Username.empty() || cfg.Password.empty())) {
    return std::unexpected(
        "API access test needs company, user and password together (give all three or none)");
  }
  return {};
}

Duration settlePortTimeout(Duration timeout, Duration port_timeout) {
  if (port_timeout <= Duration::zero() || port_timeout > timeout) {
    return std::min<Duration>(timeout, 3s);
  }
  return port_timeout;
}

DiscoverResult Discover(const net::ContextPtr& ctx_in, std::string_view version,
                        DiscoverConfig cfg) {
  const net::ContextPtr ctx = ctx_in ? ctx_in : net::Background();
  const auto start = net::Clock::now();

  DiscoverResult res;
  res.Tool = std::string(kTool);
  res.Version = std::string(version);
  res.Host = cfg.Host;
  res.StartedAt = base::Rfc3339UtcNow();
  res.APIRequested = cfg.WantAPI();

  cfg.PortTimeout = settlePortTimeout(cfg.Timeout, cfg.PortTimeout);
  discoverer d(std::move(cfg), std::move(res));
  d.pipelined = true;
  // The TLS library's set-up (its configuration and every algorithm of its
  // provider) and the system roots are needed from the tls stage on and take
  // more CPU than the name and port checks spend waiting on the network:
  // they are made meanwhile. Measured: about 2 ms less for a whole run on
  // loopback, a tenth of it. One thread, the set-up first: the handshake
  // waits for it, while the roots (a bundle indexed in well under a
  // millisecond) are wanted only after the handshake, and a second thread
  // would take CPU from the set-up just when it is the one thing waited for.
  std::jthread prepare = base::WarmUp([&d] {
    net::PrepareTls();
    d.runSystemRoots();
  });

  for (const stageDef& stage : kStages) {
    // The tls stage has used what the warm-up made; it is joined before the
    // sign-in, so a run held there (a sign-out the server does not answer,
    // a forced quit that stops waiting for it) owns no finished thread.
    if (stage.name == "api" && prepare.joinable()) prepare.join();
    Check c;
    if (!d.res.StoppedAt.empty()) {
      c = Skipped(stage.name,
                  "skipped: " + d.res.StoppedAt + (d.res.Interrupted ? " interrupted" : " failed"));
    } else if (stage.name == "api" && !d.cfg.WantAPI()) {
      c = Skipped(stage.name, "no company/user/password supplied");
    } else {
      // Cancellation is not checked before a stage: it makes the running
      // stage's network operations fail, and that failure stops the run.
      const auto stage_start = net::Clock::now();
      c = (d.*stage.run)(ctx);
      c.Name = std::string(stage.name);
      // A stage whose work began before its turn (the service probes the
      // tls stage started) counts from then.
      c.DurationMs = std::max(c.DurationMs, MillisSince(stage_start));
      markInterrupted(*ctx, d, c);
      // A sign-in stage that finished its reads before the cancel (during
      // the sign-out, which the cancel does not cut) measured everything.
      if (c.ErrorCode == connectors::kInterrupted || (stage.name != "api" && cancelled(*ctx)))
        d.res.Interrupted = true;
      c.Message = d.redact(c.Message);
      if (c.Status == connectors::kStatusFailed && stage.name != "api") d.res.StoppedAt = c.Name;
    }
    d.res.Stages.push_back(c);
    if (d.cfg.OnStage) d.cfg.OnStage(c);
  }

  if (prepare.joinable()) prepare.join();  // it uses `d`
  d.res.Verdict = Verdict(d);

  // Stage messages were redacted as each stage ended; the other free texts
  // are redacted here, once every stage that writes them has run.
  for (auto& w : d.res.Warnings) w.Text = d.redact(w.Text);
  d.res.Verdict = d.redact(d.res.Verdict);
  if (d.res.API) {
    // A refused sign-in's error body is the server's text: it may echo
    // what was sent.
    d.res.API->LoginSAPCode = d.redact(d.res.API->LoginSAPCode);
    d.res.API->LoginSAPMessage = d.redact(d.res.API->LoginSAPMessage);
  }
  for (auto& port : d.res.Ports) {
    // A custom dialer's error text is free text too.
    port.TCPError = d.redact(port.TCPError);
    port.TLSError = d.redact(port.TLSError);
    for (auto& ep : port.Endpoints) ep.Error = d.redact(ep.Error);
  }

  d.res.DurationMs = MillisSince(start);
  return std::move(d.res);
}

// --- shared helpers of the stages

std::expected<net::Socket, net::Error> discoverer::dial(const net::ContextPtr& ctx,
                                                        int port) const {
  const std::string address = net::JoinHostPort(ip, port);
  if (cfg.DialContext) return cfg.DialContext(ctx, "tcp", address);
  return net::DefaultDial(ctx, "tcp", address);
}

std::vector<std::expected<net::Socket, net::Error>> discoverer::dialAll(
    const net::ContextPtr& ctx, const std::vector<int>& ports) const {
  if (!cfg.DialContext) {
    std::vector<std::string> addresses;
    addresses.reserve(ports.size());
    for (int port : ports) addresses.push_back(net::JoinHostPort(ip, port));
    return net::DialAll(ctx, "tcp", addresses);
  }
  std::vector<std::expected<net::Socket, net::Error>> out;
  out.reserve(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) out.emplace_back(std::unexpected(net::Error{}));
  // Each task writes only its own entry, read after every task has joined.
  base::FanOut(std::views::iota(size_t{0}, ports.size()),
               [&](size_t i) { out[i] = dial(ctx, ports[i]); });
  return out;
}

std::string discoverer::stageMsg(std::string_view name) const {
  return stageByName(res.Stages, name).Message;
}

std::string discoverer::redact(std::string_view text) const {
  return redactToken(text, cfg.Password.Reveal());
}

Check fail(std::string_view code, std::string message) {
  Check c;
  c.Status = std::string(connectors::kStatusFailed);
  c.ErrorCode = std::string(code);
  c.Message = std::move(message);
  return c;
}

std::vector<int> portInts(const std::vector<PortResult>& ports, bool open) {
  std::vector<int> out;
  for (const auto& p : ports) {
    if (p.TCPOpen == open) out.push_back(p.Port);
  }
  return out;
}

std::string join(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += sep;
    out += texts[i];
  }
  return out;
}

std::string orNone(const std::vector<std::string>& texts) {
  return texts.empty() ? "none" : join(texts, ", ");
}

Check stageByName(const std::vector<Check>& stages, std::string_view name) {
  for (const auto& c : stages) {
    if (c.Name == name) return c;
  }
  Check only;
  only.Name = std::string(name);
  return only;
}

}  // namespace tqr::sapb1
