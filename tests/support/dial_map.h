// A DialFunc for tests: the engine dials the addresses it would use in the
// field ("10.0.0.1:50000"), and the map sends each to a loopback fake server
// (127.0.0.1:<ephemeral>). Unknown addresses are refused without touching
// the network, so no test ever connects anywhere but loopback.
//
//   DialMap dials;
//   dials.Map("10.0.0.1:50000", *srv);        // or Map(from, "127.0.0.1:41234")
//   dials.Blackhole("10.0.0.1:8443");         // neither accepts nor refuses
//   cfg.DialContext = dials.Func();
//   EXPECT_EQ(dials.Dialed(), (std::vector<std::string>{"10.0.0.1:50000", ...}));
//
// Thread-safe; the function returned by Func() shares the map's state and
// stays valid after the DialMap is gone.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/net/dial.h"

namespace tqr::testsupport {

class FakeServer;

class DialMap {
 public:
  DialMap();

  // `to` must be a loopback address ("127.x.y.z:port" or "[::1]:port");
  // anything else aborts the test program.
  void Map(const std::string& from, const std::string& to);
  void Map(const std::string& from, const FakeServer& server);
  // Dialling `from` waits until the context ends (a filtered port).
  void Blackhole(const std::string& from);
  // Forget a mapping: `from` is refused again.
  void Unmap(const std::string& from);

  net::DialFunc Func() const;

  // Every address dialled, in order, mapped or not.
  std::vector<std::string> Dialed() const;
  int DialCount(const std::string& from) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::map<std::string, std::string> routes;  // "" target = blackhole
    std::vector<std::string> dialed;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tqr::testsupport
