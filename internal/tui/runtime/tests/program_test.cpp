// The message loop driven through pipes: the real POSIX backend, poll loop,
// wake-up pipe and signal handling, with the input and output of a terminal
// replaced by pipes the test writes and reads.
#include "internal/tui/runtime/program.h"

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tqr::tui::rt {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// The loop writes this first; the tests check it sits at offset 0, and the continue test looks for
// it a second time later in the output.
constexpr std::string_view kSetup = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
// The loop writes this last when it ends, so once FinalOutput has seen it the captured output is
// complete.
constexpr std::string_view kRestore = "\x1b[?2004l\x1b[0m\x1b[?25h\x1b[H\x1b[2J\x1b[?1049l";

// Test commands return this message. on_worker is set by comparing the thread the command ran on
// with the loop thread, and Probe logs it as "@worker" or "@loop".
struct Answer {
  int n = 0;
  bool on_worker = false;
};

// A model whose behaviour each test supplies; it logs every message.
class Probe : public Model {
 public:
  // Runs after the message is logged, and its Cmd is what Update returns; with no hook set, Update
  // returns an empty Cmd.
  std::function<Cmd(Probe&, const Msg&)> on;
  Cmd init;
  // Only the loop thread writes this, and tests read it after Finish has joined that thread.
  std::vector<std::string> log;
  std::string status = "start";
  // Set on each Update, so a test can check that Update ran on a thread other than the test's own.
  std::thread::id loop_thread;

  Cmd Init() override { return init; }
  Cmd Update(const Msg& m) override {
    loop_thread = std::this_thread::get_id();
    if (const auto* k = m.As<KeyMsg>()) {
      log.push_back("key:" + k->name + (k->paste ? "=" + k->text : ""));
    } else if (const auto* ws = m.As<WindowSizeMsg>()) {
      log.push_back("size:" + std::to_string(ws->width) + "x" + std::to_string(ws->height));
    } else if (const auto* a = m.As<Answer>()) {
      log.push_back("answer:" + std::to_string(a->n) + (a->on_worker ? "@worker" : "@loop"));
    } else {
      log.push_back("other");
    }
    return on ? on(*this, m) : Cmd();
  }
  // The second line never changes, so counting "fixed line" in the output shows how often
  // unchanged rows were redrawn.
  std::string View() const override { return "status: " + status + "\nfixed line"; }
};

class ProgramTest : public ::testing::Test {
 protected:
  // in_ plays the terminal's input and out_ its output; index 0 is the read end and index 1 the
  // write end. The reader thread drains out_ all the time so the loop's writes do not stall on a
  // full pipe, and it wakes WaitForOutput after each chunk.
  void SetUp() override {
    ASSERT_EQ(::pipe(in_), 0);
    ASSERT_EQ(::pipe(out_), 0);
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      // The loop ends only when read returns 0, which needs every write end of out_ closed, as
      // TearDown does.
      while ((n = ::read(out_[0], buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu_);
        output_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
    });
  }

  // The order matters: the loop is stopped and the Program destroyed before out_'s write end is
  // closed, and that close is what lets the reader's read return 0 so its join can finish.
  void TearDown() override {
    if (loop_.joinable()) {
      // A test that failed an assertion early can leave the loop running; Quit ends it so the join
      // does not hang.
      program_->Quit();
      loop_.join();
    }
    program_.reset();
    CloseInput();
    ::close(out_[1]);
    reader_.join();
    ::close(out_[0]);
    ::close(in_[0]);
  }

  // Starts the loop on its own thread with a fresh Probe.
  Probe& Start(std::function<Cmd(Probe&, const Msg&)> on, Cmd init = {}) {
    // The Probe pointer is taken before ownership moves into the Program, and it stays valid while
    // program_ holds the model.
    auto model = std::make_unique<Probe>();
    model->on = std::move(on);
    model->init = std::move(init);
    Probe* probe = model.get();
    ProgramOptions opts;
    opts.input_fd = in_[0];
    opts.output_fd = out_[1];
    program_ = std::make_unique<Program>(std::move(model), std::move(opts));
    // Run blocks until the loop ends, so it runs on its own thread, and its result is read through
    // Finish after the join.
    loop_ = std::thread([this] { result_ = program_->Run(); });
    return *probe;
  }

  // Waits for the loop to end; the model may be read afterwards.
  std::expected<void, Error> Finish() {
    // After this join the loop thread has stopped writing the model, so its fields can be read
    // here.
    loop_.join();
    return result_;
  }

  void Type(std::string_view bytes) {
    ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseInput() {
    // Setting -1 marks the end as closed, so TearDown's call does not close it twice.
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }

  // The predicate is checked under mu_ at each notify from the reader; the result is false if the
  // text has not appeared before the timeout.
  bool WaitForOutput(std::string_view s, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return output_.find(s) != std::string::npos; });
  }
  std::string Output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  // Everything the loop wrote, once the restore sequence has been read.
  std::string FinalOutput() {
    EXPECT_TRUE(WaitForOutput(kRestore));
    return Output();
  }

  // Pipe pairs, both -1 until SetUp creates them.
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::unique_ptr<Program> program_;
  std::thread loop_;
  std::expected<void, Error> result_;

 private:
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
};

