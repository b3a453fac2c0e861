#include "Errors.h"

#include <qkreader.h>
#include <qkreader/Reader.h>

#include "TerminalText.h"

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
    if (code <= kFirstCode && code >= kLastCode) {
        meaning.gloss = qkGetErrEnglish(code);
    } else {
        // The older generation reports its own device statuses outside the
        // table; the library has no text for them either.
        meaning.gloss = "unknown error (device status " + std::to_string(code < 0 ? -code : code) +
                        " of an older reader, or a code outside the table)";
    }
    return meaning;
}

}  // namespace qktool
