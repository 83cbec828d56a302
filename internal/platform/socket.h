// socket: the socket and poll calls whose Windows (Winsock) and POSIX
// forms differ, so that the net layer's own code is the same on both systems.
//
//   auto addr = platform::NumericAddress("127.0.0.1", 443, 0);
//   int fd = platform::NewStreamSocket(addr->family);
//   if (auto err = platform::ConnectStart(fd, *addr); err == std::errc::operation_in_progress)
//     ... wait with platform::Poll for kPollOut, then platform::ConnectError(fd) ...
//
// A socket is an int on both systems. On Windows it is the SOCKET handle: a
// kernel handle, whose significant bits Windows keeps within 32 so that
// handles pass between 32- and 64-bit processes; -1 is INVALID_SOCKET.
// Errors are std::error_codes of the generic category (errno values), with
// Winsock's codes mapped onto them, so that callers compare against
// std::errc on both systems.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tqr::platform {

// Families by IP version, not by the system's AF_ numbers.
inline constexpr int kIPv4 = 4;
inline constexpr int kIPv6 = 6;

// An IP address with port, ready to connect to (a sockaddr inside).
struct SockAddr {
  alignas(8) std::array<unsigned char, 128> storage{};
  int length = 0;
  int family = 0;  // kIPv4 or kIPv6
};

// Parses a numeric IP address (IPv6 with an optional %zone) with the port;
// never looks a name up. `family` 0 takes either, kIPv4 or kIPv6 only that.
std::optional<SockAddr> NumericAddress(const std::string& host, int port, int family);

// The 4 or 16 bytes of an IP literal without zone (inet_pton), or nothing.
std::optional<std::vector<std::uint8_t>> ParseIP(std::string_view text);

// The longest IP literal ParseIP takes (INET6_ADDRSTRLEN less the NUL).
inline constexpr std::size_t kMaxIPText = 45;

// Looks `host` up through the system's resolver (getaddrinfo, both
// families); blocks. On success the addresses as 4 or 16 bytes, in the
// resolver's order, repeats included.
struct LookupFailure {
  bool notFound = false;  // the name does not exist or has no address
  std::string why;        // lower-case reason, e.g. "no such host"
};
std::expected<std::vector<std::vector<std::uint8_t>>, LookupFailure> LookupHost(
    const std::string& host);

// The text of a socket error as POSIX systems word it ("Connection refused"):
// the Windows C library knows no text for the network errno values.
std::string SocketErrorText(std::error_code err);

// A new non-blocking TCP socket that child processes do not inherit, or the
// error. Starts Winsock first on Windows (once per process).
std::expected<int, std::error_code> NewStreamSocket(int family);

// Starts connecting a non-blocking socket: no error when connected at once,
// std::errc::operation_in_progress while it goes on in the background (wait
// for kPollOut, then ask ConnectError), any other error when it failed.
std::error_code ConnectStart(int fd, const SockAddr& addr);

// The outcome of a background connect once the socket is writable (or shows
// an error): no error when connected.
std::error_code ConnectError(int fd);

// TCP_NODELAY on; failures are ignored (only latency suffers).
void SetNoDelay(int fd);

// Puts an open socket into non-blocking mode.
void SetNonBlocking(int fd);

// Closes a socket once; never retried (POSIX: on EINTR the descriptor is
// gone either way). Returns 0 or -1, as close() does.
int CloseSocket(int fd);

// Reads what is already there without waiting: the count, 0 at the end of the
// stream, or -1 (nothing there yet, or an error).
long RecvNow(int fd, void* buf, std::size_t len);

// One recv or send without waiting: the count (0 from RecvSome at the end of
// the stream) or the error, std::errc::operation_would_block when the socket
// is not ready. SendSome never raises SIGPIPE.
std::expected<std::size_t, std::error_code> RecvSome(int fd, void* buf, std::size_t len);
std::expected<std::size_t, std::error_code> SendSome(int fd, const void* data, std::size_t len);

// Ends our sending direction (a FIN); reading goes on.
void ShutdownWrite(int fd);

// Two connected non-blocking TCP sockets within this process, which child
// processes do not inherit: what one sends, the other reads. A loopback
// connection, so that whoever takes one end sees an ordinary TCP socket.
std::expected<std::pair<int, int>, std::error_code> StreamPair();

// The server side, for loopback test servers: a non-blocking TCP socket that
// child processes do not inherit, bound to `addr` (port 0: an ephemeral one)
// and listening. POSIX sets SO_REUSEADDR so that a restarted server gets its
// fixed port back at once; Windows does not, since there it would let another
// socket take over the port.
std::expected<int, std::error_code> ListenStream(const SockAddr& addr, int backlog);

// The port a socket is bound to, or 0.
int LocalPort(int fd);
// The port of a connected socket's peer, or 0.
int PeerPort(int fd);

// Takes one waiting connection as a non-blocking socket that child processes
// do not inherit; std::errc::operation_would_block when none is waiting.
std::expected<int, std::error_code> Accept(int fd);

// The error of this thread's last failed socket call, in the form the
// other seams give (POSIX: errno; Windows: Winsock's own last error, which
// errno never holds). ClearSocketError resets it before a call that may
// fail without setting it.
std::error_code LastSocketError();
void ClearSocketError();

// For loopback test servers: closing `fd` afterwards resets the connection
// (the peer reads "connection reset") instead of ending it.
void ResetOnClose(int fd);

// Makes a write to a closed connection an error instead of the end of the
// process (POSIX: SIGPIPE ignored for the whole process, once; Windows has no
// such signal).
void IgnoreBrokenPipe();

// Events for Poll; errors and hang-ups are reported whether asked for or not.
inline constexpr short kPollIn = 0x1;
inline constexpr short kPollOut = 0x4;
inline constexpr short kPollErr = 0x8;
inline constexpr short kPollHup = 0x10;

struct PollFd {
  int fd = -1;  // negative: ignored
  short events = 0;
  short revents = 0;
};

// Waits until one of the sockets (POSIX: any descriptor) is ready or
// `timeoutMs` passes (-1: no limit). Returns how many are ready, 0 on time-out,
// or the error (std::errc::interrupted when a signal came first).
// Windows: select(), which, unlike WSAPoll on Windows 10 before 2004, reports
// a refused background connect.
std::expected<int, std::error_code> Poll(PollFd* fds, std::size_t count, int timeoutMs);

// A wake-up that Poll sees: once Raise()d, Fd() stays readable for good
// (nobody reads it). POSIX: an eventfd or a pipe; Windows: a loopback UDP
// socket connected to itself, since select() waits on sockets only.
// Thread-safe Raise; Fd() is made on first use and is -1 when the system
// refuses.
class WakeUp {
 public:
  WakeUp() = default;
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  int Fd();
  bool opened() const { return read_ >= 0; }
  void Raise();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace tqr::platform
