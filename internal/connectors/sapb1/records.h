// The engine's output records: the result of a run and what the stages hang
// on it (ports, certificates, Service Layer probes, the recommended base URL,
// the sign-in outcome). Plain data, copied by value.
//
// JSON (to_json, written through connectors::DumpJSON): members in field
// order with fixed lowerCamelCase keys; members marked "left out" are omitted
// when the text is empty, the number zero, the flag false, the list empty or
// the record absent. Lists not marked so are always written: `Ports` as []
// when empty, `Stages` as null when empty (a run always has five).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/connectors/connector.h"
#include "internal/net/error.h"

namespace tqr::sapb1 {

// The certificate a TLS port presented, as assessed by the tls stage.
struct CertInfo {
  std::string TLSVersion;         // "tlsVersion": "TLS 1.0" .. "TLS 1.3"
  int TLSVersionCode = 0;         // the number behind TLSVersion (0x0303 = TLS 1.2); not in JSON
  std::string Subject;            // "subject": RFC 4514 one-line form
  std::string Issuer;             // "issuer"
  std::string NotBefore;          // "notBefore": UTC, RFC 3339, "Z"
  std::string NotAfter;           // "notAfter"
  std::optional<int> DaysLeft;    // "daysLeft", left out when unknown: to NotAfter, rounded down
  std::string SHA256;             // "sha256": 32 upper-case hex pairs joined by ":"
  std::string SHA1;               // 40 upper-case hex digits (the thumbprint); not in JSON
  std::vector<std::string> SANs;  // "sans", left out: DNS names, then IPs
  bool SelfSigned = false;        // "selfSigned"
  bool SystemTrusted = false;     // "systemTrusted"
  bool Expired = false;           // "expired"
  bool PinMatch = false;          // "pinMatch"
  bool CATrusted = false;         // "caTrusted"
  bool TrustedForLogin = false;   // "trustedForLogin": the one flag that allows a password
  bool HostnameMatch = false;     // "hostnameMatch"
  std::string Verification;       // "verification"
  // "trustEngine", left out when empty: which engine decided SystemTrusted,
  // kEngineWindows (the system's own chain engine) or kEngineOpenSSL (the
  // system's roots as OpenSSL reads them).
  std::string TrustEngine;
  // "engineDisagreement", left out: how OpenSSL would have decided otherwise
  // where the Windows engine decided (cert.h, kWindowsCompletedChain ...).
  std::string EngineDisagreement;
  // "problems", left out: why this computer does not accept the certificate,
  // in the words of cert.h (kProblemSelfSigned ...), most basic first.
  std::vector<std::string> Problems;

  bool operator==(const CertInfo&) const = default;
};

// One HTTP request to one candidate path on one port.
struct EndpointProbe {
  std::string Path;           // "path"
  int HTTPStatus = 0;         // "httpStatus", left out: 0 when no answer arrived
  std::string Server;         // "server", left out
  bool ServiceLayer = false;  // "serviceLayerLike" (always written)
  bool Possible = false;      // "possible", left out
  std::string Error;          // "error", left out: why no answer arrived
  // Why no answer arrived, for front ends to word; not in JSON. Meaningful
  // only with a non-empty Error.
  net::ErrorKind ErrorKind = net::ErrorKind::Other;

  bool operator==(const EndpointProbe&) const = default;
};

// How far a recommended certificate is trusted, the first that applies:
// the system store (with host name and validity), the confirmed fingerprint,
// the extra CA certificates, or none of them. kNone: no certificate (HTTP).
// Front ends branch on this and word it themselves; CertTrust is the
// engine's own wording for the JSON record.
enum class TrustKind { kNone, kSystem, kPinned, kCA, kNotTrusted };

// The base URL to use.
struct Recommendation {
  std::string BaseURL;                    // "baseUrl": scheme://host:port/b1s/version/
  std::string Version;                    // "version": "v1" or "v2"
  int Port = 0;                           // "port"
  std::string Scheme;                     // "scheme": "https" or "http"
  std::string PinSHA256;                  // "pinSha256", left out
  std::string CertTrust;                  // "certTrust", left out
  TrustKind Trust = TrustKind::kNone;     // not serialised; CertTrust words it
  std::vector<std::string> Alternatives;  // "alternatives", left out

  bool operator==(const Recommendation&) const = default;
};

// One read probe after a sign-in.
struct APIProbeResult {
  std::string Name;    // "name"
  std::string Path;    // "path": "/" + path with its query
  int HTTPStatus = 0;  // "httpStatus", left out
  std::string
      Result;  // "result": "ok", "no_permission", "not_available", "http_NNN", "request_failed"
  std::optional<bool> HasRows;  // "hasRows", left out only when absent (false is written)

