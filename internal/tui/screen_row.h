// One screen's row of the screen table: what the frame asks of a screen.
// Each screen_*.cpp defines its own row, Model::k<Name>Screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/model.h"

namespace tqr::tui {

struct ScreenRow {
  int step;  // breadcrumb step, 0..6
  rt::Cmd (*key)(Model&, const rt::KeyMsg&);
  std::string (*view)(const Model&, int width, bool compact);
  // Hint keys, before the language and quit hints every screen has.
  std::vector<std::string_view> (*hints)(const State&);
  // Body lines from the top that hold the input; nullptr: no input.
  int (*inputReach)(const Model&, int width, bool compact, int bodyLines) = nullptr;
  // Takes typed and pasted text; nullptr: nothing to type into.
  rt::Cmd (*type)(Model&, const rt::Msg&) = nullptr;
};

}  // namespace tqr::tui
