#include <iostream>
#include <string>
#include <vector>

#include "cmd/tqr-connect/run.h"
#include "internal/net/tls.h"
#include "internal/platform/process.h"
#include "internal/platform/system.h"
#include "internal/platform/text_writer.h"
#include "internal/termguard/termguard.h"

int TQR_MAIN(int argc, tqr::platform::ArgChar** argv) {
  // Before any library is loaded on demand.
  tqr::platform::RestrictLibrarySearch();
  // First thing: give the rest of the program the user's own TERM back.
  tqr::termguard::Restore();
  tqr::net::KeepTlsLibraryAtExit();
  if constexpr (tqr::platform::kWindows) {
    // A console shows the C runtime's bytes in its own code page (é as Ã©):
    // everything printed goes through the console's UTF-16 writer instead.
    // Never freed: the streams flush at exit, after main.
    std::cout.rdbuf(new tqr::platform::TextWriterBuf(1));
    std::cerr.rdbuf(new tqr::platform::TextWriterBuf(2));
  }
  return tqr::cmd::run(tqr::platform::Arguments(argc, argv), {0, 1, std::cout, std::cerr});
}
