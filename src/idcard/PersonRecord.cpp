#include "idcard/PersonRecord.h"

#include <algorithm>

namespace qk {
namespace idcard {

namespace {

const std::u16string kLongTerm = u"\u957F\u671F";  // 长期
constexpr char16_t kYear = u'\u5E74';              // 年
constexpr char16_t kMonth = u'\u6708';             // 月
constexpr char16_t kDay = u'\u65E5';               // 日
constexpr std::size_t kBirthBuffer = 16;           // wide characters, with the NUL
constexpr std::size_t kValidityBuffer = 23;
constexpr std::size_t kDateBuffer = 12;
constexpr std::size_t kSeparatorAt = 10;
constexpr std::size_t kEndDateAt = 11;

// Characters [from, from + count) of a date, as far as the date reaches.
std::u16string piece(const std::u16string& date, std::size_t from, std::size_t count) {
    return from < date.size() ? date.substr(from, count) : std::u16string();
}

std::u16string dottedDate(const std::u16string& date) {
    return piece(date, 0, 4) + u'.' + piece(date, 4, 2) + u'.' + piece(date, 6, 2);
}

// Writes text into buffer[at ...] within `room` characters, NUL included.
void place(std::u16string& buffer, std::size_t at, std::size_t room, const std::u16string& text) {
    const std::size_t count = std::min(text.size(), room - 1);
    std::copy(text.begin(), text.begin() + count, buffer.begin() + at);
    buffer[at + count] = u'\0';
}

std::u16string beforeNul(const std::u16string& buffer) {
    return buffer.substr(0, std::min(buffer.find(u'\0'), buffer.size()));
}

}  // namespace

std::u16string fieldText(const PersonRecord& record, const RecordField& field) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < field.size; i += 2) {
        const char16_t unit =
            static_cast<char16_t>(record[field.offset + i] | (record[field.offset + i + 1] << 8));
        if (unit == u'\0') {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

std::u16string formatBirth(const std::u16string& date) {
    std::u16string buffer(kBirthBuffer, u'\0');
    place(buffer, 0, kBirthBuffer,
          piece(date, 0, 4) + kYear + piece(date, 4, 2) + kMonth + piece(date, 6, 2) + kDay);
    return beforeNul(buffer);
}

std::u16string formatValidity(const std::u16string& from, const std::u16string& to) {
    // Built in one buffer the way host programs have always seen it: the
    // separator sits at a fixed place, so a long-term start (two characters
    // and a NUL) hides everything after it.
    std::u16string buffer(kValidityBuffer, u'\0');
    place(buffer, 0, kDateBuffer, from == kLongTerm ? kLongTerm : dottedDate(from));
    buffer[kSeparatorAt] = u'-';
    place(buffer, kEndDateAt, kDateBuffer, to == kLongTerm ? kLongTerm : dottedDate(to));
    return beforeNul(buffer);
}

}  // namespace idcard
}  // namespace qk
