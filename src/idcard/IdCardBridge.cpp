#include "idcard/IdCardBridge.h"

#include <utility>

#include "platform/Charset.h"
#include "platform/TempFiles.h"

namespace qk {
namespace idcard {

namespace {

#if defined(_WIN32)
constexpr char kDefaultLibrary[] = "cardapi3.dll";
#else
constexpr char kDefaultLibrary[] = "libcardapi3.so";
#endif
constexpr std::size_t kPhotoPathChars = 260;
constexpr std::size_t kErrorTextChars = 32;
// The values the outside library expects for the reader it drives.
constexpr int kOpenPort = 0;
constexpr int kOpenKind = 2;
constexpr int kOpenBaud = 115200;

// The outside library's entry points, called as it was built to be called.
#if defined(_WIN32) && !defined(_WIN64)
#define QK_CARDAPI_CALL __stdcall
#else
#define QK_CARDAPI_CALL
#endif
using OpenCardReaderFn = int(QK_CARDAPI_CALL*)(int, int, int);
using CloseCardReaderFn = int(QK_CARDAPI_CALL*)();
using GetPersonMsgWFn = int(QK_CARDAPI_CALL*)(unsigned char*, char16_t*);
using GetErrorTextWFn = int(QK_CARDAPI_CALL*)(char16_t*, int);

}  // namespace

IdCardBridge::IdCardBridge(std::string libraryName) : libraryName_(std::move(libraryName)) {}

void IdCardBridge::setLibraryName(const std::string& name) {
    if (!library_.loaded()) {
        libraryName_ = name;
    }
}

IdCardBridge::~IdCardBridge() {
    // The outside library may have threads of its own running; it stays
    // loaded for the rest of the process.
    library_.keepLoaded();
}

// Symbols are looked up on every call rather than cached. Null covers an unloaded library too, so
// callers need just one check.
void* IdCardBridge::entry(const char* name) const {
    return library_.loaded() ? library_.symbol(name) : nullptr;
}

int IdCardBridge::open() {
    if (!library_.loaded() && !library_.load(libraryName_)) {
        return kLibraryMissing;
    }
    const auto openReader = reinterpret_cast<OpenCardReaderFn>(entry("OpenCardReader"));
    return openReader != nullptr ? openReader(kOpenPort, kOpenKind, kOpenBaud) : kLibraryMissing;
}

int IdCardBridge::close() {
    // Dropped before the lookup, so the queries answer null even if the library cannot be called;
    // the record bytes stay until clear().
    dataRead_ = false;
    const auto closeReader = reinterpret_cast<CloseCardReaderFn>(entry("CloseCardReader"));
    return closeReader != nullptr ? closeReader() : kLibraryMissing;
}

int IdCardBridge::read() {
    const std::string& directory = platform::privateTempDirectory();
    photoPath_ = directory.empty() ? std::string() : directory + "/" + platform::kPhotoFileName;
    const auto getPerson = reinterpret_cast<GetPersonMsgWFn>(entry("GetPersonMsgW"));
    if (getPerson == nullptr) {
        return kLibraryMissing;
    }
    std::u16string widePath;
    if (photoPath_.empty() || !platform::hostToUtf16(photoPath_, widePath) ||
        widePath.size() >= kPhotoPathChars) {
        // Without a private place for the photo nothing is handed over.
        return kLibraryMissing;
    }
    char16_t path[kPhotoPathChars] = {};
    // copy() adds no terminator. The size check above leaves at most 259 characters, so at least
    // one zero of the initialised array ends the path.
    widePath.copy(path, widePath.size());
    // No size is passed, so record_ must be as large as the record the library writes.
    const int result = getPerson(record_.data(), path);
    if (result == 0) {
        dataRead_ = true;
    }
    return result;
}

// A failed conversion gives an empty text, not null, which the field getters keep for "no record
// held". The pointer holds until the same member string is next stored to or cleared.
const char* IdCardBridge::store(std::string& out, const std::u16string& text) {
    if (!platform::utf16ToHost(text, out)) {
        out.clear();
    }
    return out.c_str();
}

const char* IdCardBridge::plainField(std::string& out, const RecordField& field) {
    return dataRead_ ? store(out, fieldText(record_, field)) : nullptr;
}

const char* IdCardBridge::birth() {
    return dataRead_ ? store(birth_, formatBirth(fieldText(record_, kBirth))) : nullptr;
}

const char* IdCardBridge::validity() {
    if (!dataRead_) {
        return nullptr;
    }
    return store(validity_,
                 formatValidity(fieldText(record_, kValidFrom), fieldText(record_, kValidTo)));
}

int IdCardBridge::copyPhoto(const char* destination) {
    if (!dataRead_ || destination == nullptr || photoPath_.empty()) {
        return 0;
    }
    return platform::copyFile(photoPath_, destination) ? 1 : 0;
}

// Forgets the texts and the raw record, but leaves the library loaded, photoPath_ set and the
// photo file on disk.
int IdCardBridge::clear() {
    dataRead_ = false;
    for (std::string* text : {&name_, &sex_, &nation_, &birth_, &address_, &number_, &department_,
                              &validity_, &error_}) {
        text->clear();
    }
    record_.fill(0);
    return 0;
}

const char* IdCardBridge::errorText() {
    const auto getError = reinterpret_cast<GetErrorTextWFn>(entry("GetErrorTextW"));
    if (!dataRead_ || getError == nullptr) {
        return nullptr;
    }
    char16_t buffer[kErrorTextChars] = {};
    getError(buffer, static_cast<int>(kErrorTextChars));
    // Whatever the outside library wrote, the text ends inside the buffer.
    buffer[kErrorTextChars - 1] = u'\0';
    return store(error_, std::u16string(buffer));
}

IdCardBridge& processIdCardBridge() {
    static IdCardBridge bridge(kDefaultLibrary);
    return bridge;
}

void setIdCardLibraryName(const std::string& name) {
    processIdCardBridge().setLibraryName(name);
}

}  // namespace idcard
}  // namespace qk
