/*
 * Turns colour codes, either #rrggbb, #rgb or a palette index 0–255, into SGR parameter text for
 * the terminal's colour profile. DetectColorProfile reads the environment to pick true colour,
 * 256, 16 or no colour; Color parses a code once, and AppendSgr either writes it as it is or maps
 * it down to the profile's palette. Mapping down compares candidates by a redmean distance against
 * xterm's default palette.
 */
#include "internal/tui/runtime/color.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace tqr::tui::rt {
namespace {

// xterm's default values of the 16 basic colours.
constexpr std::array<Rgb, 16> kBasic = {{
    {0x00, 0x00, 0x00},
    {0xcd, 0x00, 0x00},
    {0x00, 0xcd, 0x00},
    {0xcd, 0xcd, 0x00},
    {0x00, 0x00, 0xee},
    {0xcd, 0x00, 0xcd},
    {0x00, 0xcd, 0xcd},
    {0xe5, 0xe5, 0xe5},
    {0x7f, 0x7f, 0x7f},
    {0xff, 0x00, 0x00},
    {0x00, 0xff, 0x00},
    {0xff, 0xff, 0x00},
    {0x5c, 0x5c, 0xff},
    {0xff, 0x00, 0xff},
    {0x00, 0xff, 0xff},
    {0xff, 0xff, 0xff},
}};

// The six channel levels of the 6x6x6 cube at indexes 16–231; CubeIndex, ToAnsi256 and PaletteRgb
// all depend on them.
constexpr std::array<int, 6> kCubeLevels = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};

// "Redmean" weighted distance: cheap and close enough to perceived difference
// to pick between palette neighbours.
long Distance(Rgb a, Rgb b) {
  // Red weight grows and blue weight shrinks as the mean red rises; the shifts by 8 divide by 256.
  const long rmean = (static_cast<long>(a.r) + b.r) / 2;
  const long dr = static_cast<long>(a.r) - b.r;
  const long dg = static_cast<long>(a.g) - b.g;
  const long db = static_cast<long>(a.b) - b.b;
  return (((512 + rmean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rmean) * db * db) >> 8);
}