// The status shows the last key's name, which tests wait for as "status: <name>"; only "ctrl+c"
// quits.
Cmd QuitOnCtrlC(Probe& p, const Msg& m) {
  if (const auto* k = m.As<KeyMsg>()) {
    p.status = k->name;
    if (k->name == "ctrl+c") return Quit();
  }
  return {};
}

TEST_F(ProgramTest, KeysReachUpdateAndOnlyChangedLinesAreWritten) {
  Probe& probe = Start(QuitOnCtrlC);
  // This is the first frame. Per the log, the loop delivered a WindowSizeMsg of 80x24 before any
  // key, even though pipes stand in for the terminal.
  ASSERT_TRUE(WaitForOutput("status: start"));
  Type("a");
  ASSERT_TRUE(WaitForOutput("\x1b[1;1Hstatus: a\x1b[K"));
  // A sequence of several bytes is decoded as one named key.
  Type("\x1b[Z");
  ASSERT_TRUE(WaitForOutput("status: shift+tab"));
  // A bracketed paste arrives as a single key named "paste" whose text keeps the line break.
  Type("\x1b[200~two\nlines\x1b[201~");
  ASSERT_TRUE(WaitForOutput("status: paste"));
  Type("\x03");
  ASSERT_TRUE(Finish().has_value());

  EXPECT_EQ(probe.log, (std::vector<std::string>{"size:80x24", "key:a", "key:shift+tab",
                                                 "key:paste=two\nlines", "key:ctrl+c"}));
  EXPECT_NE(probe.loop_thread, std::this_thread::get_id());
  const std::string out = FinalOutput();
  EXPECT_EQ(out.find(kSetup), 0u);
  EXPECT_EQ(out.substr(out.size() - kRestore.size()), kRestore);
  // The unchanged second line was written once, with the first frame.
  std::size_t fixed = 0;
  // Counts every occurrence; later frames only changed the status line, so the unchanged line
  // appears once.
  for (auto p = out.find("fixed line"); p != std::string::npos; p = out.find("fixed line", p + 1))
    ++fixed;
  EXPECT_EQ(fixed, 1u);
}

TEST_F(ProgramTest, LoneEscapeArrivesByTimer) {
  Probe& probe = Start(QuitOnCtrlC);
  ASSERT_TRUE(WaitForOutput("status: start"));
  Type("\x1b");  // nothing follows: only the timer can tell
  ASSERT_TRUE(WaitForOutput("status: esc"));
  // Written in two calls so the bytes can arrive in separate reads; the decoder has to wait for
  // the rest rather than send esc at once.
  Type("\x1b");
  Type("[A");  // within the timer: one key
  ASSERT_TRUE(WaitForOutput("status: up"));
  Type("\x03");
  ASSERT_TRUE(Finish().has_value());
  EXPECT_EQ(probe.log, (std::vector<std::string>{"size:80x24", "key:esc", "key:up", "key:ctrl+c"}));
}

