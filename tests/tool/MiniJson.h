/*
 * Turns a JSON text into a tree of Json nodes by recursive descent. parseJson sets a JsonParser on
 * the text, and parse asks value for one value, then accepts nothing but white space after it.
 * value picks the kind from the next character and calls itself for members and elements, while
 * string, literal and space move the shared cursor at_ past what they accept. A mismatch returns
 * false up through the levels and can leave the target partly filled.
 */
#ifndef QK_TESTS_TOOL_MINIJSON_H
#define QK_TESTS_TOOL_MINIJSON_H

// Just enough JSON to read the tool's output back: objects, arrays, strings
// (with the escapes the tool writes), numbers, true, false and null. Parsing
// fails on anything else, so output that is not well-formed is caught.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qk {
namespace test {

// One node of the tree. type says which member holds the value; the others keep their defaults, so
// reading the wrong kind gives 0, false or an empty container, not an error.
struct Json {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool has(const std::string& key) const { return fields.count(key) > 0; }
    // A missing key gives a shared null node and inserts nothing, so lookups can be chained: on
    // {}, ["error"]["code"].number is 0. has tells a missing key from a null one.
    const Json& operator[](const std::string& key) const {
        static const Json missing;
        const auto found = fields.find(key);
        return found == fields.end() ? missing : found->second;
    }
};

class JsonParser {
  public:
    explicit JsonParser(const std::string& text) : s_(text) {}

    // False unless the whole text is one JSON value.
    bool parse(Json& out) {
        if (!value(out)) {
            return false;
        }
        // For "1 2" value stops behind the 1 and this moves at_ to 2, short of the size 3, so the
        // parse fails.
        space();
        return at_ == s_.size();
    }

  private:
    void space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) {
            ++at_;
        }
    }
    bool literal(const char* word) {
        const std::string w = word;
        // compare clips at the end of the text, so a tail such as "tru" is a plain mismatch. It
        // would throw if at_ were past the end.
        if (s_.compare(at_, w.size(), w) != 0) {
            return false;
        }
        at_ += w.size();
        return true;
    }
    bool string(std::string& out) {
        if (at_ >= s_.size() || s_[at_] != '"') {
            return false;
        }
        ++at_;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (at_ >= s_.size()) {
                    return false;
                }
                // The escaped character is consumed here, so the quote in \" never reaches the
                // loop condition that ends the string.
                const char e = s_[at_++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        c = e;
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 'u':
                        if (at_ + 4 > s_.size()) {
                            return false;
                        }
                        c = static_cast<char>(std::strtol(s_.substr(at_, 4).c_str(), nullptr, 16));
                        at_ += 4;
                        break;
                    default:
                        return false;
                }
            }
            out += c;
        }
        if (at_ >= s_.size()) {
            return false;
        }
        ++at_;
        return true;
    }
    // Expects a fresh node in out: null returns without setting type, and items are appended to
    // what is there.
    bool value(Json& out) {
        space();
        if (at_ >= s_.size()) {
            return false;
        }
        const char c = s_[at_];
        if (c == '{') {
            out.type = Json::Type::kObject;
            ++at_;
            space();
            // The empty object is settled before the loop, which insists on a key each time round;
            // that is also why {"a":1,} fails.
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            while (true) {
                space();
                std::string key;
                if (!string(key)) {
                    return false;
                }
                space();
                if (at_ >= s_.size() || s_[at_++] != ':') {
                    return false;
                }
                Json item;
                if (!value(item)) {
                    return false;
                }
                // A repeated key overwrites the earlier member, so the last one counts.
                out.fields[key] = item;
                space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < s_.size() && s_[at_++] == '}';
            }
        }
        if (c == '[') {
            out.type = Json::Type::kArray;
            ++at_;
            space();
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            while (true) {
                Json item;
                if (!value(item)) {
                    return false;
                }
                out.items.push_back(item);
                space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < s_.size() && s_[at_++] == ']';
            }
        }
        if (c == '"') {
            out.type = Json::Type::kString;
            return string(out.text);
        }
        if (literal("true")) {
            out.type = Json::Type::kBool;
            out.flag = true;
            return true;
        }
        if (literal("false")) {
            out.type = Json::Type::kBool;
            return true;
        }
        if (literal("null")) {
            return true;
        }
        // Anything left must be a number. When strtod converts nothing, end stays at the start,
        // which also rejects the stray bracket in [1,].
        char* end = nullptr;
        out.number = std::strtod(s_.c_str() + at_, &end);
        if (end == s_.c_str() + at_) {
            return false;
        }
        out.type = Json::Type::kNumber;
        at_ = static_cast<size_t>(end - s_.c_str());
        return true;
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& s_;
    size_t at_ = 0;
};

inline bool parseJson(const std::string& text, Json& out) {
    return JsonParser(text).parse(out);
}

}  // namespace test
}  // namespace qk

#endif
