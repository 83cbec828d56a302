/*
 * Tests KeyDecoder, which turns raw terminal input bytes, fed with a timestamp through Feed, into
 * KeyMsg values with a name, the typed text and a paste flag. Bytes that could still begin a
 * longer sequence, such as a lone Escape, are held until later input settles them or until Expire
 * is called past the time Deadline reports. Most cases go through Decode, which ends with an
 * Expire long after the last read, so held bytes always come out. The cases cover whole reads,
 * reads split at any byte, the Escape timer, bracketed paste with its size cap, and the after_text
 * mark on Enter.
 */
#include "internal/tui/runtime/key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tqr::tui::rt {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One chunk of input as a single read delivers it, with the time in milliseconds at which it is
// fed.
struct Read {
  std::string bytes;
  int at_ms;
};

struct Case {
  std::string label;
  std::vector<Read> reads;
  std::vector<std::string> want;  // names, after a final Expire long after the last read
};

// Keeps only the names, so table cases compare names and ignore text and flags.
std::vector<std::string> Names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.name);
  return out;
}

// Feeds each read at its own time, then calls Expire 1000 ms after the last read so nothing stays
// held; for example, reads {{"\x1b", 0}} give no key from Feed and "esc" from Expire at 1000 ms.
std::vector<KeyMsg> Decode(const std::vector<Read>& reads) {
  KeyDecoder dec;
  std::vector<KeyMsg> out;
  int last = 0;
  for (const auto& r : reads) {
    for (auto& k : dec.Feed(r.bytes, milliseconds(r.at_ms))) out.push_back(k);
    last = r.at_ms;
  }
  for (auto& k : dec.Expire(milliseconds(last + 1000))) out.push_back(k);
  return out;
}

