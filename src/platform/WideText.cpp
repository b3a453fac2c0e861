/*
 * Converts text between UTF-16 and wchar_t strings, whose units may be 16 or 32 bits wide. Both
 * directions work unit by unit and share the surrogate bounds below, putting U+FFFD where a 32-bit
 * wide string meets a lone surrogate.
 */
#include "platform/WideText.h"

namespace qk {
namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHighFirst = 0xD800;
constexpr char32_t kLowFirst = 0xDC00;
constexpr char32_t kSurrogateEnd = 0xE000;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isHigh(char32_t c) {
    return c >= kHighFirst && c < kLowFirst;
}
bool isLow(char32_t c) {
    return c >= kLowFirst && c < kSurrogateEnd;
}

}  // namespace

std::wstring utf16ToWide(const std::u16string& text) {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        return std::wstring(text.begin(), text.end());
    }
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        // The bounds test comes before the look at the next unit, so a high half at the end counts
        // as unpaired.
        if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
            // Stepping i here consumes the low half; otherwise the next round would take it for a
            // lone one.
            const char32_t low = text[++i];
            out.push_back(static_cast<wchar_t>(kFirstSupplementary + ((c - kHighFirst) << 10) +
                                               (low - kLowFirst)));
        } else if (isHigh(c) || isLow(c)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

std::u16string wideToUtf16(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        const char32_t c = static_cast<char32_t>(w);
        if (c >= kFirstSupplementary && c <= kLastCodePoint) {
            // U+1F600 gives v = 0xF600: the top bits 0x3D make 0xD83D, the low ten bits 0x200 make
            // 0xDE00.
            const char32_t v = c - kFirstSupplementary;
            out.push_back(static_cast<char16_t>(kHighFirst + (v >> 10)));
            out.push_back(static_cast<char16_t>(kLowFirst + (v & 0x3FF)));
        } else if (c > kLastCodePoint || (sizeof(wchar_t) > 2 && (isHigh(c) || isLow(c)))) {
            // With 16-bit wchar_t, surrogates are halves of pairs and take the branch below
            // instead.
            out.push_back(static_cast<char16_t>(kReplacement));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace platform
}  // namespace qk
