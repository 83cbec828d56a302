#include "internal/termguard/termguard.h"

#include <cstdlib>
#include <string_view>

#include "internal/platform/env_time.h"

namespace tqr::termguard {
namespace {

// Written only during start-up (single-threaded) and by Restore() at the top
// of main, before any thread exists. The text lives in a function-local static:
// a namespace-scope std::string could be (re)initialised by its own translation
// unit's initialiser after the early constructor below has already filled it.
std::string& savedTerm() {
  static std::string value;
  return value;
}
bool termChanged = false;  // constant-initialised, so safe before any initialiser

bool leaveAlone(std::string_view term) {
  return term.empty() || term.starts_with("dumb") || term.starts_with("screen") ||
         term.starts_with("tmux");
}

// Priority 101 is the earliest a program may use, so this runs before every
// default-priority static initialiser in any translation unit or library.
// main() references Restore(), which pulls this object file into the link.
[[gnu::constructor(101)]] void guardAtStartup() {
  Guard();
}

}  // namespace

void Guard() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || leaveAlone(term)) return;
  savedTerm() = term;
  termChanged = true;
  platform::SetEnv("TERM", "dumb");
}

void Restore() {
  if (!termChanged) return;
  platform::SetEnv("TERM", savedTerm().c_str());
  termChanged = false;
}

bool Changed() {
  return termChanged;
}
std::string SavedTerm() {
  return savedTerm();
}

}  // namespace tqr::termguard
