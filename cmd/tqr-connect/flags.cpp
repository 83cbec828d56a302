/*
 * Parses command-line flags into storage that the FlagSet owns. Each registration method appends a
 * value holding the default to a deque and records, in the name-keyed map, a Flag that points at
 * that value, so callers read results through the returned references once Parse has run. Parse
 * walks the arguments left to right, writes each value through the matching pointer and keeps the
 * unparsed tail for Args. On a syntax error it prints one line and then the usage through
 * PrintUsage.
 */
#include "cmd/tqr-connect/flags.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace tqr::cmd {
namespace {

// Only these exact spellings are accepted. Any other text, including the empty string from
// "-name=", gives nullopt, which Parse reports as a parse error.
std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

// Parses the whole text as a base-10 int with one optional leading '+'. "+4" gives 4 and "-4"
// gives -4. "4.5" stops at the dot, so ptr != end rejects it. "++4" fails on the second '+', and a
// number beyond int's range gives result_out_of_range.
std::optional<int> parseInt(std::string_view v) {
  int n = 0;
  const char* end = v.data() + v.size();
  auto [ptr, ec] = std::from_chars(v.data() + (v.starts_with('+') ? 1 : 0), end, n);
  if (ec != std::errc() || ptr != end || v.empty()) return std::nullopt;
  return n;
}

}  // namespace

bool& FlagSet::Bool(const std::string& name, bool def, std::string usage) {
  bool& v = bools_.emplace_back(def);
  // Registering a name again points the map at the newer storage. A reference returned earlier
  // keeps its default and is no longer written by Parse.
  flags_[name] = Flag{.isBool = true, .usage = std::move(usage), .defValue = {}, .b = &v};
  return v;
}

std::string& FlagSet::String(const std::string& name, std::string def, std::string usage) {
  std::string& v = strings_.emplace_back(def);
  flags_[name] =
      Flag{.isBool = false, .usage = std::move(usage), .defValue = std::move(def), .s = &v};
  return v;
}

std::vector<std::string>& FlagSet::Strings(const std::string& name, std::string usage) {
  std::vector<std::string>& v = lists_.emplace_back();
  // A list has no default, so its usage line never shows one, and the vector stays empty until
  // Parse appends to it.
  flags_[name] = Flag{.isBool = false, .usage = std::move(usage), .defValue = {}, .list = &v};
  return v;
}

int& FlagSet::Int(const std::string& name, int def, std::string usage) {
  int& v = ints_.emplace_back(def);
  // The default is kept as text so PrintUsage can show it unquoted, 0 included.
  flags_[name] =
      Flag{.isBool = false, .usage = std::move(usage), .defValue = std::to_string(def), .i = &v};
  return v;
}

// Flags come out in the map's name order. Ints are tagged "int", other non-booleans (single and
// repeated text) "string", and booleans get no tag. Ints always show their default; text flags
// show only a non-empty default, quoted, so a theme defaulting to auto prints (default "auto").
void FlagSet::PrintUsage(std::ostream& err) const {
  err << "Usage of " << name_ << ":\n";
  for (const auto& [name, f] : flags_) {
    err << "  -" << name;
    if (f.i != nullptr) {
      err << " int";
    } else if (!f.isBool) {
      err << " string";
    }
    err << "\n    \t" << f.usage;
    if (f.i != nullptr) {
      err << " (default " << f.defValue << ")";
    } else if (!f.isBool && !f.defValue.empty()) {
      err << " (default " << Quote(f.defValue) << ")";
    }
    err << "\n";
  }
}

bool FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  // Every syntax error ends here: the error line, then the usage, then false. Values stored by
  // earlier flags in the same call stay set, and rest_ keeps its previous contents.
  auto fail = [&](const std::string& line) {
    err << line << "\n";
    PrintUsage(err);
    return false;
  };
  // After the loop, i indexes the first argument that was not consumed as a flag or a flag's
  // value.
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ("-" alone too)
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Three dashes leave a name starting with '-', and "-=x" leaves one starting with '='. Both
    // are rejected before any lookup.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::optional<std::string> value;
    // Only the first '=' splits, so "--host=a=b" gives the name host and the value a=b.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Help is handled only when no flag of that name is defined. It prints the usage without an
      // error line.
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return false;
      }
      return fail("flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    if (f.isBool) {
      // A bare boolean means true and never consumes the next argument.
      if (!value) {
        *f.b = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b)
        return fail(fmt::format("invalid value {} for flag -{}: parse error", Quote(*value), name));
      *f.b = *b;
      continue;
    }
    if (!value) {
      // A text flag at the end of the arguments with no "=value" is an error rather than an empty
      // value.
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];  // the next argument is the value, even when it looks like a flag
    }
    // Repeated list flags append, while repeated single-value flags overwrite, so the last
    // occurrence wins.
    if (f.list != nullptr) {
      f.list->push_back(*value);
    } else if (f.i != nullptr) {
      auto n = parseInt(*value);
      if (!n)
        return fail(fmt::format("invalid value {} for flag -{}: parse error", Quote(*value), name));
      *f.i = *n;
    } else {
      *f.s = *value;
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

}  // namespace tqr::cmd
