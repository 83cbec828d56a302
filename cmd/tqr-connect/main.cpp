#include <iostream>
#include <string>
#include <vector>

#include "cmd/tqr-connect/run.h"
#include "internal/net/tls.h"
#include "internal/platform/process.h"
#include "internal/termguard/termguard.h"

int TQR_MAIN(int argc, tqr::platform::ArgChar** argv) {
  // Before any library is loaded on demand.
  tqr::platform::RestrictLibrarySearch();
  // First thing: give the rest of the program the user's own TERM back.
  tqr::termguard::Restore();
  tqr::net::KeepTlsLibraryAtExit();
  return tqr::cmd::run(tqr::platform::Arguments(argc, argv), {0, 1, std::cout, std::cerr});
}
