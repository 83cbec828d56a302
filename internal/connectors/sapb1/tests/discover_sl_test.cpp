// Whole runs against a fake Service Layer: self-signed TLS on 50000, plain
// HTTP on 50001, 443 and 8443 closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/connectors/json.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/tests/stage_env.h"

namespace tqr::sapb1 {
namespace {

using connectors::Check;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Tls;
using testsupport::CertKey;
using testsupport::DialMap;
using testsupport::FakeServer;
using testsupport::ServerOptions;
using namespace std::chrono_literals;

class DiscoverSlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // cert_ is a member initializer, so it already exists when SetUp passes it to Tls.
    tls_ = FakeServer::MustStart(ServerOptions::Https(Tls(cert_)));
    plain_ = FakeServer::MustStart(ServerOptions::Http());
    testing::ServeAsServiceLayer(*tls_);
    testing::ServeAsServiceLayer(*plain_);
    // Only these two addresses reach a server; 443 and 8443 are unmapped, and the run reports them
    // as refused.
    dials_.Map("10.0.0.5:50000", *tls_);
    dials_.Map("10.0.0.5:50001", *plain_);
  }

  DiscoverConfig Config() {
    DiscoverConfig cfg;
    cfg.Host = testing::kHost;
    // The order of this list fixes the slots in r.Ports: slot 0 is 50000, slot 1 is 50001, slot 2
    // is 443 and slot 3 is 8443.
    cfg.Ports = {50000, 50001, 443, 8443};
    cfg.Timeout = 5s;
    cfg.DialContext = dials_.Func();
    // Resolves only testing::kHost, to testing::kIp; any other name fails with NotFound.
    cfg.LookupHost =
        [](const net::ContextPtr&,
           std::string_view host) -> std::expected<std::vector<std::string>, net::Error> {
      if (host == testing::kHost) return std::vector<std::string>{testing::kIp};
      return std::unexpected(net::Error{net::ErrorKind::NotFound, "no such host"});
    };
    // Records each stage as "name status" when it is reported, so ElementsAre checks both the
    // order and the outcome.
    cfg.OnStage = [this](const Check& c) { seen_.push_back(c.Name + " " + c.Status); };
    return cfg;
  }

  CertKey cert_ = testsupport::SelfSignedFor(testing::kHost);
  std::unique_ptr<FakeServer> tls_, plain_;
  DialMap dials_;
  std::vector<std::string> seen_;
};

TEST_F(DiscoverSlTest, HealthyServiceLayer) {
  const DiscoverResult r = Discover(net::Background(), "0.1.0", Config());

  // The self-signed certificate gives the tls stage not_verified rather than failed, and no API
  // stage runs without credentials.
  EXPECT_THAT(seen_, ElementsAre("dns passed", "tcp passed", "tls not_verified", "service passed",
                                 "api not_tested"));
  ASSERT_EQ(r.Stages.size(), 5u);
  EXPECT_EQ(r.Stages[1].Message, "open: 50000, 50001; closed: 443 (refused), 8443 (refused)");
  EXPECT_EQ(
      r.Stages[2].Message,
      "TLS on 50000; plain HTTP on 50001; certificate(s) NOT VERIFIED (self-signed/private "
      "CA/hostname "
      "mismatch/expired): read via an unverified handshake; sign-in will be refused until the "
      "fingerprint is confirmed in the tqr-connect wizard");
  // not_verified carries no error code.
  EXPECT_EQ(r.Stages[2].ErrorCode, "");
  EXPECT_EQ(r.Stages[3].Message,
            "Service Layer confirmed: port 50000 (https) /b1s/v1/ HTTP 401; port 50000 (https) "
            "/b1s/v2/ HTTP 401; "
            "port 50001 (http) /b1s/v1/ HTTP 401; port 50001 (http) /b1s/v2/ HTTP 401");
  EXPECT_EQ(r.Stages[4].Message, "no company/user/password supplied");
  EXPECT_EQ(r.StoppedAt, "");

  ASSERT_EQ(r.Ports.size(), 4u);
  EXPECT_EQ(r.Ports[0].Scheme, "https");
  ASSERT_TRUE(r.Ports[0].Cert);
  EXPECT_EQ(r.Ports[0].Cert->SHA256, cert_.Fingerprint());
  EXPECT_TRUE(r.Ports[0].Cert->SelfSigned);
  EXPECT_TRUE(r.Ports[0].Cert->HostnameMatch);
  EXPECT_FALSE(r.Ports[0].Cert->TrustedForLogin);
  EXPECT_EQ(r.Ports[1].Scheme, "http");
  for (int i : {0, 1}) {
    ASSERT_EQ(r.Ports[i].Endpoints.size(), 2u);
    EXPECT_EQ(r.Ports[i].Endpoints[0], (EndpointProbe{"/b1s/v1/", 401, "Apache", true, false, ""}));
    EXPECT_EQ(r.Ports[i].Endpoints[1].Path, "/b1s/v2/");
  }
  EXPECT_EQ(r.Ports[2].TCPError, "refused");
  EXPECT_TRUE(r.Ports[2].Endpoints.empty());

  ASSERT_TRUE(r.Recommended);
  // v2 is preferred over v1 and https over http. The other three base URLs are kept as
  // alternatives in that order, and the trust statement is copied from the chosen port's
  // certificate.
  EXPECT_EQ(*r.Recommended, (Recommendation{"https://sl.example.test:50000/b1s/v2/",
                                            "v2",
                                            50000,
                                            "https",
                                            cert_.Fingerprint(),
                                            "not-trusted (login needs the fingerprint confirmed)",
                                            TrustKind::kNotTrusted,
                                            {"https://sl.example.test:50000/b1s/v1/",
                                             "http://sl.example.test:50001/b1s/v2/",
                                             "http://sl.example.test:50001/b1s/v1/"}}));
  EXPECT_TRUE(r.Possible.empty());
  EXPECT_THAT(r.Warnings, ElementsAre(Warning{WarningKind::kPlainHttp,
                                              "plain HTTP (no TLS) answered on port(s) 50001: "
                                              "traffic and credentials would NOT be encrypted"}));
  EXPECT_EQ(r.Verdict,
            "Service Layer found. Recommended base URL: https://sl.example.test:50000/b1s/v2/");

  // No connection of the run went anywhere but the selected address.
  for (const auto& a : dials_.Dialed()) EXPECT_THAT(a, ::testing::StartsWith("10.0.0.5:"));

  // ordered_json keeps field order. Ports are serialized as strings, and an empty "noAnswerPorts"
  // list is written as null.
  const std::string json = connectors::DumpJSON(nlohmann::ordered_json(r), 2);
  EXPECT_THAT(json, HasSubstr(R"("httpsPorts": [
          "50000"
        ])"));
  EXPECT_THAT(json, HasSubstr(R"("noAnswerPorts": null)"));
  EXPECT_THAT(json,
              HasSubstr(R"j("certTrust": "not-trusted (login needs the fingerprint confirmed)")j"));
}

