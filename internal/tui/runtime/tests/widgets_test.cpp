/*
 * Tests TextInput and Spinner by feeding KeyMsg values and tick messages straight into Update,
 * with no loop running. Editing cases check Value and Position, while view cases set a
 * StyleContext and restore the previous one afterwards. Blink and spinner ticks come from running
 * the returned Cmd by hand. Each widget accepts only the tick from its latest chain; a message
 * from another widget or an older chain yields an empty Cmd.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/spinner.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/runtime/textinput.h"

namespace tqr::tui::rt {
namespace {

using namespace std::chrono_literals;

// A named key with no text: it edits or moves but types nothing.
KeyMsg Key(std::string name) {
  return {std::move(name), "", false};
}
// Both name and text are the character, as for a typed key.
KeyMsg Char(std::string ch) {
  return {ch, ch, false};
}
// Named "paste" with the paste flag set, like the loop's bracketed paste.
KeyMsg Paste(std::string text) {
  return {"paste", std::move(text), true};
}

// A focused input without colour, so that View is easy to read; the cursor
// is drawn as [x].
class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentStyleContext();
    SetStyleContext({ColorProfile::kNoColor, true});
    // With no colour and a plain cursor style, View shows the text unchanged.
    in_.styles.cursor = Style();  // no reverse video: marked by hand below
    // Keys are ignored without focus, so SetUp focuses the input; the blink command Focus returns
    // is discarded.
    in_.SetBlinkInterval(1ms);
    (void)in_.Focus();
  }
  void TearDown() override { SetStyleContext(saved_); }

  void Feed(const std::vector<KeyMsg>& keys) {
    for (const auto& k : keys) (void)in_.Update(k);
  }

  TextInput in_;
  StyleContext saved_;
};

TEST_F(TextInputTest, TypingAndEditingKeys) {
  struct Case {
    std::string label;
    std::vector<KeyMsg> keys;
    std::string value;
    int pos;
  };
  // Position counts characters, not bytes, so "é漢🙂" ends at 3. ctrl+w on "one two  " removes the
  // trailing blanks and "two", leaving "one " at 4. alt+left from the end of "one two" lands at 4,
  // so X goes in before "two" and the cursor ends at 5.
  const std::vector<Case> cases = {
      {"typing", {Char("a"), Char("b"), Char("c")}, "abc", 3},
      {"utf-8 characters", {Char("é"), Char("漢"), Char("🙂")}, "é漢🙂", 3},
      {"space types a blank", {Char("a"), {"space", " ", false}, Char("b")}, "a b", 3},
      {"backspace", {Char("a"), Char("b"), Key("backspace")}, "a", 1},
      {"left then insert", {Char("a"), Char("c"), Key("left"), Char("b")}, "abc", 2},
      {"delete at cursor", {Char("a"), Char("b"), Key("home"), Key("delete")}, "b", 0},
      {"home and end", {Char("b"), Key("home"), Char("a"), Key("end"), Char("c")}, "abc", 3},
      {"ctrl+a / ctrl+e",
       {Char("b"), Key("ctrl+a"), Char("a"), Key("ctrl+e"), Char("c")},
       "abc",
       3},
      {"ctrl+u deletes before the cursor",
       {Char("a"), Char("b"), Char("c"), Key("left"), Key("ctrl+u")},
       "c",
       0},
      {"ctrl+k deletes after the cursor",
       {Char("a"), Char("b"), Char("c"), Key("left"), Key("ctrl+k")},
       "ab",
       2},
      {"ctrl+w deletes a word", {Paste("one two  "), Key("ctrl+w")}, "one ", 4},
      {"alt+left jumps a word", {Paste("one two"), Key("alt+left"), Char("X")}, "one Xtwo", 5},
      {"backspace at start does nothing", {Key("backspace"), Key("left"), Key("delete")}, "", 0},
      {"right stops at the end", {Char("a"), Key("right"), Key("right")}, "a", 1},
      {"paste inserts at the cursor", {Char("a"), Char("d"), Key("left"), Paste("bc")}, "abcd", 3},
      {"paste line breaks and tabs become blanks", {Paste("a\nb\tc")}, "a b c", 5},
      {"keys that type nothing are ignored",
       {Char("a"), Key("ctrl+n"), Key("f2"), Key("alt+x")},
       "a",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Reset between cases, so each one starts empty at position 0.
    in_.Reset();
    Feed(c.keys);
    EXPECT_EQ(in_.Value(), c.value);
    EXPECT_EQ(in_.Position(), c.pos);
  }
}

TEST_F(TextInputTest, LimitCountsCharactersAndPasteStopsAtIt) {
  in_.SetCharLimit(3);
  // The limit counts characters: "漢字a" is already 3, so "b" is refused.
  Feed({Char("漢"), Char("字"), Char("a"), Char("b")});
  EXPECT_EQ(in_.Value(), "漢字a");  // 3 characters, 7 bytes

  in_.Reset();
  in_.SetCharLimit(5);
  // The paste is cut to fit: 2 typed + "cde" = 5.
  Feed({Char("a"), Char("b"), Paste("cdefg")});
  EXPECT_EQ(in_.Value(), "abcde");

  // Inserting in the middle at the limit changes nothing.
  Feed({Key("home"), Char("x")});
  EXPECT_EQ(in_.Value(), "abcde");

  // 95 characters fill a fingerprint input exactly; the 96th is not taken.
  in_.Reset();
  in_.SetCharLimit(95);
  std::string fp;
  // 32 pairs joined by 31 colons make 64 + 31 = 95 characters.
  for (int i = 0; i < 32; ++i) fp += (i ? ":" : "") + std::string("AB");
  Feed({Paste(fp)});
  EXPECT_EQ(in_.Value(), fp);
  Feed({Char("C")});
  EXPECT_EQ(in_.Value(), fp);

  // A lower limit cuts the value.
  in_.SetCharLimit(2);
  EXPECT_EQ(in_.Value(), "AB");
}

TEST_F(TextInputTest, ViewShowsPromptTextPlaceholderAndCursor) {
  in_.styles.cursor = Style().Reverse();
  SetStyleContext({ColorProfile::kTrueColor, true});
  in_.SetPrompt("> ");
  in_.SetPlaceholder("host name");
  in_.styles.placeholder = Style();
  EXPECT_EQ(in_.View(), "> \x1b[7mh\x1b[0most name");  // cursor over the placeholder
  Feed({Char("a"), Char("b")});
  EXPECT_EQ(in_.View(), "> ab\x1b[7m \x1b[0m");  // cursor after the text
  Feed({Key("left")});
  EXPECT_EQ(in_.View(), "> a\x1b[7mb\x1b[0m");
  in_.Blur();
  EXPECT_EQ(in_.View(), "> ab");
  in_.Reset();
  EXPECT_EQ(in_.View(), "> host name");
}

TEST_F(TextInputTest, EchoNoneDrawsNothingOfTheText) {
  in_.SetEchoMode(EchoMode::kNone);
  Feed({Char("s"), Char("e"), Char("c"), Paste("ret")});
  EXPECT_EQ(in_.Value(), "secret");
  EXPECT_EQ(in_.View(), " ");  // only the cursor cell
  in_.Blur();
  EXPECT_EQ(in_.View(), "");
}

TEST_F(TextInputTest, SensitiveInputLeavesNoStaleTextAndHandsItOver) {
  in_.SetCharLimit(256);
  in_.SetSensitive(true);
  in_.SetEchoMode(EchoMode::kNone);
  // Every deletion key is tried in turn, and StaleChars must still be 0 after all of them.
  Feed({Paste("correct horse battery staple"), Key("ctrl+w"), Key("backspace"), Key("home"),
        Key("delete"), Key("ctrl+k")});
  EXPECT_EQ(in_.Value(), "");
  EXPECT_EQ(in_.StaleChars(), 0u);

  Feed({Paste(std::string(300, 'p'))});  // cut to the limit, no reallocation
  EXPECT_EQ(in_.Value().size(), 256u);
  Feed({Key("ctrl+u"), Paste("s3cr\xc3\xa9t")});
  EXPECT_EQ(in_.StaleChars(), 0u);
  // TakeValue hands the value out and leaves the input empty with the cursor at 0.
  EXPECT_EQ(in_.TakeValue(), "s3cr\xc3\xa9t");
  EXPECT_EQ(in_.Value(), "");
  EXPECT_EQ(in_.Position(), 0);
  EXPECT_EQ(in_.StaleChars(), 0u);

  Feed({Paste("again")});
  in_.Reset();
  EXPECT_EQ(in_.StaleChars(), 0u);
}

TEST_F(TextInputTest, KeysAreIgnoredWithoutFocus) {
  in_.Blur();
  // While blurred, Update returns an empty Cmd and changes nothing; after Focus the same key is
  // taken.
  EXPECT_FALSE(in_.Update(Char("a")));
  EXPECT_FALSE(in_.Update(Paste("xyz")));
  EXPECT_EQ(in_.Value(), "");
  EXPECT_TRUE(in_.Focus());
  EXPECT_TRUE(in_.Update(Char("a")));
  EXPECT_EQ(in_.Value(), "a");
}

TEST_F(TextInputTest, WidthScrollsToKeepTheCursorInSight) {
  in_.SetWidth(5);
  Feed({Paste("abcdefghij")});
  // Width 5 shows the last four characters plus the cursor cell; after home it shows the first
  // five.
  EXPECT_EQ(StripEscapes(in_.View()), "ghij ");  // cursor cell at the end
  Feed({Key("home")});
  EXPECT_EQ(StripEscapes(in_.View()), "abcde");
  EXPECT_LE(DisplayWidth(in_.View()), 5);
}

TEST(TextInputBlink, TogglesOnItsOwnTicksAndIgnoresStaleOnes) {
  const StyleContext saved = CurrentStyleContext();
  SetStyleContext({ColorProfile::kTrueColor, true});
  TextInput in;
  TextInput other;
  in.SetBlinkInterval(1ms);
  other.SetBlinkInterval(1ms);
  // Focus returns the first blink command, and running it yields the tick.
  const Cmd blink = in.Focus();
  ASSERT_TRUE(blink);
  const Msg tick = blink();
  ASSERT_TRUE(tick.Is<CursorBlinkMsg>());
  EXPECT_EQ(in.View(), "\x1b[7m \x1b[0m");  // visible

  // Each accepted tick flips visibility and returns the command for the next one.
  const Cmd next = in.Update(tick);
  ASSERT_TRUE(next);
  EXPECT_EQ(in.View(), " ");           // hidden
  EXPECT_FALSE(in.Update(tick));       // the same tick again: stale
  // The tick from next belongs to in, so other rejects it.
  EXPECT_FALSE(other.Update(next()));  // not the other input's blink

  // A key shows the cursor and restarts the chain: older ticks are stale.
  const Msg pending = next();
  EXPECT_TRUE(in.Update(Char("x")));
  EXPECT_EQ(in.View(), "x\x1b[7m \x1b[0m");
  // pending came from the chain before the key, so it is now out of date.
  EXPECT_FALSE(in.Update(pending));

  // Without the focus, blinks stop.
  const Cmd after_key = in.BlinkCmd();
  in.Blur();
  // after_key was issued while focused, yet once blurred its tick is rejected and BlinkCmd gives
  // nothing.
  EXPECT_FALSE(in.Update(after_key()));
  EXPECT_FALSE(in.BlinkCmd());
  SetStyleContext(saved);
}

TEST(Spinner, AdvancesOnItsOwnTicksOnly) {
  const StyleContext saved = CurrentStyleContext();
  SetStyleContext({ColorProfile::kTrueColor, true});
  Spinner spin({"⠋", "⠙", "⠹"}, 1ms, Style().Bold());
  Spinner other;
  EXPECT_EQ(spin.View(), "\x1b[1m⠋\x1b[0m");

  // Tick is called twice, starting two chains; only the first message to be accepted keeps its
  // chain alive.
  const Msg first = spin.Tick()();
  const Msg twin = spin.Tick()();  // a second chain started at the same time
  const Cmd next = spin.Update(first);
  ASSERT_TRUE(next);
  EXPECT_EQ(spin.frame(), 1u);
  EXPECT_FALSE(spin.Update(twin));   // stale: only one chain survives
  EXPECT_FALSE(spin.Update(first));  // the same tick twice
  EXPECT_FALSE(other.Update(next()));
  EXPECT_EQ(spin.frame(), 1u);

  // The chain goes on: each answer is the next tick, frames wrap around.
  Cmd c = next;
  // With three frames, frame 1 goes to 2 and then wraps to 0.
  for (int i = 0; i < 2; ++i) c = spin.Update(c());
  EXPECT_TRUE(c);
  EXPECT_EQ(spin.frame(), 0u);
  EXPECT_EQ(spin.interval(), 1ms);
  SetStyleContext(saved);
}

TEST(Spinner, TickIsTimedByTheInterval) {
  Spinner spin({"a", "b"}, 30ms);
  const Cmd next = spin.Update(spin.Tick()());
  const auto start = std::chrono::steady_clock::now();
  // Running the command blocks for the interval before it returns the tick.
  const Msg m = next();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  const auto* t = m.As<SpinnerTickMsg>();
  ASSERT_NE(t, nullptr);
  // The tick carries the spinner's id, which is how Update tells its own ticks from another
  // spinner's.
  EXPECT_EQ(t->id, spin.id());
}

}  // namespace
}  // namespace tqr::tui::rt
