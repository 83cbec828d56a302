/*
 * Measures and lays out terminal text in which escape sequences take no columns. The private
 * NextUnit walker steps through a line one escape sequence or one decoded character at a time,
 * giving its byte length and column width, with EscapeLength deciding where each sequence ends.
 * LineWidth, Truncate and WrapLine build on that walker. WordWrap splits the text at line breaks
 * and wraps only lines that are too wide; if the text holds any ESC byte, it then runs CarryColour
 * so each output line opens and closes its own SGR state. Block and JoinHorizontal pad the lines
 * to fixed widths with PadRight and join them.
 */
#include "internal/tui/runtime/text.h"

#include "internal/base/utf8.h"

#include <algorithm>

namespace tqr::tui::rt {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kReset = "\x1b[0m";

// Expects a sequence that starts with ESC, as cut by EscapeLength. The size check rules out
// two-byte escapes such as ESC 7.
bool IsSgr(std::string_view seq) {
  return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm';
}

bool IsSgrReset(std::string_view seq) {
  return seq == "\x1b[m" || seq == "\x1b[0m";
}

// One step through a line: either an escape sequence (width 0, is_escape) or
// one character with its width. Invalid bytes are one column wide so that a
// stray byte still takes visible room and the walk always advances.
struct Unit {
  std::size_t len;
  int width;
  bool is_escape;
};

// Requires pos < s.size(). DEL (0x7f) and the other C0 bytes take zero columns. A two-byte UTF-8
// character such as "é" yields {2, CharWidth(U+00E9), false}.
Unit NextUnit(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b == 0x1b) return {EscapeLength(s, pos), 0, true};
  if (b >= 0x20 && b < 0x7f) return {1, 1, false};
  if (b < 0x80) return {1, 0, false};  // other control characters
  char32_t cp = 0;
  const int n = DecodeUtf8(s, pos, cp);
  if (n <= 0) return {1, 1, false};
  return {static_cast<std::size_t>(n), CharWidth(cp), false};
}

int LineWidth(std::string_view line) {
  int w = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    // This gives the same result NextUnit would, without the call, for the bulk of ordinary text.
    if (b >= 0x20 && b < 0x7f) {  // the common case: plain ASCII
      ++w;
      ++i;
      continue;
    }
    const Unit u = NextUnit(line, i);
    w += u.width;
    i += u.len;
  }
  return w;
}

// Re-opens colour that was active at the end of the previous line and closes
// colour still active at the end of each line, so that every line stands on
// its own (the renderer writes lines independently).
void CarryColour(std::vector<std::string>& lines) {
  std::string active;
  for (auto& line : lines) {
    // Starting each line with the SGR state left over from the line before re-opens its colour.
    // For example, {"\x1b[31mab", "cd"} becomes {"\x1b[31mab\x1b[0m", "\x1b[31mcd\x1b[0m"}.
    std::string out = active;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == kEsc) {
        const std::size_t n = EscapeLength(line, i);
        const std::string_view seq(line.data() + i, n);
        // The reset test must come first because "\x1b[m" also passes IsSgr. Successive SGRs pile
        // up in order (bold, then red), and non-SGR escapes are copied but never carried to the
        // next line.
        if (IsSgrReset(seq)) {
          active.clear();
        } else if (IsSgr(seq)) {
          active.append(seq);
        }
        out.append(seq);
        i += n;
      } else {
        out.push_back(line[i]);
        ++i;
      }
    }
    if (!active.empty()) out.append(kReset);
    line = std::move(out);
  }
}

// Wraps one line that holds no "\n".
void WrapLine(std::string_view line, int width, std::vector<std::string>& out) {
  // cur is the output line being built, and space holds the run of spaces since the last word.
  // word collects the current word, including any escapes inside it, so a colour change stays
  // attached to its word.
  std::string cur;
  int cur_w = 0;
  std::string space;  // pending spaces between words
  int space_w = 0;
  std::string word;
  int word_w = 0;
  bool line_started = false;  // cur holds text (possibly only leading spaces)

  auto flush_line = [&] {
    out.push_back(std::move(cur));
    cur.clear();
    cur_w = 0;
    line_started = false;
  };
  // Breaks a word wider than the width into pieces of at most `width` columns;
  // the last piece stays in `cur`.
  auto put_long_word = [&] {
    for (std::size_t i = 0; i < word.size();) {
      const Unit u = NextUnit(word, i);
      // Escapes never force a break. The cur_w > 0 test keeps every emitted piece non-empty.
      // Example: "abcdefg" at width 3 emits "abc" and "def", leaving "g" in cur.
      if (!u.is_escape && cur_w + u.width > width && cur_w > 0) flush_line();
      cur.append(word, i, u.len);
      cur_w += u.width;
      line_started = true;
      i += u.len;
    }
  };
  auto end_word = [&] {
    if (word.empty()) return;
    // The pending spaces are kept only when the word fits after them on this line. Otherwise they
    // are dropped at the break, and the word starts the next line.
    if (cur_w + space_w + word_w <= width) {
      cur += space;
      cur += word;
      cur_w += space_w + word_w;
    } else {
      if (line_started) flush_line();
      if (word_w > width) {
        put_long_word();
      } else {
        cur = word;
        cur_w = word_w;
      }
    }
    line_started = true;
    space.clear();
    space_w = 0;
    word.clear();
    word_w = 0;
  };

  for (std::size_t i = 0; i < line.size();) {
    const Unit u = NextUnit(line, i);
    const std::string_view piece(line.data() + i, u.len);
    // Only a literal ASCII space separates words, so tabs and other blanks belong to the word.
    // Several spaces in a row accumulate: "a  b" gives space_w 2.
    if (!u.is_escape && piece == " ") {
      end_word();
      space += ' ';
      ++space_w;
    } else {
      word.append(piece);
      word_w += u.width;
    }
    i += u.len;
  }
  // Trace of "one two three" at width 5: "two" needs 3+1+3 > 5, so "one" is flushed. "three" needs
  // 3+1+5 > 5, so "two" is flushed, and "three" is pushed below.
  end_word();
  // Trailing spaces survive only when they fit (they are part of the line).
  if (space_w > 0 && cur_w + space_w <= width) {
    cur += space;
    cur_w += space_w;
  }
  out.push_back(std::move(cur));
}

}  // namespace

