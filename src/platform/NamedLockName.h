#ifndef QK_PLATFORM_NAMEDLOCKNAME_H
#define QK_PLATFORM_NAMEDLOCKNAME_H

#include <string>

namespace qk {
namespace platform {

// A lock name in the characters every system accepts in a file or kernel
// object name: [A-Za-z0-9._-] pass unchanged, every other byte becomes %XX,
// so that no name reaches outside the place its locks live. A long result is
// cut and keeps a hash of the whole name, so that long names stay distinct.
std::string encodeLockName(const std::string& name);

}  // namespace platform
}  // namespace qk

#endif
