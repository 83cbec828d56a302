// What the files interface does the same way on every system.
#include "internal/platform/files.h"

#include <cerrno>

namespace tqr::platform::detail {

std::error_code WriteAllWith(WriteCall write, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    // Nothing written without an error: give up rather than spin.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tqr::platform::detail
