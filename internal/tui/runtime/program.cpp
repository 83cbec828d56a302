#include "internal/tui/runtime/program.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tqr::tui::rt {
namespace {

// A command threw on its worker: ends the loop with this text as the error.
struct CommandFailedMsg {
  std::string what;
};

std::chrono::nanoseconds Now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace

// Messages on their way to the loop. Shared with worker threads, which may
// outlive the program; once closed, posts are dropped.
struct Program::Mailbox {
  std::mutex mu;
  std::deque<Msg> queue;
  bool closed = false;
  std::shared_ptr<Waker> waker;  // may be empty when the terminal failed
  int workers = 0;               // commands running on worker threads
  std::condition_variable idle;  // notified when `workers` drops to zero

  void Post(Msg m) {
    std::lock_guard lock(mu);
    if (closed) return;
    const bool was_empty = queue.empty();
    queue.push_back(std::move(m));
    // One wake-up per batch of posts: the loop drains the whole queue.
    if (was_empty && waker) waker->Wake();
  }
  std::deque<Msg> Take() {
    std::lock_guard lock(mu);
    return std::exchange(queue, {});
  }
  void Close() {
    std::lock_guard lock(mu);
    closed = true;
    queue.clear();
  }
  void WorkerStarted() {
    std::lock_guard lock(mu);
    ++workers;
  }
  void WorkerEnded() {
    std::lock_guard lock(mu);
    if (--workers == 0) idle.notify_all();
  }
};

Program::Program(Model& model, ProgramOptions options)
    : Program(std::unique_ptr<Model>(), std::move(options)) {
  model_ = &model;
}

Program::Program(std::unique_ptr<Model> model, ProgramOptions options)
    : owned_(std::move(model)),
      model_(owned_.get()),
      opts_(std::move(options)),
      mailbox_(std::make_shared<Mailbox>()),
      decoder_(opts_.esc_timeout) {
  if (opts_.terminal) {
    term_ = std::move(opts_.terminal);
  } else if (auto t = NewSystemTerminal(opts_.input_fd, opts_.output_fd)) {
    term_ = std::move(*t);
  } else {
    init_error_ = t.error();
  }
  if (term_) mailbox_->waker = term_->waker();
}

Program::~Program() {
  mailbox_->Close();
  if (term_) term_->Restore();
  Drain(opts_.drain_on_destroy);
  ReapWorkers(/*all=*/true);
}

void Program::ReapWorkers(bool all) {
  std::erase_if(workers_, [all](Worker& w) {
    if (w.done->load()) {
      w.thread.join();  // at most the few instructions after its last post
      return true;
    }
    if (all) w.thread.detach();
    return all;
  });
}

bool Program::Drain(std::chrono::nanoseconds timeout) {
  stop_.request_stop();
  std::unique_lock lock(mailbox_->mu);
  return mailbox_->idle.wait_for(lock, timeout, [&] { return mailbox_->workers == 0; });
}

int Program::RunningCommands() const {
  std::lock_guard lock(mailbox_->mu);
  return mailbox_->workers;
}

void Program::Send(Msg msg) {
  mailbox_->Post(std::move(msg));
}

LoopStats Program::Stats() const {
  return {wakeups_.load(), messages_.load(), frames_.load(), bytes_.load()};
}

void Program::Handle(const Msg& msg) {
  if (!running_ || !failure_.empty()) return;
  if (msg.Is<QuitMsg>()) {
    running_ = false;
    return;
  }
  if (const auto* f = msg.As<CommandFailedMsg>()) {
    failure_ = "command failed: " + f->what;
    return;
  }
  if (const auto* ws = msg.As<WindowSizeMsg>()) renderer_.Resize(ws->width, ws->height);
  messages_.fetch_add(1, std::memory_order_relaxed);
  Dispatch(model_->Update(msg));
}

void Program::Dispatch(const Cmd& cmd) {
  if (!cmd || !running_) return;
  if (cmd.is_quit()) {
    running_ = false;
    return;
  }
  if (!cmd.batch().empty()) {
    for (const Cmd& c : cmd.batch()) Dispatch(c);
    return;
  }
  // Each command on a worker of its own: a command may wait a long time (a
  // background run, a listener). The worker is counted and gets the stop
  // token, so Drain can ask it to stop and wait for it; the mailbox it
  // answers into outlives the program if a command ignores the token.
  ReapWorkers(/*all=*/false);
  mailbox_->WorkerStarted();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([mb = mailbox_, cmd, st = stop_.get_token(), done] {
      RunOn(mb, cmd, st);
      mb->WorkerEnded();
      done->store(true);
    });
    workers_.push_back({std::move(t), std::move(done)});
  } catch (const std::system_error& e) {
    mailbox_->WorkerEnded();
    failure_ = std::string("cannot start a command: ") + e.what();
  }
}

