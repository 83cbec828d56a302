// The system screen: which kind of system to test.
#include <iterator>

#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {
namespace {

// One entry of the system list. The name is drawn as written, desc is looked up with t() at draw
// time, and selectable decides whether the cursor may rest on the row and whether Enter moves on
// from it.
struct SystemRow {
  std::string_view name;  // not translated
  std::string_view desc;  // catalog key; empty for none
  bool selectable;
};

// Only SAP Business One can be tested in this version; the others are shown
// as coming.
constexpr SystemRow kSystems[] = {
    {"SAP Business One", "system.sapb1.desc", true},
    {"SAP HANA", "", false},
    {"SQL Server", "", false},
    {"PostgreSQL", "", false},
    {"REST API", "", false},
    {"Siesa", "", false},
    {"Siigo", "", false},
};
// Taken from the array itself, so adding a row to kSystems also extends both cursor loops and the
// bounds check in selectable().
constexpr int kSystemCount = static_cast<int>(std::size(kSystems));

// Returns false for any index outside the table as well as for rows marked not selectable. Enter
// therefore does nothing if systemIndex were ever out of range.
bool selectable(int i) {
  return i >= 0 && i < kSystemCount && kSystems[i].selectable;
}

}  // namespace

// Up and down scan away from systemIndex for the nearest selectable row, skipping disabled ones,
// and leave the index unchanged when none is found. With only the first row selectable, both keys
// keep it at 0. Only Enter on a selectable row returns a command: the host input's focus.
rt::Cmd Model::keySystem(const rt::KeyMsg& k) {
  const std::string& key = k.name;
  if (key == "down" || key == "j") {
    for (int i = systemIndex + 1; i < kSystemCount; ++i) {
      if (selectable(i)) {
        systemIndex = i;
        break;
      }
    }
  } else if (key == "up" || key == "k") {
    for (int i = systemIndex - 1; i >= 0; --i) {
      if (selectable(i)) {
        systemIndex = i;
        break;
      }
    }
  } else if (key == "esc") {
    screen = Screen::kWelcome;
  } else if (key == "enter" && selectable(systemIndex)) {
    screen = Screen::kHost;
    // The placeholder is set here, on entry, so it is worded in the language that is current when
    // the host screen opens.
    hostInput.SetPlaceholder(t("host.placeholder"));
    return hostInput.Focus();
  }
  return {};
}

// Disabled rows get a three-space indent and a "soon" label in the disabled style. The current row
// is drawn in the Selected style, and other rows show their description muted. The compact flag is
// ignored.
std::string Model::viewSystem(int width, bool) const {
  std::string out = title(t("system.title")) + "\n";
  out += theme.Muted.Render(t("system.help")) + "\n";
  for (int i = 0; i < kSystemCount; ++i) {
    const SystemRow& row = kSystems[i];
    out += "\n";
    if (!row.selectable) {
      out += theme.Disabled.Render("   " + std::string(row.name) + "  (" + t("system.soon") + ")");
      continue;
    }
    // A description too long for the line hangs under the name.
    const std::string mark = " " + theme.Icons.Current + " ";
    const std::string name(row.name);
    const std::string desc = row.desc.empty() ? std::string() : t(row.desc);
    if (i == systemIndex) {
      // A highlighted bar across the whole width.
      out += theme.Selected.Render(hang(mark, width, desc.empty() ? name : name + "  " + desc));
    } else {
      out += hang(mark, width, desc.empty() ? name : name + "  " + theme.Muted.Render(desc));
    }
  }
  // The hub lines are always shown, greyed out, below the list.
  out += "\n\n" + theme.Disabled.Render("   " + t("system.hub"));
  out += "\n" + theme.Muted.Render("   " + t("system.hub.desc"));
  return out;
}

const ScreenRow Model::kSystemScreen = {
    .step = 1,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keySystem(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewSystem(width, compact); },
    .hints = [](const State&) -> std::vector<std::string_view> {
      // The hints never change, because no key here depends on the state.
      return {"hint.move", "hint.next", "hint.back"};
    },
};

}  // namespace tqr::tui
