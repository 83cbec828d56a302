// The built-in catalogs (contents and file shape) and their decoder.
#include "internal/i18n/catalog.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/i18n/i18n.h"

namespace tqr::i18n {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Returns each brace-enclosed run with no brace inside it, sorted so that two texts can be
// compared regardless of placeholder order. Duplicates are kept, so "{host} {x} {host}" gives
// {host}, {host}, {x}.
std::vector<std::string> placeholders(const std::string& text) {
  // Static, so the regex is built once across every call in the run.
  static const std::regex kPlaceholder(R"(\{[^{}]*\})");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kPlaceholder);
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Both catalogs hold every text in the same order; the count catches a text
// lost in a merge of catalog changes.
TEST(Catalogs, BothHaveTheSameKeysInTheSameOrder) {
  // Keys decodes the embedded file, so these lists follow file order, not the sorted order of the
  // built-in tables.
  const auto en = Keys(kEnglish);
  const auto es = Keys(kSpanish);
  EXPECT_EQ(en.size(), 303u);
  EXPECT_EQ(es.size(), 303u);
  EXPECT_EQ(en, es);
}

TEST(Catalogs, EveryTextHasItsTwinsPlaceholders) {
  for (const auto& key : Keys(kEnglish)) {
    SCOPED_TRACE(key);
    // Spanish uses value_or(""), so a key missing there shows up as a placeholder mismatch instead
    // of an empty-optional dereference.
    EXPECT_EQ(placeholders(*Raw(kEnglish, key)), placeholders(Raw(kSpanish, key).value_or("")));
  }
}

// The callers fill these names; a placeholder renamed in both files at once
// would pass the twin check above and still print "{host}" to the user.
TEST(Catalogs, PlaceholdersAreExactlyTheOnesCallersFill) {
  // Each list is sorted in the order placeholders() returns and repeats names that appear twice,
  // as in next.mismatch.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"step.of", {"{n}", "{total}"}},
      {"welcome.lang", {"{lang}"}},
      {"host.note.cleaned", {"{host}"}},
      {"disc.title.running", {"{host}"}},
      {"disc.title.done", {"{host}"}},
      {"disc.found.url", {"{url}"}},
      {"disc.possible", {"{list}"}},
      {"disc.also", {"{list}"}},
      {"disc.also.http", {"{url}"}},
      {"sum.login.refused", {"{sap}", "{status}"}},
      {"sum.read.interrupted", {"{done}", "{ok}", "{total}"}},
      {"report.warn.refused", {"{port}"}},
      {"report.warn.noanswer", {"{port}"}},
      {"report.sapcode", {"{code}", "{message}"}},
      {"disc.elapsed", {"{s}"}},
      {"cert.subject", {"{subject}"}},
      {"cert.until", {"{date}"}},
      {"cert.err.lookalike", {"{char}", "{digit}"}},
      {"cert.err.nothex", {"{char}"}},
      {"cert.err.count", {"{count}"}},
      {"probe.other", {"{code}"}},
      {"summary.report.json", {"{path}"}},
      {"summary.report.text", {"{path}"}},
      {"summary.report.fail", {"{dir}"}},
      {"summary.report.spare", {"{dir}"}},
      {"sum.read", {"{ok}", "{total}"}},
      {"sum.read.none", {"{total}"}},
      {"size.small", {"{ch}", "{cw}", "{h}", "{w}"}},
      {"about.version", {"{version}"}},
      {"report.generated", {"{date}"}},
      {"report.host", {"{host}"}},
      {"report.verdict", {"{verdict}"}},
      {"next.cert.text", {"{fp}"}},
      {"next.expired", {"{date}"}},
      {"next.notyet", {"{date}"}},
      {"next.mismatch", {"{host}", "{host}", "{names}"}},
      {"next.mismatch.nonames", {"{host}", "{host}"}},
      {"next.oldtls", {"{version}"}},
      {"report.cert.title", {"{ports}"}},
      {"report.cert.subject", {"{subject}"}},
      {"report.cert.issuer", {"{issuer}"}},
      {"report.cert.from", {"{date}"}},
      {"report.cert.until", {"{date}"}},
      {"report.cert.names", {"{names}"}},
      {"report.cert.fp", {"{fp}"}},
      {"report.cert.tls", {"{version}"}},
      {"report.cause.name_mismatch", {"{host}", "{host}", "{names}"}},
      {"report.cause.nonames", {"{host}", "{host}"}},
      {"report.cause.expired", {"{date}"}},
      {"report.cause.not_yet_valid", {"{date}"}},
      {"report.warn.oldtls", {"{port}", "{version}"}},
      {"report.warn.http", {"{port}"}},
      {"report.warn.handshake", {"{port}"}},
      {"report.warn.requests", {"{paths}", "{port}", "{why}"}},
      {"report.answer.server", {"{server}"}},
      {"cli.hostsfile.open", {"{file}"}},
      {"cli.hostsfile.empty", {"{file}"}},
      {"report.cert.days", {"{days}"}},
      {"report.cert.expiring", {"{date}", "{days}"}},
      {"report.warn.expiring", {"{date}", "{days}", "{port}"}},
      {"next.renew", {"{date}"}},
      {"sum.cert.days", {"{days}"}},
  };
  for (const auto& key : Keys(kEnglish)) {
    SCOPED_TRACE(key);
    // Any key not in the map must have no placeholders at all, so a new placeholder needs a new
    // entry here.
    auto want = expected.contains(key) ? expected.at(key) : std::vector<std::string>{};
    EXPECT_EQ(placeholders(*Raw(kEnglish, key)), want);
  }
}

