// Reports what TERM looked like to an ordinary static initialiser and to main
// after Restore(), as "init=<value> main=<value> changed=<0|1>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/termguard/termguard.h"

namespace {
std::string termAtInit = [] {
  const char* t = std::getenv("TERM");
  return std::string(t ? t : "<unset>");
}();
}  // namespace

int main() {
  bool changed = tqr::termguard::Changed();
  tqr::termguard::Restore();
  const char* t = std::getenv("TERM");
  std::printf("init=%s main=%s changed=%d\n", termAtInit.c_str(), t ? t : "<unset>",
              changed ? 1 : 0);
  return 0;
}
