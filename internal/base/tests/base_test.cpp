#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ranges>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/fan_out.h"
#include "internal/base/scope_guard.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/base/utf8.h"

namespace tqr::base {
namespace {

TEST(ScopeGuardTest, RunsOnEveryWayOutInReverseOrder) {
  std::string trail;
  auto early = [&](bool leave) {
    ScopeGuard first([&] { trail += "1"; });
    ScopeGuard second([&] { trail += "2"; });
    if (leave) return;
    trail += "body";
  };
  early(true);
  EXPECT_EQ(trail, "21");
  trail.clear();
  early(false);
  EXPECT_EQ(trail, "body21");

  trail.clear();
  try {
    ScopeGuard g([&] { trail += "unwound"; });
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(trail, "unwound");
}

TEST(TextTest, EqualFoldIgnoresAsciiCaseOnly) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"B1SESSION", "b1session", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
  }
  EXPECT_EQ(AsciiLower("OData-Version: \xc3\x89Z"), "odata-version: \xc3\x89z");
}

TEST(TextTest, LowerFirstAndTrimAsciiSpace) {
  EXPECT_EQ(LowerFirst("Connection refused"), "connection refused");
  EXPECT_EQ(LowerFirst(""), "");
  EXPECT_EQ(LowerFirst("\xc3\x89tat"), "\xc3\x89tat");  // only ASCII changes
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"  sap01\r\n", "sap01"},
      {"\t\v\f", ""},
      {"", ""},
      {"a b", "a b"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is not ASCII space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimAsciiSpace(c.in), c.want);
  }
}

TEST(TextTest, QuoteEscapesLikePercentQ) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"sl.example.com", R"("sl.example.com")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"espa\xc3\xb1"
       "a",
       "\"espa\xc3\xb1"
       "a\""},                        // printable UTF-8 stays
      {"\xff\xfe", R"("\xff\xfe")"},  // not UTF-8
      {"\xc3", R"("\xc3")"},          // cut sequence
      {"\xe2\x28\xa1", R"("\xe2(\xa1")"},
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong NUL
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"a\xe2\x80\xa8"
       "b",
       R"("a\u2028b")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use, plane 15
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// What a hostile server puts in a certificate name or a header: nothing of
// it may reach a terminal or a report raw.
TEST(TextTest, PeerTextEscapesWhatATerminalWouldObey) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"CN=sap01,O=Acme\\, Inc.", "CN=sap01,O=Acme\\, Inc."},  // RFC 4514 escapes stay
      {"say \"hi\"", "say \"hi\""},
      {"CN=Núñez", "CN=Núñez"},  // printable UTF-8 stays
      {"a\x1b[2Jb", R"(a\x1b[2Jb)"},
      {"line\nfeed\r\t", R"(line\nfeed\r\t)"},
      {"del\x7f", R"(del\x7f)"},
      {"csi\xc2\x9b"
       "2J",
       R"(csi\u009b2J)"},  // C1 as UTF-8
      {"osc\xc2\x9d"
       "0;t\xc2\x9c",
       R"(osc\u009d0;t\u009c)"},
      {"raw\x9b"
       "2J",
       R"(raw\x9b2J)"},  // C1 as a raw byte
      {"\xe2\x80\xae"
       "cod.exe",
       R"(\u202ecod.exe)"},                               // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", R"(\u2066x\u2069)"},  // isolates
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", R"(\u200e\u200f\u061c)"},
      {"zero\xe2\x80\x8bwidth", R"(zero\u200bwidth)"},
      {"tag\xf3\xa0\x80\x81", R"(tag\U000e0001)"},
      {"bad\xc3", R"(bad\xc3)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PeerText(c.in), c.want);
    EXPECT_EQ(PeerText(PeerText(c.in)), c.want);  // made safe once, stays so
  }
}

