#include "internal/connectors/json.h"

namespace tqr::connectors {

std::string DumpJSON(const nlohmann::ordered_json& j, int indent) {
  std::string raw;
  try {
    raw = j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";  // only allocation failures remain possible here
  }
  // These bytes occur in the output only inside strings (keys or values),
  // so escaping them in place keeps the document valid.
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tqr::connectors