  bool operator==(const APIProbeResult&) const = default;
};

// The sign-in outcome; present only when a sign-in was prepared.
struct APIResult {
  std::string BaseURL;          // "baseUrl"
  bool LoginAttempted = false;  // "loginAttempted"
  int LoginHTTPStatus = 0;      // "loginHttpStatus", left out
  bool LoginOK = false;         // "loginOk"
  bool LoggedOut = false;       // "loggedOut"
  // A refused Login's Service Layer error body, when it had one: the code's
  // JSON text ("-304") and the message. They tell a wrong password from an
  // unknown company. "loginSapCode", "loginSapMessage", left out.
  std::string LoginSAPCode;
  std::string LoginSAPMessage;
  std::vector<APIProbeResult> Probes;  // "probes", left out

  bool operator==(const APIResult&) const = default;
};

// One candidate port. The tcp stage fills Port, TCPOpen and TCPError; the tls
// stage Scheme, Cert and TLSError; the service stage Endpoints. Each per-port
// task writes only its own entry.
struct PortResult {
  int Port = 0;                  // "port"
  bool TCPOpen = false;          // "tcpOpen"
  std::string TCPError;          // "tcpError", left out: "timeout", "refused" or the error text
  std::string TLSError;          // "tlsError", left out
  std::string Scheme;            // "scheme", left out: "https" or "http"
  std::optional<CertInfo> Cert;  // "cert", left out
  std::vector<EndpointProbe> Endpoints;  // "endpoints", left out

  bool operator==(const PortResult&) const = default;
};

// What a warning of the run is about. Front ends branch on the kind and
// word it themselves; the text is the engine's own English sentence, which
// is what the JSON record holds.
enum class WarningKind {
  kOther,          // none of the kinds below
  kOldTls,         // a TLS port negotiated a version older than TLS 1.2
  kPlainHttp,      // ports answered plain HTTP (no TLS)
  kSignInAttempt,  // the one sign-in is being attempted
  kSignInFailed,   // the sign-in request got no answer: a session may be open
  kSignOutFailed,  // the sign-out failed or was refused: the session may stay open
  kInterrupted,    // the run ended during the read checks
};

// One warning: its kind and the engine's sentence. JSON: the sentence alone.
struct Warning {
  WarningKind Kind = WarningKind::kOther;
  std::string Text;

  bool operator==(const Warning&) const = default;
};

// The output of a run; also the "discovery" member of the JSON report.
struct DiscoverResult {
  std::string Tool;                           // "tool": always kTool
  std::string Version;                        // "version"
  std::string Host;                           // "host": as configured
  std::string StartedAt;                      // "startedAt": UTC, RFC 3339, "Z"
  std::int64_t DurationMs = 0;                // "durationMs"
  std::vector<connectors::Check> Stages;      // "stages": five after a run
  std::vector<PortResult> Ports;              // "ports": [] when the run stopped before tcp
  std::optional<Recommendation> Recommended;  // "recommended", left out
  std::vector<std::string> Possible;          // "possibleUnconfirmed", left out
  bool APIRequested = false;                  // "apiRequested"
  std::string Verdict;                        // "verdict"
  std::string StoppedAt;                      // "stoppedAt", left out
  // "interrupted", left out: the run was cancelled (Ctrl+C, termination)
  // before it finished; nothing is known about what it did not reach. The
  // run's own deadline is not an interruption.
  bool Interrupted = false;
  std::optional<APIResult> API;   // "api", left out
  std::vector<Warning> Warnings;  // "warnings", left out: the texts

  bool operator==(const DiscoverResult&) const = default;
};

void to_json(nlohmann::ordered_json& j, const CertInfo& v);
void to_json(nlohmann::ordered_json& j, const EndpointProbe& v);
void to_json(nlohmann::ordered_json& j, const Recommendation& v);
void to_json(nlohmann::ordered_json& j, const APIProbeResult& v);
void to_json(nlohmann::ordered_json& j, const APIResult& v);
void to_json(nlohmann::ordered_json& j, const PortResult& v);
void to_json(nlohmann::ordered_json& j, const Warning& v);
void to_json(nlohmann::ordered_json& j, const DiscoverResult& v);

// Compact JSON; lets tests print records readably.
std::ostream& operator<<(std::ostream& os, const PortResult& v);
std::ostream& operator<<(std::ostream& os, const Warning& v);  // kind number and text
std::ostream& operator<<(std::ostream& os, const DiscoverResult& v);

}  // namespace tqr::sapb1
