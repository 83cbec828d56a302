// POSIX keeps its trusted roots where OpenSSL's default file and directory
// point, which the TLS layer reads itself: there is no store to list.
#include "internal/platform/system_roots.h"

namespace tqr::platform {

std::vector<std::string> SystemRootCertificates() {
  return {};
}

}  // namespace tqr::platform
