// What the C heap knows about a block it handed out, for code that must wipe
// a block before freeing it without having been told its size (libcurl's
// free callback gets only the pointer).
//
//   std::memset(p, 0, platform::BlockSize(p));  // p from malloc
#pragma once

#include <cstddef>

namespace tqr::platform {

// The usable size of a block from malloc, calloc or realloc (at least what
// was asked for); 0 for a null pointer.
std::size_t BlockSize(void* p);

}  // namespace tqr::platform
