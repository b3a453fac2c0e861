#ifndef QK_PLATFORM_CHARSET_H
#define QK_PLATFORM_CHARSET_H

#include <string>

namespace qk {
namespace platform {

// Conversions between the host's multibyte encoding (from the environment's
// locale, read without changing the process's global locale), UTF-16 and
// GB2312 / GBK (code page 936). Each returns false when the text has no form
// in the target encoding; `out` is then unspecified.
bool hostToUtf16(const std::string& in, std::u16string& out);
bool utf16ToHost(const std::u16string& in, std::string& out);
bool utf16ToGb2312(const std::u16string& in, std::string& out);
bool gbkToUtf16(const std::string& in, std::u16string& out);
bool gbkToHost(const std::string& in, std::string& out);
bool hostToGbk(const std::string& in, std::string& out);

}  // namespace platform
}  // namespace qk

#endif
