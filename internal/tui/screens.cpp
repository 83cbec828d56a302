// The screen table: one row per screen, in Screen order. A new screen is one
// row here and one screen_*.cpp file with its handlers.
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "internal/tui/layout.h"
#include "internal/tui/model.h"

namespace tqr::tui {

struct ScreenTable {
  using Hints = std::vector<std::string_view> (*)(const State&);
  struct Row {
    Screen screen;
    int step;  // breadcrumb step, 0..6
    rt::Cmd (Model::*key)(const rt::KeyMsg&);
    std::string (Model::*view)(int width, bool compact) const;
    // Hint keys, before the language and quit hints every screen has.
    Hints hints;
    // The body split around what must stay in sight in a short window;
    // nullptr: the body's top matters most.
    BodyParts (Model::*parts)(int width, bool compact) const;
    // Takes typed and pasted text; nullptr: nothing to type into.
    rt::Cmd (Model::*type)(const rt::Msg&);
  };

  static constexpr Row kRows[] = {
      {Screen::kWelcome, 0, &Model::keyWelcome, &Model::viewWelcome,
       [](const State&) -> std::vector<std::string_view> { return {"hint.start"}; }, nullptr,
       nullptr},
      {Screen::kSystem, 1, &Model::keySystem, &Model::viewSystem,
       [](const State&) -> std::vector<std::string_view> {
         return {"hint.move", "hint.next", "hint.back"};
       },
       nullptr, nullptr},
      {Screen::kHost, 2, &Model::keyHost, &Model::viewHost,
       [](const State&) -> std::vector<std::string_view> {
         return {"hint.next", "hint.back"};
       },
       &Model::hostParts, &Model::typeIntoHost},
      {Screen::kDiscover, 3, &Model::keyDiscover, &Model::viewDiscover,
       [](const State& s) -> std::vector<std::string_view> {
         if (!s.ready()) return {"hint.wait"};
         if (s.rec() != nullptr) return {"hint.next", "hint.change"};
         return {"hint.retry", "hint.change"};
       },
       nullptr, nullptr},
      {Screen::kCert, 4, &Model::keyCert, &Model::viewCert,
       [](const State& s) -> std::vector<std::string_view> {
         if (s.certTrusted()) return {"hint.next", "hint.back", "hint.skip"};
         return {"hint.confirm", "hint.back", "hint.skip", "hint.reveal"};
       },
       &Model::certParts, &Model::typeIntoPin},
      {Screen::kCreds, 5, &Model::keyCreds, &Model::viewCreds,
       [](const State&) -> std::vector<std::string_view> {
         return {"hint.field", "hint.next", "hint.back", "hint.skip"};
       },
       &Model::credsParts, &Model::typeIntoCred},
      {Screen::kLogin, 5, &Model::keyLogin, &Model::viewLogin,
       [](const State&) -> std::vector<std::string_view> { return {"hint.wait"}; }, nullptr,
       nullptr},
      {Screen::kSummary, 6, &Model::keySummary, &Model::viewSummary,
       [](const State& s) -> std::vector<std::string_view> {
         // Only the actions that can work now.
         std::vector<std::string_view> keys{"summary.close"};
         if (s.canOpenReports()) keys.push_back("hint.open");
         if (s.canCopyReport()) keys.push_back("hint.copy");
         if (!s.spareReportDir().empty()) keys.push_back("hint.spare");
         return keys;
       },
       &Model::summaryParts, nullptr},
  };

  static constexpr bool inScreenOrder() {
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      if (static_cast<std::size_t>(kRows[i].screen) != i) return false;
    }
    return true;
  }
  static const Row& of(Screen s) { return kRows[static_cast<std::size_t>(s)]; }
};

static_assert(std::size(ScreenTable::kRows) == kScreenCount, "one row per screen");
static_assert(ScreenTable::inScreenOrder(), "rows in Screen order");

int Model::step() const {
  return ScreenTable::of(screen).step;
}

std::string Model::Body(int width, bool compact) const {
  return (this->*ScreenTable::of(screen).view)(width, compact);
}

std::vector<std::string> Model::hints() const {
  std::vector<std::string> out;
  for (std::string_view k : ScreenTable::of(screen).hints(*this)) out.push_back(t(k));
  out.push_back(t("hint.lang"));
  out.push_back(t("hint.quit"));
  return out;
}

BodyParts Model::bodyParts(int width, bool compact) const {
  if (const auto parts = ScreenTable::of(screen).parts) return (this->*parts)(width, compact);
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
  return (this->*ScreenTable::of(screen).key)(k);
}

rt::Cmd Model::passToInputs(const rt::Msg& msg) {
  const auto type = ScreenTable::of(screen).type;
  return type == nullptr ? rt::Cmd() : (this->*type)(msg);
}

}  // namespace tqr::tui
