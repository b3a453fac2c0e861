#ifndef QKREADER_TOOL_ERRORS_H
#define QKREADER_TOOL_ERRORS_H

// What a result code means: the library's own (GBK) text, its English
// meaning, a reason that does not depend on the reader's generation, and
// what to do about it, for error messages and for the `errors` command.

#include <string>
#include <vector>

namespace qktool {

// Lowest and highest codes of the library's table.
constexpr int kFirstCode = 0;
constexpr int kLastCode = -60;

struct CodeMeaning {
    int code;
    std::string gbkText;  // the library's text, padding removed
    std::string gloss;    // the library's English text (qkGetErrEnglish)
    std::string reason;   // "no_card" for the same failure on either generation
    std::string advice;   // what to do, or empty
};

CodeMeaning describeCode(int code);

// The device statuses of the older generation, as the library reports them.
std::vector<int> dpStatusCodes();

}  // namespace qktool

#endif
