// The interrupt watcher's own contract. The plain-text run's handling of a
// real Ctrl+C is tested with the command (text_mode_test.cpp).
#include "internal/platform/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace tqr::platform {
namespace {

using namespace std::chrono;

TEST(InterruptWatcher, OneInstanceAtATime) {
  std::atomic<int> calls{0};
  {
    InterruptWatcher first([&] { ++calls; });
    EXPECT_TRUE(first.active());
    InterruptWatcher second([&] { ++calls; });
    EXPECT_FALSE(second.active());
  }
  EXPECT_EQ(calls.load(), 0);  // nothing asked, nothing called
  InterruptWatcher again([&] { ++calls; });
  EXPECT_TRUE(again.active());  // the slot is free again
}

#ifndef _WIN32
// Windows delivers Ctrl+C only to a program with a console; Wine runs the
// tests on pipes.
TEST(InterruptWatcher, ManySignalsInARowCallWithoutCrashing) {
  std::atomic<int> calls{0};
  InterruptWatcher watcher([&] { ++calls; });
  ASSERT_TRUE(watcher.active());
  for (int i = 0; i < 1000; ++i) ::kill(::getpid(), i % 2 == 0 ? SIGINT : SIGTERM);
  const auto deadline = steady_clock::now() + 10s;
  while (calls.load() == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(calls.load(), 1);  // merged, never lost
}

TEST(InterruptWatcher, TheCallComesFromAnotherThread) {
  std::atomic<bool> called{false};
  std::thread::id caller;
  InterruptWatcher watcher([&] {
    caller = std::this_thread::get_id();
    called = true;
  });
  ASSERT_TRUE(watcher.active());
  // To the process: the one thread not blocking it takes it. Sent again now
  // and then, as a user presses Ctrl+C again: ThreadSanitizer's runtime may
  // hold a signal back in a thread of its own, and the call is idempotent.
  const auto deadline = steady_clock::now() + 10s;
  for (int i = 0; !called && steady_clock::now() < deadline; ++i) {
    if (i % 100 == 0) ::kill(::getpid(), SIGINT);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(called);
  EXPECT_NE(caller, std::this_thread::get_id());
}
#endif

}  // namespace
}  // namespace tqr::platform
