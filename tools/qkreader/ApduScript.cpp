/*
 * Turns script text into steps and checks status words against what a step expects. parseScript
 * numbers the lines and hands each to parseScriptLine, which fills one step or an error; the first
 * bad line or an exit step ends the reading. An expectation is stored as four upper-case
 * characters or left empty, and statusMatches relies on that form, since it indexes four places
 * without checking the length.
 */
#include "ApduScript.h"

#include <cctype>

#include "Output.h"
#include "util/Hex.h"

namespace qktool {

namespace {

constexpr size_t kStatusDigits = 4;

// The carriage return is in the set because getline leaves it on the lines of a CRLF script.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Only chooses the wording of an error: "rset" is reported as an unknown verb, "00A" as malformed
// hex.
bool isWord(const std::string& text) {
    for (const char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') {
            return false;
        }
    }
    return !text.empty();
}

// "9000", "61XX", "61 xx": four hex digits or X, spaces allowed.
bool parseExpected(const std::string& text, std::string& out) {
    out.clear();
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            continue;
        }
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (std::isxdigit(static_cast<unsigned char>(upper)) == 0 && upper != 'X') {
            return false;
        }
        out += upper;
    }
    return out.size() == kStatusDigits;
}

}  // namespace

bool parseScriptLine(const std::string& raw, int number, ScriptStep& step, bool& isStep,
                     ScriptError& error) {
    isStep = false;
    // The comment is cut first, so an "=" behind "#" is not taken for an expectation. Without "#",
    // find gives npos and substr keeps the whole line.
    const std::string line = trimmed(raw.substr(0, raw.find('#')));
    if (line.empty()) {
        return true;
    }
    step = ScriptStep();
    step.line = number;
    std::string lower = line;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "reset" || lower == "exit" || lower == "quit") {
        step.kind = lower == "reset" ? ScriptStep::Kind::kReset : ScriptStep::Kind::kExit;
        isStep = true;
        return true;
    }
    // Without "=", equals is npos and the whole line is the APDU. A second "=" falls into the
    // expectation, which refuses it.
    const size_t equals = line.find('=');
    const std::string apduText = trimmed(line.substr(0, equals));
    if (equals != std::string::npos && !parseExpected(line.substr(equals + 1), step.expected)) {
        error = {number, "the status word after '=' is four hex digits (X for any), not '" +
                             trimmed(line.substr(equals + 1)) + "'"};
        return false;
    }
    if (!parseHex(apduText, step.apdu)) {
        const std::string first = apduText.substr(0, apduText.find_first_of(" \t"));
        error = {number, isWord(first) ? "unknown verb '" + first + "' (only reset, exit, quit)"
                                       : "malformed hex '" + echoText(apduText) + "'"};
        return false;
    }
    if (step.apdu.size() < kShortestApdu) {
        error = {number, "an APDU has at least 4 bytes (CLA INS P1 P2)"};
        return false;
    }
    if (step.apdu.size() > kLongestApdu) {
        error = {number, "the APDU has " + std::to_string(step.apdu.size()) +
                             " bytes, more than the " + std::to_string(kLongestApdu) +
                             " an extended APDU can have"};
        return false;
    }
    isStep = true;
    return true;
}

// Appends to steps without clearing it, and on failure the steps before the bad line are still
// there. Blank and comment lines count too, so an error's number is the line's place in the file.
bool parseScript(std::istream& in, std::vector<ScriptStep>& steps, ScriptError& error) {
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        ScriptStep step;
        bool isStep = false;
        if (!parseScriptLine(raw, number, step, isStep, error)) {
            return false;
        }
        if (isStep && step.kind == ScriptStep::Kind::kExit) {
            return true;
        }
        if (isStep) {
            steps.push_back(step);
        }
    }
    // getline ends the loop both at the end of the input and on a read error; bad() tells the two
    // apart.
    if (in.bad()) {
        error = {number, "the script could not be read"};
        return false;
    }
    return true;
}

bool statusMatches(const std::string& expected, unsigned sw) {
    if (expected.empty()) {
        return true;
    }
    for (size_t i = 0; i < kStatusDigits; ++i) {
        // Takes the digits from the left: for sw 0x6110 the shifts 12, 8, 4 and 0 give 6, 1, 1 and
        // 0, so "61XX" matches.
        const unsigned nibble = (sw >> (4 * (kStatusDigits - 1 - i))) & 0x0F;
        if (expected[i] != 'X' && expected[i] != qk::util::hexDigit(nibble)) {
            return false;
        }
    }
    return true;
}

}  // namespace qktool
