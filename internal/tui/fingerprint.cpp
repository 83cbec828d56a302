#include "internal/tui/fingerprint.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>

#include "internal/connectors/sapb1/cert.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

constexpr std::size_t kSHA256Digits = 64;
constexpr std::size_t kSHA1Digits = 40;

bool isHexDigit(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F');
}

// A hex word: its digits, lower-cased, and the first letter read as a digit.
struct Word {
  std::string digits;
  char lookalike = 0;
};

// Hex words with the separators between them (gaps[i] follows words[i]).
struct Run {
  std::vector<Word> words;
  std::vector<std::string> gaps;
};

enum class Kind { kWord, kSeparator, kInvisible, kOther };

// How a code point takes part in a run; a separator's normal form goes to
// `sep` (every white space is one space).
Kind classify(char32_t cp, char& sep) {
  if (cp < 0x80) {
    const auto c = static_cast<char>(cp);
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return Kind::kWord;
    if (c == ':' || c == '-' || c == '.') {
      sep = c;
      return Kind::kSeparator;
    }
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      sep = ' ';
      return Kind::kSeparator;
    }
    return Kind::kOther;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      sep = ' ';
      return Kind::kSeparator;
    case UTF8PROC_CATEGORY_CF:  // the direction marks a certificate viewer copies
      return Kind::kInvisible;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return Kind::kWord;
    default:
      return Kind::kOther;
  }
}

// The runs of hex words in `text`; with `mapLookalikes`, a letter that
// looks like a digit counts as that digit.
std::vector<Run> runsOf(std::string_view text, bool mapLookalikes) {
  std::vector<Run> runs;
  Run run;
  std::string gap;
  Word word;
  bool inWord = false;
  bool hex = true;
  auto closeRun = [&] {
    if (!run.words.empty()) runs.push_back(std::move(run));
    run = {};
    gap.clear();
  };
  auto endWord = [&] {
    if (!inWord) return;
    inWord = false;
    if (hex) {
      if (!run.words.empty()) run.gaps.push_back(gap);
      run.words.push_back(std::move(word));
      gap.clear();
    } else {
      closeRun();
    }
    word = {};
    hex = true;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const int n = rt::DecodeUtf8(text, i, cp);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    char sep = 0;
    const Kind kind = n > 0 ? classify(cp, sep) : Kind::kOther;
    if (kind == Kind::kWord) {
      inWord = true;
      if (isHexDigit(cp)) {
        word.digits.push_back(static_cast<char>(std::tolower(static_cast<int>(cp))));
      } else if (const char d = cp < 0x80 ? lookalikeDigit(static_cast<char>(cp)) : 0;
                 mapLookalikes && d != 0) {
        word.digits.push_back(d);
        if (word.lookalike == 0) word.lookalike = static_cast<char>(cp);
      } else {
        hex = false;
      }
    } else if (kind == Kind::kSeparator) {
      endWord();
      if (!run.words.empty()) gap.push_back(sep);
    } else if (kind == Kind::kOther) {
      endWord();
      closeRun();
    }
  }
  endWord();
  closeRun();
  return runs;
}

struct Candidate {
  std::string hex;
  char lookalike = 0;
};

// The words from..to (inclusive) as one candidate, when their digits make
// a fingerprint or a thumbprint.
void addIfFingerprint(const Run& run, std::size_t from, std::size_t to,
                      std::vector<Candidate>& out) {
  Candidate c;
  for (std::size_t i = from; i <= to; ++i) {
    c.hex += run.words[i].digits;
    if (c.lookalike == 0) c.lookalike = run.words[i].lookalike;
  }
  if (c.hex.size() != kSHA256Digits && c.hex.size() != kSHA1Digits) return;
  const bool seen =
      std::any_of(out.begin(), out.end(), [&](const Candidate& o) { return o.hex == c.hex; });
  if (!seen) out.push_back(std::move(c));
}

std::vector<Candidate> candidates(const std::vector<Run>& runs) {
  std::vector<Candidate> out;
  for (const Run& run : runs) {
    const std::size_t n = run.words.size();
    std::size_t total = 0;
    for (const Word& w : run.words) total += w.digits.size();
    if (total == kSHA256Digits || total == kSHA1Digits) {
      addIfFingerprint(run, 0, n - 1, out);  // mixed separators too: "AB:CD  :EF"
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) addIfFingerprint(run, i, i, out);
    // Maximal stretches with one separator; neighbouring stretches share a word.
    for (std::size_t s = 0; s + 1 < n;) {
      std::size_t e = s + 1;
      while (e + 1 < n && run.gaps[e] == run.gaps[s]) ++e;
      addIfFingerprint(run, s, e, out);
      s = e;
    }
  }
  return out;
}

}  // namespace

char lookalikeDigit(char c) {
  switch (c) {
    case 'O':
    case 'o':
      return '0';
    case 'l':
    case 'I':
    case 'i':
      return '1';
    default:
      return 0;
  }
}

FoundFingerprint findFingerprint(std::string_view text) {
  FoundFingerprint f;
  const std::vector<Run> runs = runsOf(text, false);
  std::vector<Candidate> found = candidates(runs);
  if (found.size() > 1) {
    f.kind = FoundFingerprint::Kind::kSeveral;
    return f;
  }
  if (found.size() == 1) {
    f.kind = found[0].hex.size() == kSHA256Digits ? FoundFingerprint::Kind::kSHA256
                                                  : FoundFingerprint::Kind::kSHA1;
    f.hex = std::move(found[0].hex);
    return f;
  }
  for (const Run& run : runs) {
    std::size_t total = 0;
    for (const Word& w : run.words) total += w.digits.size();
    f.longest = std::max(f.longest, static_cast<int>(total));
  }
  // Only a letter that would complete the one fingerprint is worth naming.
  if (found = candidates(runsOf(text, true)); found.size() == 1) f.lookalike = found[0].lookalike;
  return f;
}

std::vector<std::string> groupFP(std::string_view fp) {
  const auto norm = sapb1::NormalizePin(fp);
  if (!norm) return {std::string(fp)};
  std::vector<std::string> lines(2);
  for (std::size_t i = 0; i < 32; ++i) {
    std::string& line = lines[i / 16];
    if (!line.empty()) line.push_back(':');
    for (std::size_t j = 0; j < 2; ++j) {
      line.push_back(
          static_cast<char>(std::toupper(static_cast<unsigned char>((*norm)[2 * i + j]))));
    }
  }
  return lines;
}

}  // namespace tqr::tui