TEST(Catalogs, OnlyNontuiMsgHasLineBreaksAndItHasThreeLines) {
  for (const Lang& lang : {kEnglish, kSpanish}) {
    for (const auto& key : Keys(lang)) {
      SCOPED_TRACE(lang.code + " " + key);
      const auto text = *Raw(lang, key);
      // Two breaks mean three lines; every other key must hold a single line.
      const auto breaks = std::count(text.begin(), text.end(), '\n');
      EXPECT_EQ(breaks, key == "nontui.msg" ? 2 : 0);
      EXPECT_FALSE(text.empty());
      EXPECT_FALSE(text.ends_with("\n"));
    }
  }
}

TEST(Catalogs, OnlyTheFiveLanguageFreeTextsAreIdentical) {
  std::vector<std::string> identical;
  for (const auto& key : Keys(kEnglish)) {
    // Compares optionals, so a key that Spanish lacks differs from its English text and is not
    // counted as identical.
    if (Raw(kEnglish, key) == Raw(kSpanish, key)) identical.push_back(key);
  }
  EXPECT_THAT(identical, UnorderedElementsAreArray({"app.name", "hint.lang", "status.passed",
                                                    "summary.report.json", "about.version"}));
}

// Texts whose exact wording carries behaviour (keys to press, verdict words,
// the footer hints that the frame packs by width).
TEST(Catalogs, FixedTextsAreVerbatim) {
  struct Row {
    const Lang& lang;
    const char* key;
    const char* text;
  };
  // Rows hold a reference to kEnglish or kSpanish, which live for the whole program, so the
  // references stay valid.
  const Row rows[] = {
      {kEnglish, "app.name", "TELQAR Ruvidor"},
      {kEnglish, "step.of", "Step {n} of {total}"},
      {kEnglish, "hint.skip", "Ctrl+N: skip login test"},
      {kEnglish, "hint.reveal", "Ctrl+R: show/hide fingerprint"},
      {kEnglish, "hint.lang", "Ctrl+L / F2: ES/EN"},
      {kEnglish, "hint.quit", "Ctrl+C: quit"},
      {kEnglish, "summary.close", "Press Enter, Esc or Q to close."},
      {kEnglish, "verdict.ok", "ALL GOOD"},
      {kEnglish, "verdict.attention", "NEEDS ATTENTION"},
      {kEnglish, "verdict.failed", "FAILED"},
      {kEnglish, "verdict.ok.sub", "SAP answers and the checks passed."},
      {kEnglish, "status.passed", "OK"},
      {kEnglish, "size.small",
       "Please make this window bigger (at least {w}x{h}). Now: {cw}x{ch}."},
      {kEnglish, "pause.enter", "Press Enter to close this window."},
      {kEnglish, "cli.host.required",
       "--host is required with --no-tui (or use the wizard in a terminal)."},
      {kEnglish, "nontui.msg",
       "tqr-connect is an interactive wizard and needs a terminal.\n"
       "Without one, run the plain-text check: tqr-connect --no-tui --host SERVER\n"
       "It prints the same checks and verdict (add --json for a JSON report), and its exit code "
       "tells scripts the result."},
      {kEnglish, "about.version", "tqr-connect {version}"},
      {kSpanish, "verdict.ok", "TODO BIEN"},
      {kSpanish, "verdict.attention", "REQUIERE ATENCIÓN"},
      {kSpanish, "verdict.failed", "NO SE PUDO"},
      {kSpanish, "status.failed", "falló"},
      {kSpanish, "cli.host.required",
       "--host es obligatorio con --no-tui (o usa el asistente en una terminal)."},
      {kSpanish, "report.title", "Informe de TELQAR Ruvidor"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lang.code + " " + r.key);
    // Raw returns an optional, so a missing key fails this comparison instead of crashing.
    EXPECT_EQ(Raw(r.lang, r.key), r.text);
  }
}

