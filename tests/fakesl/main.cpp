// tqr-fake-sl: a fake Service Layer on fixed ports of one loopback address, so
// that tqr-connect can be tried and tested end to end without an SAP server.
// Not installed with the product.
//
//   tqr-fake-sl --addr 127.0.0.2 --scenario healthy
//   tqr-fake-sl --addr 127.0.0.3 --scenario trusted --ca-out /tmp/ca.pem --name sl.test
//
// Scenarios (ports 50000, 50001, 443, 8443; the rest are left closed):
//   healthy    50000 TLS with a self-signed certificate, 50001 plain HTTP
//   trusted    50000 TLS with a certificate from a test CA written to --ca-out
//              (point SSL_CERT_FILE at it to make it "system-trusted"); with
//              --intermediate-out FILE issued by an intermediate CA below it,
//              written there and not sent (the server sends its leaf only)
//   http-only  50001 plain HTTP only
//   gateway    443 TLS (self-signed) answering every path with a bare 401
//   silent     50000 accepts connections and never answers
// --name adds a DNS name to the certificates (beside the address), for runs
// that reach the server by a name from a hosts file.
// For end-to-end tests:
//   --fp-out FILE      writes the SHA-256 fingerprint of the TLS certificate
//                      (upper-case pairs joined by colons, as tqr-connect shows it)
//   --sha1-out FILE    writes its SHA-1 thumbprint (40 upper-case hex digits, as
//                      Windows' certificate window shows it)
//   --log FILE         appends "METHOD target" for every request under /b1s/
//                      as it arrives, one line each, flushed at once
//   --login-delay MS   answers every Login this many milliseconds late (the
//                      session opens when the Login arrives, as on a busy server)
//   --probe-delay MS   answers every request for a version's root ("/b1s/v1/",
//                      the search's probe) this many milliseconds late
// On SIGINT or SIGTERM it prints "counts logins=N logouts=N opened=N closed=N
// open=N" (summed over its ports) before it ends.
// Sign-in: company SBODEMO, user manager, password from TQR_FAKE_SL_PASSWORD
// (default 1234). Prints "ready <addr> <ports...>" once listening and runs
// until SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/certs.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_sl.h"

namespace ts = tqr::testsupport;

namespace {

int usage() {
  std::cerr << "usage: tqr-fake-sl --addr 127.x.y.z|::1 --scenario "
               "healthy|trusted|http-only|gateway|silent [--ca-out FILE] [--name DNS]\n"
               "       [--intermediate-out FILE] [--fp-out FILE] [--sha1-out FILE] [--log FILE] "
               "[--login-delay MS] "
               "[--probe-delay MS]\n";
  return 2;
}

ts::ServerOptions at(ts::ServerOptions o, const std::string& addr, int port) {
  o.bind = addr;
  o.port = port;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1", scenario, caOut, intermediateOut, name, fpOut, sha1Out, logPath;
  long loginDelayMs = 0, probeDelayMs = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--addr")
      addr = v;
    else if (k == "--scenario")
      scenario = v;
    else if (k == "--ca-out")
      caOut = v;
    else if (k == "--intermediate-out")
      intermediateOut = v;
    else if (k == "--name")
      name = v;
    else if (k == "--fp-out")
      fpOut = v;
    else if (k == "--sha1-out")
      sha1Out = v;
    else if (k == "--log")
      logPath = v;
    else if (k == "--login-delay")
      loginDelayMs = std::strtol(v.c_str(), nullptr, 10);
    else if (k == "--probe-delay")
      probeDelayMs = std::strtol(v.c_str(), nullptr, 10);
    else
      return usage();
  }
  if (argc % 2 == 0 || scenario.empty()) return usage();
  ts::CertFields cs;
  cs.common_name = name.empty() ? addr : name;
  if (!name.empty()) cs.dns = {name};
  cs.ips = {addr};

  // Wait for the stop signal synchronously; block it before any thread starts.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  ts::FakeSLOptions sl;
  if (const char* pw = std::getenv("TQR_FAKE_SL_PASSWORD")) sl.password = pw;
  sl.server_header = "tqr-fake-sl";

  // One request log for all ports, written as requests arrive, so that a
  // test can wait for a request before it acts.
  std::mutex logMu;
  std::ofstream log;
  if (!logPath.empty()) {
    log.open(logPath, std::ios::app);
    if (!log) {
      std::cerr << "tqr-fake-sl: cannot write " << logPath << "\n";
      return 1;
    }
  }

