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

// The whole theme: ASCII or Unicode icons and border, and the seventeen
// styles with their light/dark colour pairs.
Theme NewTheme(bool unicode);

// Whether the console can show Unicode icons. On Windows only where the
// terminal is known to draw them: WT_SESSION or TERM_PROGRAM set, or
// ConEmuANSI "on" (any case); the classic console gets ASCII whatever its code
// page. Elsewhere: TERM "linux" or "dumb" gives false; otherwise the first
// non-empty of LC_ALL, LC_CTYPE, LANG decides (it must name UTF-8, any case).
bool DetectUnicode(const rt::EnvLookup& env, bool windows);

}  // namespace tqr::tui
