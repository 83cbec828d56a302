// The tls stage: which open port speaks TLS, plain HTTP or neither, and what
// its certificate is worth.
#include <ranges>

#include "internal/base/fan_out.h"
#include "internal/base/text.h"
#include "internal/connectors/sapb1/cert.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/net/tls.h"

namespace tqr::sapb1 {

using connectors::Check;

namespace {

// "HTTP/1.1 400": the start of a status line, with its code. Web servers
// answer bytes they cannot read as a request (a TLS ClientHello among them)
// with one, usually 400.
bool StartsWithStatusLine(std::string_view bytes) {
  auto digit = [&](size_t i) { return i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; };
  return bytes.starts_with("HTTP/") && digit(5) && bytes.size() > 7 && bytes[6] == '.' &&
         digit(7) && bytes.size() > 8 && bytes[8] == ' ' && digit(9) && digit(10) && digit(11);
}

// A list of the details map: absent (null) when it has no entries.
nlohmann::ordered_json listOrNull(const std::vector<std::string>& texts) {
  return texts.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(texts);
}

}  // namespace

void discoverer::detectProtocol(const net::ContextPtr& ctx, PortResult& port, handshakeSeen& seen) {
  // Handshake and the plain-HTTP fallback share one deadline.
  const net::ScopedContext port_ctx(net::WithTimeout(ctx, cfg.Timeout));

  // The tcp stage's connection to the port first, if it left one.
  const auto slot = static_cast<size_t>(&port - res.Ports.data());
  net::Socket kept_by_tcp;
  if (slot < open_connections_.size()) kept_by_tcp = std::move(open_connections_[slot]);
  const bool reused = kept_by_tcp.valid();
  auto sock = reused ? std::expected<net::Socket, net::Error>(std::move(kept_by_tcp))
                     : dial(port_ctx, port.Port);
  if (!sock) return;  // unclassified: lands among the ports that gave no answer
  auto hs = net::ProbeTlsKeepingConnection(port_ctx, std::move(*sock), cfg.Host);
  if (!hs && reused && hs.error().first_bytes.empty() && !port_ctx->Done()) {
    // Not a byte back on the connection the tcp stage opened: the server
    // may have dropped it while it waited (the other ports can hold that
    // stage for seconds). A new connection decides, as it always did.
    sock = dial(port_ctx, port.Port);
    if (!sock) return;
    hs = net::ProbeTlsKeepingConnection(port_ctx, std::move(*sock), cfg.Host);
  }
  if (hs) {
    // A handshake without a certificate leaves the port unclassified.
    if (!hs->chain.empty()) {
      port.Scheme = "https";
      seen.version = hs->version;
      seen.chain = std::move(hs->chain);
      seen.deadline = port_ctx->Deadline();
      seen.conn = std::move(hs->connection);
    }
    return;
  }
  if (!hs.error().not_tls) {
    port.TLSError = "tls handshake failed: " + hs.error().error.message;
    return;
  }

  // The peer answered something other than TLS. A status line is an HTTP
  // answer already; anything else may still be a web server that answers a
  // request it can read: ask. Any answer counts, a redirect included
  // (clients never follow one).
  if (!StartsWithStatusLine(hs.error().first_bytes)) {
    auto http = client(port.Port, "");
    net::HttpRequest req;
    req.url = "http://" + base::UrlHost(cfg.Host) + ":" + std::to_string(port.Port) + "/";
    req.body_limit = 0;  // the status line is all we need
    if (!http->Do(port_ctx, req)) return;
  }
  port.Scheme = "http";
}

bool discoverer::startPortTask(const net::ContextPtr& ctx, size_t slot) {
  auto task = std::make_unique<portTask>();
  const net::ContextPtr wait = tickets_wait_ ? tickets_wait_->get() : nullptr;
  try {
    task->thread = std::jthread([this, t = task.get(), ctx, slot, wait] {
      PortResult& port = res.Ports[slot];
      detectProtocol(ctx, port, t->seen);
      // The probes need only the port, its scheme, the certificate's
      // fingerprint (their pin) and the handshake's connection.
      PortResult target;
      target.Port = port.Port;
      target.Scheme = port.Scheme;
      const std::string pin = t->seen.chain.empty() ? "" : Fingerprint(t->seen.chain.front());
      std::shared_ptr<net::TlsProbeConnection> conn = std::move(t->seen.conn);
      t->began = net::Clock::now();
      {
        // The port's entry is the tls stage's from here.
        const std::lock_guard lock(classified_.mu);
        classified_.slots.push_back(slot);
      }
      classified_.filed.notify_one();
      if (!target.Scheme.empty()) {
        t->endpoints = probeEndpoints(ctx, target, pin, std::move(conn), wait);
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  port_tasks_[slot] = std::move(task);
  return true;
}

Check discoverer::tlsStage(const net::ContextPtr& ctx) {
  probe_connections_.clear();
  probe_connections_.resize(res.Ports.size());
  port_tasks_.clear();  // joins any left from an earlier call
  port_tasks_.resize(res.Ports.size());
  classified_.slots.clear();
  tickets_wait_.emplace(net::WithCancel(ctx));
  size_t tasks = 0;
  std::vector<size_t> inline_slots;  // without a task of their own
  for (size_t slot = 0; slot < res.Ports.size(); ++slot) {
    if (!res.Ports[slot].TCPOpen) continue;
    if (pipelined && startPortTask(ctx, slot)) {
      ++tasks;
    } else {
      inline_slots.push_back(slot);
    }
  }
  // Each writes only its own entry of res.Ports and probe_connections_, read
  // after FanOut has joined.
  base::FanOut(inline_slots, [&](size_t slot) {
    PortResult& port = res.Ports[slot];
    handshakeSeen seen;
    detectProtocol(ctx, port, seen);
    if (!seen.chain.empty()) port.Cert = certInfo(seen.version, seen.chain, seen.deadline);
    probe_connections_[slot] = std::move(seen.conn);  // for the service stage
  });
  // A port task's certificate is judged as soon as its port is classified,
  // here, while the task goes on with its service probes; those classified
  // together are judged together, each under the deadline its handshake
  // began.
  for (size_t taken = 0; taken < tasks;) {
    std::vector<size_t> ready;
    {
      std::unique_lock lock(classified_.mu);
      classified_.filed.wait(lock, [&] { return !classified_.slots.empty(); });
      ready.swap(classified_.slots);
    }
    taken += ready.size();
    base::FanOut(ready | std::views::filter(
                             [&](size_t slot) { return !port_tasks_[slot]->seen.chain.empty(); }),
                 [&](size_t slot) {
                   const handshakeSeen& s = port_tasks_[slot]->seen;
                   res.Ports[slot].Cert = certInfo(s.version, s.chain, s.deadline);
                 });
  }
  tickets_wait_.reset();
  open_connections_.clear();  // any the tasks did not take

  std::vector<std::string> https, http, no_answer, failed;
  int unverified = 0;
  for (const PortResult& port : res.Ports) {
    if (!port.TCPOpen) continue;
    const std::string p = std::to_string(port.Port);
    if (port.Scheme == "http") {
      http.push_back(p);
    } else if (port.Scheme == "https") {
      https.push_back(p);
      if (!port.Cert || !port.Cert->TrustedForLogin) ++unverified;
      const std::string version = port.Cert ? port.Cert->TLSVersion : std::string();
      if (!port.Cert || !net::IsTls12Or13(port.Cert->TLSVersionCode)) {
        res.Warnings.push_back(
            {WarningKind::kOldTls, "port " + p + " negotiated " + version +
                                       " (older than TLS 1.2); the API stage will refuse it"});
      }
    } else if (!port.TLSError.empty()) {
      failed.push_back(p + " (" + port.TLSError + ")");
    } else {
      no_answer.push_back(p);
    }
  }

  connectors::DetailMap details = {
      {"httpsPorts", listOrNull(https)},
      {"httpPorts", listOrNull(http)},
      {"noAnswerPorts", listOrNull(no_answer)},
      {"tlsHandshakeFailed", listOrNull(failed)},
      {"certificates", "UNVERIFIED (observed only)"},
  };

  if (https.empty() && http.empty()) {
    Check c = fail(connectors::kTLSValidationFailed,
                   !failed.empty() ? "TLS handshake failed on " + join(failed, "; ") +
                                         "; other open ports: " + orNone(no_answer)
                                   : "open port(s) " + orNone(no_answer) +
                                         " answered neither TLS nor HTTP (not a web service?)");
    c.Details = std::move(details);
    return c;
  }
  if (!http.empty()) {
    res.Warnings.push_back(
        {WarningKind::kPlainHttp, "plain HTTP (no TLS) answered on port(s) " + join(http, ", ") +
                                      ": traffic and credentials would NOT be encrypted"});
  }

  Check c;
  c.Message = "TLS on " + orNone(https) + "; plain HTTP on " + orNone(http);
  if (https.empty()) {
    c.Status = std::string(connectors::kStatusNotApplicable);
  } else if (unverified == 0) {
    c.Status = std::string(connectors::kStatusPassed);
    c.Message += "; certificate(s) verified (system store or confirmed fingerprint)";
  } else {
    c.Status = std::string(connectors::kStatusNotVerified);
    c.Message +=
        "; certificate(s) NOT VERIFIED (self-signed/private CA/hostname mismatch/expired): read "
        "via an unverified handshake; sign-in will be refused until the fingerprint is confirmed "
        "in the tqr-connect wizard";
  }
  c.Details = std::move(details);
  return c;
}

}  // namespace tqr::sapb1
