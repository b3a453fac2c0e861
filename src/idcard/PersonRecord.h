#ifndef QK_IDCARD_PERSONRECORD_H
#define QK_IDCARD_PERSONRECORD_H

#include <array>
#include <cstddef>
#include <string>

namespace qk {
namespace idcard {

// The 344-byte record the outside library fills: UTF-16LE text fields, each
// NUL-terminated within its place.
constexpr std::size_t kPersonRecordSize = 344;
using PersonRecord = std::array<unsigned char, kPersonRecordSize>;

struct RecordField {
    std::size_t offset;  // bytes
    std::size_t size;    // bytes
};
constexpr RecordField kName{0, 32};
constexpr RecordField kSex{32, 4};
constexpr RecordField kNation{36, 20};
constexpr RecordField kBirth{56, 20};
constexpr RecordField kAddress{76, 72};
constexpr RecordField kNumber{148, 40};
constexpr RecordField kDepartment{188, 32};
constexpr RecordField kValidFrom{220, 20};
constexpr RecordField kValidTo{240, 20};

// The field's text up to its NUL (or its whole place when it has none).
std::u16string fieldText(const PersonRecord& record, const RecordField& field);

// A YYYYMMDD birth date as year, month and day joined by the Chinese
// characters for them, e.g. 1990年01月02日.
std::u16string formatBirth(const std::u16string& date);

// The validity period YYYY.MM.DD-YYYY.MM.DD, where either date may be the
// Chinese "long-term"; a long-term start stands alone.
std::u16string formatValidity(const std::u16string& from, const std::u16string& to);

}  // namespace idcard
}  // namespace qk

#endif
