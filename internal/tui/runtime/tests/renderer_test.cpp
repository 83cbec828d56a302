#include "internal/tui/runtime/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/tui/runtime/style.h"

namespace tqr::tui::rt {
namespace {

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(Renderer, WritesOnlyChangedLines) {
  Renderer r(10, 5);
  EXPECT_EQ(r.Render("one\ntwo\nthree"),
            "\x1b[1;1Hone\x1b[K\x1b[2;1Htwo\x1b[K\x1b[3;1Hthree\x1b[K\x1b[4;1H\x1b[J");
  EXPECT_EQ(r.Render("one\ntwo\nthree"), "");
  EXPECT_EQ(r.Render("one\n2\nthree"), "\x1b[2;1H2\x1b[K");
  // Rows no longer used are cleared.
  EXPECT_EQ(r.Render("one"), "\x1b[2;1H\x1b[K\x1b[3;1H\x1b[K");
  EXPECT_EQ(r.Render("one\n\nnew"), "\x1b[2;1H\x1b[K\x1b[3;1Hnew\x1b[K");
}

TEST(Renderer, ResizeRedrawsEverything) {
  Renderer r(10, 5);
  r.Render("a\nb");
  r.Resize(12, 6);
  EXPECT_EQ(r.Render("a\nb"), "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K\x1b[3;1H\x1b[J");
  r.Invalidate();
  EXPECT_EQ(Count(r.Render("a\nb"), "\x1b[K"), 2);
}

TEST(Renderer, CutsToTheWindow) {
  Renderer r(5, 2);
  // Too wide: cut without splitting the wide character; a full row gets no
  // erase (it would take the last cell with it).
  EXPECT_EQ(r.Render("ab漢字x\nabcde\nhidden"), "\x1b[1;1Hab漢\x1b[K\x1b[2;1Habcde");
  // Styled lines end with a reset before the erase.
  Renderer s(10, 2);
  EXPECT_EQ(s.Render("\x1b[1mhi\x1b[0m"), "\x1b[1;1H\x1b[1mhi\x1b[0m\x1b[0m\x1b[K\x1b[2;1H\x1b[J");
}

TEST(Renderer, OneChangedLineOfABigStyledScreen) {
  const Style st = Style().Foreground(AdaptiveColor{"#0B2545", "#8FB3E8"}).Bold();
  std::string view;
  for (int i = 0; i < 40; ++i)
    view += st.Render("row " + std::to_string(i) + std::string(100, '.')) + "\n";
  Renderer r(120, 40);
  const std::string first = r.Render(view);
  EXPECT_EQ(Count(first, ";1H"), 40);  // one cursor move per row
  const std::string changed =
      view.substr(0, view.find("row 7")) + "ROW" + view.substr(view.find("row 7") + 3);
  const std::string out = r.Render(changed);
  EXPECT_EQ(out.find("\x1b[8;1H"), 0u);
  EXPECT_EQ(Count(out, ";1H"), 1);
}

}  // namespace
}  // namespace tqr::tui::rt
