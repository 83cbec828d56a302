// Windows only: the current user's certificate stores that the system's
// chain engine reads, changed for a test (ScopedSystemRoots, and
// ScopedStoreCertificates for the others). A real Windows asks the user to
// confirm each root added; Wine, where the tests run, does not.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tqr::testsupport {

enum class SystemStore {
  kRoot,          // "ROOT": trusted roots
  kIntermediate,  // "CA": intermediate certificates the engine may use
  kDisallowed,    // "Disallowed": the Untrusted Certificates store
};

// Adds (or, with add false, removes) certificates given as DER to the
// current user's `store`; aborts the test program when it cannot be changed.
void ChangeSystemStore(SystemStore store, const std::vector<std::string>& der, bool add);
inline void ChangeRootStore(const std::vector<std::string>& der, bool add) {
  ChangeSystemStore(SystemStore::kRoot, der, add);
}

// Certificates (DER) in one of the current user's stores while it lives.
class ScopedStoreCertificates {
 public:
  ScopedStoreCertificates(SystemStore store, std::vector<std::string> der)
      : store_(store), der_(std::move(der)) {
    ChangeSystemStore(store_, der_, true);
  }
  ~ScopedStoreCertificates() { ChangeSystemStore(store_, der_, false); }
  ScopedStoreCertificates(const ScopedStoreCertificates&) = delete;
  ScopedStoreCertificates& operator=(const ScopedStoreCertificates&) = delete;

 private:
  SystemStore store_;
  std::vector<std::string> der_;
};

}  // namespace tqr::testsupport
