// POSIX forms of the socket seams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "internal/platform/socket.h"
#include "internal/platform/socket_system.h"

namespace tqr::platform {
namespace {

// Reads errno at once, so it must be called before any other call that could overwrite it.
std::error_code lastErrno() {
  return std::error_code(errno, std::generic_category());
}

}  // namespace

// POSIX sockets need no startup, so callers that check this always go on.
bool detail::SocketsReady() {
  return true;
}

std::expected<std::vector<std::vector<std::uint8_t>>, LookupFailure> LookupHost(
    const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;      // both families, no AI_ADDRCONFIG filtering
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  // errno is saved straight after getaddrinfo because it only means something for EAI_SYSTEM, and
  // building the other results could change it.
  const int savedErrno = errno;
  switch (rc) {
    case 0:
      break;
    // Both codes mean the name has no address, so only they set notFound. EAI_NODATA is not
    // defined on every system. Every other failure is reported with notFound false.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return std::unexpected(detail::LookupFailed("no such host", true));
    case EAI_SYSTEM:
      return std::unexpected(detail::LookupFailed(
          std::error_code(savedErrno, std::generic_category()).message(), false));
    default:
      // Static strings in every libc we build on.
      return std::unexpected(detail::LookupFailed(::gai_strerror(rc), false));
  }
  auto out = detail::AddressesOf(list);
  ::freeaddrinfo(list);
  return out;
}

std::error_code LastSocketError() {
  return lastErrno();
}

void ClearSocketError() {
  errno = 0;
}

// A linger that is on with a timeout of 0 makes close() drop the connection with an RST instead of
// a FIN.
void ResetOnClose(int fd) {
  const linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string SocketErrorText(std::error_code err) {
  return err.message();
}

// Non-blocking and close-on-exec are set at creation, so a child forked in the meantime never
// inherits a socket without them.
std::expected<int, std::error_code> NewStreamSocket(int family) {
  const int fd = ::socket(detail::SystemFamily(family), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          IPPROTO_TCP);
  if (fd < 0) return std::unexpected(lastErrno());
  return fd;
}

// A return of {} means the connect completed at once, which can happen on loopback. Callers must
// then skip the Poll wait.
std::error_code ConnectStart(int fd, const SockAddr& addr) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(addr.storage.data()),
                static_cast<socklen_t>(addr.length)) == 0) {
    return {};
  }
  // EINTR: the connection goes on in the background, as with EINPROGRESS.
  if (errno == EINPROGRESS || errno == EINTR) {
    return std::make_error_code(std::errc::operation_in_progress);
  }
  return lastErrno();
}

std::error_code ConnectError(int fd) {
  int soError = 0;
  socklen_t len = sizeof soError;
  // If getsockopt itself fails, its own errno is reported as the connect outcome.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  return soError == 0 ? std::error_code() : std::error_code(soError, std::generic_category());
}

void SetNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  // F_SETFL is called only when the flag is missing. If F_GETFL fails, nothing changes.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int CloseSocket(int fd) {
  return ::close(fd);
}

long RecvNow(int fd, void* buf, std::size_t len) {
  // MSG_DONTWAIT makes this one call non-blocking even on a blocking socket. A result of -1 does
  // not tell "nothing yet" apart from a real error; LastSocketError does.
  return static_cast<long>(::recv(fd, buf, len, MSG_DONTWAIT));
}

std::expected<std::size_t, std::error_code> RecvSome(int fd, void* buf, std::size_t len) {
  const ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
  if (n < 0) return std::unexpected(lastErrno());
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, std::error_code> SendSome(int fd, const void* data, std::size_t len) {
  // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, without needing
  // IgnoreBrokenPipe.
  const ssize_t n = ::send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) return std::unexpected(lastErrno());
  return static_cast<std::size_t>(n);
}

void ShutdownWrite(int fd) {
  ::shutdown(fd, SHUT_WR);
}

std::expected<int, std::error_code> ListenStream(const SockAddr& addr, int backlog) {
  const int fd = ::socket(detail::SystemFamily(addr.family),
                          SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(lastErrno());
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(addr.storage.data()),
             static_cast<socklen_t>(addr.length)) != 0 ||
      ::listen(fd, backlog) != 0) {
    // errno is captured before close(), which may overwrite it.
    const auto err = lastErrno();
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

int LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? detail::PortOf(ss) : 0;
}

int PeerPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? detail::PortOf(ss) : 0;
}

std::expected<int, std::error_code> Accept(int fd) {
#if defined(__linux__)
  const int conn = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (conn < 0) return std::unexpected(lastErrno());
#else
  // Without accept4, the flags are set after the socket exists, so the close-on-exec step leaves a
  // short gap.
  const int conn = ::accept(fd, nullptr, nullptr);
  if (conn < 0) return std::unexpected(lastErrno());
  ::fcntl(conn, F_SETFD, FD_CLOEXEC);
  SetNonBlocking(conn);
#endif
  return conn;
}

void IgnoreBrokenPipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::expected<int, std::error_code> Poll(PollFd* fds, std::size_t count, int timeoutMs) {
  // A fixed array avoids allocation, so more than 8 entries are refused with invalid_argument.
  pollfd sys[8];
  if (count > std::size(sys))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  for (std::size_t i = 0; i < count; ++i) {
    short ev = 0;
    if (fds[i].events & kPollIn) ev |= POLLIN;
    if (fds[i].events & kPollOut) ev |= POLLOUT;
    sys[i] = {fds[i].fd, ev, 0};
  }
  const int n = ::poll(sys, static_cast<nfds_t>(count), timeoutMs);
  if (n < 0) return std::unexpected(lastErrno());
  for (std::size_t i = 0; i < count; ++i) {
    short rev = 0;
    if (sys[i].revents & POLLIN) rev |= kPollIn;
    if (sys[i].revents & POLLOUT) rev |= kPollOut;
    // POLLNVAL, a descriptor that is not open, is folded into kPollErr. A negative fd is ignored
    // by poll() and gets revents 0.
    if (sys[i].revents & (POLLERR | POLLNVAL)) rev |= kPollErr;
    if (sys[i].revents & POLLHUP) rev |= kPollHup;
    fds[i].revents = rev;
  }
  return n;
}

WakeUp::~WakeUp() {
  if (read_ >= 0) ::close(read_);
  // On Linux the eventfd fills both fields, so it is closed only once.
  if (write_ >= 0 && write_ != read_) ::close(write_);
}

int WakeUp::Fd() {
  if (read_ >= 0) return read_;
#if defined(__linux__)
  // If eventfd or pipe fails, both fields stay -1. The next Fd() call then tries again, and
  // Raise() does nothing.
  read_ = write_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
  int p[2];
  if (::pipe(p) == 0) {
    for (int fd : p) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    read_ = p[0];
    write_ = p[1];
  }
#endif
  return read_;
}

void WakeUp::Raise() {
  if (write_ < 0) return;
#if defined(__linux__)
  const std::uint64_t one = 1;
  // Each write adds 1 to the eventfd counter; since nothing reads it, it stays readable. With a
  // pipe, once its buffer is full, further writes fail and are ignored while the read end stays
  // readable.
  [[maybe_unused]] auto n = ::write(write_, &one, sizeof one);
#else
  const char one = 1;
  [[maybe_unused]] auto n = ::write(write_, &one, 1);
#endif
}

}  // namespace tqr::platform
