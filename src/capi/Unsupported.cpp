// The legacy names that only answer "command not supported". They are
// generated from the one list in qkreader.h, so the header, the library and
// the tests cannot disagree about them.

#include "capi/CapiSupport.h"

using namespace qk::reader;

using namespace qk::util;

#define QK_DEFINE_UNSUPPORTED(name, count)              \
    short QK_CALL name(QK_UNSUPPORTED_PARAMS_##count) { \
        return kNotSupported;                           \
    }

extern "C" {

QK_UNSUPPORTED_FUNCTIONS(QK_DEFINE_UNSUPPORTED)

// The primary family's one unsupported function; no handle is looked up.
int QK_CALL qkDevSetRemark(void*, const char*) {
    return kNotSupported;
}

}  // extern "C"
