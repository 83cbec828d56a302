// The one JSON writer of the program. Every record that leaves the engine is
// written through DumpJSON, so a peer's bad bytes (a Server header, a
// certificate subject) can never make a report fail.
//
//   nlohmann::ordered_json j = result;          // members in field order
//   std::string text = connectors::DumpJSON(j, 2);
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tqr::connectors {

// Serialises `j`; indent < 0 gives the compact form, otherwise that many
// blanks per level. Invalid UTF-8 becomes U+FFFD instead of throwing. "<",
// ">", "&", U+2028 and U+2029 are written as \u escapes, so a report pasted
// into a web page or a script cannot break out of its string. Never throws.
std::string DumpJSON(const nlohmann::ordered_json& j, int indent = -1);

}  // namespace tqr::connectors
