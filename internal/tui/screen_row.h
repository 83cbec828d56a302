// One screen's row of the screen table: what the frame asks of a screen.
// Each screen_*.cpp defines its own row, Model::k<Name>Screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/layout.h"
#include "internal/tui/model.h"

namespace tqr::tui {

struct ScreenRow {
  int step;  // breadcrumb step, 0..6
  rt::Cmd (*key)(Model&, const rt::KeyMsg&);
  std::string (*view)(const Model&, int width, bool compact);
  // Hint keys, before the language and quit hints every screen has.
  std::vector<std::string_view> (*hints)(const State&);
  // The body split around what must stay in sight in a short window;
  // nullptr: the body's top matters most.
  BodyParts (*parts)(const Model&, int width, bool compact) = nullptr;
  // Takes typed and pasted text; nullptr: nothing to type into.
  rt::Cmd (*type)(Model&, const rt::Msg&) = nullptr;
};

}  // namespace tqr::tui
