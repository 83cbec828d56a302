#include "internal/i18n/i18n.h"

#include <cstdlib>
#include <span>

#include "internal/i18n/catalog.h"
#include "internal/platform/env_time.h"

namespace tqr::i18n {

namespace {

// Codes are kept as literals here, not as kEnglish/kSpanish: those are inline
// variables whose initialisation is not ordered against other translation
// units, and T may run from another unit's static initialiser.
constexpr std::string_view kEn = "en";
constexpr std::string_view kEs = "es";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// One left-to-right pass. At each "{" the pairs are tried in the order given
// (the first matching name wins); copied values are never looked at again.
std::string fill(std::string_view text, std::span<const std::string_view> pairs) {
  if (pairs.size() < 2) return std::string(text);
  const std::size_t n = pairs.size() / 2 * 2;  // an odd last value has no partner

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t brace = text.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, brace - i));
    i = brace;
    bool replaced = false;
    for (std::size_t p = 0; p < n; p += 2) {
      std::string_view name = pairs[p];
      std::string_view rest = text.substr(i + 1);
      if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == '}') {
        out.append(pairs[p + 1]);
        i += name.size() + 2;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back('{');
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string translate(std::span<const CatalogEntry> own, std::span<const CatalogEntry> english,
                      std::string_view key, std::span<const std::string_view> pairs) {
  auto text = findText(own, key);
  if (!text) text = findText(english, key);
  if (!text) return "!" + std::string(key) + "!";
  return fill(*text, pairs);
}

Lang Lang::Other() const {
  return Lang{std::string(code == kEs ? kEn : kEs)};
}

Parsed Parse(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  const std::string s = lowered(text.substr(0, 2));
  if (s == kEs) return {Lang{std::string(kEs)}, true};
  if (s == kEn) return {Lang{std::string(kEn)}, true};
  return {Lang{std::string(kEn)}, false};
}

bool neutralLocale(std::string_view value) {
  const std::string head = lowered(value.substr(0, value.find('.')));
  return head.empty() || head == "c" || head == "posix";
}

std::function<std::string()> osLocale = platform::OSLocale;

Lang Detect() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && !neutralLocale(value)) return Parse(value).lang;
  }
  const std::string os = osLocale ? osLocale() : std::string();
  if (os.empty()) return Lang{std::string(kEn)};
  return Parse(os).lang;
}

// A run looks its texts up in the tables made at build time, which are
// constant from the start: nothing to build, nothing to lock, so T works
// from any thread and from other static initialisers. The catalog tests
// decode both files and compare them with the tables.
std::string T(const Lang& lang, std::string_view key,
              std::initializer_list<std::string_view> pairs) {
  return translate(builtInCatalog(lang.code), builtInCatalog(kEn), key,
                   std::span(pairs.begin(), pairs.size()));
}

std::string T(const Lang& lang, std::string_view key, const std::vector<std::string>& pairs) {
  std::vector<std::string_view> views(pairs.begin(), pairs.end());
  return translate(builtInCatalog(lang.code), builtInCatalog(kEn), key, views);
}

std::optional<std::string> Raw(const Lang& lang, std::string_view key) {
  if (auto text = findText(builtInCatalog(lang.code), key)) return std::string(*text);
  return std::nullopt;
}

std::vector<std::string> Keys(const Lang& lang) {
  // File order is known only to the file itself; this is for tests and
  // tools, never on a run's path.
  if (!builtInCatalog(lang.code).empty()) {
    return mustDecode(lang.code, embeddedCatalog(lang.code)).order;
  }
  return {};
}

}  // namespace tqr::i18n
