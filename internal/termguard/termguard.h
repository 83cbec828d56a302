// termguard: keeps TERM from making terminal code query the terminal while the
// program starts. Before any other static initialiser runs, a TERM that is not
// empty, "dumb*", "screen*" or "tmux*" is saved and replaced by "dumb"; main()
// calls Restore() first thing so the rest of the program sees the user's value.
//
//   int main(int argc, char** argv) {
//     tqr::termguard::Restore();
//     ...
//   }
#pragma once

#include <string>

namespace tqr::termguard {

// The start-up step: saves and replaces TERM when it could trigger queries.
// Runs automatically before ordinary static initialisers; callable again in
// tests (it is idempotent while TERM is already "dumb").
void Guard();

// Puts back the TERM that Guard() replaced, once.
void Restore();

// State, for tests and diagnostics.
bool Changed();
std::string SavedTerm();

}  // namespace tqr::termguard