// Index of the nearest cube level for one channel: the cut points 48 and 115 lie midway between 0,
// 95 and 135, and the upper levels are 40 apart, so 155 gives (155-35)/40 = 3 (175) while 154
// gives 2 (135).
int CubeIndex(int v) {
  if (v < 48) return 0;
  if (v < 115) return 1;
  return (v - 35) / 40;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight characters hold every value passed here: channels, palette indexes and SGR codes.
void AppendInt(std::string& out, int v) {
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// An unset variable reads as an empty string, the same as one set to empty.
EnvLookup EnvFromProcess() {
  return [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? std::string(v) : std::string();
  };
}

// Order matters: NO_COLOR beats everything, TERM=dumb beats COLORTERM, COLORTERM beats TERM, and
// an empty TERM means true colour only on Windows; otherwise "256color" in TERM gives 256 colours,
// and any other TERM gives 16.
ColorProfile DetectColorProfile(const EnvLookup& env, bool windows) {
  // no-color.org: a non-empty NO_COLOR turns colour off.
  if (!env("NO_COLOR").empty()) return ColorProfile::kNoColor;
  const std::string term = env("TERM");
  if (term == "dumb") return ColorProfile::kNoColor;
  const std::string colorterm = env("COLORTERM");
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorProfile::kTrueColor;
  if (term.empty()) return windows ? ColorProfile::kTrueColor : ColorProfile::kNoColor;
  for (std::string_view t : {"xterm-kitty", "xterm-ghostty", "wezterm", "alacritty", "contour",
                             "foot", "xterm-direct"}) {
    if (term == t) return ColorProfile::kTrueColor;
  }
  if (term.find("256color") != std::string::npos) return ColorProfile::kAnsi256;
  return ColorProfile::kAnsi16;
}

// An exact cube colour returns its cube index; otherwise the nearest cube colour and the nearest
// grey-ramp entry (8 + 10k, at 232 + k) are compared, a tie going to the cube. Example:
// (128,128,128) has cube neighbour 102 at 135, but grey k = 12 is exactly 128, so 244.
int ToAnsi256(Rgb c) {
  const int ri = CubeIndex(c.r), gi = CubeIndex(c.g), bi = CubeIndex(c.b);
  const Rgb cube{static_cast<std::uint8_t>(kCubeLevels[ri]),
                 static_cast<std::uint8_t>(kCubeLevels[gi]),
                 static_cast<std::uint8_t>(kCubeLevels[bi])};
  const int cube_index = 16 + 36 * ri + 6 * gi + bi;
  if (cube == c) return cube_index;
  const int avg = (c.r + c.g + c.b) / 3;
  const int grey_index = avg > 238 ? 23 : (avg < 3 ? 0 : (avg - 3) / 10);
  const auto gv = static_cast<std::uint8_t>(8 + 10 * grey_index);
  const Rgb grey{gv, gv, gv};
  return Distance(c, cube) <= Distance(c, grey) ? cube_index : 232 + grey_index;
}

int ToAnsi16(Rgb c) {
  const int mx = std::max({c.r, c.g, c.b});
  const int mn = std::min({c.r, c.g, c.b});
  if (mx - mn >= 64) {
    // With so few colours the nearest by distance is often a grey or a
    // neighbouring hue (a light red is nearer to yellow and to grey than to
    // red): a clearly coloured value keeps its hue, and only the normal or
    // bright variant of that hue is chosen by distance.
    const int d = mx - mn;
    int hue;
    if (mx == c.r) {
      hue = (60 * (c.g - c.b) / d + 360) % 360;
    } else if (mx == c.g) {
      hue = 60 * (c.b - c.r) / d + 120;
    } else {
      hue = 60 * (c.r - c.g) / d + 240;
    }
    static constexpr std::array<int, 6> kBySector = {1, 3, 2, 6,
                                                     4, 5};  // red yellow green cyan blue magenta
    const int normal = kBySector[static_cast<std::size_t>(((hue + 30) / 60) % 6)];
    const int bright = normal + 8;
    return Distance(c, kBasic[static_cast<std::size_t>(bright)]) <
                   Distance(c, kBasic[static_cast<std::size_t>(normal)])
               ? bright
               : normal;
  }
  // A colour with a spread under 64 is greyish: the nearest of all 16 wins, the lowest index on
  // ties.
  int best = 0;
  long best_d = Distance(c, kBasic[0]);
  for (int i = 1; i < 16; ++i) {
    const long dist = Distance(c, kBasic[static_cast<std::size_t>(i)]);
    if (dist < best_d) {
      best_d = dist;
      best = i;
    }
  }
  return best;
}

// Inverse of the palette: indexes below 0 read as 0 and above 255 as 255. Example: 196 gives i =
// 180, levels 5, 0, 0, so (255,0,0).
Rgb PaletteRgb(int index) {
  if (index < 16) return kBasic[static_cast<std::size_t>(std::max(index, 0))];
  if (index < 232) {
    const int i = index - 16;
    return {static_cast<std::uint8_t>(kCubeLevels[static_cast<std::size_t>(i / 36)]),
            static_cast<std::uint8_t>(kCubeLevels[static_cast<std::size_t>((i / 6) % 6)]),
            static_cast<std::uint8_t>(kCubeLevels[static_cast<std::size_t>(i % 6)])};
  }
  const auto v = static_cast<std::uint8_t>(8 + 10 * (std::min(index, 255) - 232));
  return {v, v, v};
}

// "#f80" doubles each digit (×17) to (255,136,0). Any other form, or a non-hex digit, returns
// without setting kind_.
Color::Color(std::string_view code) {
  if (code.size() == 7 && code[0] == '#') {
    int v[6];
    for (int i = 0; i < 6; ++i) {
      v[i] = HexDigit(code[static_cast<std::size_t>(i) + 1]);
      if (v[i] < 0) return;
    }
    rgb_ = {static_cast<std::uint8_t>(v[0] * 16 + v[1]),
            static_cast<std::uint8_t>(v[2] * 16 + v[3]),
            static_cast<std::uint8_t>(v[4] * 16 + v[5])};
    kind_ = Kind::kRgb;
  } else if (code.size() == 4 && code[0] == '#') {
    int v[3];
    for (int i = 0; i < 3; ++i) {
      v[i] = HexDigit(code[static_cast<std::size_t>(i) + 1]);
      if (v[i] < 0) return;
    }
    rgb_ = {static_cast<std::uint8_t>(v[0] * 17), static_cast<std::uint8_t>(v[1] * 17),
            static_cast<std::uint8_t>(v[2] * 17)};
    kind_ = Kind::kRgb;
  } else if (!code.empty() && code.size() <= 3) {
    int n = 0;
    const auto r = std::from_chars(code.data(), code.data() + code.size(), n);
    // The number must fill the whole code and lie in 0–255, so "-1" and "4x" are both rejected.
    if (r.ec != std::errc() || r.ptr != code.data() + code.size() || n < 0 || n > 255) return;
    index_ = static_cast<std::uint8_t>(n);
    kind_ = Kind::kIndex;
  }
}

// Writes only the parameters, without the escape prefix or the final "m". Example: index 9 as
// foreground on a 16-colour profile gives "91", and index 200 there is first mapped through its
// RGB value.
void Color::AppendSgr(std::string& out, ColorProfile profile, bool background) const {
  if (kind_ == Kind::kNone || profile == ColorProfile::kNoColor) return;
  int index = index_;
  if (kind_ == Kind::kRgb) {
    if (profile == ColorProfile::kTrueColor) {
      out.append(background ? "48;2;" : "38;2;");
      AppendInt(out, rgb_.r);
      out.push_back(';');
      AppendInt(out, rgb_.g);
      out.push_back(';');
      AppendInt(out, rgb_.b);
      return;
    }
    index = profile == ColorProfile::kAnsi256 ? ToAnsi256(rgb_) : ToAnsi16(rgb_);
  } else if (profile == ColorProfile::kAnsi16 && index >= 16) {
    index = ToAnsi16(PaletteRgb(index));
  }
  if (index < 8) {
    AppendInt(out, (background ? 40 : 30) + index);
  } else if (index < 16) {
    AppendInt(out, (background ? 100 : 90) + index - 8);
  } else {
    out.append(background ? "48;5;" : "38;5;");
    AppendInt(out, index);
  }
}

// Empty when the colour is unset or the profile has no colour.
std::string Color::Sgr(ColorProfile profile, bool background) const {
  std::string out;
  AppendSgr(out, profile, background);
  return out;
}

}  // namespace tqr::tui::rt
