/*
 * Turns the run's records into nlohmann ordered_json, so keys come out in the order each to_json
 * writes them; the Put helpers leave a member out when it is empty, zero, false or absent.
 * nlohmann finds these to_json overloads by argument-dependent lookup, which lets lists and
 * optional records nest, so a DiscoverResult's Ports write their own Endpoints and Cert. The
 * stream operators print the compact JSON through connectors::DumpJSON.
 */
#include "internal/connectors/sapb1/records.h"

#include "internal/connectors/json.h"

namespace tqr::sapb1 {

using nlohmann::ordered_json;

namespace {

// Writers for "left out when empty" members.
void PutText(ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void PutInt(ordered_json& j, const char* key, int v) {
  // Zero counts as absent: an HTTPStatus of 0, meaning no answer, is not written.
  if (v != 0) j[key] = v;
}
void PutFlag(ordered_json& j, const char* key, bool v) {
  if (v) j[key] = true;
}
template <typename T>
void PutList(ordered_json& j, const char* key, const std::vector<T>& v) {
  // Writes the vector through the element type's own to_json, so each EndpointProbe or
  // APIProbeResult becomes an object.
  if (!v.empty()) j[key] = v;
}
template <typename T>
void PutRecord(ordered_json& j, const char* key, const std::optional<T>& v) {
  // An empty optional leaves the key out rather than writing null.
  if (v) j[key] = *v;
}

}  // namespace

void to_json(ordered_json& j, const CertInfo& v) {
  // Resetting j to an empty object drops anything it held before, so the keys are exactly those
  // written below, in this order.
  j = ordered_json::object();
  j["tlsVersion"] = v.TLSVersion;
  j["subject"] = v.Subject;
  j["issuer"] = v.Issuer;
  j["notBefore"] = v.NotBefore;
  j["notAfter"] = v.NotAfter;
  // Written only when known, so a missing daysLeft differs from a value of 0.
  if (v.DaysLeft) j["daysLeft"] = *v.DaysLeft;
  j["sha256"] = v.SHA256;
  PutList(j, "sans", v.SANs);
  j["selfSigned"] = v.SelfSigned;
  j["systemTrusted"] = v.SystemTrusted;
  j["expired"] = v.Expired;
  j["pinMatch"] = v.PinMatch;
  j["caTrusted"] = v.CATrusted;
  j["trustedForLogin"] = v.TrustedForLogin;
  j["hostnameMatch"] = v.HostnameMatch;
  j["verification"] = v.Verification;
  PutText(j, "trustEngine", v.TrustEngine);
  PutText(j, "engineDisagreement", v.EngineDisagreement);
  PutList(j, "problems", v.Problems);
}

void to_json(ordered_json& j, const EndpointProbe& v) {
  j = ordered_json::object();
  j["path"] = v.Path;
  PutInt(j, "httpStatus", v.HTTPStatus);
  PutText(j, "server", v.Server);
  // Always written, even false, unlike the flags around it.
  j["serviceLayerLike"] = v.ServiceLayer;
  PutFlag(j, "possible", v.Possible);
  PutText(j, "error", v.Error);
}

void to_json(ordered_json& j, const Recommendation& v) {
  j = ordered_json::object();
  j["baseUrl"] = v.BaseURL;
  j["version"] = v.Version;
  j["port"] = v.Port;
  j["scheme"] = v.Scheme;
  PutText(j, "pinSha256", v.PinSHA256);
  PutText(j, "certTrust", v.CertTrust);
  PutList(j, "alternatives", v.Alternatives);
}

void to_json(ordered_json& j, const APIProbeResult& v) {
  j = ordered_json::object();
  j["name"] = v.Name;
  j["path"] = v.Path;
  PutInt(j, "httpStatus", v.HTTPStatus);
  j["result"] = v.Result;
  if (v.HasRows) j["hasRows"] = *v.HasRows;  // three states: absent, false, true
}

void to_json(ordered_json& j, const APIResult& v) {
  j = ordered_json::object();
  j["baseUrl"] = v.BaseURL;
  j["loginAttempted"] = v.LoginAttempted;
  PutInt(j, "loginHttpStatus", v.LoginHTTPStatus);
  j["loginOk"] = v.LoginOK;
  j["loggedOut"] = v.LoggedOut;
  PutText(j, "loginSapCode", v.LoginSAPCode);
  PutText(j, "loginSapMessage", v.LoginSAPMessage);
  PutList(j, "probes", v.Probes);
}

void to_json(ordered_json& j, const PortResult& v) {
  j = ordered_json::object();
  j["port"] = v.Port;
  j["tcpOpen"] = v.TCPOpen;
  PutText(j, "tcpError", v.TCPError);
  PutText(j, "tlsError", v.TLSError);
  PutText(j, "scheme", v.Scheme);
  PutRecord(j, "cert", v.Cert);
  PutList(j, "endpoints", v.Endpoints);
}

void to_json(ordered_json& j, const Warning& v) {
  // Kind is not written; the JSON holds only the sentence.
  j = v.Text;
}

void to_json(ordered_json& j, const DiscoverResult& v) {
  j = ordered_json::object();
  j["tool"] = v.Tool;
  j["version"] = v.Version;
  j["host"] = v.Host;
  j["startedAt"] = v.StartedAt;
  j["durationMs"] = v.DurationMs;
  // A run always has five stages; a result that never ran has none, which
  // is an absent list, not an empty one.
  j["stages"] = v.Stages.empty() ? ordered_json(nullptr) : ordered_json(v.Stages);
  // Ports is always an array, [] when the run stopped before tcp, whereas empty Stages becomes
  // null above.
  j["ports"] = v.Ports.empty() ? ordered_json::array() : ordered_json(v.Ports);
  PutRecord(j, "recommended", v.Recommended);
  PutList(j, "possibleUnconfirmed", v.Possible);
  j["apiRequested"] = v.APIRequested;
  j["verdict"] = v.Verdict;
  PutText(j, "stoppedAt", v.StoppedAt);
  // Same omission as PutFlag: only a true value is written.
  if (v.Interrupted) j["interrupted"] = true;
  PutRecord(j, "api", v.API);
  PutList(j, "warnings", v.Warnings);
}

std::ostream& operator<<(std::ostream& os, const PortResult& v) {
  return os << connectors::DumpJSON(ordered_json(v));
}
std::ostream& operator<<(std::ostream& os, const Warning& v) {
  // Kind is printed as its enum number before the JSON string, since to_json leaves Kind out.
  return os << "{" << static_cast<int>(v.Kind) << ", " << connectors::DumpJSON(ordered_json(v))
            << "}";
}
std::ostream& operator<<(std::ostream& os, const DiscoverResult& v) {
  return os << connectors::DumpJSON(ordered_json(v));
}

}  // namespace tqr::sapb1