TEST_F(ProgramTest, CommandsRunOnWorkersAndAnswerOnce) {
  Probe& probe = Start([](Probe& p, const Msg& m) -> Cmd {
    // Captures the thread id of Update, that is, the loop thread, so each command can tell whether
    // it ran somewhere else.
    auto answer = [loop = std::this_thread::get_id()](int n) -> Cmd {
      return [loop, n]() -> Msg { return Answer{n, std::this_thread::get_id() != loop}; };
    };
    if (const auto* k = m.As<KeyMsg>()) {
      if (k->name == "r") return answer(1);
      // The empty Cmd inside the batch is skipped, so three answers come back.
      if (k->name == "b") return Batch({answer(2), Cmd(), answer(3), answer(4)});
      if (k->name == "n") return Cmd([]() -> Msg { return {}; });  // answers nothing
      if (k->name == "ctrl+c") return Quit();
    }
    // log.size() - 1 counts every entry except the initial size entry. After "r", the entries
    // size, key:r and answer:1 give 3 - 1 = 2. After "n", "b" and three more answers, 8 - 1 = 7.
    if (m.Is<Answer>()) p.status = "answers " + std::to_string(p.log.size() - 1);
    return {};
  });
  ASSERT_TRUE(WaitForOutput("status: start"));
  Type("r");
  ASSERT_TRUE(WaitForOutput("status: answers 2"));
  Type("n");
  Type("b");
  ASSERT_TRUE(WaitForOutput("status: answers 7"));
  Type("\x03");
  ASSERT_TRUE(Finish().has_value());
  std::vector<std::string> answers;
  for (const auto& l : probe.log) {
    if (l.starts_with("answer:")) answers.push_back(l);
  }
  // Workers finish in any order, so the answers are sorted before comparing; each must appear
  // once.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"answer:1@worker", "answer:2@worker",
                                               "answer:3@worker", "answer:4@worker"}));
}

TEST_F(ProgramTest, QuitFromAWorkerEndsTheLoop) {
  // With no hook, the init command's QuitMsg, returned from a worker after 20ms, ends the loop
  // with no input at all.
  Start(nullptr, Cmd([]() -> Msg {
          std::this_thread::sleep_for(20ms);
          return QuitMsg{};
        }));
  EXPECT_TRUE(Finish().has_value());
  EXPECT_THAT(FinalOutput(), HasSubstr(kRestore));
}

TEST_F(ProgramTest, SendFromAnotherThreadWakesTheLoop) {
  Probe& probe = Start([](Probe& p, const Msg& m) -> Cmd {
    if (const auto* a = m.As<Answer>()) p.status = "sent " + std::to_string(a->n);
    return {};
  });
  ASSERT_TRUE(WaitForOutput("status: start"));
  // Send is called from a thread that is neither the test thread nor the loop. The "@worker" in
  // the log comes from the true passed in, not from where the call ran.
  std::thread([this] { program_->Send(Answer{7, true}); }).join();
  ASSERT_TRUE(WaitForOutput("status: sent 7"));
  program_->Quit();
  ASSERT_TRUE(Finish().has_value());
  EXPECT_THAT(probe.log, Contains("answer:7@worker"));
}

// Counts only: the time-based proof is the benchmark's idle case.
TEST_F(ProgramTest, IdleLoopDoesNotWakeUp) {
  Start(QuitOnCtrlC);
  ASSERT_TRUE(WaitForOutput("status: start"));
  // Stats are sampled on each side of a quiet 300ms; with no input, command or timer pending,
  // neither count may move.
  const LoopStats before = program_->Stats();
  std::this_thread::sleep_for(300ms);
  const LoopStats after = program_->Stats();
  EXPECT_EQ(after.wakeups, before.wakeups);
  EXPECT_EQ(after.frames, before.frames);
  // Only the first frame was drawn before the pause.
  EXPECT_EQ(before.frames, 1u);
}

TEST_F(ProgramTest, ResizeRedrawsTheWholeScreen) {
  Probe& probe = Start([](Probe& p, const Msg& m) -> Cmd {
    if (const auto* ws = m.As<WindowSizeMsg>())
      p.status = std::to_string(ws->width) + "x" + std::to_string(ws->height);
    return {};
  });
  ASSERT_TRUE(WaitForOutput("status: 80x24"));
  // Sent from the test thread with a new size, as a resize would deliver it.
  program_->Send(WindowSizeMsg{100, 30});
  ASSERT_TRUE(WaitForOutput("status: 100x30"));
  program_->Quit();
  ASSERT_TRUE(Finish().has_value());
  EXPECT_EQ(probe.log, (std::vector<std::string>{"size:80x24", "size:100x30"}));
  // The later find below differs from rfind only when the line occurs at least twice.
  const std::string out = FinalOutput();
  // The unchanged line was written again after the resize.
  EXPECT_NE(out.find("fixed line"), out.rfind("fixed line"));
}

