// The catalog decoder and formatter. Input: a catalog file, then (after a
// zero byte) a key and placeholder pairs separated by zero bytes. The
// formatter runs on the decoded catalog, or on the built-in English table.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/i18n/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string_view file = all.substr(0, cut);
  std::vector<std::string_view> parts;
  if (cut != std::string_view::npos) {
    std::string_view rest = all.substr(cut + 1);
    while (parts.size() < 16) {
      const size_t c = rest.find('\0');
      parts.push_back(rest.substr(0, c));
      if (c == std::string_view::npos) break;
      rest = rest.substr(c + 1);
    }
  }
  const auto own = tqr::i18n::decodeCatalog(file);
  // The decoded texts as a table sorted by key (the map's own order).
  std::vector<tqr::i18n::CatalogEntry> table;
  if (own) {
    for (const auto& [k, text] : own->texts) table.push_back({k, text});
  }
  const std::string_view key = parts.empty() ? std::string_view("disc.found.url") : parts[0];
  const std::span<const std::string_view> pairs =
      parts.empty() ? std::span<const std::string_view>() : std::span(parts).subspan(1);
  (void)tqr::i18n::translate(table, tqr::i18n::builtInCatalog("en"), key, pairs);
  if (own) {
    for (const auto& k : own->order) (void)tqr::i18n::translate(table, {}, k, pairs);
  }
  return 0;
}
