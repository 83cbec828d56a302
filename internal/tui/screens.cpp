// The screen table, made from screen_list.h in the same order as Screen;
// each row is defined in its screen's own file.
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {

const ScreenRow& Model::row() const {
#define TQR_TUI_SCREEN_ROW(Name) &k##Name##Screen,
  static constexpr const ScreenRow* kRows[] = {TQR_TUI_SCREENS(TQR_TUI_SCREEN_ROW)};
#undef TQR_TUI_SCREEN_ROW
  static_assert(std::size(kRows) == kScreenCount, "one row per screen");
  return *kRows[static_cast<std::size_t>(screen)];
}

int Model::step() const {
  return row().step;
}

std::string Model::Body(int width, bool compact) const {
  return row().view(*this, width, compact);
}

std::vector<std::string> Model::hints() const {
  std::vector<std::string> out;
  for (std::string_view k : row().hints(*this)) out.push_back(t(k));
  out.push_back(t("hint.lang"));
  out.push_back(t("hint.quit"));
  return out;
}

BodyParts Model::bodyParts(int width, bool compact) const {
  if (const auto parts = row().parts) return parts(*this, width, compact);
  BodyParts b;
  BodyParts::Add(b.trail, Body(width, compact));
  return b;
}

rt::Cmd Model::onKey(const rt::KeyMsg& k) {
  if (k.name == "ctrl+c") return interrupt();
  if (quitting) return {};
  if (k.name == "ctrl+l" || k.name == "f2") {
    lang = lang.Other();  // notices are kept as keys: they follow the language
    return {};
  }
  return row().key(*this, k);
}

rt::Cmd Model::passToInputs(const rt::Msg& msg) {
  const auto type = row().type;
  return type == nullptr ? rt::Cmd() : type(*this, msg);
}

}  // namespace tqr::tui
