#ifndef QK_UTIL_OUTOFMEMORY_H
#define QK_UTIL_OUTOFMEMORY_H

// Running out of memory is the one failure of the library's own code that
// comes as an exception. No exception may leave the library, so the
// operations a host program calls (the C functions and the reader classes'
// operations) run through this helper and answer kOutOfMemory instead, their
// outputs left as they were. Code that must not fail for a diagnosis (a
// trace line, a report) runs the diagnosis through it and drops the code.

#include <new>
#include <stdexcept>

#include "util/ErrorCodes.h"

namespace qk {
namespace util {

// `body()`, or kOutOfMemory when it could not allocate (std::bad_alloc) or
// asked a container for more than it can hold (std::length_error).
template <typename Body>
int codeOnOutOfMemory(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::length_error&) {
        return kOutOfMemory;
    }
}

}  // namespace util
}  // namespace qk

#endif
