// A small command-line flag parser with the conventions scripts already use
// with this tool: one or two leading dashes, "-name value" or "-name=value"
// for text flags, "-name" or "-name=bool" for booleans, parsing stops at the
// first non-flag or after "--". Errors are written with the usage text to the
// given stream; the caller decides the exit code.
//
//   FlagSet fs("tqr-connect");
//   bool& noTUI = fs.Bool("no-tui", false, "plain-text discovery ...");
//   if (!fs.Parse(args, std::cerr)) return 2;
#pragma once

#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"

namespace tqr::cmd {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // The returned references stay valid for the FlagSet's lifetime.
  bool& Bool(const std::string& name, bool def, std::string usage);
  std::string& String(const std::string& name, std::string def, std::string usage);
  // A text flag that may be given more than once; each value is appended.
  std::vector<std::string>& Strings(const std::string& name, std::string usage);
  // A whole number ("-name 4"); a value that is not one is a syntax error.
  int& Int(const std::string& name, int def, std::string usage);

  // Parses args (without the program name). On a syntax error writes the error
  // line and the usage to err; on -h/-help writes the usage alone. Returns
  // false in both cases.
  bool Parse(const std::vector<std::string>& args, std::ostream& err);

  // Arguments left after parsing stopped.
  const std::vector<std::string>& Args() const { return rest_; }

  void PrintUsage(std::ostream& err) const;

 private:
  struct Flag {
    bool isBool = false;
    std::string usage;
    std::string defValue;  // as text, shown for text flags when not empty
    bool* b = nullptr;
    std::string* s = nullptr;
    std::vector<std::string>* list = nullptr;
    int* i = nullptr;
  };

  std::string name_;
  std::map<std::string, Flag> flags_;  // ordered: the usage lists names alphabetically
  std::deque<bool> bools_;             // deque: stable addresses for returned references
  std::deque<std::string> strings_;
  std::deque<std::vector<std::string>> lists_;
  std::deque<int> ints_;
  std::vector<std::string> rest_;
};

// Quotes text the way scripts expect in messages ("%q" form): double quotes,
// backslash escapes, \x.. for bytes that are not UTF-8.
using base::Quote;

}  // namespace tqr::cmd
