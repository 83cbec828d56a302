/*
 * Tests the address helpers: CanonicalIP turns IP literals into one canonical text form and
 * returns nullopt for anything else, IsIPv4 also accepts IPv4-mapped IPv6, and SystemLookup
 * resolves local names to distinct canonical addresses or, on a cancelled context, fails with
 * Canceled.
 */
#include "internal/net/resolve.h"

#include <gtest/gtest.h>

namespace tqr::net {
namespace {

TEST(ResolveTest, CanonicalIP) {
  // Each input pairs with its canonical text, or nullopt where it must be rejected.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longer run is compressed
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // on a tie, the first
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::ffff:10.0.0.5", "10.0.0.5"},                   // IPv4-mapped: dotted
      {"::1:2", "::1:2"},                                // no dotted tail
      {"::", "::"},
      {"010.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"sap.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Tags failures with the input, which the loop would otherwise hide.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalIP(c.in), c.out);
  }
  EXPECT_TRUE(IsIPv4("10.0.0.5"));
  EXPECT_TRUE(IsIPv4("::ffff:10.0.0.5"));
  EXPECT_FALSE(IsIPv4("::1"));
  EXPECT_FALSE(IsIPv4("localhost"));
}

// Only literals and the hosts file: nothing here reaches a name server.
TEST(ResolveTest, SystemLookupOfLocalNames) {
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    SCOPED_TRACE(host);
    auto ips = SystemLookup(Background(), host);
    ASSERT_TRUE(ips) << ips.error().message;
    ASSERT_FALSE(ips->empty());
    for (size_t i = 0; i < ips->size(); ++i) {
      // Results must be canonical and unique, so they compare correctly as strings.
      EXPECT_EQ(CanonicalIP((*ips)[i]), (*ips)[i]);
      for (size_t j = 0; j < i; ++j) EXPECT_NE((*ips)[i], (*ips)[j]) << "repeated address";
    }
  }
  // A literal resolves to exactly itself.
  EXPECT_EQ(SystemLookup(Background(), "127.0.0.1").value(), std::vector<std::string>{"127.0.0.1"});
}

TEST(ResolveTest, SystemLookupHonoursADoneContext) {
  auto [ctx, cancel] = WithCancel(Background());
  // Cancelling first means the context is already done when the lookup starts.
  cancel();
  auto ips = SystemLookup(ctx, "localhost");
  ASSERT_FALSE(ips);
  EXPECT_EQ(ips.error().kind, ErrorKind::Canceled);
  EXPECT_EQ(ips.error().message, "lookup localhost: context canceled");
}

}  // namespace
}  // namespace tqr::net
