/*
 * Decodes UTF-8 strictly, one character at a time, and builds validation, encoding and terminal
 * column counting, cutting and padding on that decoder. The column functions walk a line through
 * charAt, which counts a broken or cut sequence as one byte of one column, so every walk advances.
 * Widths beyond ASCII come from utf8proc.
 */
#include "internal/base/utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

namespace tqr::base {

int DecodeUtf8(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int len = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; 0xF5 and
  // above would pass U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    // Reached only while every byte so far was a continuation byte, so "\xe2\x82" at the end gives
    // 0, not -1.
    if (pos + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The checks on the assembled value reject overlong forms (E0 80 80 gives 0, below 0x800),
  // surrogates, and values past U+10FFFF (F4 90 80 80 gives 0x110000).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return len;
}

// The value's range picks the length; U+00E9 gives 0xC0|3 and 0x80|0x29, that is C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const int n = DecodeUtf8(s, i, cp);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

int CharColumns(char32_t cp) {
  // C0 and C1 controls and DEL take no column; max keeps any negative width from utf8proc at 0.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (cp < 0x7F) return 1;
  return std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)));
}

namespace {

// Length and columns of the character at `pos`; a broken or cut sequence is
// one byte of one column.
std::pair<int, int> charAt(std::string_view s, std::size_t pos) {
  char32_t cp = 0;
  const int n = DecodeUtf8(s, pos, cp);
  if (n <= 0) return {1, 1};
  return {n, CharColumns(cp)};
}

}  // namespace

int Columns(std::string_view line) {
  int w = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto [len, cols] = charAt(line, i);
    w += cols;
    i += static_cast<std::size_t>(len);
  }
  return w;
}

std::string CutToColumns(std::string_view line, int width) {
  int w = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto [len, cols] = charAt(line, i);
    // Stops at the first character that would pass the width, so the result can be a column short:
    // "ab" and a wide character, cut to 3, gives "ab".
    if (w + cols > width) break;
    w += cols;
    i += static_cast<std::size_t>(len);
  }
  return std::string(line.substr(0, i));
}

std::string PadToColumns(std::string_view line, int width) {
  std::string out(line);
  // The append runs only when w < width, so width - w is positive and the size_t cast cannot wrap;
  // a zero or negative width adds nothing.
  if (const int w = Columns(line); w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

}  // namespace tqr::base
