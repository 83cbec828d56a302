// Inside a run: the per-run state that the stages share, the one stage
// table, and the small helpers every stage builds its record with.
//
// Adding a stage's body: each stage is a member function of `discoverer` in a
// file of its own (discover_dns.cpp, discover_tcp.cpp, discover_tls.cpp,
// discover_service.cpp, discover_api.cpp). Discover() finds the stages
// through kStages below and never needs editing; a stage's helpers (such as
// detectProtocol or probe) are declared in the class next to their stage.
#pragma once

#include <array>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/connectors/connector.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/records.h"
#include "internal/connectors/sapb1/sapb1.h"
#include "internal/net/context.h"
#include "internal/net/http.h"
#include "internal/net/socket.h"
#include "internal/net/tls.h"
#include "internal/net/x509.h"

namespace tqr::sapb1 {

// One run's shared state; one per run, owned by Discover. The stages run one
// after another on the run's thread; inside a stage, per-port tasks write only
// their own entry of res.Ports and the stage reads them after joining.
class discoverer {
 public:
  discoverer(DiscoverConfig c, DiscoverResult r) : cfg(std::move(c)), res(std::move(r)) {}

  // --- stages: (context) -> record. Discover sets Name, DurationMs and
  // redacts Message afterwards; a stage fills Status, ErrorCode, Message and
  // Details (build failures with fail()).

  // Resolves cfg.Host and selects `ip` (discover_dns.cpp).
  connectors::Check dns(const net::ContextPtr& ctx);
  // Connects to every port at once and fills res.Ports (discover_tcp.cpp).
  connectors::Check tcp(const net::ContextPtr& ctx);
  // TLS / plain HTTP detection and certificate assessment (discover_tls.cpp).
  connectors::Check tlsStage(const net::ContextPtr& ctx);
  // Service Layer detection and recommendation (discover_service.cpp).
  connectors::Check service(const net::ContextPtr& ctx);
  // Sign-in and read probes (discover_api.cpp).
  connectors::Check api(const net::ContextPtr& ctx);
  // One read probe of the api stage: GET base + "/" + path on the signed-in
  // client, under ctx with the deadline cfg.Timeout (discover_api.cpp).
  APIProbeResult apiGet(const net::ContextPtr& ctx, net::HttpClient& client, std::string_view base,
                        std::string_view name, std::string_view path) const;

  // --- helpers of the tls and service stages

  // What the tls stage read of a TLS port's handshake: the certificate to
  // judge, by `deadline`, and the connection, still open.
  struct handshakeSeen {
    int version = 0;
    std::vector<net::Certificate> chain;  // empty: not a TLS port
    std::optional<net::Clock::time_point> deadline;
    std::shared_ptr<net::TlsProbeConnection> conn;
  };
  // Classifies one open port as "https", "http" or neither and writes its
  // Scheme and TLSError, and for a TLS port what certInfo() is to judge into
  // `seen`; everything under one deadline of cfg.Timeout (discover_tls.cpp).
  // It takes the port's connection left by the tcp stage.
  void detectProtocol(const net::ContextPtr& ctx, PortResult& port, handshakeSeen& seen);
  // The assessment of a server's certificate: `version` as negotiated,
  // `chain` as sent (leaf first, at least one) (cert.cpp).
  // The system's chain engine may download a missing issuer until `deadline`.
  CertInfo certInfo(int version, const std::vector<net::Certificate>& chain,
                    std::optional<net::Clock::time_point> deadline = std::nullopt) const;
  // One GET of `path` on `port` through `client`, judged (discover_service.cpp).
  EndpointProbe probe(const net::ContextPtr& ctx, net::HttpClient& client, const PortResult& port,
                      std::string_view path) const;
  // Every probe of the service stage on one port (only its Port and Scheme
  // are read): each candidate path, and its bare form when the first is not
  // confirmed, on a client of its own pinned to `pin` (none: unpinned) that
  // goes on with `conn`, the tls stage's connection (client()).
  // Thread-safe (discover_service.cpp).
  std::vector<EndpointProbe> probeEndpoints(const net::ContextPtr& ctx, const PortResult& port,
                                            std::string_view pin,
                                            std::shared_ptr<net::TlsProbeConnection> conn,
                                            net::ContextPtr tickets_wait = nullptr) const;
  // scheme + "://" + host + ":" + port + path; an IPv6 host in brackets.
  std::string portURL(const PortResult& port, std::string_view path) const;
  // Sets res.Recommended from the confirmed endpoints (recommend.cpp).
  void recommend();

  // --- shared by the stages

