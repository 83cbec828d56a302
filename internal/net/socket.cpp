#include "internal/net/socket.h"

#include "internal/platform/socket.h"

namespace tqr::net {

void Socket::Close() {
  if (fd_ < 0) return;
  // Never retried: the descriptor is gone either way, and a retry could close
  // one that another thread has just been given.
  platform::CloseSocket(fd_);
  fd_ = -1;
}

}  // namespace tqr::net
