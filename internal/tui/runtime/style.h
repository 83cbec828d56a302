// style: text styles (adaptive colours, bold, padding, borders, fixed width
// and minimum height) rendered to text with SGR sequences.
//
// Styles are values; every setter returns a changed copy:
//
//   // once, first:
//   SetStyleContext({DetectColorProfile(EnvFromProcess(), platform::kWindows), /*dark=*/true});
//   const Style panel = Style().Border(RoundedBorder())
//                           .BorderForeground({"#94A3B8", "#475569"})
//                           .Padding(0, 2).Width(40);
//   std::string box = panel.Render("text wrapped to 36 columns");
//
// Which member of an adaptive colour is used, and how far colours are reduced,
// comes from the process-wide StyleContext. Set it once, before any theme is
// built and before the UI loop starts; tests pass a context to Render instead.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/tui/runtime/color.h"

namespace tqr::tui::rt {

// Thirteen border glyphs: four edges, four corners, five junctions. An empty
// glyph is drawn as a space.
struct BorderGlyphs {
  std::string top, bottom, left, right;
  std::string top_left, top_right, bottom_left, bottom_right;
  std::string middle_left, middle_right, middle, middle_top, middle_bottom;
  friend bool operator==(const BorderGlyphs&, const BorderGlyphs&) = default;
};

// Box drawing with rounded corners: "─│╭╮╰╯├┤┼┬┴".
BorderGlyphs RoundedBorder();
// Box drawing with square corners: "─│┌┐└┘├┤┼┬┴".
BorderGlyphs NormalBorder();

struct StyleContext {
  ColorProfile profile = ColorProfile::kTrueColor;
  bool dark_background = true;
  friend bool operator==(const StyleContext&, const StyleContext&) = default;
};

// The process-wide context that Render() without a context uses. Defaults to
// 24-bit colour on a dark background.
void SetStyleContext(StyleContext ctx);
StyleContext CurrentStyleContext();

class Style {
 public:
  Style Foreground(AdaptiveColor c) const;
  Style Foreground(Color c) const { return Foreground(AdaptiveColor{c, c}); }
  Style Background(AdaptiveColor c) const;
  Style Background(Color c) const { return Background(AdaptiveColor{c, c}); }
  Style Bold(bool on = true) const;
  // Foreground and background swapped (a block cursor).
  Style Reverse(bool on = true) const;
  // Padding in rows (top, bottom) and columns (left, right).
  Style Padding(int vertical, int horizontal) const {
    return Padding(vertical, horizontal, vertical, horizontal);
  }
  Style Padding(int top, int right, int bottom, int left) const;
  // Border on the given sides (all four by default).
  Style Border(const BorderGlyphs& glyphs, bool top = true, bool right = true, bool bottom = true,
               bool left = true) const;
  Style BorderForeground(AdaptiveColor c) const;
  // Width of the block, padding included and border not: the text is wrapped
  // to the width less the horizontal padding and every line is padded to it.
  // 0 leaves the width to the text.
  Style Width(int w) const;
  // Minimum height, padding included and border not: shorter text gets blank
  // lines at the bottom. 0 leaves the height to the text.
  Style Height(int h) const;

  const AdaptiveColor& foreground() const { return fg_; }
  const AdaptiveColor& background() const { return bg_; }
  const AdaptiveColor& border_foreground() const { return border_fg_; }
  bool bold() const { return bold_; }
  bool reverse() const { return reverse_; }
  const std::array<int, 4>& padding() const { return pad_; }  // top, right, bottom, left
  const BorderGlyphs& border() const { return border_; }
  bool has_border() const { return sides_[0] || sides_[1] || sides_[2] || sides_[3]; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The text drawn in this style: every line styled on its own (colour
  // closed with a reset at the end of each line, and re-opened after resets
  // of nested styled text), lines padded to a common width, then padding,
  // minimum height and border. Under kNoColor colours are left out; bold and
  // reverse stay.
  std::string Render(std::string_view text) const { return Render(text, CurrentStyleContext()); }
  std::string Render(std::string_view text, const StyleContext& ctx) const;

 private:
  AdaptiveColor fg_, bg_, border_fg_;
  bool bold_ = false;
  bool reverse_ = false;
  std::array<int, 4> pad_{0, 0, 0, 0};
  BorderGlyphs border_;
  std::array<bool, 4> sides_{false, false, false, false};  // top, right, bottom, left
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tqr::tui::rt
