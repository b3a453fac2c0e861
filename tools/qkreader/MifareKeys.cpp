/*
 * Reads a key file into a table with one slot per sector, line by line, and stops at the first
 * line that breaks a rule. The table is built aside and moved to the caller only after the last
 * line has passed, so a failed parse leaves the caller's keys as they were.
 */
#include "MifareKeys.h"

#include <cctype>
#include <sstream>

namespace qktool {

namespace {

constexpr unsigned kSectors = 40;  // a 4K card's
constexpr size_t kKeyBytes = 6;
constexpr size_t kKeyDigits = 2 * kKeyBytes;

// Two digits at most and no sign, so std::stoul cannot throw on an accepted word: "39" passes,
// "-1" and "007" do not.
bool isDecimal(const std::string& word) {
    if (word.empty() || word.size() > 2) {
        return false;
    }
    for (const char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Why the words are not a sector's key; empty when they are one.
std::string parseLine(const std::vector<std::string>& words, unsigned& sector, SectorKey& key) {
    if (words.size() != 3) {
        return "expected SECTOR A|B KEY";
    }
    if (!isDecimal(words[0]) || std::stoul(words[0]) >= kSectors) {
        return "the sector must be 0 to 39";
    }
    sector = static_cast<unsigned>(std::stoul(words[0]));
    if (words[1] != "A" && words[1] != "a" && words[1] != "B" && words[1] != "b") {
        return "the key type must be A or B";
    }
    key.keyB = words[1] == "B" || words[1] == "b";
    // Twelve characters that all turn into digits, so no separator slips in.
    if (words[2].size() != kKeyDigits || !parseHex(words[2], key.key) ||
        key.key.size() != kKeyBytes) {
        return "the key must be 12 hex digits";
    }
    return "";
}

}  // namespace

std::string parseMifareKeys(const std::string& text, SectorKeys& keys) {
    SectorKeys parsed(kSectors);
    std::istringstream lines(text);
    std::string line;
    // Counted in the loop header, so lines skipped by continue count too and the number matches an
    // editor's.
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos) {
            line.erase(comment);
        }
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) {
            words.push_back(word);
        }
        if (words.empty()) {
            continue;
        }
        unsigned sector = 0;
        SectorKey key;
        std::string why = parseLine(words, sector, key);
        // An earlier reason wins; sector is known to be the line's own only when parseLine found
        // no fault.
        if (why.empty() && parsed[sector]) {
            why = "sector " + std::to_string(sector) + " is named twice";
        }
        if (!why.empty()) {
            return "line " + std::to_string(number) + ": " + why;
        }
        parsed[sector] = std::move(key);
    }
    keys = std::move(parsed);
    return "";
}

}  // namespace qktool
