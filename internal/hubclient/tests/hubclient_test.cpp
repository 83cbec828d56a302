/*
 * These tests check the hub client interface. OfflineStub must fail all three operations, and
 * Available must decide by the identity of ErrUnavailable anywhere along the cause chain, not by
 * message text. ScriptedClient returns a chosen Enroll answer and records the number of calls and
 * the last key, so each case can confirm that Available enrols exactly once with an empty key.
 * wrap builds an outer Error whose cause is the given one.
 */
#include "internal/hubclient/hubclient.h"

#include <gtest/gtest.h>

namespace tqr::hubclient {
namespace {

// A client whose Enroll answers what the test chose and counts its calls.
class ScriptedClient final : public Client {
 public:
  explicit ScriptedClient(Result<Enrollment> answer) : answer_(std::move(answer)) {}
  Result<Enrollment> Enroll(const net::ContextPtr&, const EnrollRequest& req) override {
    ++calls;
    lastKey = req.EnrollmentKey;
    // Returns a copy of the stored answer, so repeated calls see the same result.
    return answer_;
  }
  Result<SealedCredentials> FetchSealedCredentials(const net::ContextPtr&,
                                                   const std::string&) override {
    return std::unexpected(ErrUnavailable());
  }
  Result<void> SendReport(const net::ContextPtr&, const Report&) override {
    return std::unexpected(ErrUnavailable());
  }
  int calls = 0;
  // Starts as "unset" so that an empty value proves Enroll was called with an empty key, not
  // merely never called.
  std::string lastKey = "unset";

 private:
  Result<Enrollment> answer_;
};

std::shared_ptr<const Error> wrap(std::shared_ptr<const Error> inner) {
  // Dereferences inner for its message, so inner must not be null; the prefix changes the text
  // while the cause keeps the identity.
  return std::make_shared<const Error>(Error{"enrol: " + inner->message, std::move(inner)});
}

TEST(Hub, OfflineStubIsUnavailableEverywhere) {
  OfflineStub hub;
  EXPECT_FALSE(Available(net::Background(), hub));
  auto e = hub.Enroll(net::Background(), {"key"});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error()->message, "TELQAR Hub connection is not available in this version");
  EXPECT_FALSE(hub.FetchSealedCredentials(net::Background(), "x").has_value());
  EXPECT_FALSE(hub.SendReport(net::Background(), {}).has_value());
}

TEST(Hub, AvailabilityByErrorIdentity) {
  // An error with the same text but another identity is not "unavailable".
  auto lookalike = std::make_shared<const Error>(Error{ErrUnavailable()->message, nullptr});
  struct Case {
    const char* name;
    Result<Enrollment> answer;
    bool available;
  };
  const Case cases[] = {
      {"unavailable", std::unexpected(ErrUnavailable()), false},
      {"wrapped twice", std::unexpected(wrap(wrap(ErrUnavailable()))), false},
      {"other error", std::unexpected(wrap(lookalike)), true},
      {"success", Enrollment{"agent-1", "Org"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient client(c.answer);
    EXPECT_EQ(Available(net::Background(), client), c.available);
    EXPECT_EQ(client.calls, 1);
    EXPECT_EQ(client.lastKey, "");
  }
}

}  // namespace
}  // namespace tqr::hubclient
