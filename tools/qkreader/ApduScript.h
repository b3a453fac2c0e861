#ifndef QKREADER_TOOL_APDUSCRIPT_H
#define QKREADER_TOOL_APDUSCRIPT_H

// APDU scripts, as scriptor reads them: one step per line, "#" starts a
// comment, "reset" resets the card, "exit" or "quit" ends the script, any
// other line is an APDU in hex, with the status word it must answer after
// "=" ("00A4040007A0000000031010 = 9000", X for any digit: "= 61XX"). A
// script file is read whole before anything is sent, so a wrong line costs
// no exchange; standard input is taken line by line as it comes.

#include <istream>
#include <string>
#include <vector>

#include "Args.h"

namespace qktool {

// CLA INS P1 P2, then at most an extended Lc (3 bytes), 65535 data bytes
// and an extended Le (2 bytes).
constexpr size_t kShortestApdu = 4;
constexpr size_t kLongestApdu = 4 + 3 + 65535 + 2;

struct ScriptStep {
    enum class Kind { kReset, kApdu, kExit };
    Kind kind = Kind::kApdu;
    int line = 0;
    Bytes apdu;
    std::string expected;  // four hex digits or X, upper case; empty: any
};

struct ScriptError {
    int line = 0;
    std::string message;
};

// One line, numbered `number`: false with `error` when it is not a step;
// true with `isStep` false for a blank or comment line.
bool parseScriptLine(const std::string& raw, int number, ScriptStep& step, bool& isStep,
                     ScriptError& error);

// False with `error` naming the line when a line is not a step. Reading
// stops at "exit" or "quit", which is not among the steps.
bool parseScript(std::istream& in, std::vector<ScriptStep>& steps, ScriptError& error);

// Whether status word `sw` matches an expectation such as "9000" or "61XX".
bool statusMatches(const std::string& expected, unsigned sw);

}  // namespace qktool

#endif
