// renderer: turns successive views into the bytes that update the screen.
//
// Each frame's lines are compared with the previous frame's; only changed
// lines are written, each at its row by absolute cursor position, cut to the
// window width and cleared to the end of the row. Rows the new frame no
// longer uses are cleared. After a resize (or Invalidate) every row is
// written again.
//
//   Renderer r(80, 24);
//   term.Write(r.Render(model.View()));   // whole screen the first time
//   term.Write(r.Render(model.View()));   // "" when nothing changed
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tqr::tui::rt {

class Renderer {
 public:
  Renderer(int width, int height) : width_(width), height_(height) {}

  // The bytes that bring the screen from the previous frame to `view`, to be
  // written in one write; empty when nothing changed. Lines below the window
  // height are not drawn.
  std::string Render(std::string_view view);

  // A new window size: the next frame is drawn whole.
  void Resize(int width, int height);
  // Forget what the screen shows: the next frame is drawn whole.
  void Invalidate() { full_ = true; }

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  bool full_ = true;
  std::vector<std::string> prev_;  // lines as written last time (already cut)
};

}  // namespace tqr::tui::rt
