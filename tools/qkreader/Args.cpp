/*
 * Sorts command-line words into options and positionals by a table of OptionSpec, and converts
 * values from text to numbers or bytes. parseArgs looks up each option and stores it through
 * record under its long name, so callers see no difference between short and long forms. It does
 * not interpret values; callers pass them to parseNumber or parseHex, which return false and leave
 * the output untouched on bad input. describeOptions prints the same table as help lines.
 */
#include "Args.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <qkreader/Reader.h>

namespace qktool {

namespace {

// Matches the full name only, without abbreviations. The pointer leads into the caller's table and
// lives no longer than that.
const OptionSpec* findLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& spec : specs) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

const OptionSpec* findShort(const std::vector<OptionSpec>& specs, char name) {
    for (const OptionSpec& spec : specs) {
        if (spec.shortName != 0 && spec.shortName == name) {
            return &spec;
        }
    }
    return nullptr;
}

// Stores the option twice: the map keeps the last value for lookup by name, the list keeps each
// occurrence in order.
void record(ParsedArgs& out, const char* name, const std::string& value) {
    out.set(name, value);
    out.given.emplace_back(name, value);
}

bool looksNegativeNumber(const std::string& word) {
    return word.size() >= 2 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

}  // namespace

// A flag that was given yields its recorded empty text, not the fallback; has() is the way to test
// for flags.
std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

std::string parseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                      ParsedArgs& out) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" and an empty word are positionals as well. Because "-5" counts as a number, a
        // digit cannot serve as a short option at the start of a word.
        if (optionsEnded || word.size() < 2 || word[0] != '-' || looksNegativeNumber(word)) {
            out.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            // The first "=" splits the word, so the value may contain more of them: "--dir=a=b"
            // gives the name dir and the value a=b.
            const size_t equals = word.find('=');
            const std::string name =
                word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* spec = findLong(specs, name);
            if (spec == nullptr) {
                return "unknown option --" + name;
            }
            if (spec->valueName == nullptr) {
                if (equals != std::string::npos) {
                    return "option --" + name + " takes no value";
                }
                record(out, spec->name, "");
            } else if (equals != std::string::npos) {
                record(out, spec->name, word.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, so "--dir --help" makes "--help"
                // the directory. The increment keeps the loop from reading it again.
                record(out, spec->name, args[++i]);
            } else {
                return "option --" + name + " needs a value (" + spec->valueName + ")";
            }
            continue;
        }
        // One or more short options; a value-taking one ends the bundle.
        for (size_t k = 1; k < word.size(); ++k) {
            const OptionSpec* spec = findShort(specs, word[k]);
            if (spec == nullptr) {
                return std::string("unknown option -") + word[k];
            }
            if (spec->valueName == nullptr) {
                record(out, spec->name, "");
                continue;
            }
            // The rest of the word is the value: "-hpCOM3" sets h, then gives p the value COM3. An
            // "=" is not skipped here, so "-p=COM3" yields "=COM3".
            if (k + 1 < word.size()) {
                record(out, spec->name, word.substr(k + 1));
            } else if (i + 1 < args.size()) {
                record(out, spec->name, args[++i]);
            } else {
                return std::string("option -") + word[k] + " needs a value (" + spec->valueName +
                       ")";
            }
            // The value used up the rest of this word or the next one, so no letters are left to
            // read as options.
            break;
        }
    }
    return std::string();
}

std::string describeOptions(const std::vector<OptionSpec>& specs) {
    // The heads are built first because the padding depends on the widest of them.
    std::vector<std::string> heads;
    size_t widest = 0;
    for (const OptionSpec& spec : specs) {
        // Four spaces stand in for "-x, ", which lines up the long names.
        std::string head = spec.shortName != 0 ? std::string("-") + spec.shortName + ", " : "    ";
        head += std::string("--") + spec.name;
        if (spec.valueName != nullptr) {
            head += std::string(" ") + spec.valueName;
        }
        widest = std::max(widest, head.size());
        heads.push_back(head);
    }
    std::string text;
    for (size_t i = 0; i < specs.size(); ++i) {
        // The widest head gets two spaces before its help text; one that is 5 characters shorter
        // gets 7.
        text +=
            "  " + heads[i] + std::string(widest - heads[i].size() + 2, ' ') + specs[i].help + "\n";
    }
    return text;
}

bool parseNumber(const std::string& text, long long min, long long max, long long& out) {
    if (text.empty()) {
        return false;
    }
    // "0x" with nothing after it does not count as hex and fails below on the "x".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    size_t first = 0;
    // A sign is allowed on decimals only: "-0x10" is read as decimal and refused at the "x".
    if (!hex && (digits[0] == '-' || digits[0] == '+')) {
        first = 1;
    }
    if (first >= digits.size()) {
        return false;
    }
    for (size_t i = first; i < digits.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(digits[i]);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c)) {
            return false;
        }
    }
    if (digits.size() - first > 18) {
        return false;  // beyond any value a reader takes, and beyond strtoll's safe range
    }
    // The base is passed outright, so a leading zero does not mean octal: "010" is ten.
    const long long value = std::strtoll(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

bool parseHex(const std::string& text, Bytes& out) {
    std::string digits;
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    // The prefix is accepted once, at the front; in "0x12 0x34" the second "x" is refused.
    if (text.compare(start, 2, "0x") == 0 || text.compare(start, 2, "0X") == 0) {
        start += 2;
    }
    for (size_t i = start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isxdigit(c)) {
            // Separators are dropped wherever they stand, even inside a byte, so "1 2" reads as
            // the one byte 12.
            digits += static_cast<char>(c);
        } else if (!(c == ' ' || c == '\t' || c == ':' || c == '-')) {
            return false;
        }
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        return false;
    }
    // The library owns the hex rules; the tool only decides which separators
    // it lets through before handing the digits over.
    Bytes bytes;
    // A byte count that does not fit the digits is a failure just like a negative result. The
    // local buffer keeps a failed conversion out of the caller's data.
    if (qk::reader::Reader::hexToBin(digits, bytes) < 0 || bytes.size() * 2 != digits.size()) {
        return false;
    }
    out = bytes;
    return true;
}

// Words before `first` are left out, and a `first` at or past the end gives an empty text.
std::string joinWords(const std::vector<std::string>& words, size_t first) {
    std::string text;
    for (size_t i = first; i < words.size(); ++i) {
        text += (i > first ? " " : "") + words[i];
    }
    return text;
}

}  // namespace qktool
