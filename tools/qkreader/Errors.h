#ifndef QKREADER_TOOL_ERRORS_H
#define QKREADER_TOOL_ERRORS_H

// What a result code means: the library's own (GBK) text and a short English
// gloss, for error messages and for the `errors` command.

#include <string>

namespace qktool {

// Lowest and highest codes of the library's table.
constexpr int kFirstCode = 0;
constexpr int kLastCode = -60;

struct CodeMeaning {
    int code;
    std::string gbkText;  // the library's text, padding removed
    std::string gloss;    // the library's English text (qkGetErrEnglish)
};

CodeMeaning describeCode(int code);

}  // namespace qktool

#endif
