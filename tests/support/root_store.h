// Windows only: the current user's ROOT certificate store, which the engine
// trusts as the system's, changed for ScopedSystemRoots. A real Windows asks
// the user to confirm each root added; Wine, where the tests run, does not.
#pragma once

#include <string>
#include <vector>

namespace tqr::testsupport {

// Adds (or, with add false, removes) certificates given as DER; aborts the
// test program when the store cannot be changed.
void ChangeRootStore(const std::vector<std::string>& der, bool add);

}  // namespace tqr::testsupport