  std::vector<std::unique_ptr<ts::FakeSL>> sls;
  std::vector<std::unique_ptr<ts::FakeServer>> servers;
  std::vector<int> ports;
  // Like the web servers in front of a real Service Layer, every TLS port
  // grants sessions that a client may resume.
  auto grantSessions = [](ts::ServerOptions o) {
    if (o.tls) o.tls->resumption = true;
    return o;
  };
  auto startSL = [&](ts::ServerOptions o, int port) {
    o = grantSessions(std::move(o));
    if (o.tls && !fpOut.empty()) std::ofstream(fpOut) << o.tls->cert.Fingerprint() << "\n";
    if (o.tls && !sha1Out.empty()) {
      std::ofstream(sha1Out) << tqr::net::Sha1Hex(o.tls->cert.cert()) << "\n";
    }
    auto s = ts::FakeSL::Start(sl, at(std::move(o), addr, port));
    if (!s) {
      std::cerr << "tqr-fake-sl: " << s.error() << "\n";
      std::exit(1);
    }
    if (loginDelayMs > 0) (*s)->SetDelay("Login", std::chrono::milliseconds(loginDelayMs));
    if (probeDelayMs > 0) (*s)->SetDelay("", std::chrono::milliseconds(probeDelayMs));
    if (log.is_open()) {
      (*s)->OnRequest([&logMu, &log](const ts::RecordedRequest& r) {
        if (!r.path.starts_with("/b1s/")) return;
        std::lock_guard lock(logMu);
        log << r.method << " " << r.target << std::endl;
      });
    }
    sls.push_back(std::move(*s));
    ports.push_back(port);
  };
  auto startServer = [&](ts::ServerOptions o, int port) -> ts::FakeServer& {
    o = grantSessions(std::move(o));
    auto s = ts::FakeServer::Start(at(std::move(o), addr, port));
    if (!s) {
      std::cerr << "tqr-fake-sl: " << s.error() << "\n";
      std::exit(1);
    }
    servers.push_back(std::move(*s));
    ports.push_back(port);
    return *servers.back();
  };

  if (scenario == "healthy") {
    startSL(ts::ServerOptions::Https({.cert = ts::MakeSelfSigned([&] {
                                        auto s = cs;
                                        s.is_ca = true;
                                        return s;
                                      }()),
                                      .chain = {}}),
            50000);
    startSL(ts::ServerOptions::Http(), 50001);
  } else if (scenario == "trusted") {
    if (caOut.empty()) return usage();
    ts::CertKey ca = ts::MakeCa("tqr-fake-sl Test Root CA");
    std::ofstream(caOut) << ca.CertPem();
    if (intermediateOut.empty()) {
      startSL(ts::ServerOptions::Https({.cert = ts::MakeLeaf(ca, cs), .chain = {}}), 50000);
    } else {
      ts::CertKey issuing = ts::MakeIntermediate(ca, "tqr-fake-sl Test Issuing CA");
      std::ofstream(intermediateOut) << issuing.CertPem();
      startSL(ts::ServerOptions::Https({.cert = ts::MakeLeaf(issuing, cs), .chain = {}}), 50000);
    }
  } else if (scenario == "http-only") {
    startSL(ts::ServerOptions::Http(), 50001);
  } else if (scenario == "gateway") {
    ts::FakeServer& gw = startServer(ts::ServerOptions::Https({.cert = ts::MakeSelfSigned([&] {
                                                                 auto s = cs;
                                                                 s.is_ca = true;
                                                                 return s;
                                                               }()),
                                                               .chain = {}}),
                                     443);
    gw.SetDefault(ts::Reply::Text(401, ""));
  } else if (scenario == "silent") {
    startServer(ts::ServerOptions::Peer(ts::PeerMode::kSilent), 50000);
  } else {
    return usage();
  }

  std::cout << "ready " << addr;
  for (int p : ports) std::cout << " " << p;
  std::cout << std::endl;

  int sig = 0;
  sigwait(&stop, &sig);
  int logins = 0, logouts = 0, opened = 0, closed = 0, open = 0;
  for (const auto& s : sls) {
    logins += s->LoginCount();
    logouts += s->LogoutCount();
    opened += s->SessionsOpened();
    closed += s->SessionsClosed();
    open += s->OpenSessions();
  }
  std::cout << "counts logins=" << logins << " logouts=" << logouts << " opened=" << opened
            << " closed=" << closed << " open=" << open << std::endl;
  // The servers stop before the log they write to goes.
  sls.clear();
  servers.clear();
  return 0;
}