TEST_F(ProgramTest, ClosedInputEndsWithAnErrorAndRestores) {
  Start(nullptr);
  ASSERT_TRUE(WaitForOutput("status: start"));
  // Closing the only write end gives the loop end-of-file on its input.
  CloseInput();
  const auto r = Finish();
  ASSERT_FALSE(r.has_value());
  // Run reports the closed input as an error but still ends with the restore sequence.
  EXPECT_EQ(r.error().message, "terminal input closed");
  const std::string out = FinalOutput();
  EXPECT_EQ(out.substr(out.size() - kRestore.size()), kRestore);
}

// A termination request (kill, a closed terminal window) is an interruption:
// the model gets "ctrl+c" and winds down as it would for the key; the
// terminal is restored and the handlers found before are back.
class TerminationSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignalTest, ArrivesAsCtrlCAndRestores) {
  // The handler in place before Start is saved so it can be compared once the loop has ended.
  const int sig = GetParam();
  struct sigaction before {};
  ::sigaction(sig, nullptr, &before);
  Probe& probe = Start(QuitOnCtrlC);
  ASSERT_TRUE(WaitForOutput("status: start"));
  ::kill(::getpid(), sig);
  // The loop turns the signal into a ctrl+c key; QuitOnCtrlC then quits, so Run succeeds.
  const auto r = Finish();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_THAT(probe.log, Contains("key:ctrl+c"));
  const std::string out = FinalOutput();
  EXPECT_EQ(out.substr(out.size() - kRestore.size()), kRestore);
  struct sigaction after {};
  ::sigaction(sig, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);  // our handler is gone again
}

// sigabbrev_np gives each signal's short name, used as the test name.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Continued after a stop: the screen is set up again and the frame drawn
// whole, unchanged lines included.
TEST_F(ProgramTest, ContinueSetsUpAgainAndRedrawsEverything) {
  Start(QuitOnCtrlC);
  ASSERT_TRUE(WaitForOutput("fixed line"));
  // Only output written after this offset counts, so the first setup at offset 0 is not matched
  // again.
  const std::size_t before = Output().size();
  ::kill(::getpid(), SIGCONT);
  // Set up again, then the whole frame after it.
  auto redrawn = [&] {
    const std::string out = Output();
    const auto again = out.find(kSetup, before);
    return again != std::string::npos && out.find("fixed line", again) != std::string::npos;
  };
  // Polls for up to 500 × 10ms = 5s for the setup and a whole frame after it.
  for (int i = 0; i < 500 && !redrawn(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(redrawn()) << Output();
  Type("\x03");
  ASSERT_TRUE(Finish().has_value());
}

TEST_F(ProgramTest, InterruptSignalArrivesAsCtrlC) {
  Probe& probe = Start(QuitOnCtrlC);
  ASSERT_TRUE(WaitForOutput("status: start"));
  ::kill(::getpid(), SIGINT);
  // SIGINT is handled like the termination signals: it arrives as ctrl+c, which the model answers
  // with Quit.
  ASSERT_TRUE(Finish().has_value());
  EXPECT_THAT(probe.log, Contains("key:ctrl+c"));
}

TEST_F(ProgramTest, FailingCommandEndsTheLoopWithItsError) {
  Start([](Probe&, const Msg& m) -> Cmd {
    if (const auto* k = m.As<KeyMsg>(); k && k->name == "x") {
      // The exception leaves the worker, and Run ends with "command failed: " followed by its
      // what() text.
      return []() -> Msg { throw std::runtime_error("boom"); };
    }
    return {};
  });
  ASSERT_TRUE(WaitForOutput("status: start"));
  Type("x");
  const auto r = Finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "command failed: boom");
  EXPECT_THAT(FinalOutput(), HasSubstr(kRestore));
}

TEST_F(ProgramTest, RunsOnlyOnce) {
  // Init quits at once, so the first Run returns without any input.
  Start(nullptr, Quit());
  ASSERT_TRUE(Finish().has_value());
  // A second Run on the same Program starts no loop and returns an error instead.
  const auto again = program_->Run();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "the program has already run");
}

