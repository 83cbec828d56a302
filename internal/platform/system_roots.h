// The system certificate store of Windows, where the trusted roots live
// instead of OpenSSL's default paths. On POSIX there is no store to list
// (OpenSSL reads the default file and directory itself): always empty.
#pragma once

#include <string>
#include <vector>

namespace tqr::platform {

// The DER encoding of every certificate in the local machine's and the
// current user's "ROOT" stores, as the system would trust them; empty when
// the stores cannot be opened.
std::vector<std::string> SystemRootCertificates();

}  // namespace tqr::platform