// A whole run: one connection serves the tcp and tls stages and the service
// probes of both paths, with one handshake.
TEST_F(DiscoverSlTest, OneConnectionPerTlsPort) {
  auto tls = Tls(cert_);
  tls.resumption = true;
  tls_->SetTls(tls);
  const DiscoverResult r = Discover(net::Background(), "0.1.0", Config());
  EXPECT_EQ(r.Stages[3].Status, "passed");
  ASSERT_EQ(r.Ports[0].Endpoints.size(), 2u);
  tls_->Stop();
  const auto conns = tls_->Connections();
  // One TLS connection carried the tls stage and both service probes.
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_TRUE(conns[0].handshake_done);
  const auto requests = tls_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both recorded requests carry that connection's id.
  for (const auto& req : requests) EXPECT_EQ(req.connection, conns[0].id);
}

// The service probes start while the tls stage still judges the
// certificate (held here by a slow chain engine); the service stage's time
// counts from its first probe, not from its own turn, when they had
// already ended.
TEST_F(DiscoverSlTest, ServiceTimeCountsFromItsFirstProbe) {
  // Each plain-port answer takes 100 ms, so two probes in sequence need at least 200 ms.
  plain_->SetHandler([](const testsupport::RecordedRequest& r) {
    auto reply = testing::SlUnauthorized(r.path);
    reply.delay = 100ms;
    return reply;
  });
  DiscoverConfig cfg = Config();
  // The slow engine holds the tls stage for 400 ms. Its default verdict means "no engine", so
  // OpenSSL decides.
  cfg.SystemChain = [](const std::vector<std::string>&, std::string_view,
                       std::optional<net::Clock::time_point>) {
    std::this_thread::sleep_for(400ms);
    return platform::ChainVerdict{};
  };
  const DiscoverResult r = Discover(net::Background(), "0.1.0", cfg);
  ASSERT_EQ(r.Stages[3].Name, "service");
  EXPECT_EQ(r.Stages[3].Status, "passed");
  ASSERT_EQ(r.Ports[1].Endpoints.size(), 2u);
  EXPECT_EQ(r.Ports[1].Endpoints[0].HTTPStatus, 401);
  // If the service stage were timed from its own turn, after the tls stage ended, the plain-port
  // probes would already be finished and the duration would be far below 200 ms.
  EXPECT_GE(r.Stages[3].DurationMs, 200);  // both plain-port probes, one after the other
  EXPECT_GE(r.Stages[2].DurationMs, 400);
}

