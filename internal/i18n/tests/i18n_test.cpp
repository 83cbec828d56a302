// Language handling and message lookup: T, Raw, Parse, neutralLocale, Other
// and Detect with its environment and OS hook.
#include "internal/i18n/i18n.h"

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/i18n/catalog.h"
#include "internal/platform/env_time.h"

namespace tqr::i18n {
namespace {

// Each case runs T against the English catalog. Every {name} in the text is replaced in a single
// pass, so an inserted value is never scanned again: with n="{total}" and total="7", "Step {n} of
// {total}" becomes "Step {total} of 7". A trailing name with no value is dropped. An unknown key
// comes back as the key between exclamation marks, and its braces are not filled.
TEST(T, FillsPlaceholdersInOnePass) {
  struct Case {
    const char* name;
    const char* key;
    std::vector<std::string> pairs;
    const char* want;
  };
  const Case cases[] = {
      {"both placeholders", "step.of", {"n", "2", "total", "7"}, "Step 2 of 7"},
      {"pairs in any order", "step.of", {"total", "7", "n", "2"}, "Step 2 of 7"},
      {"no pairs", "step.of", {}, "Step {n} of {total}"},
      {"a single value is not a pair", "step.of", {"n"}, "Step {n} of {total}"},
      {"odd last value ignored", "step.of", {"n", "2", "total"}, "Step 2 of {total}"},
      {"inserted value not rescanned",
       "step.of",
       {"n", "{total}", "total", "7"},
       "Step {total} of 7"},
      {"value naming its own placeholder",
       "step.of",
       {"n", "{n}", "total", "{n}"},
       "Step {n} of {n}"},
      {"unknown name leaves text alone", "step.of", {"x", "1"}, "Step {n} of {total}"},
      {"bare name without braces is not replaced", "step.of", {"Step", "X"}, "Step {n} of {total}"},
      {"empty value", "report.host", {"host", ""}, "Server: "},
      {"four placeholders",
       "size.small",
       {"w", "60", "h", "20", "cw", "59", "ch", "40"},
       "Please make this window bigger (at least 60x20). Now: 59x40."},
      {"unknown key", "report.nothing", {}, "!report.nothing!"},
      {"unknown key is not formatted", "no.{n}", {"n", "1"}, "!no.{n}!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(T(kEnglish, c.key, c.pairs), c.want);
  }
}

// The braced list, the vector and a std::string variable used as a value all give the same text.
TEST(T, InitializerListAndVectorFormsAgree) {
  EXPECT_EQ(T(kSpanish, "step.of", {"n", "2", "total", "7"}), "Paso 2 de 7");
  EXPECT_EQ(T(kSpanish, "step.of", std::vector<std::string>{"n", "2", "total", "7"}),
            "Paso 2 de 7");
  EXPECT_EQ(T(kSpanish, "verdict.ok"), "TODO BIEN");
  const std::string host = "sap01.example";
  EXPECT_EQ(T(kEnglish, "report.host", {"host", host}), "Server: sap01.example");
}

// A code that has no catalog, including the empty code, is looked up in English.
TEST(T, LanguageWithoutCatalogFallsBackToEnglish) {
  EXPECT_EQ(T(Lang{"fr"}, "verdict.ok"), "ALL GOOD");
  EXPECT_EQ(T(Lang{""}, "step.of", {"n", "1", "total", "7"}), "Step 1 of 7");
}

// The shipped catalogs have the same keys, so the per-key fallback is shown
// on small catalogs through the same lookup that T uses.
TEST(Translate, FallsBackPerKeyToEnglishThenToTheKey) {
  const CatalogEntry en[] = {{"both", "English"}, {"only.en", "Step {n}"}};  // sorted by key
  const CatalogEntry es[] = {{"both", "Español {n}"}};
  const std::vector<std::string_view> pairs = {"n", "3"};
  struct Case {
    const char* name;
    std::span<const CatalogEntry> own;
    const char* key;
    const char* want;
  };
  // An empty own span stands for a language without a catalog, so only English is searched.
  const Case cases[] = {
      {"own catalog wins", es, "both", "Español 3"},
      {"key only in English", es, "only.en", "Step 3"},
      {"no own catalog", {}, "both", "English"},
      {"in no catalog", es, "missing", "!missing!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(translate(c.own, en, c.key, pairs), c.want);
  }
  // With no English catalog to fall back on, a key missing from the own catalog ends as
  // "!only.en!".
  EXPECT_EQ(translate(es, {}, "only.en", pairs), "!only.en!");
}

TEST(Translate, FirstPairWinsForARepeatedName) {
  const CatalogEntry en[] = {{"k", "{a}{a}{b}{"}};
  const std::vector<std::string_view> pairs = {"a", "1", "a", "2", "b", "{a}"};
  // Trace: each {a} takes the first pair's value "1". {b} takes "{a}", which is not rescanned. The
  // lone "{" at the end has no closing brace and stays literal, so the result is "11{a}{".
  EXPECT_EQ(translate(en, en, "k", pairs), "11{a}{");
}

// Raw searches only the language's own catalog and returns nullopt instead of a fallback or the
// marked key. Placeholders are left unfilled.
TEST(Raw, OwnCatalogOnlyAndUnformatted) {
  EXPECT_EQ(Raw(kSpanish, "verdict.ok"), "TODO BIEN");
  EXPECT_EQ(Raw(kEnglish, "step.of"), "Step {n} of {total}");
  EXPECT_EQ(Raw(kEnglish, "report.nothing"), std::nullopt);
  EXPECT_EQ(Raw(Lang{"fr"}, "verdict.ok"), std::nullopt);  // no English fallback
  EXPECT_EQ(Raw(kSpanish, "err.api.SERVICE_UNAVAILABLE.what"),
            "SAP no completó la solicitud de inicio de sesión.");
  EXPECT_TRUE(Keys(Lang{"fr"}).empty());
}

// Surrounding whitespace is trimmed and case is folded before the first two letters are compared.
// "español" and "es_ES.UTF-8" are accepted as es. Anything else, including text shorter than two
// letters, gives en with accepted false.
TEST(Parse, FirstTwoLettersDecide) {
  struct Case {
    const char* text;
    const char* lang;
    bool accepted;
  };
  const Case cases[] = {
      {"es", "es", true},          {"ES", "es", true},           {" en ", "en", true},
      {"español", "es", true},     {"English", "en", true},      {"en-GB", "en", true},
      {"es_ES.UTF-8", "es", true}, {"es-MX", "es", true},        {"\tEs\n", "es", true},
      {"fr", "en", false},         {"e", "en", false},           {"", "en", false},
      {"   ", "en", false},        {"fr_FR.UTF-8", "en", false}, {"s", "en", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const Parsed p = Parse(c.text);
    EXPECT_EQ(p.lang.code, c.lang);
    EXPECT_EQ(p.accepted, c.accepted);
  }
}

// A value is neutral when it is empty, or when the part before an optional ".codeset" is C, POSIX
// (in any case) or empty. "C@euro" and "CC" are not neutral.
TEST(NeutralLocale, EmptyCAndPosixWithAnyCodeset) {
  struct Case {
    const char* value;
    bool neutral;
  };
  const Case cases[] = {
      {"", true},      {"C", true},          {"c", true},      {"C.UTF-8", true},
      {"POSIX", true}, {"posix.utf8", true}, {".UTF-8", true}, {"es_ES.UTF-8", false},
      {"en", false},   {"C@euro", false},    {"CC", false},    {"fr_FR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    EXPECT_EQ(neutralLocale(c.value), c.neutral);
  }
}

// Only Spanish maps to English; every other code, including unknown and empty ones, maps to
// Spanish.
TEST(Lang, OtherSwitchesAndDefaultsToSpanish) {
  EXPECT_EQ(kEnglish.Other(), kSpanish);
  EXPECT_EQ(kSpanish.Other(), kEnglish);
  EXPECT_EQ(Lang{"fr"}.Other(), kSpanish);
  EXPECT_EQ(Lang{""}.Other(), kSpanish);
  EXPECT_EQ(kSpanish.Other().Other(), kSpanish);
}

// Saves the locale variables and the OS hook, and puts them back afterwards so
// that every case starts from its own environment.
class DetectTest : public ::testing::Test {
 protected:
  // The order matches saved_: saved_[i] holds the value of kVars[i].
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

  // A missing variable is recorded as nullopt rather than "", so TearDown can unset it instead of
  // setting it to empty.
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    savedHook_ = osLocale;
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) set(kVars[i], saved_[i]);
    osLocale = savedHook_;
  }
  // Setting an empty string is different from unsetting the variable. Detect cases rely on this:
  // an empty LC_ALL counts as neutral.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      platform::SetEnv(name, value->c_str());
    } else {
      platform::UnsetEnv(name);
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
  std::function<std::string()> savedHook_;
};

// The variables are checked in the order LC_ALL, LC_MESSAGES, LANG, and the first non-neutral one
// decides even when its language is unknown. In the second case, LC_ALL is "", and LC_MESSAGES
// "fr_FR.UTF-8" gives en, so LANG and the OS are never consulted. The hook is asked only when
// every variable is neutral or unset. With no hook installed the result is en.
TEST_F(DetectTest, EnvironmentThenOperatingSystem) {
  using Env = std::optional<std::string>;
  const Env unset = std::nullopt;
  struct Case {
    const char* name;
    Env lcAll, lcMessages, lang;
    std::optional<std::string> os;  // nullopt: no hook installed
    const char* want;
    bool osAsked;
  };
  const Case cases[] = {
      {"LANG decides", unset, unset, "es_ES.UTF-8", "en-US", "es", false},
      {"first non-neutral decides, French gives English", "", "fr_FR.UTF-8", "es_ES.UTF-8", "es-ES",
       "en", false},
      {"neutral C.UTF-8 falls through to the OS", "C.UTF-8", unset, unset, "es-MX", "es", true},
      {"LC_ALL beats LANG", "en_US.UTF-8", unset, "es_MX.UTF-8", "es-MX", "en", false},
      {"LC_MESSAGES beats LANG", unset, "es_AR.UTF-8", "en_US.UTF-8", "", "es", false},
      {"all neutral, OS English", "C", "POSIX", "", "en-GB", "en", true},
      {"all unset, OS silent", unset, unset, unset, "", "en", true},
      {"all unset, OS unknown language", unset, unset, unset, "de-DE", "en", true},
      {"all unset, no hook", unset, unset, unset, std::nullopt, "en", false},
      {"OS answer trimmed and case-folded", unset, unset, unset, " ES-es ", "es", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    // Counts the calls to the hook in this case, so the test can check that the OS is asked at
    // most once.
    int asked = 0;
    if (c.os) {
      osLocale = [&asked, answer = *c.os] {
        ++asked;
        return answer;
      };
    } else {
      osLocale = nullptr;
    }
    EXPECT_EQ(Detect().code, c.want);
    // The hook must be called exactly once when the OS is consulted, and never otherwise.
    EXPECT_EQ(asked, c.osAsked ? 1 : 0);
  }
}

// Read-only after start-up: concurrent readers need no lock (run under TSan).
TEST(T, ConcurrentReadersAgree) {
  // Four readers run at once: even-numbered threads use English and odd-numbered ones use Spanish.
  // Each thread writes only its own slot of mismatches, so the counters need no lock.
  std::vector<std::thread> readers;
  std::vector<int> mismatches(4, 0);
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([r, &mismatches] {
      const Lang lang = r % 2 ? kSpanish : kEnglish;
      const std::string want = r % 2 ? "Paso 3 de 7" : "Step 3 of 7";
      for (int i = 0; i < 2000; ++i) {
        if (T(lang, "step.of", {"n", "3", "total", "7"}) != want) ++mismatches[r];
        if (!Raw(lang, "verdict.ok")) ++mismatches[r];
      }
    });
  }
  for (auto& t : readers) t.join();
  // Any slot that is not zero means a reader saw a wrong translation or a missing key.
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace tqr::i18n
