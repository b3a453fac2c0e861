#include "Errors.h"

#include <qkreader.h>
#include <qkreader/Reader.h>

#include "TerminalText.h"
#include "util/DpStatusChinese.h"
#include "util/ErrorTableEnglish.h"

namespace qktool {

namespace {

constexpr unsigned kChineseTable = 0;

}  // namespace

CodeMeaning describeCode(int code) {
    CodeMeaning meaning;
    meaning.code = code;
    std::string text;
    qk::reader::Reader::getErrDescription(code, kChineseTable, text);
    meaning.gbkText = trimRight(text);
    // The library's table ends at its lowest code; a DP status has its own text.
    const std::string_view dp = qk::util::dpStatusChinese(code);
    if (!dp.empty()) {
        meaning.gbkText.assign(dp.data(), dp.size());
    }
    meaning.gloss = qkGetErrEnglish(code);
    const qk::util::ErrorMeaning known = qk::util::errorMeaning(code);
    meaning.reason = known.reason;
    meaning.advice = known.advice;
    return meaning;
}

std::vector<int> dpStatusCodes() {
    return qk::util::dpDeviceStatusCodes();
}

}  // namespace qktool
