// The one JSON writer of the program, and the one way to read a document that
// a peer sent. Every record that leaves the engine is written through
// DumpJSON, so a peer's bad bytes (a Server header, a certificate subject)
// can never make a report fail; every body a server sent is read through
// ParsePeerJSON, so its depth and its bytes can never make the reader fail.
//
//   nlohmann::ordered_json j = result;          // members in field order
//   std::string text = connectors::DumpJSON(j, 2);
//
//   nlohmann::json doc = connectors::ParsePeerJSON(resp.body);
//   if (doc.is_object()) ...                    // discarded when not JSON
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tqr::connectors {

// Serialises `j`; indent < 0 gives the compact form, otherwise that many
// blanks per level. Invalid UTF-8 becomes U+FFFD instead of throwing. "<",
// ">", "&", U+2028 and U+2029 are written as \u escapes, so a report pasted
// into a web page or a script cannot break out of its string. Never throws.
std::string DumpJSON(const nlohmann::ordered_json& j, int indent = -1);

// Arrays and objects nest at most this deep in a document from a peer. Real
// answers need three or four levels; the limit keeps every later walk of the
// document (copy, compare, dump) far from the stack's end.
inline constexpr int kMaxPeerJSONDepth = 64;

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal subpart, as the WHATWG and Unicode decoders do:
// "Sesi\xf3n" -> "Sesi\uFFFDn", "\xe2\x82" -> "\uFFFD".
std::string ToValidUTF8(std::string_view text);

// True when no array or object in `text` (read as JSON, strings skipped)
// opens more than `max_depth` levels deep. Linear, without recursion; says
// nothing else about whether `text` is JSON.
bool JSONDepthWithin(std::string_view text, int max_depth = kMaxPeerJSONDepth);

// A document a peer sent, decoded: ill-formed UTF-8 replaced as by
// ToValidUTF8, then parsed. A value that is discarded (is_discarded()) when
// the text is not JSON or nests deeper than kMaxPeerJSONDepth. Never throws
// on any input.
nlohmann::json ParsePeerJSON(std::string_view text);

}  // namespace tqr::connectors
