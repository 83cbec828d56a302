// Windows forms of the socket seams (Winsock 2); compiled only on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "internal/platform/socket.h"
#include "internal/platform/socket_system.h"
#include "internal/platform/windows_text.h"

namespace tqr::platform {
namespace {

// Winsock works only after WSAStartup; started once and never stopped (the
// process ends first).
bool winsockReady() {
  // A function-local static runs its initialiser once, even when threads race here. WSAStartup is
  // therefore called a single time, and every later call returns the stored result, including a
  // failure, which is never retried.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Winsock's codes, the errno values they stand for (so that callers compare
// with std::errc on both systems) and the texts POSIX systems give those;
// without a text the C library's own is used.
struct SocketCode {
  int wsa;
  int posix;
  const char* text;
};
// Looked up by linear scan in both directions: socketError matches on wsa, and SocketErrorText
// matches on posix. An entry with a null text makes SocketErrorText fall through to err.message().
constexpr SocketCode kSocketCodes[] = {
    {WSAECONNREFUSED, ECONNREFUSED, "Connection refused"},
    {WSAETIMEDOUT, ETIMEDOUT, "Connection timed out"},
    {WSAEWOULDBLOCK, EWOULDBLOCK, "Resource temporarily unavailable"},
    {WSAEINPROGRESS, EINPROGRESS, "Operation now in progress"},
    {WSAEINTR, EINTR, nullptr},
    {WSAECONNRESET, ECONNRESET, "Connection reset by peer"},
    {WSAECONNABORTED, ECONNABORTED, "Software caused connection abort"},
    {WSAENETUNREACH, ENETUNREACH, "Network is unreachable"},
    {WSAENETDOWN, ENETDOWN, "Network is down"},
    {WSAEHOSTUNREACH, EHOSTUNREACH, "No route to host"},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT, "Address family not supported by protocol"},
    {WSAEACCES, EACCES, nullptr},
    {WSAEINVAL, EINVAL, nullptr},
    {WSAEMFILE, EMFILE, nullptr},
    {WSAENOBUFS, ENOBUFS, "No buffer space available"},
    {WSAENOTSOCK, ENOTSOCK, "Socket operation on non-socket"},
};

// A Winsock code as its errno value; others stay Windows codes.
std::error_code socketError(int wsa) {
  // Scans all 17 entries. A code listed twice would map by its first entry.
  for (const auto& c : kSocketCodes) {
    if (c.wsa == wsa) return std::error_code(c.posix, std::generic_category());
  }
  // Unlisted codes, such as WSAEADDRINUSE, keep system_category, whose message() is Windows' own
  // text; SocketErrorText trims it.
  return std::error_code(wsa, std::system_category());
}

std::error_code lastSocketError() {
  // Must be read right after the failing call, because a later Winsock call on the same thread may
  // replace the last error.
  return socketError(WSAGetLastError());
}

// The seam passes sockets as int. This widens the int through intptr_t back to the pointer-sized
// SOCKET, undoing the static_cast<int> done where the socket was made.
SOCKET handle(int fd) {
  return static_cast<SOCKET>(static_cast<std::intptr_t>(fd));
}

}  // namespace

// Starts Winsock on first use, so callers may ask before any socket exists.
bool detail::SocketsReady() {
  return winsockReady();
}

std::expected<std::vector<std::vector<std::uint8_t>>, LookupFailure> LookupHost(
    const std::string& host) {
  // Without Winsock, no resolver call is made, and the failure is built directly rather than
  // through LookupFailed.
  if (!winsockReady()) return std::unexpected(LookupFailure{false, "winsock unavailable"});
  ADDRINFOW hints{};
  // AF_UNSPEC asks for both IPv4 and IPv6. SOCK_STREAM keeps one entry per address instead of one
  // per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  // The wide form takes the UTF-8 name as it is, whatever the ANSI code page.
  const int rc = ::GetAddrInfoW(detail::Widen(host).c_str(), nullptr, &hints, &list);
  // Only WSAHOST_NOT_FOUND and WSANO_DATA count as a missing name (notFound true). Retryable,
  // unrecoverable and any other codes give notFound false; the last case uses Windows' message for
  // rc.
  switch (rc) {
    case 0:
      break;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return std::unexpected(detail::LookupFailed("no such host", true));
    case WSATRY_AGAIN:
      return std::unexpected(detail::LookupFailed("temporary failure in name resolution", false));
    case WSANO_RECOVERY:
      return std::unexpected(
          detail::LookupFailed("non-recoverable failure in name resolution", false));
    default:
      return std::unexpected(detail::LookupFailed(std::system_category().message(rc), false));
  }
  // AddressesOf keeps only AF_INET and AF_INET6 entries, so the result can be empty even when rc
  // was 0. The bytes are copied out before the list is freed.
  auto out = detail::AddressesOf(list);
  ::FreeAddrInfoW(list);
  return out;
}

std::error_code LastSocketError() {
  return lastSocketError();
}

// Lets a caller zero the thread's Winsock error before a call whose failure it then reads through
// LastSocketError.
void ClearSocketError() {
  WSASetLastError(0);
}

// SO_LINGER on, with a zero timeout, makes the later closesocket abort the connection with a reset
// instead of a graceful close, discarding unsent data.
void ResetOnClose(int fd) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(handle(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

std::string SocketErrorText(std::error_code err) {
  // A generic_category code listed with a text gets the POSIX wording, so WSAECONNREFUSED reads
  // "Connection refused" on both systems. EINTR, EACCES, EINVAL and EMFILE fall through to
  // message().
  if (err.category() == std::generic_category()) {
    for (const auto& c : kSocketCodes) {
      if (c.posix == err.value() && c.text != nullptr) return c.text;
    }
  }
  std::string text = err.message();
  // Trims from the end until another character is reached, so "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();  // FormatMessage ends its texts with ".\r\n"
  }
  return text;
}

std::expected<int, std::error_code> NewStreamSocket(int family) {
  // network_down stands for a failed WSAStartup, so callers still get a std::errc code.
  if (!winsockReady()) return std::unexpected(std::make_error_code(std::errc::network_down));
  // WSA_FLAG_NO_HANDLE_INHERIT: child processes (explorer.exe) never get it.
  const SOCKET s = ::WSASocketW(detail::SystemFamily(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(lastSocketError());
  // Narrowed to int, the type the seam passes around; handle() widens it back.
  const int fd = static_cast<int>(s);
  // Non-blocking, so ConnectStart returns at once and the caller waits with Poll.
  SetNonBlocking(fd);
  return fd;
}

std::error_code ConnectStart(int fd, const SockAddr& addr) {
  if (::connect(handle(fd), reinterpret_cast<const sockaddr*>(addr.storage.data()), addr.length) ==
      0) {
    return {};
  }
  // Read before anything else, so no other Winsock call can replace the code.
  const int e = WSAGetLastError();
  // A non-blocking connect that goes on in the background says "would block".
  if (e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR) {
    // All three become operation_in_progress. The caller then polls for kPollOut or kPollErr and
    // reads the outcome with ConnectError.
    return std::make_error_code(std::errc::operation_in_progress);
  }
  return socketError(e);
}

// Used after Poll reports the socket writable or in error; SO_ERROR then holds the background
// connect's result. A value of 0 gives an empty error_code (connected), while WSAECONNREFUSED
// gives connection_refused through socketError.
std::error_code ConnectError(int fd) {
  int soError = 0;
  int len = sizeof soError;
  if (::getsockopt(handle(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) !=
      0) {
    return lastSocketError();
  }
  return soError == 0 ? std::error_code() : socketError(soError);
}

void SetNoDelay(int fd) {
  // Turns off Nagle's algorithm, so small writes go out without waiting to be coalesced.
  const BOOL one = TRUE;
  ::setsockopt(handle(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
               sizeof one);
}

void SetNonBlocking(int fd) {
  u_long on = 1;
  ::ioctlsocket(handle(fd), FIONBIO, &on);
}

int CloseSocket(int fd) {
  // Turns closesocket's 0 / SOCKET_ERROR into the POSIX 0 / -1, so callers test one convention.
  return ::closesocket(handle(fd)) == 0 ? 0 : -1;
}

// The length is capped at 1u << 30 bytes because recv takes an int, so a larger buffer is only
// partly filled. A failure returns -1 and leaves the code for LastSocketError; 0 means the peer
// closed its side.
long RecvNow(int fd, void* buf, std::size_t len) {
  const int n = ::recv(handle(fd), static_cast<char*>(buf),
                       static_cast<int>(std::min<std::size_t>(len, 1u << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

// Like RecvNow but carries the error. A non-blocking socket with nothing queued fails with
// EWOULDBLOCK through the table.
std::expected<std::size_t, std::error_code> RecvSome(int fd, void* buf, std::size_t len) {
  const int n = ::recv(handle(fd), static_cast<char*>(buf),
                       static_cast<int>(std::min<std::size_t>(len, 1u << 30)), 0);
  if (n == SOCKET_ERROR) return std::unexpected(lastSocketError());
  return static_cast<std::size_t>(n);
}

// Returns how much Winsock accepted, which may be less than len (at most 1u << 30 bytes); the
// caller sends the rest later.
std::expected<std::size_t, std::error_code> SendSome(int fd, const void* data, std::size_t len) {
  const int n = ::send(handle(fd), static_cast<const char*>(data),
                       static_cast<int>(std::min<std::size_t>(len, 1u << 30)), 0);
  if (n == SOCKET_ERROR) return std::unexpected(lastSocketError());
  return static_cast<std::size_t>(n);
}

// SD_SEND sends FIN after the queued data, while the socket can still receive.
void ShutdownWrite(int fd) {
  ::shutdown(handle(fd), SD_SEND);
}

std::expected<int, std::error_code> ListenStream(const SockAddr& addr, int backlog) {
  if (!winsockReady()) return std::unexpected(std::make_error_code(std::errc::network_down));
  const SOCKET s = ::WSASocketW(detail::SystemFamily(addr.family), SOCK_STREAM, IPPROTO_TCP,
                                nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(lastSocketError());
  // No other socket may bind this port while we hold it.
  const BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  // bind and listen share one failure path. The error is read before closesocket, so the close
  // cannot replace it.
  if (::bind(s, reinterpret_cast<const sockaddr*>(addr.storage.data()), addr.length) != 0 ||
      ::listen(s, backlog) != 0) {
    const auto err = lastSocketError();
    ::closesocket(s);
    return std::unexpected(err);
  }
  const int fd = static_cast<int>(s);
  // Non-blocking, so Accept fails with EWOULDBLOCK when no connection is waiting.
  SetNonBlocking(fd);
  return fd;
}

// Gives 0 when the name cannot be read or the family is neither AF_INET nor AF_INET6, so 0 doubles
// as unknown. After binding port 0, it tells which port the system picked.
int LocalPort(int fd) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  return ::getsockname(handle(fd), reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? detail::PortOf(ss)
                                                                                : 0;
}

// Same for the remote end; also 0 when the socket is not connected.
int PeerPort(int fd) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  return ::getpeername(handle(fd), reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? detail::PortOf(ss)
                                                                                : 0;
}

std::expected<int, std::error_code> Accept(int fd) {
  // The peer's address is not kept here; PeerPort can read it later.
  const SOCKET s = ::accept(handle(fd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::unexpected(lastSocketError());
  // The accepted socket takes the listener's non-blocking mode; inheritance
  // is switched off on its handle explicitly.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  const int conn = static_cast<int>(s);
  SetNonBlocking(conn);
  return conn;
}

// Winsock raises no SIGPIPE on a send to a closed connection, so there is nothing to switch off.
void IgnoreBrokenPipe() {}

std::expected<int, std::error_code> Poll(PollFd* fds, std::size_t count, int timeoutMs) {
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  // An fd_set holds at most FD_SETSIZE sockets, so a larger count is refused before any set is
  // filled.
  if (count > FD_SETSIZE) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    // revents is cleared for every entry. Negative fds are skipped, as in poll(), and end with
    // revents 0.
    fds[i].revents = 0;
    if (fds[i].fd < 0) continue;
    const SOCKET s = handle(fds[i].fd);
    if (fds[i].events & kPollIn) FD_SET(s, &readSet);
    if (fds[i].events & kPollOut) FD_SET(s, &writeSet);
    FD_SET(s, &exceptSet);  // a failed background connect shows here
    any = true;
  }
  if (!any) {  // select() refuses empty sets
    // With nothing to watch the call only waits: a negative timeout sleeps forever, 0 returns at
    // once, and 250 sleeps 250 ms and reports 0.
    if (timeoutMs != 0) Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  // Splits milliseconds into seconds and microseconds, so 1500 gives {1, 500000}. A negative
  // timeout passes nullptr instead, so select has no limit.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // Winsock ignores the first argument; the sets are rewritten in place to hold only the ready
  // sockets.
  const int n = ::select(0, &readSet, &writeSet, &exceptSet, timeoutMs < 0 ? nullptr : &tv);
  if (n == SOCKET_ERROR) return std::unexpected(lastSocketError());
  int ready = 0;
  // Counts entries, not events, as poll() does: a socket both readable and writable gets
  // kPollIn|kPollOut and adds 1 to ready.
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].fd < 0) continue;
    const SOCKET s = handle(fds[i].fd);
    short rev = 0;
    if (FD_ISSET(s, &readSet)) rev |= kPollIn;
    if (FD_ISSET(s, &writeSet)) rev |= kPollOut;
    // Every watched socket was put in exceptSet, so any of them can report kPollErr.
    if (FD_ISSET(s, &exceptSet)) rev |= kPollErr;
    fds[i].revents = rev;
    if (rev != 0) ++ready;
  }
  return ready;
}

WakeUp::~WakeUp() {
  // Closes only read_, because write_ is the same socket (see Fd).
  if (read_ >= 0) CloseSocket(read_);
}

int WakeUp::Fd() {
  // Made lazily on the first call and returned as is afterwards. Gives -1 when Winsock is not
  // started or setup fails, and read_ stays -1 so a later call tries again.
  if (read_ >= 0 || !winsockReady()) return read_;
  // A UDP socket on loopback that sends to itself: one datagram, never read,
  // keeps it readable.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  // Port 0 lets the system choose; getsockname reads the chosen port back so connect can aim the
  // socket at itself.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return -1;
  }
  // Non-blocking, so the send in Raise does not wait.
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  // One socket serves both ends: Raise sends on write_, and Poll watches read_.
  read_ = write_ = static_cast<int>(s);
  return read_;
}

void WakeUp::Raise() {
  // Before Fd has made the socket, or after it failed, Raise does nothing. Once one datagram is
  // queued the socket stays readable, so each later call adds another.
  if (write_ < 0) return;
  const char one = 1;
  ::send(handle(write_), &one, 1, 0);
}

}  // namespace tqr::platform
