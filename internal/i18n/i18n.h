// i18n: the user's language and the two message catalogs (English, Spanish)
// that every text shown to a user comes from. The catalogs are compiled into
// the program as constant tables, so T and Raw may be called from any
// thread, even from a static initialiser.
//
//   tqr::i18n::Lang lang = tqr::i18n::Detect();
//   std::string line = tqr::i18n::T(lang, "step.of", {"n", "2", "total", "7"});
//   // "Step 2 of 7" or "Paso 2 de 7"
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqr::i18n {

// A language code: "es" (Spanish) or "en" (English). English is the fallback
// everywhere; a code without a catalog behaves like English in T.
struct Lang {
  std::string code;  // "es" or "en"

  // The language switch: "es" gives English, anything else gives Spanish.
  Lang Other() const;

  bool operator==(const Lang&) const = default;
};

inline const Lang kEnglish{"en"};
inline const Lang kSpanish{"es"};

struct Parsed {
  Lang lang;
  bool accepted;
};

// Reads a language name as a user or a locale writes it: white space trimmed,
// case ignored, only the first two letters count ("es-MX", "es_ES.UTF-8",
// "Español" and "english" are all accepted). Anything else gives English, not
// accepted.
Parsed Parse(std::string_view text);

// True for locale values that say nothing about the language: empty, "C" or
// "POSIX", with or without a ".codeset" suffix ("C.UTF-8").
bool neutralLocale(std::string_view value);

// Replaceable OS hook that Detect asks when the environment is neutral; it is
// tqr::platform::OSLocale in the program. Tests swap it. An empty function
// counts as an empty answer.
extern std::function<std::string()> osLocale;

// The user's language: the first of LC_ALL, LC_MESSAGES and LANG that is not
// neutral decides (English when it names another language); when all three are
// neutral, the OS locale decides; English when that is empty.
Lang Detect();

// The message for key in lang, with placeholders filled. Lookup falls back to
// English, then to "!key!" (left unformatted). pairs are name/value texts taken
// two by two ({"host", "sap01"} fills "{host}"); with fewer than two values the
// text is returned as it is and an odd last value is ignored. Placeholders are
// replaced in one left-to-right pass: inserted values are never scanned again,
// and a placeholder without a pair stays as written.
std::string T(const Lang& lang, std::string_view key,
              std::initializer_list<std::string_view> pairs = {});
std::string T(const Lang& lang, std::string_view key, const std::vector<std::string>& pairs);

// The text of key in lang's own catalog only: no English fallback and no
// placeholder filling. Used to ask which keys a language has.
std::optional<std::string> Raw(const Lang& lang, std::string_view key);

// The keys of lang's catalog in file order; empty for a language without one.
std::vector<std::string> Keys(const Lang& lang);

}  // namespace tqr::i18n
