#ifndef QKREADER_TOOL_ARGS_H
#define QKREADER_TOOL_ARGS_H

// Command-line parsing shared by every command: options in short and long
// form, and the number and hex conversions of their values.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qktool {

using Bytes = std::vector<unsigned char>;

struct OptionSpec {
    const char* name;       // long form, without the dashes
    char shortName;         // 0 when there is none
    const char* valueName;  // null for a flag
    const char* help;
};

class ParsedArgs {
  public:
    bool has(const std::string& name) const { return values_.count(name) > 0; }
    std::string value(const std::string& name, const std::string& fallback = "") const;
    void set(const std::string& name, const std::string& value) { values_[name] = value; }

    std::vector<std::string> positional;
    // Every option parseArgs met, in the order given, repeats included (for
    // options whose place among the others matters); set() adds nothing here.
    std::vector<std::pair<std::string, std::string>> given;

  private:
    std::map<std::string, std::string> values_;
};

// Parses `args` against `specs`. Accepts --name value, --name=value, -x value,
// -xvalue, bundled short flags (-jt), and "--" to end the options; a word that
// starts with a dash and a digit is a positional (a negative number). Returns
// an empty text on success, else what was wrong.
std::string parseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                      ParsedArgs& out);

// The option lines of a help text, aligned.
std::string describeOptions(const std::vector<OptionSpec>& specs);

// Decimal or 0x-prefixed hexadecimal, within [min, max].
bool parseNumber(const std::string& text, long long min, long long max, long long& out);

// Hex digits with or without separators: spaces, tabs, colons, dashes and an
// optional 0x in front are allowed; anything else, an odd number of digits or
// no digit at all is refused.
bool parseHex(const std::string& text, Bytes& out);

// The words joined with spaces, so that "write 4 00 11 22" reads as one value.
std::string joinWords(const std::vector<std::string>& words, size_t first);

}  // namespace qktool

#endif
