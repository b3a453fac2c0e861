#include "util/ErrorTableEnglish.h"

#include <cstddef>

namespace qk {
namespace reader {

const char* englishErrorText(int code) {
    // Compared as int before negating, so INT_MIN never overflows.
    if (code > kOk || code < kLowestErrorCode) {
        return kEnglishUnknownText;
    }
    return kEnglishErrorTexts[static_cast<std::size_t>(-code)];
}

}  // namespace reader
}  // namespace qk
