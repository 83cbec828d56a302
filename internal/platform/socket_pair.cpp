// StreamPair, the same on every system: made of the other socket calls.
#include "internal/platform/socket.h"

namespace tqr::platform {

std::expected<std::pair<int, int>, std::error_code> StreamPair() {
  const auto loopback = NumericAddress("127.0.0.1", 0, kIPv4);
  if (!loopback) return std::unexpected(std::make_error_code(std::errc::address_not_available));
  auto listener = ListenStream(*loopback, 1);
  if (!listener) return std::unexpected(listener.error());
  std::error_code err;
  int ours = -1;
  int theirs = -1;
  if (auto to = NumericAddress("127.0.0.1", LocalPort(*listener), kIPv4); !to) {
    err = std::make_error_code(std::errc::address_not_available);
  } else if (auto fd = NewStreamSocket(kIPv4); !fd) {
    err = fd.error();
  } else {
    ours = *fd;
    err = ConnectStart(ours, *to);
    // A loopback connect completes within the listener's backlog at once;
    // the wait is only for the connect to be reported.
    PollFd p{ours, kPollOut, 0};
    if (err == std::errc::operation_in_progress) {
      auto ready = Poll(&p, 1, 5000);
      err = ready && *ready == 1 ? ConnectError(ours) : std::make_error_code(std::errc::timed_out);
    }
    // Any local program may connect to the listener meanwhile: only the
    // connection from our own socket's port is taken.
    const int our_port = err ? 0 : LocalPort(ours);
    for (int tries = 0; !err && theirs < 0 && tries < 8; ++tries) {
      PollFd l{*listener, kPollIn, 0};
      auto ready = Poll(&l, 1, 5000);
      if (!ready || *ready != 1) {
        err = std::make_error_code(std::errc::timed_out);
        break;
      }
      auto accepted = Accept(*listener);
      if (!accepted) {
        err = accepted.error();
      } else if (PeerPort(*accepted) == our_port) {
        theirs = *accepted;
      } else {
        CloseSocket(*accepted);
      }
    }
  }
  CloseSocket(*listener);
  if (err || theirs < 0) {
    if (ours >= 0) CloseSocket(ours);
    return std::unexpected(err ? err : std::make_error_code(std::errc::connection_aborted));
  }
  SetNoDelay(ours);
  SetNoDelay(theirs);
  return std::pair{ours, theirs};
}

}  // namespace tqr::platform