// Footer hints are split at their first ": " into key and action; the two
// hints drawn whole must not contain one.
TEST(Catalogs, HintsKeepTheKeyColonActionShape) {
  for (const Lang& lang : {kEnglish, kSpanish}) {
    for (const auto& key : Keys(lang)) {
      if (!key.starts_with("hint.")) continue;
      SCOPED_TRACE(lang.code + " " + key);
      // hint.wait is the only hint shown whole; every other hint must contain ": " to split into a
      // key and an action.
      const bool whole = key == "hint.wait";
      EXPECT_EQ(Raw(lang, key)->find(": ") == std::string::npos, whole);
    }
    // summary.close is the other text drawn whole and is not a hint key, so it is checked on its
    // own.
    EXPECT_EQ(Raw(lang, "summary.close")->find(": "), std::string::npos);
  }
}

// The files are two-space indented, one member per line, UTF-8, ending in a
// line break: exactly what the JSON library writes back for them.
TEST(Catalogs, FilesAreCanonicallyFormatted) {
  for (const char* code : {"en", "es"}) {
    SCOPED_TRACE(code);
    // Copied into a std::string because the JSON parse and the comparison below need the owned
    // bytes.
    const std::string bytes(embeddedCatalog(code));
    ASSERT_FALSE(bytes.empty());
    // ordered_json keeps members in file order, so dump(2) reproduces the file; any change in
    // spacing, member order or escaping makes the comparison fail.
    const auto doc = nlohmann::ordered_json::parse(bytes);
    EXPECT_EQ(bytes, doc.dump(2) + "\n");
  }
  // A code with no catalog must give empty bytes, not an error.
  EXPECT_TRUE(embeddedCatalog("fr").empty());
}

// A run looks texts up in the tables decoded at build time: they must hold
// exactly what the files say, byte for byte, and the files must decode (no
// key given twice, every value a text).
TEST(Catalogs, BuiltInTablesHoldExactlyTheFiles) {
  for (const char* code : {"en", "es"}) {
    SCOPED_TRACE(code);
    // The decode also enforces the file rules: a repeated key or a non-text value makes
    // has_value() false.
    const auto decoded = decodeCatalog(embeddedCatalog(code));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Turns the sorted table into a Catalog so that its map can be compared with the decoded one
    // in a single check.
    const Catalog table = catalogFromTable(builtInCatalog(code));
    EXPECT_EQ(table.texts, decoded->texts);
    // Only sizes are compared because the table is sorted by key while decoded order follows the
    // file; equal maps and equal sizes rule out a duplicated table entry.
    EXPECT_EQ(table.order.size(), decoded->order.size());
    // Every key is found by the search a run makes, and a near miss is not.
    for (const auto& [key, text] : decoded->texts) {
      EXPECT_EQ(findText(builtInCatalog(code), key), std::optional<std::string_view>(text)) << key;
      // Appending "." makes lower_bound land beside the key without matching it, which checks that
      // findText tests equality, not just position.
      EXPECT_EQ(findText(builtInCatalog(code), key + "."), std::nullopt) << key;
    }
  }
  EXPECT_TRUE(builtInCatalog("fr").empty());
  // Searching an empty span returns at once with nullopt.
  EXPECT_EQ(findText(builtInCatalog("fr"), "legal.notice"), std::nullopt);
}

