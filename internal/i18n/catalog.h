// catalog: decoding of the built-in catalog files. Internal to i18n; exposed
// so the tests can check the decoder and the embedded bytes themselves.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tqr::i18n {

struct Catalog {
  std::vector<std::string> order;  // keys in file order
  std::map<std::string, std::string, std::less<>> texts;
};

// Decodes one catalog file: a flat JSON object whose every value is a string.
// Anything else (bad JSON, another top-level type, a non-string value, a key
// given twice) is an error value with the decoder's message.
std::expected<Catalog, std::string> decodeCatalog(std::string_view bytes);

// decodeCatalog for the embedded catalogs: on failure prints "i18n <code>: <error>" to
// standard error and ends the process with exit code 2. The catalogs are part
// of the build, so this only fires for a broken build, and then loudly.
Catalog mustDecode(std::string_view code, std::string_view bytes);

// The catalog file compiled into the program for a language code ("en",
// "es"); empty for any other code. Generated at build time from catalogs/.
std::string_view embeddedCatalog(std::string_view code);

// The same catalog decoded at build time, one entry per key, sorted by key
// (byte order), so that looking a text up never parses JSON nor builds a
// map; empty for any other code. The tests check it against
// decodeCatalog(embeddedCatalog(code)).
struct CatalogEntry {
  std::string_view key;
  std::string_view text;
};
std::span<const CatalogEntry> builtInCatalog(std::string_view code);

// The text of `key` in a table sorted by key; nullopt when absent.
std::optional<std::string_view> findText(std::span<const CatalogEntry> sorted,
                                         std::string_view key);

// The lookup behind T over explicit tables sorted by key: own (empty when
// the language has none), then english (may be empty), then "!key!"; pairs
// filled as T describes.
std::string translate(std::span<const CatalogEntry> own, std::span<const CatalogEntry> english,
                      std::string_view key, std::span<const std::string_view> pairs);

// A catalog of those entries (`order` in the entries' order).
Catalog catalogFromTable(std::span<const CatalogEntry> entries);

}  // namespace tqr::i18n
