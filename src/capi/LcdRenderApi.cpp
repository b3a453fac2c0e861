// The LCD text renderer for diagnostic tools, so that a preview shows the
// text exactly as the library will send it to an RP reader.

#include <cstring>
#include <string>
#include <vector>

#include <qkreader.h>

#include "capi/CapiSupport.h"
#include "device/TextRenderer.h"
#include "util/ErrorCodes.h"

using namespace qk::util;

extern "C" {

int QK_CALL qkLcdRenderText(const char* text, unsigned char* strip, int size) {
    if (text == nullptr || strip == nullptr || size < 0) {
        return kBadParameter;
    }
    return qk::capi::guarded([&] {
        std::vector<unsigned char> rendered;
        const int rc =
            qk::device::renderText(std::string(text), qk::device::GlyphOrder::kColumns, rendered);
        if (rc < kOk) {
            return rc;
        }
        if (rendered.size() > static_cast<size_t>(size)) {
            return static_cast<int>(kBufferOverflow);
        }
        std::memcpy(strip, rendered.data(), rendered.size());
        return static_cast<int>(rendered.size());
    });
}

}  // extern "C"
