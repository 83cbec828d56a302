#include "internal/platform/console.h"
#include "internal/platform/desktop.h"
#include "internal/platform/env_time.h"
#include "internal/platform/files.h"
#include "internal/platform/memory.h"
#include "internal/platform/process.h"
#include "internal/platform/text_writer.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tqr::platform {

bool IsTTY(int fd) {
  return ::isatty(fd) == 1;
}

std::string OSLocale() {
  return {};
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void RestrictLibrarySearch() {}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

namespace {

// The full path of a program found in PATH, or empty.
std::string findInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string full = dir + "/" + std::string(name);
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Starts argv[0] with the given descriptor as standard input (or /dev/null
// when -1) and standard output and error on /dev/null.
std::string spawn(const std::vector<std::string>& argv, int stdinFd, pid_t& pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return "cannot start " + argv[0] + ": " + std::strerror(rc);
  return {};
}

}  // namespace

std::string OpenFolder(const std::string& path) {
  const std::string prog = findInPath("xdg-open");
  if (prog.empty()) return "xdg-open not found";
  pid_t pid = 0;
  if (auto err = spawn({prog, path}, -1, pid); !err.empty()) return err;
  // Reaped on a task of its own: nobody waits for the file manager.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

namespace {

// The clipboard tool of the desktop session and its arguments for reading
// plain text from standard input, or nothing.
std::vector<std::string> clipboardCommand() {
  if (envSet("WAYLAND_DISPLAY")) {
    if (auto p = findInPath("wl-copy"); !p.empty()) return {p, "--type", "text/plain"};
  }
  if (envSet("DISPLAY")) {
    if (auto p = findInPath("xclip"); !p.empty()) return {p, "-selection", "clipboard", "-in"};
    if (auto p = findInPath("xsel"); !p.empty()) return {p, "--clipboard", "--input"};
  }
  return {};
}

// WriteAll into a pipe whose reader may be gone. Such a write must not end
// this process with SIGPIPE: the signal is blocked on this thread while
// writing, and one raised by the write is taken off again before the mask
// is restored.
std::error_code writeAllNoSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  const std::error_code err = WriteAll(fd, bytes);
  if (err) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  return err;
}

}  // namespace

std::string CopyToClipboard(const std::string& text) {
  const std::vector<std::string> argv = clipboardCommand();
  if (argv.empty()) return "no clipboard tool (wl-copy, xclip or xsel) available";

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = 0;
  if (auto err = spawn(argv, fds[0], pid); !err.empty()) {
    ::close(fds[0]);
    ::close(fds[1]);
    return err;
  }
  ::close(fds[0]);
  const std::error_code written = writeAllNoSigpipe(fds[1], text);
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (written) return "write to clipboard tool: " + written.message();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return argv[0] + " failed";
  return {};
}

std::optional<ConsoleBackground> ConsoleBackgroundOf(int) {
  return std::nullopt;  // a terminal's colours can only be queried, which is never done
}

int ConsoleProcessCount() {
  return 0;
}

void FlushConsoleInput() {
  if (::isatty(STDIN_FILENO) == 1) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool ConsoleTakesEscapes(int, int) {
  return true;
}

std::optional<std::string> ReadLine(int fd) {
  std::string line;
  for (char c = 0;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void SkipLine(int fd) {
  for (char c = 0;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') return;
  }
}

void SetEnv(const char* name, const char* value) {
  ::setenv(name, value, 1);
}

void UnsetEnv(const char* name) {
  ::unsetenv(name);
}

std::time_t TimeGM(std::tm* tm) {
  return ::timegm(tm);
}

bool GmTime(std::time_t t, std::tm& out) {
  return ::gmtime_r(&t, &out) != nullptr;
}

bool LocalTime(std::time_t t, std::tm& out) {
  return ::localtime_r(&t, &out) != nullptr;
}

namespace {

long systemWrite(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}

std::error_code lastErrno() {
  return std::error_code(errno, std::generic_category());
}

}  // namespace

std::error_code WriteAll(int fd, std::string_view bytes) {
  return detail::WriteAllWith(systemWrite, fd, bytes);
}

// A terminal takes UTF-8 as it is.
TextWriter::TextWriter(int fd, LineEnds ends) : fd_(fd), encoder_(ends) {}

std::error_code TextWriter::Write(std::string_view utf8) {
  return WriteAll(fd_, utf8);
}

std::error_code MakePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  return lastErrno();
}

std::error_code MakePrivateFolders(const std::string& path) {
  // Existing parents may be links to folders.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code()
                               : std::make_error_code(std::errc::not_a_directory);
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto e = MakePrivateFolders(trimmed.substr(0, slash))) return e;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    const std::error_code e = lastErrno();
    // Someone else may have made it in between; that is as good.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return e;
  }
  return {};
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

std::expected<Folder, std::error_code> Folder::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  Folder f;
  f.fd_ = fd;
  f.path_ = path;
  return f;
}

bool Folder::OwnedByCurrentUser() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid();
}

bool Folder::WritableByOthers() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return true;  // unknown: not safe
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::expected<void, FileError> Folder::WriteNewFile(std::string_view name,
                                                    std::string_view bytes) const {
  // A write past the file-size limit (ulimit -f) would end the process with
  // SIGXFSZ, a half file left behind and the terminal raw; ignored, it fails
  // with EFBIG and takes the error path below.
  static std::once_flag ignoreFileSize;
  std::call_once(ignoreFileSize, [] { std::signal(SIGXFSZ, SIG_IGN); });
  const std::string n(name);
  const int fd =
      ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(FileError{std::error_code(errno, std::generic_category()), "open"});
  const std::error_code writeErr = WriteAll(fd, bytes);
  const int closeErr = ::close(fd) != 0 ? errno : 0;  // never retried: the descriptor is gone
  if (!writeErr && closeErr == 0) return {};
  ::unlinkat(fd_, n.c_str(), 0);
  if (writeErr) return std::unexpected(FileError{writeErr, "write"});
  return std::unexpected(FileError{std::error_code(closeErr, std::generic_category()), "close"});
}

void Folder::Remove(std::string_view name) const {
  if (fd_ >= 0) ::unlinkat(fd_, std::string(name).c_str(), 0);
}

std::size_t BlockSize(void* p) {
  return p == nullptr ? 0 : ::malloc_usable_size(p);
}

}  // namespace tqr::platform