// A port's service probes run on from its classification while the tls
// stage ends: the stage waits for the certificate's judgement, not for a
// slow Service Layer (two answers of 600 ms each here).
TEST_F(DiscoverSlTest, TlsStageEndsWithoutWaitingForTheProbes) {
  // Two 600 ms answers, one per path, add up to at least 1200 ms for the service stage.
  tls_->SetHandler([](const testsupport::RecordedRequest& r) {
    auto reply = testing::SlUnauthorized(r.path);
    reply.delay = 600ms;
    return reply;
  });
  const DiscoverResult r = Discover(net::Background(), "0.1.0", Config());
  ASSERT_EQ(r.Stages[2].Name, "tls");
  EXPECT_EQ(r.Stages[2].Status, "not_verified");
  ASSERT_TRUE(r.Ports[0].Cert.has_value());
  // The tls stage ends before even one probe answers, which shows it did not wait for them.
  EXPECT_LT(r.Stages[2].DurationMs, 600);
  EXPECT_EQ(r.Stages[3].Status, "passed");
  ASSERT_EQ(r.Ports[0].Endpoints.size(), 2u);
  EXPECT_GE(r.Stages[3].DurationMs, 1200);
}

// Two TLS ports in one run: each certificate is judged once, and each port
// is probed over its own connection, whichever was classified first.
TEST_F(DiscoverSlTest, EveryTlsPortIsJudgedAndProbed) {
  auto other = FakeServer::MustStart(ServerOptions::Https(Tls(cert_)));
  testing::ServeAsServiceLayer(*other);
  // A second TLS server on 8443, using the same certificate.
  dials_.Map("10.0.0.5:8443", *other);
  DiscoverConfig cfg = Config();
  // The call count is an atomic so it stays correct whichever thread calls the engine.
  std::atomic<int> judged{0};
  cfg.SystemChain = [&judged](const std::vector<std::string>&, std::string_view,
                              std::optional<net::Clock::time_point>) {
    ++judged;
    return platform::ChainVerdict{};
  };
  const DiscoverResult r = Discover(net::Background(), "0.1.0", cfg);
  EXPECT_EQ(judged.load(), 2);
  EXPECT_THAT(r.Stages[2].Message, HasSubstr("TLS on 50000, 8443; plain HTTP on 50001"));
  // Slots 0 and 3 are ports 50000 and 8443 in Config's port order.
  for (size_t slot : {0u, 3u}) {
    SCOPED_TRACE(r.Ports[slot].Port);
    EXPECT_EQ(r.Ports[slot].Scheme, "https");
    ASSERT_TRUE(r.Ports[slot].Cert.has_value());
    EXPECT_EQ(r.Ports[slot].Cert->SHA256, cert_.Fingerprint());
    ASSERT_EQ(r.Ports[slot].Endpoints.size(), 2u);
    EXPECT_TRUE(r.Ports[slot].Endpoints[0].ServiceLayer);
  }
  // The second server saw exactly its own two probes, one for v1 and one for v2.
  EXPECT_EQ(other->RequestCount(), 2u);
}

TEST_F(DiscoverSlTest, PinnedRunTrustsTheCertificate) {
  DiscoverConfig cfg = Config();
  std::string typed = cert_.Fingerprint();
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A lower-case fingerprint with surrounding blanks must still be accepted as the pin.
  cfg.PinSHA256 = "  " + typed + " ";
  const DiscoverResult r = Discover(net::Background(), "0.1.0", cfg);
  EXPECT_EQ(r.Stages[2].Status, "passed");
  ASSERT_TRUE(r.Recommended);
  EXPECT_EQ(r.Recommended->CertTrust, "pinned (fingerprint confirmed)");
  EXPECT_TRUE(r.Ports[0].Cert->PinMatch);
  EXPECT_TRUE(r.Ports[0].Cert->TrustedForLogin);
}

TEST_F(DiscoverSlTest, GatewayStopsTheRunAtService) {
  // Every path answers 401 with an empty body. Unlike the 401 answers of ServeAsServiceLayer, this
  // confirms no Service Layer.
  tls_->SetHandler(
      [](const testsupport::RecordedRequest&) { return testsupport::Reply::Text(401, ""); });
  // Removing 50001 leaves 50000 as the only open port.
  dials_.Unmap("10.0.0.5:50001");
  DiscoverConfig cfg = Config();
  // Credentials are supplied, so the api stage was requested, but it is skipped once the run stops
  // at service.
  cfg.Company = "SBODEMO";
  cfg.Username = "manager";
  cfg.Password = connectors::Secret("s3cret");
  const DiscoverResult r = Discover(net::Background(), "0.1.0", cfg);
  EXPECT_THAT(seen_, ElementsAre("dns passed", "tcp passed", "tls not_verified", "service failed",
                                 "api not_tested"));
  EXPECT_EQ(r.StoppedAt, "service");
  // The four unconfirmed probes are kept as possible endpoints.
  EXPECT_EQ(r.Possible.size(), 4u);
  EXPECT_FALSE(r.Recommended);
  EXPECT_THAT(r.Verdict, ::testing::StartsWith(
                             "Nothing found, stopped at stage service: no /b1s/v1 or /b1s/v2 "
                             "endpoint is confirmed as Service Layer; POSSIBLE but UNCONFIRMED"));
  EXPECT_THAT(r.Verdict, ::testing::EndsWith(". API access test was requested but NOT completed "
                                             "(not_tested): skipped: service failed"));
  EXPECT_EQ(tls_->RequestCount(), 4u);  // probes only: nothing was ever posted
}

}  // namespace
}  // namespace tqr::sapb1