TEST(Catalogs, LegalNoticeIsOneLineInBothLanguages) {
  for (const Lang& lang : {kEnglish, kSpanish}) {
    SCOPED_TRACE(lang.code);
    auto text = Raw(lang, "legal.notice");
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(text->find('\n'), std::string::npos);
  }
}

TEST(DecodeCatalog, KeepsFileOrder) {
  // The keys are deliberately out of alphabetical order, so a sorted order would fail; texts stays
  // a sorted map.
  auto cat = decodeCatalog(R"({"z.last": "1", "a.first": "2", "m": "x\ny"})");
  ASSERT_TRUE(cat) << cat.error();
  EXPECT_THAT(cat->order, ElementsAreArray({"z.last", "a.first", "m"}));
  // The JSON escape reaches the text as a real line break.
  EXPECT_EQ(cat->texts.at("m"), "x\ny");
}

TEST(DecodeCatalog, RejectsAnythingButAFlatObjectOfTexts) {
  struct Case {
    const char* name;
    const char* input;
    const char* error;
  };
  // result() ranks errors: syntax, then top-level type, then duplicate, then non-text. For
  // example, "syntax error after a type error" shows that a later syntax error outranks an earlier
  // type error.
  const Case cases[] = {
      {"broken json", R"({"a": "x",})", "parse error"},
      {"empty input", "", "parse error"},
      {"array", R"(["a"])", "must be a JSON object, not array"},
      {"number value", R"({"a": 1})", R"(value of "a" must be a string, not number)"},
      {"nested object", R"({"a": {"b": "c"}})", R"(value of "a" must be a string, not object)"},
      {"null value", R"({"a": null})", R"(value of "a" must be a string, not null)"},
      {"duplicate key", R"({"a": "x", "b": "y", "a": "z"})", R"(key "a" appears more than once)"},
      {"duplicate of a non-text", R"({"a": [1], "a": "z"})", R"(key "a" appears more than once)"},
      {"syntax error after a type error", R"({"a": 1, "b": })", "parse error"},
      {"invalid utf-8", "{\"a\": \"\xC3\x28\"}", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each input must fail, and only the part of the message that the decoder composes itself is
    // matched.
    auto cat = decodeCatalog(c.input);
    ASSERT_FALSE(cat);
    EXPECT_THAT(cat.error(), HasSubstr(c.error));
  }
}

TEST(DecodeCatalog, NestedDuplicateKeysAreNotTopLevelDuplicates) {
  // Only reached through the non-string check, but must not be misreported.
  auto cat = decodeCatalog(R"({"a": {"k": "1"}, "b": {"k": "2"}})");
  ASSERT_FALSE(cat);
  EXPECT_THAT(cat.error(), HasSubstr(R"(value of "a")"));
}

TEST(MustDecodeDeathTest, BrokenCatalogStopsTheProgramLoudly) {
  // EXPECT_EXIT runs the call in a child process and matches the pattern against what it prints to
  // standard error.
  EXPECT_EXIT(mustDecode("es", R"({"a": )"), ::testing::ExitedWithCode(2),
              "i18n es: .*parse error");
  // A type error must give the decoder's own message after the language code, with exit code 2 as
  // well.
  EXPECT_EXIT(mustDecode("en", R"({"a": 1})"), ::testing::ExitedWithCode(2),
              R"(i18n en: value of "a" must be a string, not number)");
}

}  // namespace
}  // namespace tqr::i18n