// Runs one command on a worker and posts its answer; the members of a
// sequence (or of a batch inside one) run in order, each answer posted before
// the next member starts.
void Program::RunOn(const std::shared_ptr<Mailbox>& mb, const Cmd& cmd, std::stop_token st) {
  if (cmd.is_quit()) {
    mb->Post(QuitMsg{});
    return;
  }
  const auto& members = !cmd.sequence().empty() ? cmd.sequence() : cmd.batch();
  if (!members.empty()) {
    for (const Cmd& c : members) {
      if (st.stop_requested()) return;
      RunOn(mb, c, st);
    }
    return;
  }
  Msg m;
  try {
    m = cmd(st);
  } catch (const std::exception& e) {
    m = CommandFailedMsg{e.what()};
  } catch (...) {
    m = CommandFailedMsg{"unknown exception"};
  }
  if (!m.empty()) mb->Post(std::move(m));
}

std::expected<void, Error> Program::Draw() {
  const std::string out = renderer_.Render(model_->View());
  if (out.empty()) return {};
  frames_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(out.size(), std::memory_order_relaxed);
  return term_->Write(out);
}

std::expected<void, Error> Program::Loop() {
  running_ = true;
  Dispatch(model_->Init());
  Handle(term_->Size());
  while (running_ && failure_.empty()) {
    for (Msg& m : mailbox_->Take()) Handle(m);
    if (!running_ || !failure_.empty()) break;
    if (auto d = Draw(); !d) return d;

    std::optional<std::chrono::nanoseconds> timeout;
    if (const auto deadline = decoder_.Deadline())
      timeout = std::max(*deadline - Now(), std::chrono::nanoseconds(0));
    auto w = term_->Wait(timeout);
    if (!w) return std::unexpected(w.error());
    wakeups_.fetch_add(1, std::memory_order_relaxed);

    const auto now = Now();
    for (KeyMsg& k : decoder_.Expire(now)) Handle(std::move(k));
    for (KeyMsg& k : decoder_.Feed(w->input, now)) Handle(std::move(k));
    // A termination request (kill, a closed terminal window) is an
    // interruption like Ctrl+C: a run in progress is wound down, not cut off.
    if (w->interrupt || w->terminate_signal != 0) Handle(KeyMsg{"ctrl+c", "", false});
    if (w->resized || w->redraw) Handle(term_->Size());
    if (w->redraw) renderer_.Invalidate();
    if (w->console_closing) {
      Handle(KeyMsg{"ctrl+c", "", false});
      console_closed_ = true;
      break;
    }
    if (w->input_closed) return std::unexpected(Error{"terminal input closed"});
  }
  if (!failure_.empty()) return std::unexpected(Error{failure_});
  if (!opts_.alt_screen) return Draw();  // the last frame stays on the main screen
  return {};
}

std::expected<void, Error> Program::Run() {
  if (ran_) return std::unexpected(Error{"the program has already run"});
  ran_ = true;
  if (!term_) return std::unexpected(init_error_);
  if (auto s = term_->Setup({opts_.alt_screen, opts_.bracketed_paste}); !s) return s;

  std::expected<void, Error> result;
  try {
    result = Loop();
  } catch (const std::exception& e) {
    result = std::unexpected(Error{std::string("model failed: ") + e.what()});
  } catch (...) {
    result = std::unexpected(Error{"model failed: unknown exception"});
  }
  running_ = false;
  mailbox_->Close();
  stop_.request_stop();  // listeners and timers end now; Drain waits for them
  term_->Restore();
  return result;
}

}  // namespace tqr::tui::rt