// Each byte string is fed whole at time 0, so only the closing Expire can settle a held Escape.
TEST(KeyDecoder, SingleReadTable) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"\x03", {"ctrl+c"}},
      {"\x0c", {"ctrl+l"}},
      {"\x0e", {"ctrl+n"}},
      {"\x12", {"ctrl+r"}},
      {"\x1a", {"ctrl+z"}},
      {"\r", {"enter"}},
      {"\n", {"enter"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"backspace"}},
      {" ", {"space"}},
      {"\x1b[Z", {"shift+tab"}},
      // Both forms of each key, whatever terminfo would say.
      {"\x1bOQ", {"f2"}},
      {"\x1b[12~", {"f2"}},
      {"\x1bOP", {"f1"}},
      {"\x1b[11~", {"f1"}},
      {"\x1b[[A", {"f1"}},
      {"\x1b[[B", {"f2"}},
      {"\x1b[24~", {"f12"}},
      {"\x1b[A", {"up"}},
      {"\x1bOA", {"up"}},
      {"\x1b[B", {"down"}},
      {"\x1bOB", {"down"}},
      {"\x1b[C", {"right"}},
      {"\x1bOC", {"right"}},
      {"\x1b[D", {"left"}},
      {"\x1bOD", {"left"}},
      {"\x1b[H", {"home"}},
      {"\x1bOH", {"home"}},
      {"\x1b[1~", {"home"}},
      {"\x1b[7~", {"home"}},
      {"\x1b[F", {"end"}},
      {"\x1bOF", {"end"}},
      {"\x1b[4~", {"end"}},
      {"\x1b[8~", {"end"}},
      {"\x1b[3~", {"delete"}},
      {"\x1b[2~", {"insert"}},
      {"\x1b[5~", {"pgup"}},
      {"\x1b[6~", {"pgdown"}},
      {"\x1bOM", {"enter"}},
      // Modifiers: ";5" ctrl, ";3" alt, ";2" shift.
      {"\x1b[1;5A", {"ctrl+up"}},
      {"\x1b[1;2B", {"shift+down"}},
      {"\x1b[1;3C", {"alt+right"}},
      {"\x1b[1;7D", {"ctrl+alt+left"}},
      {"\x1b[12;5~", {"ctrl+f2"}},
      {"\x1b[1;2Q", {"shift+f2"}},
      {"\x1bO5A", {"ctrl+up"}},
      {"\x1b[3^", {"ctrl+delete"}},
      {"\x1b[a", {"shift+up"}},
      {"\x1bOd", {"ctrl+left"}},
      // "CSI code u": Escape at once, and the few keys that share a byte.
      {"\x1b[27u", {"esc"}},
      {"\x1b[27ua", {"esc", "a"}},
      {"\x1b[27;5u", {"ctrl+esc"}},
      {"\x1b[9;2u", {"shift+tab"}},
      {"\x1b[13u", {"enter"}},
      {"\x1b[127u", {"backspace"}},
      {"\x1b[97u", {}},
      // Escape followed by a character in one read.
      {"\x1b"
       "a",
       {"alt+a"}},
      {"\x1b"
       "A",
       {"alt+A"}},
      {"\x1b\xc3\xa9", {"alt+é"}},
      {"\x1b\x7f", {"alt+backspace"}},
      // Escape never swallows a control key after it.
      {"\x1b\x03", {"esc", "ctrl+c"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1b\x1b[A", {"esc", "up"}},
      // Typed characters, one key each.
      {"a", {"a"}},
      {"Q", {"Q"}},
      {"ab", {"a", "b"}},
      {"\xc3\xa9", {"é"}},
      {"漢字", {"漢", "字"}},
      {"⠋", {"⠋"}},
      {"\xf0\x9f\x99\x82", {"🙂"}},
      // Not keys: focus reports, mouse, unknown finals, junk.
      {"\x1b[I", {}},
      {"\x1b[<0;10;5M", {}},
      {"\x1b[?1;2c", {}},
      {"\x1b[99~", {}},
      {"\x1b[201~", {}},
      {"\xff"
       "a",
       {"a"}},
      {"\xc3"
       "a",
       {"a"}},
      {"\xc2\x85", {}},
      // A malformed sequence stops at the odd byte, which is read again.
      {"\x1b[1\x03", {"ctrl+c"}},
  };
  for (const auto& [bytes, want] : cases) {
    // Printing the bytes shows escape and control bytes readably when a case fails.
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(Names(Decode({{bytes, 0}})), want);
  }
}

// Typed characters and space carry their text; alt+, ctrl+ and arrow keys carry an empty text;
// none is a paste.
TEST(KeyDecoder, TypedKeysCarryTheirTextOthersNone) {
  EXPECT_THAT(
      Decode({{"é\x1b"
               "a\x03 \x1b[A",
               0}}),
      ElementsAre(KeyMsg{"é", "é", false}, KeyMsg{"alt+a", "", false}, KeyMsg{"ctrl+c", "", false},
                  KeyMsg{"space", " ", false}, KeyMsg{"up", "", false}));
}

// Reads 10 ms apart stay within the Escape timer, while 60 ms apart they do not: "esc" then "x"
// becomes alt+x at 10 ms, but esc and x at 60 ms.
TEST(KeyDecoder, SplitReadsAndTheEscapeTimer) {
  const std::vector<Case> cases = {
      {"lone esc resolves by timer", {{"\x1b", 0}}, {"esc"}},
      {"sequence split within the timer", {{"\x1b", 0}, {"[", 10}, {"A", 20}}, {"up"}},
      {"f2 ss3 split", {{"\x1bO", 0}, {"Q", 30}}, {"f2"}},
      {"f2 csi split in the number", {{"\x1b[1", 0}, {"2~", 5}}, {"f2"}},
      {"shift+tab split", {{"\x1b[", 0}, {"Z", 40}}, {"shift+tab"}},
      {"modifier form split", {{"\x1b[1;", 0}, {"5A", 10}}, {"ctrl+up"}},
      {"esc then char within timer is alt", {{"\x1b", 0}, {"x", 10}}, {"alt+x"}},
      {"esc then char after timer", {{"\x1b", 0}, {"x", 60}}, {"esc", "x"}},
      {"esc, timer, then a sequence's rest", {{"\x1b", 0}, {"[A", 60}}, {"esc", "[", "A"}},
      {"esc [ alone is alt+[", {{"\x1b[", 0}}, {"alt+["}},
      {"esc O alone is alt+O", {{"\x1bO", 0}}, {"alt+O"}},
      {"unfinished sequence is dropped", {{"\x1b[1;5", 0}}, {}},
      {"two escapes far apart", {{"\x1b", 0}, {"\x1b", 100}}, {"esc", "esc"}},
      {"utf-8 split across reads", {{"\xe6\xbc", 0}, {"\xa2", 5}}, {"漢"}},
      {"4-byte utf-8 in three reads", {{"\xf0", 0}, {"\x9f\x99", 1}, {"\x82", 2}}, {"🙂"}},
      {"utf-8 cut short is dropped", {{"\xe6", 0}, {"a", 100}}, {"a"}},
      {"alt + split utf-8", {{"\x1b\xc3", 0}, {"\xa9", 5}}, {"alt+é"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Names(Decode(c.reads)), c.want);
  }
}

// The deadline is 50 ms after the newest held byte: "\x1b" at 100 gives 150, and "[" at 140 moves
// it to 190, even though Expire at 149 came in between. Expire at 190 settles the held bytes as
// alt+[ and clears the deadline, and a plain "x" sets none.
TEST(KeyDecoder, DeadlineFollowsTheNewestHeldByte) {
  KeyDecoder dec;
  EXPECT_THAT(dec.Feed("\x1b", milliseconds(100)), IsEmpty());
  ASSERT_TRUE(dec.Deadline().has_value());
  EXPECT_EQ(*dec.Deadline(), milliseconds(150));
  EXPECT_THAT(dec.Expire(milliseconds(149)), IsEmpty());
  EXPECT_THAT(dec.Feed("[", milliseconds(140)), IsEmpty());
  EXPECT_EQ(*dec.Deadline(), milliseconds(190));
  EXPECT_THAT(Names(dec.Expire(milliseconds(190))), ElementsAre("alt+["));
  EXPECT_FALSE(dec.Deadline().has_value());
  EXPECT_THAT(Names(dec.Feed("x", milliseconds(200))), ElementsAre("x"));
  EXPECT_FALSE(dec.Deadline().has_value());
}

// Compares whole KeyMsg values: a paste is one key named "paste" with the paste flag set, and its
// text has CR LF and lone CR turned into LF.
TEST(KeyDecoder, BracketedPasteIsOneKey) {
  struct PasteCase {
    std::string label;
    std::vector<Read> reads;
    std::vector<KeyMsg> want;
  };
  // In "utf-8 and tabs kept", the Escape and ctrl+c bytes are dropped, but the "[A" after that
  // Escape stays as text.
  const std::vector<PasteCase> cases = {
      {"line break inside",
       {{"\x1b[200~host.example\r\nsecond\x1b[201~", 0}},
       {{"paste", "host.example\nsecond", true}}},
      {"lone CR becomes a line break", {{"\x1b[200~a\rb\x1b[201~", 0}}, {{"paste", "a\nb", true}}},
      {"a letter pasted is not a key", {{"\x1b[200~q\x1b[201~", 0}}, {{"paste", "q", true}}},
      {"markers split across reads",
       {{"\x1b[20", 0}, {"0~abc\x1b[2", 5}, {"01", 10}, {"~", 15}},
       {{"paste", "abc", true}}},
      {"utf-8 and tabs kept, controls dropped",
       {{"\x1b[200~漢\tx\x03\x1b[A\x1b[201~", 0}},
       {{"paste", "漢\tx[A", true}}},
      {"escape inside waits past the timer",
       {{"\x1b[200~a\x1b", 0}, {"[201~", 500}},
       {{"paste", "a", true}}},
      {"keys after the paste",
       {{"\x1b[200~x\x1b[201~\x03\x1b[Z", 0}},
       {{"paste", "x", true}, {"ctrl+c", "", false}, {"shift+tab", "", false}}},
      {"empty paste sends nothing", {{"\x1b[200~\x1b[201~", 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Decode(c.reads), c.want);
  }
}

// While a paste is open, a held Escape sets no deadline, so even an Expire 10 s later emits
// nothing and the end marker still completes the paste.
TEST(KeyDecoder, OpenPasteHoldsNoTimer) {
  KeyDecoder dec;
  EXPECT_THAT(dec.Feed("\x1b[200~partial\x1b", milliseconds(0)), IsEmpty());
  EXPECT_FALSE(dec.Deadline().has_value());
  EXPECT_THAT(dec.Expire(milliseconds(10'000)), IsEmpty());
  EXPECT_THAT(dec.Feed("[201~", milliseconds(20'000)),
              ElementsAre(KeyMsg{"paste", "partial", true}));
}

// Twenty 64 KiB chunks, 1,310,720 bytes after the start marker, produce no key until the end
// marker, and then the text is cut to kMaxPaste.
TEST(KeyDecoder, HugePasteIsCapped) {
  KeyDecoder dec;
  dec.Feed("\x1b[200~", milliseconds(0));
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 20; ++i) EXPECT_THAT(dec.Feed(chunk, milliseconds(i)), IsEmpty());
  const auto keys = dec.Feed("\x1b[201~", milliseconds(30));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].text.size(), KeyDecoder::kMaxPaste);
}

// Every encoding of Enter is marked when typed or pasted text, or a paste's
// end marker, came before it in the same read; a key that types nothing in
// between, or a read of its own, leaves it unmarked.
TEST(KeyDecoder, EnterAfterTextInTheSameReadIsMarked) {
  struct MarkCase {
    std::string label;
    std::vector<std::string> reads;
    // Feeds each read 100 ms after the one before, starting at 100, so every read is its own read
    // for the after_text rule.
    std::vector<bool> marks;  // after_text of each "enter", in order
  };
  const std::vector<MarkCase> cases = {
      {"CR alone", {"\r"}, {false}},
      {"CR in a read of its own", {"a", "\r"}, {false}},
      {"CR after text", {"ab\r"}, {true}},
      {"CR LF after text", {"ab\r\n"}, {true, true}},
      {"LF after a space", {" \n"}, {true}},
      {"SS3 M after text", {"ab\x1bOM"}, {true}},
      {"CSI 13 u after text", {"ab\x1b[13u"}, {true}},
      {"SS3 M alone", {"\x1bOM"}, {false}},
      {"CSI 13 u alone", {"\x1b[13u"}, {false}},
      {"CR after a paste", {"\x1b[200~ab\x1b[201~\r"}, {true}},
      {"SS3 M after a paste", {"\x1b[200~ab\x1b[201~\x1bOM"}, {true}},
      {"CSI 13 u after a paste", {"\x1b[200~ab\x1b[201~\x1b[13u"}, {true}},
      {"CSI 13 u after an empty paste", {"\x1b[200~\x1b[201~\x1b[13u"}, {true}},
      {"after a paste, in a read of its own", {"\x1b[200~ab\x1b[201~", "\x1b[13u"}, {false}},
      {"a key that types nothing in between", {"ab\x1b[A\x1bOM"}, {false}},
      {"a modified Enter is another key", {"ab\x1b[13;5u\r"}, {false}},
      {"three fields typed ahead", {"DB\ru\rpw\r"}, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeyDecoder dec;
    std::vector<bool> marks;
    int at = 0;
    for (const auto& r : c.reads) {
      for (const auto& k : dec.Feed(r, milliseconds(at += 100))) {
        if (k.name == "enter") {
          marks.push_back(k.after_text);
        } else {
          // Only keys named "enter" may ever be marked.
          EXPECT_FALSE(k.after_text) << k.name;
        }
      }
    }
    EXPECT_EQ(marks, c.marks);
  }
}

// Without the timer involved, how the bytes were split over reads never
// changes the keys (the fuzz target checks the same on random input).
TEST(KeyDecoder, SplittingNeverChangesTheKeys) {
  // The literal is split after "\x1b" because a following "b" would otherwise be read as another
  // hex digit of the same escape.
  const std::string all =
      "a\x1b[A\x1bOQ\x1b[12~\x1b[Z\x03漢\x1b"
      "b\x1b[200~p\r\nq\x1b[201~\x1b[1;5C\xf0\x9f\x99\x82\x1b\x1b[3~";
  // Every read is fed at time 0, whole or one byte at a time, so the timer can never fire between
  // bytes and the two KeyMsg lists must match exactly.
  const auto whole = Decode({{all, 0}});
  std::vector<Read> bytewise;
  for (char c : all) bytewise.push_back({std::string(1, c), 0});
  EXPECT_EQ(Decode(bytewise), whole);
  // The trailing "\x1b\x1b[3~" yields esc then delete, because an Escape never swallows the Escape
  // that starts the next sequence.
  EXPECT_THAT(Names(whole), ElementsAre("a", "up", "f2", "f2", "shift+tab", "ctrl+c", "漢", "alt+b",
                                        "paste", "ctrl+right", "🙂", "esc", "delete"));
}

}  // namespace
}  // namespace tqr::tui::rt
