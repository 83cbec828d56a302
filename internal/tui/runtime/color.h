// color: colour values, what the terminal can show, and reduction to it.
//
// Colours are written as "#RRGGBB" (or "#RGB") or as an ANSI palette index
// "0".."255". The terminal's capability is a ColorProfile, decided from the
// environment without asking the terminal:
//
//   auto profile = DetectColorProfile(EnvFromProcess(), platform::kWindows);
//   Color("#2DD4BF").Sgr(profile, /*background=*/false)
//     // kTrueColor: "38;2;45;212;191"   kAnsi256: "38;5;43"   kAnsi16: "36"
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tqr::tui::rt {

// What the terminal can show, from least to most.
enum class ColorProfile { kNoColor, kAnsi16, kAnsi256, kTrueColor };

// An environment lookup: the variable's value, empty when unset. Injected so
// that tests decide what the environment holds.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment (getenv).
EnvLookup EnvFromProcess();

// The colour profile the environment announces:
//   NO_COLOR non-empty or TERM "dumb"                -> kNoColor
//   COLORTERM "truecolor" or "24bit"                  -> kTrueColor
//   TERM naming a terminal known for 24-bit colour    -> kTrueColor
//   TERM containing "256color"                        -> kAnsi256
//   any other non-empty TERM                          -> kAnsi16
//   TERM empty: kTrueColor on Windows (VT mode consoles draw 24-bit colour),
//   otherwise kNoColor.
ColorProfile DetectColorProfile(const EnvLookup& env, bool windows);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Nearest entry of the xterm 256-colour palette (colour cube or grey ramp,
// indexes 16..255) to a 24-bit colour.
int ToAnsi256(Rgb c);
// One of the 16 basic colours (0..15) for a 24-bit colour: a clearly
// coloured value (max - min channel >= 64) keeps its hue (red, yellow, green,
// cyan, blue, magenta) in its nearer normal or bright variant; other values
// get the nearest entry.
int ToAnsi16(Rgb c);
// The 24-bit value of a palette index as xterm draws it.
Rgb PaletteRgb(int index);

// One colour, or none.
class Color {
 public:
  Color() = default;
  // "#RRGGBB", "#RGB" or a palette index "0".."255"; anything else is no
  // colour (a style then simply leaves that colour out).
  Color(std::string_view code);  // NOLINT(google-explicit-constructor): written like a literal
  Color(const char* code) : Color(std::string_view(code)) {}  // NOLINT

  bool IsSet() const { return kind_ != Kind::kNone; }

  // SGR parameters that select this colour under `profile`, reduced as far as
  // needed ("38;2;r;g;b", "38;5;n", "31"/"91"; background forms with 48/40/100);
  // empty for no colour or kNoColor.
  std::string Sgr(ColorProfile profile, bool background) const;
  void AppendSgr(std::string& out, ColorProfile profile, bool background) const;

  friend bool operator==(const Color&, const Color&) = default;

 private:
  enum class Kind : std::uint8_t { kNone, kRgb, kIndex };
  Kind kind_ = Kind::kNone;
  Rgb rgb_{};
  std::uint8_t index_ = 0;
};

// A pair of colours: one for light terminal backgrounds, one for dark ones.
struct AdaptiveColor {
  Color light;
  Color dark;
  const Color& Pick(bool dark_background) const { return dark_background ? dark : light; }
  friend bool operator==(const AdaptiveColor&, const AdaptiveColor&) = default;
};

}  // namespace tqr::tui::rt
