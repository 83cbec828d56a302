// What the person who must fix the server needs to read: each certificate
// problem in plain words with what to do about it, the next step that fixes
// it, and the run's warnings (old TLS, unencrypted ports, requests that got
// no answer and why, what each port answered). The text report prints these
// blocks; the summary's next step and the wizard's screens use the same
// texts, so they always agree.
//
//   for (const auto& p : cert.Problems) show(report::problemText(lang, p, cert, host));
//   for (const auto& l : report::warningLines(lang, result)) out << l << "\n";
//
// Pure functions of their inputs and the read-only catalogs: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/connectors/sapb1/records.h"
#include "internal/i18n/i18n.h"
#include "internal/net/error.h"

namespace tqr::report {

// "2026-11-19T13:30:05Z" as "2026-11-19 13:30:05 UTC"; any other text as it is.
std::string certDate(std::string_view rfc3339);

// The certificate's names joined by ", ", or the catalog's word for none.
std::string certNames(const i18n::Lang& lang, const sapb1::CertInfo& cert);

// One problem of CertInfo.Problems in plain words, with what to do about it.
// `host` is the name the run checked the certificate for.
std::string problemText(const i18n::Lang& lang, std::string_view problem,
                        const sapb1::CertInfo& cert, std::string_view host);

// The next step that fixes the certificate, for the first of its problems
// that has one of its own: expired, not yet valid, incomplete chain, or a
// name mismatch of a certificate this computer otherwise trusts (a
// self-signed or privately issued one is confirmed by its fingerprint
// instead). nullopt when none applies.
std::optional<std::string> problemNext(const i18n::Lang& lang, const sapb1::CertInfo& cert,
                                       std::string_view host);

// The days left of the certificate behind the recommended https address;
// nullopt without one, or when its end is unknown.
std::optional<int> recommendedDaysLeft(const sapb1::DiscoverResult& result);

// Still valid, but for fewer than sapb1::kExpiringSoonDays days.
bool expiringSoon(const sapb1::CertInfo& cert);

// The negotiated TLS version is older than TLS 1.2 (the sign-in refuses it).
bool oldTls(const sapb1::CertInfo& cert);

// The "Certificate" blocks: one for the recommended port's certificate and
// one for each other certificate a TLS port presented (ports that share a
// certificate share a block). Each block starts with a blank line. Empty
// without TLS ports.
std::vector<std::string> certificateLines(const i18n::Lang& lang,
                                          const sapb1::DiscoverResult& result);

// The "Warnings" block, starting with a blank line: old TLS, plain HTTP,
// failed handshakes, requests that got no answer and why, the engine's
// other warnings in plain words, and, when the service stage failed, what
// each port answered. Empty when there is nothing to say. Reads the raw
// result (the errors are turned into plain words, never printed as they are).
std::vector<std::string> warningLines(const i18n::Lang& lang, const sapb1::DiscoverResult& result);

// Text a server chose, fit for one report line: control bytes become '?'
// and a long text is cut (at a character boundary) with "...".
std::string serverText(std::string_view text);

// "SAP code -304: Fail to ..." from a refused sign-in's error body, on one
// line and cut like a header; empty when the answer carried none.
std::string sapCodeText(const i18n::Lang& lang, const sapb1::APIResult& api);

// How the closed ports of a run failed, when they all failed alike:
// "refused" (nothing listens, or a firewall rejects), "noanswer" (a
// firewall drops the packets), or "" for a mix or no closed port.
std::string closedPortsKind(const std::vector<sapb1::PortResult>& ports);

// Why a request got no answer, in plain words, from the kind of its error.
std::string whyNoAnswer(const i18n::Lang& lang, net::ErrorKind kind);

}  // namespace tqr::report
