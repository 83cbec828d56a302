// text: display width and line layout of styled terminal text.
//
// Widths are terminal columns as utf8proc measures them (wide CJK = 2,
// combining marks = 0, box drawing and braille = 1). Escape sequences (SGR
// colours and the like) count as zero columns and are never split.
//
//   DisplayWidth("\x1b[1m漢字\x1b[0m")      == 4
//   Truncate("漢字", 3)                      == "漢"   (no half characters)
//   Block("one two three", 5)               == "one  \ntwo  \nthree"
//   JoinHorizontal({"a\nb", "xyz"})         == "axyz\nb   "
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/utf8.h"

namespace tqr::tui::rt {

// UTF-8 decoding and encoding (see internal/base/utf8.h).
using base::AppendUtf8;
using base::DecodeUtf8;
using base::IsValidUtf8;

// Length of the escape sequence starting at `pos` (s[pos] == ESC): CSI up to
// its final byte, OSC up to BEL or ST, otherwise ESC and one byte. A sequence
// cut short by the end of the text runs to the end.
std::size_t EscapeLength(std::string_view s, std::size_t pos);

// Columns of one code point (0 for control characters and combining marks).
int CharWidth(char32_t cp);

// Columns of the widest line of the text; escape sequences count as zero and
// invalid bytes as one column each.
int DisplayWidth(std::string_view text);

// The text without escape sequences.
std::string StripEscapes(std::string_view text);

// Cuts one line to at most `width` columns. A wide character that would
// straddle the limit is left out whole. When any escape sequence was kept, a
// reset ("\x1b[0m") is appended so that a cut colour does not leak.
std::string Truncate(std::string_view line, int width);

// Appends spaces until the line is `width` columns wide; a wider line is
// returned unchanged.
std::string PadRight(std::string_view line, int width);

// Splits at "\n" (a "\r" before it is dropped). An empty text is one empty line.
std::vector<std::string> SplitLines(std::string_view text);
std::string JoinLines(std::span<const std::string> lines);

// Word wrap to `width` columns: existing line breaks stay, lines break at
// spaces (the space at a break is dropped), a word wider than the width is
// broken on a line of its own, and a wide character never straddles the
// limit. Colour that is active at a break is closed with a reset at the end
// of the line and opened again at the start of the next one. Lines are not
// padded. A width below 1 counts as 1.
std::vector<std::string> WordWrap(std::string_view text, int width);

// WordWrap, then every line padded to exactly `width` columns: a block of
// fixed width.
std::string Block(std::string_view text, int width);

// Places blocks side by side, tops aligned. Each block is as wide as its
// widest line; shorter lines and missing rows are filled with spaces.
std::string JoinHorizontal(std::span<const std::string> blocks);
std::string JoinHorizontal(std::initializer_list<std::string_view> blocks);

}  // namespace tqr::tui::rt
