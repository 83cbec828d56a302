/*
 * Maps each stage status to its name and on-screen look through one table indexed by enum value,
 * and builds text blocks on top of the runtime's width-aware wrapping, padding and joining.
 * BodyParts collects a screen body as head, lead, focus and trail lines; Fit then trims them to a
 * row budget, spending rows in priority order but returning the lines in reading order.
 */
#include "internal/tui/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

struct NamedStatus {
  StageStatus status;
  std::string_view name;
  StatusLook look;
};

// One row per status, in StageStatus order.
const std::array<NamedStatus, 7> kStatuses = {{
    {StageStatus::kPending, "pending", {&Icons::Pending, &Theme::Muted, &Theme::Muted}},
    {StageStatus::kRunning, "running", {&Icons::Pending, &Theme::Muted, &Theme::Muted}},
    {StageStatus::kPassed, "passed", {&Icons::Passed, &Theme::Success, &Theme::Success}},
    {StageStatus::kFailed, "failed", {&Icons::Failed, &Theme::Error, &Theme::Error}},
    {StageStatus::kWarning, "warning", {&Icons::Warning, &Theme::Warn, &Theme::Warn}},
    {StageStatus::kNotVerified, "not_verified", {&Icons::Warning, &Theme::Warn, &Theme::Muted}},
    {StageStatus::kSkipped, "skipped", {&Icons::Skipped, &Theme::Muted, &Theme::Muted}},
}};

// Indexing by the enum's value only works while kStatuses lists every status in StageStatus order.
const NamedStatus& row(StageStatus s) {
  return kStatuses[static_cast<std::size_t>(s)];
}

}  // namespace

// A linear search by name; a name not in the table gives kSkipped.
StageStatus StageStatusOf(std::string_view name) {
  for (const auto& r : kStatuses) {
    if (r.name == name) return r.status;
  }
  return StageStatus::kSkipped;
}

std::string_view StageStatusName(StageStatus s) {
  return row(s).name;
}

const StatusLook& LookOf(StageStatus s) {
  return row(s).look;
}

std::string langName(const i18n::Lang& l) {
  return l.code == "es" ? "Español" : "English";
}

std::string wrap(int width, std::string_view text) {
  return rt::Block(text, width);
}

// Each segment keeps its trailing separator, so "C:\a\b.txt" splits into "C:\", "a\" and "b.txt".
std::vector<std::string> wrapPath(int width, std::string_view path) {
  std::vector<std::string> segs;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      segs.emplace_back(path.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // Adds the remainder after the last separator; an empty path still yields one empty segment, so
  // one line is returned.
  if (start < path.size() || segs.empty()) segs.emplace_back(path.substr(start));
  std::vector<std::string> lines;
  std::string cur;
  for (const auto& s : segs) {
    // A new line starts only when the current one is not empty, so a segment wider than `width`
    // still stands whole on its own line.
    if (!cur.empty() && rt::DisplayWidth(cur) + rt::DisplayWidth(s) > width) {
      lines.push_back(std::move(cur));
      cur.clear();
    }
    cur += s;
  }
  lines.push_back(std::move(cur));
  return lines;
}

std::string labelLines(std::string_view label, const std::vector<std::string>& lines) {
  const std::string head = std::string(label) + " ";
  // Display columns, not bytes: accented labels align too.
  const std::string indent(static_cast<std::size_t>(rt::DisplayWidth(head)), ' ');
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += (i == 0 ? head : indent) + lines[i] + "\n";
  }
  return out;
}

std::string pad(std::string_view text, int width) {
  return rt::PadRight(text, width);
}

// For example 999 gives "999ms", 1500 gives "1.5s" and 1049 gives "1.0s".
std::string dur(std::int64_t ms) {
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

std::string hang(std::string_view prefix, int width, std::string_view text) {
  // Keeps at least 10 columns for the text, even when the prefix leaves less.
  const int inner = std::max(width - rt::DisplayWidth(prefix), 10);
  const std::string block = wrap(inner, text);
  return rt::JoinHorizontal({prefix, std::string_view(block)});
}

std::string labeled(const Theme& theme, int width, std::string_view label, std::string_view text) {
  return hang(theme.Primary.Render(std::string(label) + ": "), width, text);
}

std::string inputLine(const rt::Style& labelStyle, std::string_view label, rt::TextInput input,
                      int width, InputEnd end) {
  // kCursorRoom takes one column off the input so the cursor after the last character fits.
  const int cursorRoom = end == InputEnd::kCursorRoom ? 1 : 0;
  input.SetWidth(std::max(width - rt::DisplayWidth(label) - cursorRoom, 10));
  return labelStyle.Render(label) + input.View();
}

std::string errorLine(const Theme& theme, int width, std::string_view text) {
  return theme.Error.Render(hang(theme.Icons.Failed + " ", width, text));
}

void BodyParts::Add(std::vector<std::string>& to, std::string_view text) {
  // Drops a single final break, so "a\n" adds one line, not a trailing empty one.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty()) return;
  for (auto& l : rt::SplitLines(text)) to.push_back(std::move(l));
}

void BodyParts::Lead(std::string_view text) {
  // Records the start before adding; an empty paragraph is pushed directly, because Add would add
  // nothing for it.
  leadStarts.push_back(lead.size());
  if (text.empty()) {
    lead.emplace_back();
    return;
  }
  Add(lead, text);
}

// For example, with rows 5, focus 2, head 1 and four lead lines starting paragraphs at 0 and 3:
// after focus and head, 2 rows remain, and the first start at or after 2 is 3. Only the last lead
// line is kept, and 1 row is left for the trail.
std::vector<std::string> BodyParts::Fit(int rows) const {
  auto room = static_cast<std::size_t>(std::max(rows, 0));
  const auto take = [&room](std::size_t want) {
    const std::size_t n = std::min(want, room);
    room -= n;
    return static_cast<std::ptrdiff_t>(n);
  };
  const std::ptrdiff_t f = take(focus.size());
  const std::ptrdiff_t h = take(head.size());
  std::size_t keep = std::min(lead.size(), room);
  if (keep < lead.size()) {
    // From the first paragraph that fits whole, without a blank line on top.
    std::size_t from = lead.size();
    for (std::size_t start : leadStarts) {
      if (start >= lead.size() - keep) {
        from = start;
        break;
      }
    }
    while (from < lead.size() && lead[from].empty()) ++from;
    keep = lead.size() - from;
  }
  const std::ptrdiff_t l = take(keep);
  // Below an input a half sentence misleads: all of the trail or none.
  const std::ptrdiff_t t =
      focus.empty() || trail.size() <= room ? take(trail.size()) : std::ptrdiff_t{0};
  std::vector<std::string> out(head.begin(), head.begin() + h);
  // The kept lead lines come from its end.
  out.insert(out.end(), lead.end() - l, lead.end());
  out.insert(out.end(), focus.begin(), focus.begin() + f);
  out.insert(out.end(), trail.begin(), trail.begin() + t);
  return out;
}

// Fits to its own total line count, so every line is kept.
std::string BodyParts::Join() const {
  return rt::JoinLines(Fit(Lines()));
}

}  // namespace tqr::tui
