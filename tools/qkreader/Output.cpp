/*
 * Turns results into terminal text or JSON from one description. Record's builder methods tag each
 * value with a kind and append it; printRecord, printTable and cell read that kind for the
 * terminal, and toJson reads it for JSON. Output picks the side by json_: on a terminal a result
 * is printed at once, while in JSON mode results gather in collected_ until finish prints them as
 * a single object.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>

#include "TerminalText.h"

#include <qkreader/Reader.h>

#include "util/Hex.h"

namespace qktool {

namespace {

// hexDump puts its gap after index 7, the middle of a row of this width.
constexpr size_t kDumpWidth = 16;
// Byte values shorter than this print on the key's line; longer ones as a dump.
constexpr size_t kInlineBytes = 16;

// The digit count is a minimum: 0x90 with 4 digits gives "0x0090", and a value needing more digits
// is not cut to fit.
std::string hexDigits(long long value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

std::string jsonString(const std::string& utf8) {
    std::string out = "\"";
    for (const char ch : utf8) {
        // Unsigned, because a plain char may be negative and would then fall under the 0x20 test
        // below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                    out += escaped;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// The short form of a value, for one line or one table cell.
std::string cell(const Value& value) {
    switch (value.kind) {
        case Value::Kind::kText:
            return value.text;
        case Value::Kind::kGbkText:
            return gbkForTerminal(value.text);
        case Value::Kind::kNumber:
            return std::to_string(value.number);
        case Value::Kind::kHexNumber:
            return hexDigits(value.number, value.hexDigits);
        case Value::Kind::kBool:
            return value.flag ? "yes" : "no";
        case Value::Kind::kBytes:
            return value.bytes.empty() ? "(none)" : spacedHex(value.bytes);
        // A table inside a table cell shrinks to its row count; printRecord prints the rows
        // themselves before it would get here.
        case Value::Kind::kRecords:
            return std::to_string(value.records.size()) + " rows";
        case Value::Kind::kObject:
            return std::string();
        case Value::Kind::kNull:
        case Value::Kind::kDecimal:
            return value.text;
    }
    return std::string();
}

// Display width of terminal text: continuation bytes of UTF-8 take no
// column, and CJK characters (three-byte sequences here) take two.
size_t displayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        // A lead byte from 0xE0 starts a sequence of three or more bytes. E5 8D A1 counts 2 for
        // its first byte and nothing for the other two; C3 A9 counts 1.
        width += (c >= 0xE0) ? 2 : 1;
    }
    return width;
}

std::string pad(const std::string& text, size_t width) {
    const size_t used = displayWidth(text);
    // Text already at the width comes back whole; the comparison keeps the unsigned subtraction
    // from wrapping round.
    return text + std::string(width > used ? width - used : 0, ' ');
}

// snake_case keys read as words on a terminal.
std::string shownKey(const std::string& key) {
    std::string shown = key;
    for (char& c : shown) {
        c = c == '_' ? ' ' : c;
    }
    return shown;
}

// The first row decides the columns and their headings. Later rows are matched by position, not by
// key, so the rows need the same fields in the same order. A column is as wide as its widest cell
// or heading plus two spaces: heading "sector" over a cell of 8 columns gives 10.
void printTable(const std::vector<Record>& rows, const std::string& indent) {
    if (rows.empty()) {
        std::printf("%s(none)\n", indent.c_str());
        return;
    }
    const Record& first = rows.front();
    std::vector<size_t> widths;
    for (const auto& field : first.fields) {
        widths.push_back(displayWidth(shownKey(field.first)));
    }
    for (const Record& row : rows) {
        // The second bound keeps a row with more fields than the first from indexing past widths.
        for (size_t i = 0; i < row.fields.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(cell(row.fields[i].second)));
        }
    }
    std::string line = indent;
    for (size_t i = 0; i < first.fields.size(); ++i) {
        line += pad(shownKey(first.fields[i].first), widths[i] + 2);
    }
    std::printf("%s\n", trimRight(line).c_str());
    for (const Record& row : rows) {
        line = indent;
        for (size_t i = 0; i < row.fields.size() && i < widths.size(); ++i) {
            line += pad(cell(row.fields[i].second), widths[i] + 2);
        }
        std::printf("%s\n", trimRight(line).c_str());
    }
}

// Nested tables and objects get their key as a heading and their content two spaces further in,
// objects by recursion. Other values line up in one column behind the longest key.
void printRecord(const Record& record, const std::string& indent) {
    size_t widest = 0;
    for (const auto& field : record.fields) {
        // The raw key's length will do, since shownKey swaps characters one for one.
        widest = std::max(widest, field.first.size());
    }
    for (const auto& field : record.fields) {
        const Value& value = field.second;
        const std::string key = indent + pad(shownKey(field.first), widest + 2);
        if (value.kind == Value::Kind::kRecords) {
            std::printf("%s%s\n", indent.c_str(), shownKey(field.first).c_str());
            printTable(value.records, indent + "  ");
        } else if (value.kind == Value::Kind::kObject) {
            std::printf("%s%s\n", indent.c_str(), shownKey(field.first).c_str());
            if (!value.records.empty()) {
                printRecord(value.records.front(), indent + "  ");
            }
        } else if (value.kind == Value::Kind::kBytes && value.bytes.size() > kInlineBytes) {
            // No newline ends this format, because hexDump ends each of its rows with one.
            std::printf("%s%zu bytes\n%s", key.c_str(), value.bytes.size(),
                        hexDump(value.bytes, indent + "  ").c_str());
        } else {
            std::printf("%s%s\n", key.c_str(), cell(value).c_str());
        }
    }
}

}  // namespace

// The inner record is stored as the single element of records, the vector a table uses too; the
// kind decides whether it is written as an object or an array.
Record& Record::object(const std::string& key, Record inner) {
    Value v;
    v.kind = Value::Kind::kObject;
    v.records.push_back(std::move(inner));
    return add(key, std::move(v));
}

// Formatted here once, so the terminal and JSON show the same digits: 3.14159265 becomes "3.14159"
// in both. toJson writes the text without quotes, so the value must be finite.
Record& Record::decimal(const std::string& key, double value) {
    Value v;
    v.kind = Value::Kind::kDecimal;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    v.text = text;
    return add(key, std::move(v));
}

// The shown text is for the terminal only; JSON gets a bare null.
Record& Record::null(const std::string& key, const std::string& shown) {
    Value v;
    v.kind = Value::Kind::kNull;
    v.text = shown;
    return add(key, std::move(v));
}

// Fields keep the order they were added in, and a repeated key is not merged but written twice.
// Returning the record lets calls be chained.
Record& Record::add(const std::string& key, Value value) {
    fields.emplace_back(key, std::move(value));
    return *this;
}

Record& Record::text(const std::string& key, const std::string& value) {
    Value v;
    v.text = value;
    return add(key, std::move(v));
}

Record& Record::gbk(const std::string& key, const std::string& value) {
    Value v;
    v.kind = Value::Kind::kGbkText;
    v.text = value;
    return add(key, std::move(v));
}

Record& Record::number(const std::string& key, long long value) {
    Value v;
    v.kind = Value::Kind::kNumber;
    v.number = value;
    return add(key, std::move(v));
}

// The digit count travels with the value, as both outputs pad to it: 0x9000 with 4 digits is
// "0x9000" on a terminal and "9000" in JSON.
Record& Record::hexNumber(const std::string& key, long long value, int digits) {
    Value v;
    v.kind = Value::Kind::kHexNumber;
    v.number = value;
    v.hexDigits = digits;
    return add(key, std::move(v));
}

Record& Record::flag(const std::string& key, bool value) {
    Value v;
    v.kind = Value::Kind::kBool;
    v.flag = value;
    return add(key, std::move(v));
}

Record& Record::bytes(const std::string& key, const Bytes& value) {
    Value v;
    v.kind = Value::Kind::kBytes;
    v.bytes = value;
    return add(key, std::move(v));
}

Record& Record::table(const std::string& key, std::vector<Record> rows) {
    Value v;
    v.kind = Value::Kind::kRecords;
    v.records = std::move(rows);
    return add(key, std::move(v));
}

std::string spacedHex(const Bytes& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += qk::util::hexDigit(bytes[i] >> 4);
        text += qk::util::hexDigit(bytes[i]);
    }
    return text;
}

// The library's own hex text; no bytes give an empty text.
std::string compactHex(const Bytes& bytes) {
    std::string text;
    qk::reader::Reader::binToHex(bytes, text);
    return text;
}

namespace {

// Longer echoes keep this many bytes at the start and at the end.
constexpr size_t kEchoWhole = 64;
constexpr size_t kEchoHead = 16;
constexpr size_t kEchoTail = 8;

}  // namespace

// Up to 64 bytes are echoed whole. 65 bytes become the first 16, "...", the last 8 and " (65
// bytes)"; the two ends cannot overlap, since 24 is less than 65.
std::string echoHex(const Bytes& bytes) {
    if (bytes.size() <= kEchoWhole) {
        return compactHex(bytes);
    }
    return compactHex(Bytes(bytes.begin(), bytes.begin() + kEchoHead)) + "..." +
           compactHex(Bytes(bytes.end() - kEchoTail, bytes.end())) + " (" +
           std::to_string(bytes.size()) + " bytes)";
}

// The limits of echoHex doubled, two characters to a byte: 128 characters stay whole, and 129 keep
// the first 32 and the last 16.
std::string echoText(const std::string& text) {
    if (text.size() <= 2 * kEchoWhole) {
        return text;
    }
    return text.substr(0, 2 * kEchoHead) + "..." + text.substr(text.size() - 2 * kEchoTail) + " (" +
           std::to_string(text.size()) + " characters)";
}

std::string hexDump(const Bytes& bytes, const std::string& indent) {
    std::string text;
    char head[32];
    for (size_t offset = 0; offset < bytes.size(); offset += kDumpWidth) {
        // The last row may be short: 20 bytes give a row of 16 at 0000 and one of 4 at 0010.
        const size_t count = std::min(kDumpWidth, bytes.size() - offset);
        std::snprintf(head, sizeof head, "%04zX  ", offset);
        std::string hex;
        std::string ascii;
        for (size_t i = 0; i < kDumpWidth; ++i) {
            if (i < count) {
                char digits[4];
                std::snprintf(digits, sizeof digits, "%02X ", bytes[offset + i]);
                hex += digits;
                const unsigned char c = bytes[offset + i];
                ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
            } else {
                // As wide as a printed byte with its space, so the text column of a short last row
                // stays aligned.
                hex += "   ";
            }
            if (i == 7) {
                hex += ' ';
            }
        }
        text += indent + head + hex + " |" + ascii + "|\n";
    }
    return text;
}

// Empty values differ from the terminal's: no bytes give an empty string rather than "(none)", and
// a table without rows gives an empty array.
std::string toJson(const Value& value) {
    switch (value.kind) {
        case Value::Kind::kText:
            return jsonString(value.text);
        case Value::Kind::kGbkText:
            return jsonString(gbkToUtf8(value.text));
        case Value::Kind::kNumber:
            return std::to_string(value.number);
        case Value::Kind::kHexNumber: {
            // Status words and bytes travel as hex text ("sw": "9000"), like
            // every other byte value of the contract.
            char digits[24];
            std::snprintf(digits, sizeof digits, "%0*llX", value.hexDigits, value.number);
            return jsonString(digits);
        }
        case Value::Kind::kBool:
            return value.flag ? "true" : "false";
        case Value::Kind::kBytes:
            return jsonString(compactHex(value.bytes));
        case Value::Kind::kRecords: {
            std::string text = "[";
            for (size_t i = 0; i < value.records.size(); ++i) {
                text += (i > 0 ? "," : "") + toJson(value.records[i]);
            }
            return text + "]";
        }
        case Value::Kind::kObject:
            return value.records.empty() ? "{}" : toJson(value.records.front());
        case Value::Kind::kNull:
            return "null";
        case Value::Kind::kDecimal:
            return value.text;
    }
    return "null";
}

std::string toJson(const Record& record) {
    std::string text = "{";
    for (size_t i = 0; i < record.fields.size(); ++i) {
        text += (i > 0 ? "," : "") + jsonString(record.fields[i].first) + ":" +
                toJson(record.fields[i].second);
    }
    return text + "}";
}

void Output::note(const std::string& line) const {
    // Notes and prompts are for the person at the terminal: on standard
    // error, so that standard output holds only the results.
    if (!json_) {
        // Results printed earlier leave the buffer first, so they appear before the note when both
        // streams share a terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void Output::say(const std::string& line) const {
    if (!json_) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

void Output::result(const Record& record) {
    if (json_) {
        // Fields from several results join one flat list in call order; nothing reaches standard
        // output until finish.
        collected_.fields.insert(collected_.fields.end(), record.fields.begin(),
                                 record.fields.end());
        return;
    }
    printRecord(record, "");
    std::fflush(stdout);
}

// Puts "ok" first, then "error" on failure, then whatever was collected, so results gathered
// before a failure are still reported. The collected fields are not cleared, so this belongs once
// at the end of a run.
void Output::finish(bool ok, const Record& error) {
    if (!json_) {
        return;
    }
    Record run;
    run.flag("ok", ok);
    if (!ok) {
        run.object("error", error);
    }
    run.fields.insert(run.fields.end(), collected_.fields.begin(), collected_.fields.end());
    std::printf("%s\n", toJson(run).c_str());
    std::fflush(stdout);
}

// Prints at once in either mode and leaves collected_ alone, so in JSON mode each call gives a
// complete object on its own line.
void Output::line(const Record& record) const {
    if (json_) {
        std::printf("%s\n", toJson(record).c_str());
    } else {
        printRecord(record, "");
    }
    std::fflush(stdout);
}

}  // namespace qktool
