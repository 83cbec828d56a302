// theme: the wizard's styles, icons and border, and the decision whether the
// console can show Unicode symbols. Both inputs are settled once before the
// model exists: the background (light or dark) goes to the styling layer's
// context, the Unicode answer to NewTheme.
//
//   rt::SetStyleContext({rt::DetectColorProfile(rt::EnvFromProcess(), platform::kWindows), dark});
//   bool uni = DetectUnicode(rt::EnvFromProcess(), /*windows=*/false);
//   Theme th = NewTheme(uni);
//   th.Success.Render(th.Icons.Passed);   // a green check mark (or "+")
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/tui/runtime/color.h"
#include "internal/tui/runtime/style.h"

namespace tqr::tui {

// Single-character display strings of the status icons.
struct Icons {
  std::string Passed, Failed, Warning, Skipped, Pending, Current, Bullet, Sep, Lock;
  friend bool operator==(const Icons&, const Icons&) = default;
};

Icons ASCIIIcons();
Icons UnicodeIcons();

struct Theme {
  tqr::tui::Icons Icons;
  bool Unicode = false;
  rt::BorderGlyphs Border;
  rt::Style Text, Muted, Primary, Accent, Success, Warn, Error, Title, Subtitle, Panel, Selected,
      Disabled, Key, Badge, BadgeOK, BadgeWarn, BadgeFail;
};

// What is known of the terminal's background. Dark and light pick a member
// of each colour pair from the styling context; unknown draws body text in
// the terminal's own foreground and keeps colour for accents that read on
// white and on black alike (kNeutralAccents).
enum class Background { kDark, kLight, kUnknown };

// The accent colours used when the background is unknown, each at least
// 3:1 (WCAG contrast) against both white and black.
struct NeutralAccents {
  static constexpr std::string_view kMuted = "#767676";
  static constexpr std::string_view kPrimary = "#4A7BD0";
  static constexpr std::string_view kAccent = "#0D9488";
  static constexpr std::string_view kSuccess = "#1E9E4A";
  static constexpr std::string_view kWarn = "#C2680A";
  static constexpr std::string_view kError = "#DC2626";
  static constexpr std::string_view kBorder = "#8A8A8A";
};

// WCAG 2 contrast ratio of two "#RRGGBB" colours, 1 to 21.
double ContrastRatio(std::string_view a, std::string_view b);

// The whole theme: ASCII or Unicode icons and border, and the seventeen
// styles with their light/dark colour pairs (or, on an unknown background,
// the terminal's foreground and the neutral accents).
Theme NewTheme(bool unicode, Background bg = Background::kDark);

// Whether the console can show Unicode icons. On Windows only where the
// terminal is known to draw them: WT_SESSION or TERM_PROGRAM set, or
// ConEmuANSI "on" (any case); the classic console gets ASCII whatever its code
// page. Elsewhere: TERM "linux" or "dumb" gives false; otherwise the first
// non-empty of LC_ALL, LC_CTYPE, LANG decides (it must name UTF-8, any case).
bool DetectUnicode(const rt::EnvLookup& env, bool windows);

}  // namespace tqr::tui
