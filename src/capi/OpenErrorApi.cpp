// The detail of the calling thread's last failed open: what was tried and
// how each step ended, for a host program's or a tool's error message.

#include <cstring>
#include <string>

#include <qkreader.h>

#include "capi/CapiSupport.h"
#include "platform/OpenReport.h"
#include "util/ErrorCodes.h"

using namespace qk::util;

static_assert(QK_OPEN_ERROR_SIZE == qk::platform::kMaxTextSize,
              "the documented size is the size kept");

extern "C" {

int QK_CALL qkGetLastOpenError(char* text, int size) {
    if (text == nullptr || size <= 0) {
        return kBadParameter;
    }
    return qk::capi::guarded([&] {
        const std::string report = qk::platform::lastText();
        if (report.size() >= static_cast<size_t>(size)) {
            return static_cast<int>(kBufferOverflow);
        }
        std::memcpy(text, report.c_str(), report.size() + 1);
        return static_cast<int>(report.size());
    });
}

}  // extern "C"
