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

}  // namespace tqr::base
