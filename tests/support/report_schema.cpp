/*
 * Writes the JSON to a temporary file, runs the Python validator on it through the shell, and
 * returns the validator's combined output as the violations; the Windows build returns empty
 * without checking.
 */
#include "tests/support/report_schema.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#endif

namespace tqr::test {

#ifdef _WIN32

std::string SchemaViolations(std::string_view, bool) {
  return {};
}

#else

std::string SchemaViolations(std::string_view json, bool lines) {
  char path[] = "/tmp/tqr-report-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "cannot make a temporary file";
  ::close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    f << json;
  }
  // Paths are single-quoted for the shell, and stderr is merged so interpreter errors come back as
  // text.
  const std::string cmd = std::string("'") + TQR_PYTHON3 + "' -B '" + TQR_SOURCE_DIR +
                          "/tests/support/validate_report.py' '" + TQR_SOURCE_DIR +
                          "/schema/report.schema.json' " + (lines ? "--lines " : "") + path +
                          " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    const int status = ::pclose(p);
    // A nonzero exit with no output still yields a message, so it is never read as a pass; exit 0
    // discards whatever was printed.
    if (status != 0 && out.empty()) out = "validator failed with status " + std::to_string(status);
    if (status == 0) out.clear();
  } else {
    out = "cannot run " + cmd;
  }
  ::unlink(path);
  return out;
}

#endif

}  // namespace tqr::test
