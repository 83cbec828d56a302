// How text reaches a console or a pipe: the choice, the UTF-8 to UTF-16
// conversion and the characters cut between writes, on both systems.
#include "internal/platform/text_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define fileno _fileno
#endif

namespace tqr::platform {
namespace {

TEST(TextWriter, ConsoleOnlyForACharacterDeviceWithAConsoleMode) {
  EXPECT_EQ(TextSinkFor(true, true), TextSink::kConsole);
  EXPECT_EQ(TextSinkFor(true, false), TextSink::kBytes);   // NUL
  EXPECT_EQ(TextSinkFor(false, false), TextSink::kBytes);  // pipe, file
  EXPECT_EQ(TextSinkFor(false, true), TextSink::kBytes);
}

TEST(TextWriter, Utf8ToUtf16) {
  struct Case {
    const char* name;
    std::string in;
    LineEnds ends;
    std::u16string want;
  };
  const std::vector<Case> cases = {
      {"ascii", "Result: OK", LineEnds::kText, u"Result: OK"},
      {"spanish", "Resultado: REQUIERE ATENCI\xC3\x93N", LineEnds::kText,
       u"Resultado: REQUIERE ATENCI\u00D3N"},
      {"path",
       "C:\\users\\Jos\xC3\xA9 Pe\xC3\xB1"
       "a",
       LineEnds::kText, u"C:\\users\\Jos\u00E9 Pe\u00F1a"},
      {"three bytes", "\xE2\x9C\x94 ok", LineEnds::kText, u"\u2714 ok"},
      {"astral as a surrogate pair", "\xF0\x9F\x94\x92", LineEnds::kText, u"\U0001F512"},
      {"line feeds in text", "a\nb\r\n", LineEnds::kText, u"a\r\nb\r\r\n"},
      {"line feeds raw", "a\nb\r\n", LineEnds::kRaw, u"a\nb\r\n"},
      {"escape sequences pass", "\x1b[?25l\x1b[1;1H", LineEnds::kRaw, u"\x1b[?25l\x1b[1;1H"},
      {"stray continuation", "a\x80z", LineEnds::kText, u"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xAF\xFF", LineEnds::kText, u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", LineEnds::kText, u"\uFFFD\uFFFD\uFFFD"},
      {"broken sequence", "\xC3(", LineEnds::kText, u"\uFFFD("},
      {"unfinished at the end", "ok\xE2\x9C", LineEnds::kText, u"ok\uFFFD"},
      {"nul kept", std::string("a\0b", 3), LineEnds::kText, std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.in, c.ends), c.want);
  }
}

TEST(TextWriter, CompleteUtf8PrefixHoldsOnlyACharacterThatMayStillComplete) {
  struct Case {
    std::string in;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"ATENCI\xC3", 6},            // Ó cut after its first byte
      {"ATENCI\xC3\x93", 8},        // whole
      {"x\xE2\x9C", 1},             // ✔ cut after two of three
      {"x\xF0\x9F\x94", 1},         // three of four
      {"x\xF0\x9F\x94\x92", 5},     // whole
      {"x\xE2(", 3},                // broken: nothing to wait for
      {"x\xFF", 2},                 // never a lead byte
      {"x\x80\x80\x80", 4},         // stray continuations
      {"\xC3\x93\xC3\x93\xE2", 4},  // only the last one is held
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(CompleteUtf8Prefix(c.in), c.want);
  }
}

// Every way of cutting a text into two or three writes gives the text whole.
TEST(TextWriter, ConsoleEncoderJoinsCharactersCutBetweenWrites) {
  const std::string text =
      "Detalle t\xC3\xA9"
      "cnico \xE2\x9C\x94 \xF0\x9F\x94\x92\n";
  const std::u16string want = u"Detalle t\u00E9cnico \u2714 \U0001F512\r\n";
  for (std::size_t i = 0; i <= text.size(); ++i) {
    for (std::size_t j = i; j <= text.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << "cut at " << i << " and " << j);
      ConsoleEncoder enc(LineEnds::kText);
      std::u16string got = enc.Feed(text.substr(0, i));
      got += enc.Feed(text.substr(i, j - i));
      got += enc.Feed(text.substr(j));
      EXPECT_EQ(got + enc.Finish(), want);
    }
  }
}

TEST(TextWriter, ConsoleEncoderGivesUpWhatNeverCompletes) {
  ConsoleEncoder enc(LineEnds::kRaw);
  EXPECT_EQ(enc.Feed("a\xC3"), u"a");
  EXPECT_EQ(enc.Feed("b"), u"\uFFFDb");  // the held byte did not go on
  EXPECT_EQ(enc.Feed("\xE2\x9C"), u"");
  EXPECT_EQ(enc.Finish(), u"\uFFFD");
  EXPECT_EQ(enc.Finish(), u"");
}

TEST(TextWriter, ConsoleChunkKeepsSurrogatePairsTogether) {
  const std::u16string text = u"ab\U0001F512c";  // a b D83D DD12 c
  EXPECT_EQ(ConsoleChunk(text, 10), 5u);
  EXPECT_EQ(ConsoleChunk(text, 2), 2u);
  EXPECT_EQ(ConsoleChunk(text, 3), 2u);  // would end after the high half
  EXPECT_EQ(ConsoleChunk(text, 4), 4u);
  EXPECT_EQ(ConsoleChunk(u"\U0001F512", 1), 1u);  // no smaller write exists
}

// A file (as a pipe) gets the UTF-8 bytes unchanged, on every system; the
// Windows C runtime's text mode alone adds the CR before a line feed.
TEST(TextWriter, AFileGetsTheBytes) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    TextWriterBuf buf(fileno(f));
    std::ostream out(&buf);
    out << "Resultado: REQUIERE ATENCI\xC3"
        << "\x93N" << '!';
  }
  EXPECT_EQ(TextWriter(fileno(f)).sink(), TextSink::kBytes);
  std::rewind(f);
  char got[64] = {};
  const std::size_t n = std::fread(got, 1, sizeof got, f);
  std::fclose(f);
  EXPECT_EQ(std::string(got, n), "Resultado: REQUIERE ATENCI\xC3\x93N!");
}

}  // namespace
}  // namespace tqr::platform
