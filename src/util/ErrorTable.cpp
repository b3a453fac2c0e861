#include "util/ErrorTable.h"

#include <string>

namespace qk {
namespace util {

namespace {

// The English table was never translated: every known code reads as empty.
constexpr std::string_view kEnglishKnownText = "";
constexpr unsigned int kChineseTable = 0;

bool isKnownCode(int code) {
    // One unsigned comparison folds "above 0" and "below the lowest" together.
    return static_cast<unsigned int>(code) - static_cast<unsigned int>(kLowestErrorCode) <=
           static_cast<unsigned int>(-kLowestErrorCode);
}

}  // namespace

int errorDescription(int code, unsigned int table, std::string& text) {
    if (table != kChineseTable) {
        text.assign(isKnownCode(code) ? kEnglishKnownText : kEnglishFallbackText);
        return kOk;
    }
    if (!isKnownCode(code)) {
        text.assign(kChineseFallbackText);
        return kOk;
    }
    const ErrorText& entry = kChineseErrorTexts[static_cast<std::size_t>(-code)];
    std::string padded(entry.gbk);
    padded.append(entry.storedLength - entry.gbk.size(), ' ');
    text.swap(padded);
    return kOk;
}

}  // namespace util
}  // namespace qk
