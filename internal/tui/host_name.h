// host_name: the server name as the user types or pastes it.
//
//   cleanHost(" https://sap01:50000/b1s/v2 ")   // "sap01"
//   HostProblem("sap01/x", ports)                // "host.err.path"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tqr::tui {

// Without Unicode white space (no-break and ideographic spaces included) at
// either end: what a copy from a web page or a document may carry.
std::string trimUnicodeSpace(std::string_view s);
// The server name without what is often pasted with it: a label before it
// ("Servidor: "), white space around it, a scheme, a path, a user part, a
// port (not the colons of IPv6), the backslashes of a Windows share.
std::string cleanHost(std::string_view text);
// The catalog key of what makes `text` unacceptable as the server name to
// search on `ports`; empty when it is fine.
std::string_view HostProblem(std::string_view text, const std::vector<int>& ports);

}  // namespace tqr::tui
