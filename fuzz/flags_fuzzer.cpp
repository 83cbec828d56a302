// The command line's flag parser with the program's flags. Input: the
// arguments, separated by zero bytes.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tqr-connect/flags.h"

// Splits the input on zero bytes into at most 64 arguments; a trailing zero byte adds no empty
// argument, so "a\0b\0" gives {"a", "b"} while "\0a" gives {"", "a"}.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && args.size() < 64) {
    const size_t cut = rest.find('\0');
    args.emplace_back(rest.substr(0, cut));
    // With no zero byte left, the rest was the last argument, and emptying the view ends the loop.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  tqr::cmd::FlagSet fs("tqr-connect");
  fs.Bool("no-tui", false, "plain-text discovery");
  fs.String("host", "", "server host name or IP");
  fs.String("lang", "", "language");
  fs.String("theme", "auto", "theme");
  fs.Bool("version", false, "print the version");
  fs.Bool("about", false, "print about");
  std::ostringstream err;
  // Errors go to a stream that is never read, and the result is ignored.
  fs.Parse(args, err);
  for (const auto& a : args) (void)tqr::cmd::Quote(a);
  return 0;
}
