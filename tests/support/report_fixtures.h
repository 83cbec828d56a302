// Hand-built discovery results for the report tests: what the engine returns
// for a few typical runs, without running it.
#pragma once

#include <string>
#include <string_view>

#include "internal/connectors/sapb1/records.h"
#include "internal/report/text_report.h"

namespace tqr::report::testing {

// The version the report tests print.
inline constexpr std::string_view kVersion = "0.1.0-20261119";
// 2026-11-19 14:30:<second> UTC, shown as 15:30 CET.
Moment At(int second = 5);

// What an engine with nothing to say gives back: the host, nothing else.
sapb1::DiscoverResult HostOnly(const std::string& host);
// A search of "sap01" that opened no port, with two addresses that
// answered listed as possible; stages without messages.
sapb1::DiscoverResult NotFound();
// The name did not resolve: dns failed, the rest skipped, no ports.
sapb1::DiscoverResult DnsFailed();
// No candidate port accepted a connection.
sapb1::DiscoverResult TcpFailed();
// The service stage failed, but endpoints answered 401/403.
sapb1::DiscoverResult ServiceFailedPossible();
// A Service Layer found on `scheme` with `certTrust` (and the trust kind
// that text stands for), no credentials given.
// The https form is a self-signed certificate on port 50000 whose
// fingerprint is `fingerprint`.
sapb1::DiscoverResult Found(const std::string& scheme = "https",
                            const std::string& certTrust = "not trusted",
                            const std::string& fingerprint = "AB:CD");
// The same on https, with the engine's wording of `trust`.
sapb1::DiscoverResult Found(sapb1::TrustKind trust, const std::string& fingerprint);
// The engine's wording of a trust.
std::string TrustText(sapb1::TrustKind trust);
// A signed-in run on a pinned certificate: `ok` of `total` probes "ok" (the
// seven named probes, cut to `total`), signed out or not.
sapb1::DiscoverResult SignedIn(int ok, int total, bool loggedOut = true);

// Ctrl+C while the tcp stage ran: it failed as interrupted, the rest skipped.
sapb1::DiscoverResult InterruptedSearch();
// Ctrl+C during the read checks of a signed-in run: the first `answered` of
// seven probes answered 200, the rest got no answer; signed out.
sapb1::DiscoverResult InterruptedSignIn(int answered);
// A sign-in refused with HTTP 401 and the Service Layer's error body
// `code` and `message`.
sapb1::DiscoverResult SignInRefused(const std::string& code, const std::string& message);
// No port accepted a connection, each for the same reason: "refused" or
// "timeout".
sapb1::DiscoverResult TcpFailedAll(const std::string& why);

}  // namespace tqr::report::testing
