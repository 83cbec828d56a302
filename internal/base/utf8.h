// The one UTF-8 decoder: strict (no overlong forms, no surrogates, nothing
// above U+10FFFF), telling an unfinished sequence from a broken one.
//
//   char32_t cp;
//   int n = base::DecodeUtf8("\xc3\xa9", 0, cp);  // 2, cp == U+00E9
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tqr::base {

// Decodes one UTF-8 character at `pos` (< s.size()). Returns its length and
// stores the code point in `cp`; 0 when the text ends inside a sequence that
// is valid so far (more bytes may complete it); -1 when the byte at `pos`
// does not start a valid sequence.
int DecodeUtf8(std::string_view s, std::size_t pos, char32_t& cp);

// Appends the UTF-8 form of `cp` (which must be a valid scalar value).
void AppendUtf8(std::string& out, char32_t cp);

// True when the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view s);

// Terminal columns of one code point: 0 for control characters and
// combining marks, 2 for wide ones.
int CharColumns(char32_t cp);

// Columns of one line of plain text (no escape sequences); an invalid byte
// counts as one column.
int Columns(std::string_view line);

// The line cut to at most `width` columns; a wide character that would
// straddle the limit is left out whole.
std::string CutToColumns(std::string_view line, int width);

// The line with spaces appended up to `width` columns; a wider line is
// returned unchanged.
std::string PadToColumns(std::string_view line, int width);

}  // namespace tqr::base
