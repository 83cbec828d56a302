#include "internal/connectors/sapb1/sap_error.h"

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/connectors/json.h"

namespace tqr::sapb1 {
namespace {

using nlohmann::json;

// The walks below run only over text that is known to be one JSON document
// of bounded depth; they find where values begin and end, so that the code
// can be quoted exactly as it was sent. None of them recurses.

// Where one value lies in the text.
struct Span {
  size_t begin = 0, end = 0;
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// `i` at a string's opening quote: the index past its closing quote.
size_t StringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// `i` at a value's first character: the index past its last.
size_t ValueEnd(std::string_view s, size_t i) {
  if (s[i] == '"') return StringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = StringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsSpace(s[i])) ++i;
  return i;
}

// The decoded value at `at` (a small, shallow piece of a valid document).
json Decode(std::string_view s, Span at) {
  return json::parse(s.substr(at.begin, at.end - at.begin), nullptr, /*allow_exceptions=*/false);
}

// The member named `name` of the object at `obj`: the first with exactly
// that name, else the first whose name matches it ignoring letter case.
std::optional<Span> Member(std::string_view s, Span obj, std::string_view name) {
  if (s[obj.begin] != '{') return std::nullopt;
  std::optional<Span> folded;
  size_t i = SkipSpace(s, obj.begin + 1);
  while (i < obj.end && s[i] == '"') {
    const Span key_at{i, StringEnd(s, i)};
    const size_t colon = SkipSpace(s, key_at.end);
    const size_t v = SkipSpace(s, colon + 1);
    const Span value{v, ValueEnd(s, v)};
    std::string key(s.substr(key_at.begin + 1, key_at.end - key_at.begin - 2));
    if (key.find('\\') != std::string::npos) {
      const json decoded = Decode(s, key_at);
      key = decoded.is_string() ? decoded.get<std::string>() : std::string();
    }
    if (key == name) return value;
    if (!folded && base::EqualFold(key, name)) folded = value;
    i = SkipSpace(s, value.end);
    if (i >= obj.end || s[i] != ',') break;
    i = SkipSpace(s, i + 1);
  }
  return folded;
}

// A value that says something: not null, not an empty string, array or object.
bool NonEmpty(const json& v) {
  if (v.is_discarded() || v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const json::string_t&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// The text of a non-empty JSON string at `at`, or nullopt.
std::optional<std::string> NonEmptyString(std::string_view s, Span at) {
  if (s[at.begin] != '"') return std::nullopt;
  json v = Decode(s, at);
  if (!v.is_string() || v.get_ref<const json::string_t&>().empty()) return std::nullopt;
  return std::move(v.get_ref<json::string_t&>());
}

}  // namespace

std::optional<sapErrorBody> parseSapError(std::string_view body) {
  // Server bodies may be anything: not UTF-8, not JSON, nested without end.
  const std::string text = connectors::ToValidUTF8(body);
  if (!connectors::JSONDepthWithin(text) || !json::accept(text)) return std::nullopt;
  size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a BOM, as the parser allows
  start = SkipSpace(text, start);
  const Span root{start, text.size()};

  const auto err = Member(text, root, "error");
  if (!err) return std::nullopt;
  const auto code = Member(text, *err, "code");
  const auto message = Member(text, *err, "message");
  if (!code || !message || !NonEmpty(Decode(text, *code))) return std::nullopt;

  std::optional<std::string> value;
  if (text[message->begin] == '"') {
    value = NonEmptyString(text, *message);  // v2
  } else if (const auto v = Member(text, *message, "value")) {
    value = NonEmptyString(text, *v);  // v1
  }
  if (!value) return std::nullopt;
  return sapErrorBody{text.substr(code->begin, code->end - code->begin), std::move(*value)};
}

std::string sapError(std::string_view body) {
  const auto e = parseSapError(body);
  if (!e) return {};
  // The server's words go into a stage message: made safe like its other text.
  return " (SAP code " + base::PeerText(e->code) + ": " + base::PeerText(e->value) + ")";
}

}  // namespace tqr::sapb1
