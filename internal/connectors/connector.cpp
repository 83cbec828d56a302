/*
 * Writes a Check as JSON or stream text, and writes every stream and JSON form of a Secret as the
 * redacted marker. One template fills both JSON flavours, so ordered and plain documents carry the
 * same members; the stream form goes through DumpJSON.
 */
#include "internal/connectors/connector.h"

#include "internal/connectors/json.h"

namespace tqr::connectors {
namespace {

template <typename Json>
void CheckToJSON(Json& j, const Check& c) {
  j = Json::object();
  j["name"] = c.Name;
  j["status"] = c.Status;
  j["durationMs"] = c.DurationMs;
  // Empty error code, message and details are left out rather than written as empty values.
  if (!c.ErrorCode.empty()) j["errorCode"] = c.ErrorCode;
  if (!c.Message.empty()) j["message"] = c.Message;
  if (!c.Details.empty()) {
    Json details = Json::object();
    // Each detail is converted into the target Json type, so ordered values also land in a plain
    // json document.
    for (const auto& [key, value] : c.Details) details[key] = Json(value);
    j["details"] = std::move(details);
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Check& c) {
  CheckToJSON(j, c);
}
void to_json(nlohmann::json& j, const Check& c) {
  CheckToJSON(j, c);
}

std::ostream& operator<<(std::ostream& os, const Check& c) {
  nlohmann::ordered_json j;
  to_json(j, c);
  return os << DumpJSON(j);
}

std::ostream& operator<<(std::ostream& os, const Secret&) {
  return os << Secret::kRedacted;
}
void to_json(nlohmann::ordered_json& j, const Secret&) {
  j = Secret::kRedacted;
}
void to_json(nlohmann::json& j, const Secret&) {
  j = Secret::kRedacted;
}

}  // namespace tqr::connectors
