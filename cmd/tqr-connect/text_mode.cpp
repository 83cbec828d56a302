#include "cmd/tqr-connect/run.h"

namespace tqr::cmd {

int runText(const i18n::Lang&, const std::string&, bool, std::ostream&, std::ostream& err) {
  err << "tqr-connect: the plain-text mode is not available in this build yet\n";
  return 2;
}

}  // namespace tqr::cmd
