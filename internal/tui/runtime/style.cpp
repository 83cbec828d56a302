/*
 * Turns a Style into terminal text. Render expands tabs, wraps to the set width or splits on
 * newlines, and measures every line. Each line is then styled through AppendStyled with the opener
 * from OpenSgr and filled to a common width. Padding and blank rows get a background-only opener,
 * blank rows make up the minimum height, and border glyphs frame the result. Setters return a copy
 * with one field changed, and colour choice reads a process-wide context kept in atomics.
 */
#include "internal/tui/runtime/style.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "internal/tui/runtime/text.h"

namespace tqr::tui::rt {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// Set once before the loop starts; atomics keep a late reader on another
// thread well defined all the same.
std::atomic<ColorProfile> g_profile{ColorProfile::kTrueColor};
std::atomic<bool> g_dark{true};

// "\x1b[<params>m" or empty when there is nothing to select.
std::string OpenSgr(const Color* fg, const Color* bg, bool bold, bool reverse,
                    ColorProfile profile) {
  std::string params;
  // Parameters are joined with ';': bold and reverse under kNoColor give "\x1b[1;7m", and colours
  // are appended only when the profile allows them.
  if (bold) params = "1";
  if (reverse) {
    if (!params.empty()) params.push_back(';');
    params.push_back('7');
  }
  const bool colour = profile != ColorProfile::kNoColor;
  if (colour && fg != nullptr && fg->IsSet()) {
    if (!params.empty()) params.push_back(';');
    fg->AppendSgr(params, profile, false);
  }
  if (colour && bg != nullptr && bg->IsSet()) {
    if (!params.empty()) params.push_back(';');
    bg->AppendSgr(params, profile, true);
  }
  // Nothing selected yields an empty string, which AppendStyled treats as unstyled: no escape and
  // no trailing reset.
  if (params.empty()) return {};
  std::string out = "\x1b[";
  out += params;
  out += 'm';
  return out;
}

// Styles one line: open, the line with every inner reset followed by `open`
// again (so nested styled text does not end this style early), `fill` spaces,
// reset.
void AppendStyled(std::string& out, std::string_view line, int fill, const std::string& open) {
  if (open.empty()) {
    out.append(line);
    // A negative fill counts as zero.
    out.append(static_cast<std::size_t>(std::max(fill, 0)), ' ');
    return;
  }
  out += open;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = line.find("\x1b[0m", start);
    std::size_t len = 4;
    // Both reset spellings are searched and the earlier one wins; npos is the largest value, so a
    // missing form never wins over a found one.
    const std::size_t alt = line.find("\x1b[m", start);
    if (alt < pos) {
      pos = alt;
      len = 3;
    }
    if (pos == std::string_view::npos) break;
    // Example: opener O and line "a\x1b[0mb" give O, "a\x1b[0m", O, "b", the fill spaces, then the
    // final reset.
    out.append(line.substr(start, pos + len - start));
    out += open;
    start = pos + len;
  }
  out.append(line.substr(start));
  out.append(static_cast<std::size_t>(std::max(fill, 0)), ' ');
  out += kReset;
}

// `glyph` repeated to exactly `width` columns (empty glyph: spaces).
std::string RepeatGlyph(const std::string& glyph, int width) {
  if (glyph.empty()) return std::string(static_cast<std::size_t>(std::max(width, 0)), ' ');
  // A zero-width glyph counts as one column, so the loop below always advances.
  const int gw = std::max(DisplayWidth(glyph), 1);
  std::string out;
  int w = 0;
  // Only whole glyphs are placed, then spaces fill the rest: a two-column glyph at width 5 gives
  // two glyphs and one space.
  while (w + gw <= width) {
    out += glyph;
    w += gw;
  }
  out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

const std::string& GlyphOrSpace(const std::string& g) {
  static const std::string kSpace = " ";
  return g.empty() ? kSpace : g;
}

}  // namespace

BorderGlyphs RoundedBorder() {
  return {"─", "─", "│", "│", "╭", "╮", "╰", "╯", "├", "┤", "┼", "┬", "┴"};
}

BorderGlyphs NormalBorder() {
  return {"─", "─", "│", "│", "┌", "┐", "└", "┘", "├", "┤", "┼", "┬", "┴"};
}

void SetStyleContext(StyleContext ctx) {
  g_profile.store(ctx.profile, std::memory_order_relaxed);
  g_dark.store(ctx.dark_background, std::memory_order_relaxed);
}

StyleContext CurrentStyleContext() {
  return {g_profile.load(std::memory_order_relaxed), g_dark.load(std::memory_order_relaxed)};
}

Style Style::Foreground(AdaptiveColor c) const {
  Style s = *this;
  s.fg_ = c;
  return s;
}

Style Style::Background(AdaptiveColor c) const {
  Style s = *this;
  s.bg_ = c;
  return s;
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}

Style Style::Reverse(bool on) const {
  Style s = *this;
  s.reverse_ = on;
  return s;
}

