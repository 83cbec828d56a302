#include "internal/net/socket.h"

#include <unistd.h>

namespace tqr::net {

void Socket::Close() {
  if (fd_ < 0) return;
  // Never retry close() on EINTR: the descriptor is gone either way, and a
  // retry could close one that another thread has just been given.
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tqr::net
