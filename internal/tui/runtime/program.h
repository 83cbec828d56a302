// program: the message loop. A program owns one model: it hands every event
// (key, window size, command answer) to Update, runs the command Update
// returns on a worker thread, and draws View through the renderer.
//
//   class Counter : public Model {
//     Cmd Init() override { return {}; }
//     Cmd Update(const Msg& m) override {
//       if (const auto* k = m.As<KeyMsg>()) {
//         if (k->name == "ctrl+c") return Quit();
//         ++n_;
//       }
//       return {};
//     }
//     std::string View() const override { return std::to_string(n_); }
//     int n_ = 0;
//   };
//   Program p(std::make_unique<Counter>());
//   if (auto r = p.Run(); !r) fmt::print(stderr, "error: {}\n", r.error().message);
//
// Update and View run on the loop's thread only. Commands run on worker
// threads that the program counts: when the loop ends it asks them to stop
// (their std::stop_token), and Drain waits for them, bounded, so a caller
// can make sure no worker outlives what it needs.
//
// A caller that reads its model after the loop lends it instead of giving it:
//
//   Wizard w(opts);              // any Model
//   Program p(w);                // w must outlive p
//   p.Run();
//   w.Shutdown();
//
// The loop sleeps in the terminal's wait without a timer, so an idle program
// makes no wake-ups; the only timed wait is the Escape timer of the key
// decoder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/msg.h"
#include "internal/tui/runtime/renderer.h"
#include "internal/tui/runtime/terminal.h"

namespace tqr::tui::rt {

class Model {
 public:
  virtual ~Model() = default;
  // The first command, run when the loop starts (may be empty).
  virtual Cmd Init() = 0;
  // Handles one message; returns at most one command (a batch counts as one).
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole screen as styled text, lines separated by "\n".
  virtual std::string View() const = 0;
};

struct ProgramOptions {
  int input_fd = 0;
  int output_fd = 1;
  bool alt_screen = true;
  bool bracketed_paste = true;
  // Replaces the system terminal on input_fd/output_fd (tests).
  std::unique_ptr<Terminal> terminal;
  std::chrono::nanoseconds esc_timeout = KeyDecoder::kEscTimeout;
  // How long the destructor waits for commands still running; a caller
  // that drained already (bounded by its own deadline) sets zero.
  std::chrono::nanoseconds drain_on_destroy = std::chrono::seconds(1);
};

// Counters for tests and benchmarks, readable from any thread.
struct LoopStats {
  std::uint64_t wakeups = 0;   // returns from the terminal's wait
  std::uint64_t messages = 0;  // messages handed to Update
  std::uint64_t frames = 0;    // writes of changed frames
  std::uint64_t bytes = 0;     // bytes written for frames
};

class Program {
 public:
  explicit Program(std::unique_ptr<Model> model, ProgramOptions options = {});
  // Borrows the model: the caller keeps it and reads it after Run.
  explicit Program(Model& model, ProgramOptions options = {});
  // Asks running commands to stop and waits for them at most
  // options.drain_on_destroy.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs until a quit command or QuitMsg; then restores the terminal. Also
  // ends, with an error and a restored terminal, when the terminal cannot be
  // set up or read or written, when the input closes, and when a command or
  // the model throws. An interrupt or termination request from outside
  // (SIGINT, SIGTERM, SIGHUP, SIGQUIT) arrives as the key "ctrl+c", so the
  // model winds down as it does for the key. After a stop and continue the
  // frame is drawn whole again. Runs once. Closing the console window also
  // hands "ctrl+c" to the model, then ends the loop at once without an error
  // (ConsoleClosed tells), since the process has only seconds left.
  std::expected<void, Error> Run();
  // The loop ended because the console window is being closed.
  bool ConsoleClosed() const { return console_closed_; }

  // Posts a message to the loop from any thread (before or during Run);
  // dropped once the loop has ended.
  void Send(Msg msg);
  // Posts QuitMsg.
  void Quit() { Send(QuitMsg{}); }

  Model& model() { return *model_; }
  const Model& model() const { return *model_; }
  LoopStats Stats() const;

  // Asks every command still running to stop (through its stop token) and
  // waits until all have returned or `timeout` has passed; true when none is
  // left. Commands that ignore the token keep running (they only ever post
  // into a closed mailbox). Safe to call more than once, after Run.
  bool Drain(std::chrono::nanoseconds timeout);
  // Commands whose workers have not returned yet.
  int RunningCommands() const;

 private:
  struct Mailbox;

  // A command's thread, joined once it has finished (never detached while
  // it may be ending: the MinGW build's thread library can crash when a
  // thread is detached as it exits while others are being made).
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  static void RunOn(const std::shared_ptr<Mailbox>& mb, const Cmd& cmd, std::stop_token st);
  void Handle(const Msg& msg);
  void Dispatch(const Cmd& cmd);
  // Joins the workers that have finished; with `all`, leaves the others to
  // run on their own (they post only into a closed mailbox).
  void ReapWorkers(bool all);
  std::expected<void, Error> Draw();
  std::expected<void, Error> Loop();

  std::unique_ptr<Model> owned_;
  Model* model_;
  ProgramOptions opts_;
  std::stop_source stop_;
  std::unique_ptr<Terminal> term_;
  Error init_error_;
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<Worker> workers_;  // the loop's thread only
  Renderer renderer_{80, 24};
  KeyDecoder decoder_;
  bool ran_ = false;
  bool running_ = false;
  bool console_closed_ = false;
  std::string failure_;  // a command or the model failed: the loop's error

  std::atomic<std::uint64_t> wakeups_{0};
  std::atomic<std::uint64_t> messages_{0};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace tqr::tui::rt