TEST_F(ProgramTest, SequenceAnswersInOrderAndQuitsLast) {
  Probe& probe = Start([](Probe&, const Msg& m) -> Cmd {
    const auto* k = m.As<KeyMsg>();
    if (k == nullptr || k->name != "s") return {};
    auto slow = []() -> Msg {
      std::this_thread::sleep_for(50ms);  // the later members must still wait for it
      return Answer{1, true};
    };
    auto fast = []() -> Msg { return Answer{2, true}; };
    // The members run one after another. fast waits out slow's 50ms, the empty Cmd is skipped, and
    // both Batch answers arrive before Quit. The final fast's answer never shows in the log,
    // because the loop has already ended.
    return Sequence({slow, Cmd(), Batch({fast, fast}), Quit(), fast});
  });
  ASSERT_TRUE(WaitForOutput("status: start"));
  Type("s");
  ASSERT_TRUE(Finish().has_value());
  EXPECT_EQ(probe.log, (std::vector<std::string>{"size:80x24", "key:s", "answer:1@worker",
                                                 "answer:2@worker", "answer:2@worker"}));
}

TEST_F(ProgramTest, EndingTheLoopStopsWaitingCommandsAndDrainWaitsForThem) {
  // The listener sets this once its stop token fires; it is atomic because a worker writes it and
  // the test reads it.
  std::atomic<bool> listener_ended{false};
  Start([&](Probe&, const Msg& m) -> Cmd {
    const auto* k = m.As<KeyMsg>();
    if (k == nullptr) return {};
    if (k->name == "w") {
      // A tick one hour long; only a stop can end its wait within the test.
      return Batch({Tick(1h,
                         [](auto) -> Msg {
                           return Answer{1, true};
                         }),
                    [&listener_ended](std::stop_token st) -> Msg {
                      std::mutex mu;
                      std::condition_variable_any cv;
                      std::unique_lock lock(mu);
                      // The predicate is never true, so only a stop request on st ends this wait.
                      cv.wait(lock, st, [] { return false; });
                      listener_ended = true;
                      return Answer{2, true};
                    }});
    }
    if (k->name == "ctrl+c") return Quit();
    return {};
  });
  ASSERT_TRUE(WaitForOutput("status: start"));
  Type("w");
  // Polls for about 500ms until both commands are counted as running.
  for (int i = 0; i < 500 && program_->RunningCommands() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(program_->RunningCommands(), 2);
  Type("\x03");
  ASSERT_TRUE(Finish().has_value());
  const auto start = std::chrono::steady_clock::now();
  // Drain returns true well under 5s, so ending the loop stopped both waits rather than letting
  // the tick run its hour.
  EXPECT_TRUE(program_->Drain(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(listener_ended.load());
  EXPECT_EQ(program_->RunningCommands(), 0);
}

TEST_F(ProgramTest, DrainIsBoundedForACommandThatIgnoresTheStop) {
  // Shared, so the command's own copy keeps the flag alive. The command ignores its stop and
  // returns only once this is set.
  auto release = std::make_shared<std::atomic<bool>>(false);
  Start([release](Probe&, const Msg& m) -> Cmd {
    const auto* k = m.As<KeyMsg>();
    if (k != nullptr && k->name == "w") {
      return [release]() -> Msg {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        return {};
      };
    }
    if (k != nullptr && k->name == "ctrl+c") return Quit();
    return {};
  });
  ASSERT_TRUE(WaitForOutput("status: start"));
  Type("w");
  Type("\x03");
  ASSERT_TRUE(Finish().has_value());
  // The command is still polling, so a 20ms drain gives up, returns false and leaves it counted.
  EXPECT_FALSE(program_->Drain(20ms));
  EXPECT_EQ(program_->RunningCommands(), 1);
  release->store(true);
  // Once released, the command returns and the longer drain succeeds.
  EXPECT_TRUE(program_->Drain(10s));
}

TEST(ProgramBorrowed, TheCallerKeepsAndReadsItsModel) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // Lives on the test's stack; the Program is given a reference, not ownership.
  Probe probe;
  // Init quits, so Run returns at once.
  probe.init = Quit();
  {
    ProgramOptions opts;
    opts.input_fd = in[0];
    opts.output_fd = out[1];
    Program p(probe, std::move(opts));
    (void)p.Run();
    // model() returns the very object passed in.
    EXPECT_EQ(&p.model(), &probe);
  }
  probe.status = "still alive";  // the program did not delete it
  EXPECT_EQ(probe.status, "still alive");
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

}  // namespace
}  // namespace tqr::tui::rt
