#include "internal/tui/runtime/renderer.h"

#include <algorithm>
#include <charconv>

#include "internal/tui/runtime/text.h"

namespace tqr::tui::rt {
namespace {

// Cursor to row `row` (0-based), column 1.
void MoveTo(std::string& out, std::size_t row) {
  char buf[16];
  out += "\x1b[";
  const auto r = std::to_chars(buf, buf + sizeof buf, row + 1);
  out.append(buf, r.ptr);
  out += ";1H";
}

// Lines of the view, cut to the window. Only lines that may be too wide are
// measured precisely.
std::vector<std::string> FrameLines(std::string_view view, int width, int height) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (static_cast<int>(lines.size()) < height) {
    const std::size_t nl = view.find('\n', start);
    std::string_view line =
        view.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line of at most `width` bytes cannot be wider than `width` columns.
    if (line.size() > static_cast<std::size_t>(width) && DisplayWidth(line) > width) {
      lines.push_back(Truncate(line, width));
    } else {
      lines.emplace_back(line);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void Renderer::Resize(int width, int height) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  full_ = true;
}

std::string Renderer::Render(std::string_view view) {
  std::vector<std::string> lines = FrameLines(view, width_, height_);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!full_ && i < prev_.size() && prev_[i] == lines[i]) continue;
    MoveTo(out, i);
    out += lines[i];
    // Colour never runs into the cleared rest of the row or the next line.
    if (lines[i].find('\x1b') != std::string::npos) out += "\x1b[0m";
    // Clear the rest of the row, but not after a full row: the cursor then
    // still sits on the last cell, which the erase would take with it.
    if (DisplayWidth(lines[i]) < width_) out += "\x1b[K";
  }
  if (full_) {
    if (static_cast<int>(lines.size()) < height_) {
      MoveTo(out, lines.size());
      out += "\x1b[J";
    }
  } else {
    for (std::size_t i = lines.size(); i < prev_.size(); ++i) {
      MoveTo(out, i);
      out += "\x1b[K";
    }
  }
  full_ = false;
  prev_ = std::move(lines);
  return out;
}

}  // namespace tqr::tui::rt
