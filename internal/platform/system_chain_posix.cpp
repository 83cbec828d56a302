// POSIX has no chain engine of the system's own: OpenSSL, with the roots at
// its default paths, decides alone.
#include "internal/platform/system_chain.h"

namespace tqr::platform {

ChainVerdict SystemChainVerdict(const std::vector<std::string>&, std::string_view,
                                std::optional<std::chrono::steady_clock::time_point>) {
  return {};
}

}  // namespace tqr::platform
