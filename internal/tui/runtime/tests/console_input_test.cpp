// The Windows console's input records as the loop sees them: records in our
// own shape go through ConsoleInputMapper (what the Windows backend does with
// every batch it reads), then through the shared key decoder, or through the
// message loop itself. Portable: no POSIX or Windows calls, so it also runs
// as a Windows program.
#include "internal/tui/runtime/console_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/program.h"

namespace tqr::tui::rt {
namespace {

using namespace console;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

constexpr std::uint32_t kAltGr = kRightAlt | kLeftCtrl;  // how Windows reports AltGr

ConsoleInputRecord Down(std::uint16_t vk, char16_t ch, std::uint32_t state = 0,
                        std::uint16_t repeat = 1) {
  return ConsoleInputRecord::Key({true, repeat, vk, ch, state});
}
ConsoleInputRecord Up(std::uint16_t vk, char16_t ch, std::uint32_t state = 0) {
  return ConsoleInputRecord::Key({false, 1, vk, ch, state});
}
// A whole key press as a keyboard gives it: down and up.
std::vector<ConsoleInputRecord> Press(std::uint16_t vk, char16_t ch, std::uint32_t state = 0) {
  return {Down(vk, ch, state), Up(vk, ch, state)};
}
// AltGr+key as a Spanish keyboard gives it: the faked Left Ctrl and the Right
// Alt go down first and come up last.
std::vector<ConsoleInputRecord> AltGr(std::uint16_t vk, char16_t ch) {
  return {Down(kVkControl, 0, kLeftCtrl),           Down(kVkMenu, 0, kAltGr | kEnhanced),
          Down(vk, ch, kAltGr | kNumLock),          Up(vk, ch, kAltGr | kNumLock),
          Up(kVkControl, 0, kRightAlt | kEnhanced), Up(kVkMenu, 0, kEnhanced)};
}
// Characters as the console sends them in virtual-terminal input mode: one
// record per UTF-16 unit, no key code, no modifier state.
std::vector<ConsoleInputRecord> Vt(std::u16string_view units) {
  std::vector<ConsoleInputRecord> out;
  for (char16_t u : units) out.push_back(Down(0, u));
  return out;
}

std::vector<ConsoleInputRecord> Join(std::initializer_list<std::vector<ConsoleInputRecord>> parts) {
  std::vector<ConsoleInputRecord> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the loop gets from batches of records: key names ("paste:<text>" for a
// paste) and "resize", in order.
std::vector<std::string> Events(const std::vector<std::vector<ConsoleInputRecord>>& batches) {
  ConsoleInputMapper map;
  KeyDecoder dec;
  std::vector<std::string> out;
  int t = 0;
  auto add = [&out](const std::vector<KeyMsg>& keys) {
    for (const auto& k : keys) out.push_back(k.paste ? "paste:" + k.text : k.name);
  };
  for (const auto& b : batches) {
    WaitResult r;
    map.Map(b, r);
    add(dec.Feed(r.input, milliseconds(t)));
    if (r.resized) out.push_back("resize");
    t += 10;  // batches come faster than the Escape timer
  }
  add(dec.Expire(milliseconds(t + 1000)));
  return out;
}

TEST(ConsoleInput, RecordTable) {
  struct Case {
    std::string label;
    std::vector<std::vector<ConsoleInputRecord>> batches;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Spanish keyboard: every AltGr character is text.
      {"AltGr+2 is @", {AltGr('2', u'@')}, {"@"}},
      {"AltGr+3 is #", {AltGr('3', u'#')}, {"#"}},
      {"AltGr+E is €", {AltGr('E', u'€')}, {"€"}},
      {"AltGr+º is \\", {AltGr(0xDC, u'\\')}, {"\\"}},
      {"AltGr+1 is |", {AltGr('1', u'|')}, {"|"}},
      {"AltGr+` is [", {AltGr(0xBA, u'[')}, {"["}},
      {"AltGr++ is ]", {AltGr(0xBB, u']')}, {"]"}},
      {"AltGr+´ is {", {AltGr(0xDE, u'{')}, {"{"}},
      {"Ctrl+Alt (no AltGr key) with a character is text too",
       {{Down('Q', u'@', kLeftCtrl | kLeftAlt)}},
       {"@"}},
      {"a password with AltGr characters in one batch",
       {Join({Press('P', u'p'), AltGr('2', u'@'), Press('S', u's'), AltGr('3', u'#'),
              Press('1', u'1')})},
       {"p", "@", "s", "#", "1"}},
      {"Escape then AltGr+2 at once: never Alt+@",
       {Join({Press(kVkEscape, 0x1b), AltGr('2', u'@')})},
       {"esc", "@"}},
      {"Alt alone with a character is Alt+key", {Press('X', u'x', kLeftAlt)}, {"alt+x"}},
      {"Right Alt without Ctrl is Alt too", {Press('2', u'2', kRightAlt)}, {"alt+2"}},
      // Keys the wizard uses, named as the POSIX backend names them.
      {"Ctrl+C", {Press('C', 0x03, kLeftCtrl)}, {"ctrl+c"}},
      {"Ctrl+L (right Ctrl)", {Press('L', 0x0c, kRightCtrl | kEnhanced)}, {"ctrl+l"}},
      {"Ctrl+N", {Press('N', 0x0e, kLeftCtrl)}, {"ctrl+n"}},
      {"Ctrl+Alt+N that types nothing is still Ctrl+N",
       {Press('N', 0, kLeftCtrl | kLeftAlt)},
       {"ctrl+n"}},
      {"Enter", {Press(kVkReturn, u'\r')}, {"enter"}},
      {"Esc at once, no timer needed", {Press(kVkEscape, 0x1b)}, {"esc"}},
      {"Tab and Shift+Tab",
       {Join({Press(kVkTab, u'\t'), Press(kVkTab, u'\t', kShift)})},
       {"tab", "shift+tab"}},
      {"Backspace", {Press(kVkBack, 0x08)}, {"backspace"}},
      {"Ctrl+Backspace", {Press(kVkBack, 0x7f, kLeftCtrl)}, {"backspace"}},
      {"arrows",
       {Join({Press(kVkUp, 0, kEnhanced), Press(kVkDown, 0, kEnhanced),
              Press(kVkLeft, 0, kEnhanced), Press(kVkRight, 0, kEnhanced)})},
       {"up", "down", "left", "right"}},
      {"modified arrows",
       {Join({Press(kVkLeft, 0, kLeftCtrl | kEnhanced), Press(kVkDown, 0, kShift | kEnhanced)})},
       {"ctrl+left", "shift+down"}},
      {"Home End PgUp PgDn Ins Del",
       {Join({Press(kVkHome, 0), Press(kVkEnd, 0), Press(kVkPrior, 0), Press(kVkNext, 0),
              Press(kVkInsert, 0), Press(kVkDelete, 0)})},
       {"home", "end", "pgup", "pgdown", "insert", "delete"}},
      {"F1 F2 F5 F12 Ctrl+F2",
       {Join({Press(kVkF1, 0), Press(kVkF1 + 1, 0), Press(kVkF1 + 4, 0), Press(kVkF12, 0),
              Press(kVkF1 + 1, 0, kLeftCtrl)})},
       {"f1", "f2", "f5", "f12", "ctrl+f2"}},
      {"Space types a blank", {Press(kVkSpace, u' ')}, {"space"}},
      {"Caps Lock changes nothing but the character", {Press('R', u'R', kCapsLock)}, {"R"}},
      {"accented letter", {Press(0xDE, u'á')}, {"á"}},
      {"held key: the repeat count", {{Down('A', u'a', 0, 3)}}, {"a", "a", "a"}},
      {"held arrow", {{Down(kVkUp, 0, kEnhanced, 2)}}, {"up", "up"}},
      {"modifier keys alone and key releases type nothing",
       {{Down(kVkShift, 0, kShift), Up(kVkShift, 0), Down(kVkControl, 0, kLeftCtrl),
         Up('A', u'a')}},
       {}},
      {"Alt+0241 on the number pad: the character comes with Alt's release",
       {{Down(kVkMenu, 0, kLeftAlt), Down(0x60, 0, kLeftAlt), Up(kVkMenu, u'ñ')}},
       {"ñ"}},
      // Records the console makes up in virtual-terminal input mode.
      {"VT: arrow as a sequence", {Vt(u"\x1b[A")}, {"up"}},
      {"VT: lone Escape after the timer", {Vt(u"\x1b")}, {"esc"}},
      {"VT: Alt+x", {Vt(u"\x1bx")}, {"alt+x"}},
      {"VT: Ctrl+C", {Vt(u"\x03")}, {"ctrl+c"}},
      {"VT: bracketed paste is one paste", {Vt(u"\x1b[200~p@ss#€\x1b[201~")}, {"paste:p@ss#€"}},
      {"VT: paste split over batches", {Vt(u"\x1b[200~ab"), Vt(u"c\x1b[201~")}, {"paste:abc"}},
      // Characters outside the BMP come in two halves, maybe in two batches.
      {"surrogate pair in one batch", {Vt(u"🙂")}, {"🙂"}},
      {"surrogate pair split over batches", {{Down(0, 0xD83D)}, {Down(0, 0xDE42)}}, {"🙂"}},
      {"lone low half is dropped", {{Down(0, 0xDE42), Down('A', u'a')}}, {"a"}},
      {"high half then a plain character: the half is dropped",
       {{Down(0, 0xD83D), Down('A', u'a')}},
       {"a"}},
      // Resizing: buffer-size events.
      {"buffer-size event", {{ConsoleInputRecord::BufferSize(100, 30)}}, {"resize"}},
      {"several in one batch are one resize",
       {{ConsoleInputRecord::BufferSize(90, 30), ConsoleInputRecord::BufferSize(100, 9001)}},
       {"resize"}},
      {"keys and a resize in one batch",
       {Join(
           {Press('A', u'a'), {ConsoleInputRecord::BufferSize(100, 30)}, Press(kVkReturn, '\r')})},
       {"a", "enter", "resize"}},
      {"mouse, focus and menu events are ignored", {{ConsoleInputRecord{}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Events(c.batches), c.want);
  }
}

TEST(ConsoleInput, AltGrCharactersCarryTheirText) {
  ConsoleInputMapper map;
  WaitResult r;
  map.Map(Join({AltGr('2', u'@'), AltGr('E', u'€'), AltGr(0xDC, u'\\')}), r);
  KeyDecoder dec;
  auto keys = dec.Feed(r.input, milliseconds(0));
  const auto late = dec.Expire(milliseconds(1000));
  keys.insert(keys.end(), late.begin(), late.end());
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], (KeyMsg{"@", "@", false}));
  EXPECT_EQ(keys[1], (KeyMsg{"€", "€", false}));
  EXPECT_EQ(keys[2], (KeyMsg{"\\", "\\", false}));
}

// A terminal whose Wait hands out batches of console records, mapped as the
// Windows backend maps them; once they run out, the console window closes.
class RecordTerminal final : public Terminal {
 public:
  struct NoWaker final : Waker {
    void Wake() override {}
  };

  explicit RecordTerminal(std::deque<std::vector<ConsoleInputRecord>> batches)
      : batches_(std::move(batches)) {}

  std::expected<void, Error> Setup(const TerminalOptions&) override { return {}; }
  void Restore() override {}
  // The visible window: what the loop must report, not the buffer's size.
  WindowSizeMsg Size() const override { return size_; }
  std::expected<WaitResult, Error> Wait(std::optional<std::chrono::nanoseconds>) override {
    WaitResult r;
    if (batches_.empty()) {
      r.console_closing = true;
      return r;
    }
    map_.Map(batches_.front(), r);
    for (const auto& rec : batches_.front()) {
      if (rec.kind == ConsoleInputRecord::Kind::kBufferSize) size_ = {rec.columns, 30};
    }
    batches_.pop_front();
    return r;
  }
  std::shared_ptr<Waker> waker() const override { return waker_; }
  std::expected<void, Error> Write(std::string_view) override { return {}; }

 private:
  std::deque<std::vector<ConsoleInputRecord>> batches_;
  ConsoleInputMapper map_;
  WindowSizeMsg size_{80, 24};
  std::shared_ptr<Waker> waker_ = std::make_shared<NoWaker>();
};

class Log final : public Model {
 public:
  std::vector<std::string> seen;
  Cmd Init() override { return {}; }
  Cmd Update(const Msg& m) override {
    if (const auto* k = m.As<KeyMsg>()) seen.push_back(k->name);
    if (const auto* ws = m.As<WindowSizeMsg>())
      seen.push_back("size " + std::to_string(ws->width) + "x" + std::to_string(ws->height));
    return {};
  }
  std::string View() const override { return "x"; }
};

TEST(ConsoleInput, ThroughTheLoopResizeKeysAndClosingTheWindow) {
  Log model;
  ProgramOptions po;
  po.terminal = std::make_unique<RecordTerminal>(std::deque<std::vector<ConsoleInputRecord>>{
      AltGr('2', u'@'),
      // A buffer with scroll-back: the loop reports the visible window.
      {ConsoleInputRecord::BufferSize(120, 9001)},
      Press(kVkReturn, u'\r'),
  });
  Program p(model, std::move(po));
  ASSERT_TRUE(p.Run().has_value());  // a closing window is no error
  EXPECT_TRUE(p.ConsoleClosed());
  EXPECT_THAT(model.seen, ElementsAre("size 80x24", "@", "size 120x30", "enter", "ctrl+c"));
}

}  // namespace
}  // namespace tqr::tui::rt
