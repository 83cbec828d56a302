// layout: text blocks the screens are built from. Widths are display widths.
//
//   wrap(20, "a long sentence ...")          // every line padded to 20
//   inputLine(theme.Accent, "Server: ", hostInput, width, InputEnd::kToEdge)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/i18n/i18n.h"
#include "internal/tui/runtime/style.h"
#include "internal/tui/runtime/textinput.h"
#include "internal/tui/state.h"
#include "internal/tui/theme.h"

namespace tqr::tui {

// "Español" for "es", "English" otherwise.
std::string langName(const i18n::Lang& l);
// A block exactly `width` columns wide: lines broken at spaces (a longer
// word is broken), existing breaks kept, every line padded.
std::string wrap(int width, std::string_view text);
// A path broken only after "/" or "\", packed greedily into lines.
std::vector<std::string> wrapPath(int width, std::string_view path);
// `label`, a space and the first line; further lines indented under the
// first by the label's display columns. Every line ends with a line break.
std::string labelLines(std::string_view label, const std::vector<std::string>& lines);
// Spaces appended up to `width` display columns.
std::string pad(std::string_view text, int width);
// "999ms", "1.0s".
std::string dur(std::int64_t ms);
// A hanging indent: `prefix`, then `text` wrapped to what is left of
// `width` (10 columns at least), its further lines under the first.
std::string hang(std::string_view prefix, int width, std::string_view text);
// "Label: text" with the label in the primary colour, hanging.
std::string labeled(const Theme& theme, int width, std::string_view label, std::string_view text);

// Where an input on a line may reach. The server name's input gets the whole
// rest of the line; the fingerprint and credential inputs stop one column
// short, so the cursor after their last character stays on the line.
enum class InputEnd { kToEdge, kCursorRoom };
// A label and a text input on one line; the input scrolls within what is
// left of `width` (10 columns at least).
std::string inputLine(const rt::Style& labelStyle, std::string_view label, rt::TextInput input,
                      int width, InputEnd end);
// The failure icon and `text` in the error colour, hanging.
std::string errorLine(const Theme& theme, int width, std::string_view text);

// A screen body in runs of lines: its title, what leads up to the part that
// must stay in sight (an input line and its error, the summary's report
// folder), that part, and what follows it. A short window drops lines from
// the end of what follows and from the top of what leads, then the title,
// never from the part in sight.
struct BodyParts {
  std::vector<std::string> head, lead, focus, trail;
  // Where each paragraph of the lead starts: a short window drops whole
  // paragraphs from the top, not the start of a sentence.
  std::vector<std::size_t> leadStarts;

  // Appends a paragraph to the lead (see Add); an empty one is a blank line.
  void Lead(std::string_view text);

  // Appends the lines of `text`; a last line break ends the last line, and
  // empty text adds nothing.
  static void Add(std::vector<std::string>& to, std::string_view text);
  int Lines() const {
    return static_cast<int>(head.size() + lead.size() + focus.size() + trail.size());
  }
  // At most `rows` lines: the focus (cut at its bottom only when it alone is
  // taller), the head, as much of the lead's end as fits, then the trail:
  // its start on a body without a focus, else whole or not at all.
  std::vector<std::string> Fit(int rows) const;
  std::string Join() const;
};

// How a stage status looks: its icon and the style of its icon and word.
struct StatusLook {
  std::string Icons::*icon;
  rt::Style Theme::*iconStyle;
  rt::Style Theme::*wordStyle;
};
// The look of `s`; a running stage shows the spinner instead of the icon.
const StatusLook& LookOf(StageStatus s);

}  // namespace tqr::tui