TEST(TextTest, PeerTextIsCutAtACharacterOrEscape) {
  EXPECT_EQ(PeerText(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(PeerText(std::string(11, 'a'), 10), std::string(10, 'a') + "...");
  // "\u009b" (6 bytes) does not fit after 7 letters in 10: it is left out whole.
  EXPECT_EQ(PeerText("aaaaaaa\xc2\x9b", 10), "aaaaaaa...");
  // A two-byte letter is not split either.
  EXPECT_EQ(PeerText("aaaaaaaaa\xc3\xb1", 10), "aaaaaaaaa...");
  EXPECT_EQ(PeerText(std::string(5000, 'x')).size(), kPeerTextMax + 3);
}

TEST(TextTest, HostsInBracketsWhenIPv6) {
  struct Case {
    std::string host;
    int port;
    std::string url_host, joined;
  } cases[] = {
      {"127.0.0.1", 443, "127.0.0.1", "127.0.0.1:443"},
      {"sl.example.test", 50000, "sl.example.test", "sl.example.test:50000"},
      {"::1", 50000, "[::1]", "[::1]:50000"},
      {"fe80::1%eth0", 8443, "[fe80::1%eth0]", "[fe80::1%eth0]:8443"},
      {"", 0, "", ":0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(UrlHost(c.host), c.url_host);
    EXPECT_EQ(JoinHostPort(c.host, c.port), c.joined);
  }
}

// Reads the whole buffer, up to its capacity, as the allocator holds it.
std::string_view Buffer(const std::string& s) {
  return {s.data(), s.capacity()};
}

TEST(TextTest, SecureWipeZerosTheWholeBufferAndEmpties) {
  for (std::size_t len : {5u, 40u}) {  // short (in-object) and heap buffers
    std::string s(len, 'p');
    s.resize(len / 2);  // what a shorter value leaves behind the end counts too
    const std::size_t cap = s.capacity();
    base::SecureWipe(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), cap);
    EXPECT_EQ(Buffer(s).find_first_not_of('\0'), std::string_view::npos) << len;
  }
}

TEST(TimeTest, Rfc3339UtcWholeSeconds) {
  struct Case {
    std::time_t t;
    std::string want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1767323045, "2026-01-02T03:04:05Z"},
      {951782400, "2000-02-29T00:00:00Z"},     // leap day
      {253402300799, "9999-12-31T23:59:59Z"},  // the last time a certificate can state
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Rfc3339Utc(c.t), c.want);
  }
  const std::string now = Rfc3339UtcNow();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(Utf8Test, DecodesStrictlyAndTellsUnfinishedFromBroken) {
  struct Case {
    std::string in;
    int len;
    char32_t cp;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xc3\xa9", 2, U'\u00e9'},
      {"\xe2\x82\xac", 3, U'\u20ac'},
      {"\xf0\x9f\x98\x80", 4, U'\U0001F600'},
      {"\xf4\x8f\xbf\xbf", 4, U'\U0010FFFF'},
      {"\xc3", 0, 0},               // unfinished
      {"\xe2\x82", 0, 0},           // unfinished
      {"\xe2\x28\xa1", -1, 0},      // broken continuation before the end
      {"\x80", -1, 0},              // lone continuation byte
      {"\xc0\x80", -1, 0},          // overlong
      {"\xc1\xbf", -1, 0},          // overlong
      {"\xe0\x80\x80", -1, 0},      // overlong
      {"\xed\xa0\x80", -1, 0},      // surrogate
      {"\xf4\x90\x80\x80", -1, 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", -1, 0},
      {"\xff", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(c.in, 0, cp), c.len);
    if (c.len > 0) {
      EXPECT_EQ(cp, c.cp);
      std::string back;
      AppendUtf8(back, cp);
      EXPECT_EQ(back, c.in);
    }
    EXPECT_EQ(IsValidUtf8(c.in), c.len > 0);
  }
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("ok\xc3"));
}

TEST(FanOutTest, RunsOneTaskPerItemAtOnceAndJoinsAll) {
  // Every task waits until all have started: FanOut finishing at all shows
  // they ran at the same time; the results, written per item, are read after.
  std::vector<int> slots(6, 0);
  std::atomic<int> started{0};
  FanOut(slots, [&](int& slot) {
    ++started;
    while (started.load() < 6) std::this_thread::yield();
    slot = 1;
  });
  EXPECT_EQ(slots, std::vector<int>(6, 1));

  // A filtered range passes only matching items; a range of values (here
  // indices) hands each task its own copy.
  std::vector<int> values = {1, 2, 3, 4, 5, 6};
  FanOut(values | std::views::filter([](int v) { return v % 2 == 0; }), [](int& v) { v *= 10; });
  EXPECT_EQ(values, (std::vector<int>{1, 20, 3, 40, 5, 60}));

  std::vector<size_t> seen(4, 99);
  FanOut(std::views::iota(size_t{0}, seen.size()), [&](size_t i) { seen[i] = i; });
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3}));

  int calls = 0;
  FanOut(std::vector<int>{}, [&](int) { ++calls; });
  EXPECT_EQ(calls, 0);

  // The first task runs on the calling thread, so a single item starts none;
  // the others each on a thread of their own.
  std::thread::id ran_on;
  FanOut(std::vector<int>{7}, [&](int) { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  std::vector<std::thread::id> ids(3);
  FanOut(std::views::iota(size_t{0}, ids.size()),
         [&](size_t i) { ids[i] = std::this_thread::get_id(); });
  EXPECT_EQ(ids[0], std::this_thread::get_id());
  EXPECT_NE(ids[1], std::this_thread::get_id());
  EXPECT_NE(ids[2], std::this_thread::get_id());
  EXPECT_NE(ids[1], ids[2]);
}

// Columns as a terminal shows them: accented letters one, CJK two, a
// combining mark none, a broken byte one; a cut never splits a character.
TEST(ColumnsTest, CountCutAndPad) {
  struct Case {
    std::string text;
    int columns;
    int cutAt;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"REQUIERE ATENCI\xc3\x93N", 17, 16, "REQUIERE ATENCI\xc3\x93"},
      {"\xe6\xbc\xa2\xe5\xad\x97", 4, 3, "\xe6\xbc\xa2"},  // a wide one never straddles
      {"e\xcc\x81", 1, 1, "e\xcc\x81"},                    // e + combining acute
      {"a\xff"
       "b",
       3, 2, "a\xff"},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Columns(c.text), c.columns);
    EXPECT_EQ(CutToColumns(c.text, c.cutAt), c.cut);
    EXPECT_EQ(Columns(PadToColumns(c.text, c.columns + 2)), c.columns + 2);
    EXPECT_EQ(PadToColumns(c.text, c.columns - 1), c.text);
  }
}

}  // namespace
}  // namespace tqr::base
