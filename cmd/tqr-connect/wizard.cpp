#include <unistd.h>

#include <string_view>

#include "cmd/tqr-connect/run.h"

namespace tqr::cmd {

int runWizard(const i18n::Lang&, const std::string&, int, int) {
  constexpr std::string_view msg = "tqr-connect: the wizard is not available in this build yet\n";
  [[maybe_unused]] auto n = ::write(2, msg.data(), msg.size());
  return 2;
}

}  // namespace tqr::cmd
