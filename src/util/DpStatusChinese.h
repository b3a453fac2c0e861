#ifndef QK_UTIL_DPSTATUSCHINESE_H
#define QK_UTIL_DPSTATUSCHINESE_H

// The Chinese texts (GBK) of the DP readers' own device statuses, the codes
// below the lowest of the library's table. getErrDescription keeps its
// defined fallback for them; the tool shows these beside the English meaning.

#include <string_view>

namespace qk {
namespace util {

// The GBK text of a DP device status, or an empty view for any other code.
std::string_view dpStatusChinese(int code);

}  // namespace util
}  // namespace qk

#endif