  // The one way a run opens a TCP connection: to the selected `ip` and
  // `port`, through cfg.DialContext when given, else net::DefaultDial. No
  // time limit of its own: ctx's deadline is the limit. Thread-safe.
  std::expected<net::Socket, net::Error> dial(const net::ContextPtr& ctx, int port) const;
  // dial() to every port of `ports` at once, each result in its port's
  // place: all from the calling thread through net::DialAll, or a thread per
  // port through cfg.DialContext (which blocks).
  std::vector<std::expected<net::Socket, net::Error>> dialAll(const net::ContextPtr& ctx,
                                                              const std::vector<int>& ports) const;
  // A new HTTP client bound to the selected `ip` and `port`: every
  // connection through dial(), no proxy, HTTP/1.1, no redirects followed, a
  // cookie jar of its own, no time limit of its own (each request's context
  // carries one). Without a pin: TLS 1.0+ and any certificate. With a pin
  // (the Fingerprint form, "AB:CD:..."): TLS 1.2+ and only the server whose
  // first certificate has exactly that fingerprint; any other fails the
  // request with net::kCertificateChanged before a request byte is sent
  // (client.cpp). Thread-safe; the client serves one thread at a time.
  // `conn`: the tls stage's connection to the port, which the client's
  // requests go over while they may (net::HttpClientOptions::tunnel); after
  // it, the client's first handshake resumes its session if it may
  // (net::HttpClientOptions::resume_from), waiting for the server's tickets
  // until `tickets_wait` is done (none: not at all).
  std::unique_ptr<net::HttpClient> client(int port, std::string_view pin,
                                          std::shared_ptr<net::TlsProbeConnection> conn = nullptr,
                                          net::ContextPtr tickets_wait = nullptr) const;
  // The pinned client of the sign-in: client(port, pin) that also asks for
  // OpenSSL security level 1, so that a pinned server whose key is too weak
  // fails with net::kServerKeyTooWeak before the password is sent. The
  // assessment's clients stay at level 0 to see and report weak servers.
  std::unique_ptr<net::HttpClient> signInClient(int port, std::string_view pin) const;
  // The message of the first record named `name` in res.Stages ("" if none).
  std::string stageMsg(std::string_view name) const;
  // `text` with the run's password replaced by "[REDACTED]" as a whole word;
  // unchanged without a password.
  std::string redact(std::string_view text) const;

  // The run's trust stores, built by the first port task that needs one and
  // then shared by all: systemRoots(), and buildRoots(cfg.CAPEM). Thread-safe.
  const net::TrustStore& runSystemRoots() const;
  const net::TrustStore& runCARoots() const;

  DiscoverConfig cfg;  // PortTimeout already settled
  std::string ip;      // set by the dns stage; every later connection goes here
  DiscoverResult res;  // the result being filled
  // Set by Discover, which runs every stage in turn: the tls stage then
  // gives each open port a thread that goes on from classifying the port to
  // its service probes, which so run while the stage still judges the
  // certificate (portTask); the service stage files what they found. Off
  // when a stage runs on its own, as the tests run them.
  bool pipelined = false;

 private:
  // The connections the tcp stage opened, one slot per entry of res.Ports
  // (invalid where none), each taken by the tls stage's task of that port.
  std::vector<net::Socket> open_connections_;
  // The tls stage's TLS connections of the ports without a task, one slot
  // per entry of res.Ports, open until the service stage's clients take
  // them: their probes go over them instead of a second connection and
  // handshake per port.
  std::vector<std::shared_ptr<net::TlsProbeConnection>> probe_connections_;

  // With `pipelined`, one open port's thread from the tls stage on: it
  // classifies the port (detectProtocol), files its slot in classified_, and
  // then, for a port with a scheme, goes straight on with the port's service
  // probes while the tls stage judges the certificate. Until it files its
  // slot the thread writes the port's entry of res.Ports, `seen` and
  // `began`, read after that (by the tls stage, which takes the slot, and
  // the service stage after it); `endpoints` is read once the thread has
  // joined. All are declared before `thread`, so that it joins before they
  // go.
  struct portTask {
    handshakeSeen seen;
    net::Clock::time_point began;  // when its service probes began
    std::vector<EndpointProbe> endpoints;
    std::jthread thread;
  };
  // The slots of the port tasks that have classified their port, in the
  // order they did, not yet taken by the tls stage.
  struct classifiedSlots {
    std::mutex mu;
    std::condition_variable filed;
    std::vector<size_t> slots;
  };
  classifiedSlots classified_;
  // Starts the task of the open port in slot `slot` into port_tasks_[slot];
  // its service probes of a TLS port go over the tls stage's connection, or
  // after it resume that handshake's session, once it has arrived or the
  // tls stage has ended. False when no thread can be had: the tls stage
  // then classifies the port itself and the service stage probes it.
  bool startPortTask(const net::ContextPtr& ctx, size_t slot);

  struct lazyStore {
    std::once_flag once;
    net::TrustStore store;
  };
  mutable lazyStore system_roots_, ca_roots_;

  // Done when the tls stage ends: a port task stops waiting for the
  // server's session tickets then and takes what has arrived, as the
  // service stage would.
  std::optional<net::ScopedContext> tickets_wait_;
  // One slot per entry of res.Ports (empty where the port has no task).
  // Last, so that its threads (the tasks read this discoverer) join before
  // any other member goes.
  std::vector<std::unique_ptr<portTask>> port_tasks_;
};

// A stage of the table: its name and the member function that runs it.
struct stageDef {
  std::string_view name;
  connectors::Check (discoverer::*run)(const net::ContextPtr&);
};

// The one stage table, in stageOrder.
inline constexpr std::array<stageDef, 5> kStages = {{
    {"dns", &discoverer::dns},
    {"tcp", &discoverer::tcp},
    {"tls", &discoverer::tlsStage},
    {"service", &discoverer::service},
    {"api", &discoverer::api},
}};

// A failed record: status "failed", that code and message, nothing else.
connectors::Check fail(std::string_view code, std::string message);
// The port numbers whose TCPOpen equals `open`, in order; empty, never absent.
std::vector<int> portInts(const std::vector<PortResult>& ports, bool open);
// The texts joined by ", ", or "none" for an empty list.
std::string orNone(const std::vector<std::string>& texts);
// The first record named `name`, or a record that carries only that name.
connectors::Check stageByName(const std::vector<connectors::Check>& stages, std::string_view name);
// `texts` joined by `sep`.
std::string join(const std::vector<std::string>& texts, std::string_view sep);

}  // namespace tqr::sapb1
