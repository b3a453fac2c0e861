#ifndef QK_PLATFORM_POSIX_HINTDESCRIPTOR_H
#define QK_PLATFORM_POSIX_HINTDESCRIPTOR_H

#include <memory>

#include "platform/HintFile.h"

namespace qk {
namespace platform {

// A hint file on an open descriptor, which it owns from then on (closed
// even when the object cannot be made). Null when out of memory.
std::unique_ptr<HintFile> hintOnDescriptor(int fd);

}  // namespace platform
}  // namespace qk

#endif
