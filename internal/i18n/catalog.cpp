#include "internal/i18n/catalog.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

namespace tqr::i18n {

std::expected<Catalog, std::string> decodeCatalog(std::string_view bytes) {
  using json = nlohmann::ordered_json;

  // The DOM keeps only the last of two equal keys, so a key given twice would
  // silently lose a text; catch it while parsing instead.
  std::set<std::string, std::less<>> seen;
  std::string duplicate;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !seen.insert(parsed.get<std::string>()).second && duplicate.empty()) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };

  json doc;
  try {
    doc = json::parse(bytes.begin(), bytes.end(), watch);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_object()) {
    return std::unexpected("catalog must be a JSON object, not " + std::string(doc.type_name()));
  }
  if (!duplicate.empty()) {
    return std::unexpected("key \"" + duplicate + "\" appears more than once");
  }

  Catalog cat;
  cat.order.reserve(doc.size());
  for (auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      return std::unexpected("value of \"" + key + "\" must be a string, not " +
                             std::string(value.type_name()));
    }
    cat.order.push_back(key);
    cat.texts.emplace(key, value.get<std::string>());
  }
  return cat;
}

Catalog mustDecode(std::string_view code, std::string_view bytes) {
  auto cat = decodeCatalog(bytes);
  if (!cat) {
    std::fprintf(stderr, "i18n %.*s: %s\n", static_cast<int>(code.size()), code.data(),
                 cat.error().c_str());
    std::fflush(stderr);
    std::exit(2);
  }
  return std::move(*cat);
}

}  // namespace tqr::i18n
