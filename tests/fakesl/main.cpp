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
//              (point SSL_CERT_FILE at it to make it "system-trusted")
//   http-only  50001 plain HTTP only
//   gateway    443 TLS (self-signed) answering every path with a bare 401
//   silent     50000 accepts connections and never answers
// --name adds a DNS name to the certificates (beside the address), for runs
// that reach the server by a name from a hosts file.
// Sign-in: company SBODEMO, user manager, password from TQR_FAKE_SL_PASSWORD
// (default 1234). Prints "ready <addr> <ports...>" once listening and runs
// until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/certs.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_sl.h"

namespace ts = tqr::testsupport;

namespace {

int usage() {
  std::cerr << "usage: tqr-fake-sl --addr 127.x.y.z|::1 --scenario "
               "healthy|trusted|http-only|gateway|silent [--ca-out FILE] [--name DNS]\n";
  return 2;
}

ts::ServerOptions at(ts::ServerOptions o, const std::string& addr, int port) {
  o.bind = addr;
  o.port = port;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1", scenario, caOut, name;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--addr")
      addr = v;
    else if (k == "--scenario")
      scenario = v;
    else if (k == "--ca-out")
      caOut = v;
    else if (k == "--name")
      name = v;
    else
      return usage();
  }
  if (argc % 2 == 0 || scenario.empty()) return usage();
  ts::CertSpec cs;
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

  std::vector<std::unique_ptr<ts::FakeSL>> sls;
  std::vector<std::unique_ptr<ts::FakeServer>> servers;
  std::vector<int> ports;
  auto startSL = [&](ts::ServerOptions o, int port) {
    auto s = ts::FakeSL::Start(sl, at(std::move(o), addr, port));
    if (!s) {
      std::cerr << "tqr-fake-sl: " << s.error() << "\n";
      std::exit(1);
    }
    sls.push_back(std::move(*s));
    ports.push_back(port);
  };
  auto startServer = [&](ts::ServerOptions o, int port) -> ts::FakeServer& {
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
    startSL(ts::ServerOptions::Https({.cert = ts::MakeLeaf(ca, cs), .chain = {}}), 50000);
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
  return 0;
}
