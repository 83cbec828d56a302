#include "internal/platform/platform.h"

#include <unistd.h>

namespace tqr::platform {

bool IsTTY(int fd) { return ::isatty(fd) == 1; }

std::string OSLocale() { return {}; }

}  // namespace tqr::platform