Style Style::Padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  // Negative sizes are clamped to zero, here and in Width and Height.
  s.pad_ = {std::max(top, 0), std::max(right, 0), std::max(bottom, 0), std::max(left, 0)};
  return s;
}

Style Style::Border(const BorderGlyphs& glyphs, bool top, bool right, bool bottom,
                    bool left) const {
  Style s = *this;
  s.border_ = glyphs;
  s.sides_ = {top, right, bottom, left};
  return s;
}

Style Style::BorderForeground(AdaptiveColor c) const {
  Style s = *this;
  s.border_fg_ = c;
  return s;
}

Style Style::Width(int w) const {
  Style s = *this;
  s.width_ = std::max(w, 0);
  return s;
}

Style Style::Height(int h) const {
  Style s = *this;
  s.height_ = std::max(h, 0);
  return s;
}

std::string Style::Render(std::string_view text, const StyleContext& ctx) const {
  const auto [pad_top, pad_right, pad_bottom, pad_left] = pad_;

  std::string normalized;
  // Each tab becomes four spaces; text then views normalized, which must outlive every later use
  // of text.
  if (text.find('\t') != std::string_view::npos) {
    normalized.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '\t') {
        normalized += "    ";
      } else {
        normalized.push_back(c);
      }
    }
    text = normalized;
  }

  std::vector<std::string> lines;
  int content_w = 0;
  if (width_ > 0) {
    // The wrap width leaves room for the side padding and never drops below 1: width 40 with
    // padding 2 on each side wraps at 36.
    content_w = std::max(width_ - pad_left - pad_right, 1);
    lines = WordWrap(text, content_w);
  } else {
    lines = SplitLines(text);
  }
  std::vector<int> widths(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    widths[i] = DisplayWidth(lines[i]);
    // content_w starts at the wrap width (0 without one) and only grows, so every line is filled
    // to the wider of that and the widest line.
    content_w = std::max(content_w, widths[i]);
  }

  const Color& fg = fg_.Pick(ctx.dark_background);
  const Color& bg = bg_.Pick(ctx.dark_background);
  const std::string open = OpenSgr(&fg, &bg, bold_, reverse_, ctx.profile);
  // Padding and blank rows get the background alone, so foreground, bold and reverse stay inside
  // the text.
  const std::string open_bg = OpenSgr(nullptr, &bg, false, false, ctx.profile);
  const int inner_w = content_w + pad_left + pad_right;

  std::vector<std::string> rows;
  rows.reserve(lines.size() + static_cast<std::size_t>(pad_top + pad_bottom));
  auto blank_row = [&] {
    std::string r;
    AppendStyled(r, {}, inner_w, open_bg);
    return r;
  };
  for (int i = 0; i < pad_top; ++i) rows.push_back(blank_row());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string r;
    r.reserve(lines[i].size() + static_cast<std::size_t>(inner_w) + 2 * open.size() + 8);
    if (pad_left > 0) AppendStyled(r, {}, pad_left, open_bg);
    // The fill after the text brings each line to content_w, inside the same style.
    AppendStyled(r, lines[i], content_w - widths[i], open);
    if (pad_right > 0) AppendStyled(r, {}, pad_right, open_bg);
    rows.push_back(std::move(r));
  }
  for (int i = 0; i < pad_bottom; ++i) rows.push_back(blank_row());
  while (height_ > 0 && static_cast<int>(rows.size()) < height_) rows.push_back(blank_row());

  // Side glyphs go on every row, padding and height rows included; the top and bottom edges span
  // inner_w and get a corner only on sides that are drawn.
  if (has_border()) {
    const auto [top, right, bottom, left] = sides_;
    const Color& bfg = border_fg_.Pick(ctx.dark_background);
    // Border glyphs take only the border foreground colour, with no background or attributes.
    const std::string bopen = OpenSgr(&bfg, nullptr, false, false, ctx.profile);
    auto styled = [&](const std::string& s) {
      std::string r;
      AppendStyled(r, s, 0, bopen);
      return r;
    };
    const std::string left_g = left ? styled(GlyphOrSpace(border_.left)) : std::string();
    const std::string right_g = right ? styled(GlyphOrSpace(border_.right)) : std::string();
    for (auto& r : rows) r = left_g + r + right_g;
    auto edge = [&](const std::string& corner_l, const std::string& fill,
                    const std::string& corner_r) {
      std::string s;
      if (left) s += GlyphOrSpace(corner_l);
      s += RepeatGlyph(fill, inner_w);
      if (right) s += GlyphOrSpace(corner_r);
      return styled(s);
    };
    if (top) rows.insert(rows.begin(), edge(border_.top_left, border_.top, border_.top_right));
    if (bottom) rows.push_back(edge(border_.bottom_left, border_.bottom, border_.bottom_right));
  }
  return JoinLines(rows);
}

}  // namespace tqr::tui::rt
