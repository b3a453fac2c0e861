#ifndef QKREADER_TOOL_OUTPUT_H
#define QKREADER_TOOL_OUTPUT_H

// Results as data, and their two renderings: readable tables and hex dumps
// for a person, one JSON object per run for a script.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Args.h"

namespace qktool {

struct Record;

struct Value {
    enum class Kind {
        kText,
        kGbkText,
        kNumber,
        kHexNumber,
        kBool,
        kBytes,
        kRecords,
        kObject,
        kNull,
        kDecimal
    };
    Kind kind = Kind::kText;
    std::string text;  // kText: UTF-8 or terminal text; kGbkText: the reader's GBK bytes
    long long number = 0;
    int hexDigits = 2;  // kHexNumber
    bool flag = false;
    Bytes bytes;
    std::vector<Record> records;  // rows of one table; kObject: its one record
};

// An ordered set of named values. Keys are snake_case, the JSON contract;
// a person sees them with spaces.
struct Record {
    std::vector<std::pair<std::string, Value>> fields;

    Record& text(const std::string& key, const std::string& value);
    Record& gbk(const std::string& key, const std::string& value);
    Record& number(const std::string& key, long long value);
    Record& hexNumber(const std::string& key, long long value, int digits);
    Record& flag(const std::string& key, bool value);
    Record& bytes(const std::string& key, const Bytes& value);
    Record& table(const std::string& key, std::vector<Record> rows);
    Record& object(const std::string& key, Record inner);
    // A number with a fraction, such as a clock ratio.
    Record& decimal(const std::string& key, double value);
    // A field the reader or its generation does not have: null in JSON, the
    // shown text for a person ("(not offered by this generation)").
    Record& null(const std::string& key, const std::string& shown);
    Record& add(const std::string& key, Value value);
};

// A classic 16-bytes-a-line dump with offsets and printable characters.
std::string hexDump(const Bytes& bytes, const std::string& indent);
// "3B 68 00 00"
std::string spacedHex(const Bytes& bytes);
// "3B680000"
std::string compactHex(const Bytes& bytes);
// The same for a message: bytes beyond a line's worth are cut to the first
// and last few with the length between, so that a refused 120 KB APDU does
// not flood the terminal ("00A40400...9000 (122880 bytes)").
std::string echoHex(const Bytes& bytes);
// Text from the command line echoed in a message, shortened the same way.
std::string echoText(const std::string& text);
// The value as JSON text; strings are escaped, GBK converted to UTF-8.
std::string toJson(const Value& value);
std::string toJson(const Record& record);

class Output {
  public:
    explicit Output(bool json) : json_(json) {}
    bool json() const { return json_; }

    // A line for the person at the terminal; JSON runs stay silent.
    void note(const std::string& line) const;
    // A line of human-mode output that is the result itself (the demo's
    // story, a picture of the LCD): standard output; nothing in JSON mode.
    void say(const std::string& line) const;
    // A command's result. In JSON mode the fields join the run's object,
    // which `finish` writes; otherwise they are printed at once.
    void result(const Record& record);
    // The run's outcome: the JSON object with "ok" (and "error" when it
    // failed), written once at the end of a JSON run.
    void finish(bool ok, const Record& error);
    // One record at once, as its own JSON line in JSON mode: the events of
    // a command that runs until stopped.
    void line(const Record& record) const;

  private:
    bool json_;
    Record collected_;
};

}  // namespace qktool

#endif
