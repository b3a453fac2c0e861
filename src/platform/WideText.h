#ifndef QK_PLATFORM_WIDETEXT_H
#define QK_PLATFORM_WIDETEXT_H

#include <string>

namespace qk {
namespace platform {

// wchar_t is UTF-16 on Windows and UTF-32 on Linux; the HID strings travel as
// UTF-16 inside the library and as wchar_t where the exported interface says
// std::wstring. Unpaired surrogates become U+FFFD rather than being dropped,
// so a damaged string still has its length.
std::wstring utf16ToWide(const std::u16string& text);
std::u16string wideToUtf16(const std::wstring& text);

}  // namespace platform
}  // namespace qk

#endif
