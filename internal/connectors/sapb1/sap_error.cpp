#include "internal/connectors/sapb1/sap_error.h"

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace tqr::sapb1 {
namespace {

using nlohmann::json;

// The member named `key`: the exact name first, else the first whose name
// matches without regard to case; nullptr when there is none.
const json* Member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (base::EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

}  // namespace

std::optional<sapErrorBody> parseSapError(std::string_view body) {
  // Server bodies may be anything: no exceptions, invalid UTF-8 included.
  const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  const json* err = Member(doc, "error");
  if (!err || !err->is_object()) return std::nullopt;
  const json* message = Member(*err, "message");
  if (!message || !message->is_object()) return std::nullopt;
  const json* value = Member(*message, "value");
  if (!value || !value->is_string()) return std::nullopt;
  sapErrorBody out;
  if (const json* code = Member(*err, "code")) {
    out.code = code->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out.value = value->get<std::string>();
  return out;
}

std::string sapError(std::string_view body) {
  auto e = parseSapError(body);
  if (!e || e->value.empty()) return {};
  return " (SAP code " + e->code + ": " + e->value + ")";
}

}  // namespace tqr::sapb1
