// process: what the program sets up about itself before anything else runs.
//
//   int TQR_MAIN(int argc, platform::ArgChar** argv) {
//     platform::RestrictLibrarySearch();
//     const auto args = platform::Arguments(argc, argv);
#pragma once

#include <string>
#include <vector>

namespace tqr::platform {

// The character type of main's argv: Windows starts the program at wmain
// (TQR_MAIN) with the wide command line, since the narrow argv is in the
// ANSI code page, which maps characters it lacks to look-alikes ("Ω" to "O",
// a fullwidth "１" to "1"), and the server tested would not be the one typed.
#ifdef _WIN32
using ArgChar = wchar_t;
#define TQR_MAIN wmain
#else
using ArgChar = char;
#define TQR_MAIN main
#endif

// The arguments after the program's name, in UTF-8 exactly as typed
// (Windows: converted from UTF-16; an argument that is not valid UTF-16, a
// lone surrogate, becomes U+FFFD where it is broken). POSIX: as given.
std::vector<std::string> Arguments(int argc, ArgChar** argv);

// Windows: DLLs loaded from now on (the delay-loaded system libraries among
// them) come from System32 only, never from the program's own folder (often
// Downloads, where anything may lie beside it) or the current folder. First
// thing in main. POSIX: nothing to do.
void RestrictLibrarySearch();

}  // namespace tqr::platform