// Requires s[pos] == ESC. A lone ESC at the very end has length 1. Any other sequence has length
// at least 2.
std::size_t EscapeLength(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (pos + 1 >= n) return n - pos;
  const char kind = s[pos + 1];
  if (kind == '[') {  // CSI: parameters and intermediates, then a final byte
    for (std::size_t i = pos + 2; i < n; ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      // Example: "\x1b[31m" reads '3' and '1' as parameters, then 'm' (0x6D) as the final byte,
      // giving 5.
      if (b >= 0x40 && b <= 0x7E) return i - pos + 1;
      // Here i is at least pos + 2, so the result is at least 2, and the offending byte is then
      // treated as ordinary text.
      if (b < 0x20 || b > 0x3F) return i - pos;  // malformed: stop before it
    }
    return n - pos;
  }
  if (kind == ']' || kind == 'P' || kind == '_') {  // OSC/DCS/APC: to BEL or ST
    for (std::size_t i = pos + 2; i < n; ++i) {
      if (s[i] == '\a') return i - pos + 1;
      if (s[i] == kEsc && i + 1 < n && s[i + 1] == '\\') return i - pos + 2;
    }
    return n - pos;
  }
  return 2;
}

int CharWidth(char32_t cp) {
  return base::CharColumns(cp);
}

// A '\r' left before '\n' adds nothing, because LineWidth counts it as a zero-width control.
int DisplayWidth(std::string_view text) {
  int widest = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    widest = std::max(widest, LineWidth(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return widest;
}

std::string StripEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == kEsc) {
      // An unterminated sequence swallows the rest of the text.
      i += EscapeLength(text, i);
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

std::string Truncate(std::string_view line, int width) {
  std::string out;
  out.reserve(line.size());
  int w = 0;
  bool escapes = false;
  // Escapes are checked before the width, so those met while the line is already full are still
  // kept, as are zero-width characters. The walk stops at the first character that does not fit.
  // Example: "漢字" at width 3 keeps 漢 (2 columns); 字 would need 4, so it stops there.
  for (std::size_t i = 0; i < line.size();) {
    const Unit u = NextUnit(line, i);
    if (u.is_escape) {
      escapes = true;
    } else if (w + u.width > width) {
      break;
    }
    out.append(line.substr(i, u.len));
    w += u.width;
    i += u.len;
  }
  if (escapes) out.append(kReset);
  return out;
}

std::string PadRight(std::string_view line, int width) {
  std::string out(line);
  const int w = LineWidth(line);
  // A negative or smaller width adds nothing.
  if (w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

// "a\n" gives {"a", ""}. A '\r' is removed only when a '\n' follows, so a trailing '\r' on the
// last line stays.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string JoinLines(std::span<const std::string> lines) {
  std::size_t total = 0;
  // The extra byte per line over-reserves by at most one. An empty span yields "".
  for (const auto& l : lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::vector<std::string> WordWrap(std::string_view text, int width) {
  width = std::max(width, 1);
  std::vector<std::string> out;
  for (const std::string& line : SplitLines(text)) {
    // Lines that already fit are copied untouched, with their spaces.
    if (LineWidth(line) <= width) {
      out.push_back(line);
    } else {
      WrapLine(line, width, out);
    }
  }
  // Colour is carried only when the text holds ESC, so plain text skips that pass.
  if (text.find(kEsc) != std::string_view::npos) CarryColour(out);
  return out;
}

std::string Block(std::string_view text, int width) {
  std::vector<std::string> lines = WordWrap(text, width);
  // Padding comes after WordWrap, so the spaces follow any reset CarryColour added and are not
  // coloured.
  for (auto& l : lines) l = PadRight(l, width);
  return JoinLines(lines);
}

// Example {"a\nb", "xyz"}: widths are 1 and 3, and there are 2 rows. Row 0 is "a"+"xyz", and row 1
// is "b"+"   ".
std::string JoinHorizontal(std::span<const std::string> blocks) {
  std::vector<std::vector<std::string>> cols;
  std::vector<int> widths;
  std::size_t rows = 0;
  for (const auto& b : blocks) {
    cols.push_back(SplitLines(b));
    int w = 0;
    for (const auto& l : cols.back()) w = std::max(w, LineWidth(l));
    widths.push_back(w);
    rows = std::max(rows, cols.back().size());
  }
  std::vector<std::string> out(rows);
  for (std::size_t c = 0; c < cols.size(); ++c) {
    for (std::size_t r = 0; r < rows; ++r) {
      if (r < cols[c].size()) {
        out[r] += PadRight(cols[c][r], widths[c]);
      } else {
        out[r].append(static_cast<std::size_t>(widths[c]), ' ');
      }
    }
  }
  return JoinLines(out);
}

std::string JoinHorizontal(std::initializer_list<std::string_view> blocks) {
  // The views are copied into strings so the span overload can be reused.
  std::vector<std::string> v(blocks.begin(), blocks.end());
  return JoinHorizontal(std::span<const std::string>(v));
}

}  // namespace tqr::tui::rt
