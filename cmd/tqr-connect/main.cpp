#include <iostream>
#include <string>
#include <vector>

#include "cmd/tqr-connect/run.h"
#include "internal/net/tls.h"
#include "internal/termguard/termguard.h"

int main(int argc, char** argv) {
  // First thing: give the rest of the program the user's own TERM back.
  tqr::termguard::Restore();
  tqr::net::KeepTlsLibraryAtExit();
  std::vector<std::string> args(argv + 1, argv + argc);
  return tqr::cmd::run(args, {0, 1, std::cout, std::cerr});
}
