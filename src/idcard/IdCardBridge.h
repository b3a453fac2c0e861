#ifndef QK_IDCARD_IDCARDBRIDGE_H
#define QK_IDCARD_IDCARDBRIDGE_H

#include <string>

#include "idcard/PersonRecord.h"
#include "platform/DynamicLibrary.h"

namespace qk {
namespace idcard {

// The bridge to the outside resident ID card library: loads it on first
// open, keeps the last record it read and hands its fields out as host
// text. Not thread-safe: host programs use it from one thread at a time.
class IdCardBridge {
  public:
    // The bridge's own answer when the library or an entry point is missing.
    static constexpr int kLibraryMissing = 30;

    explicit IdCardBridge(std::string libraryName);
    ~IdCardBridge();
    IdCardBridge(const IdCardBridge&) = delete;
    IdCardBridge& operator=(const IdCardBridge&) = delete;

    int open();
    int close();
    int read();
    // Null while no successful read is held.
    const char* name() { return plainField(name_, kName); }
    const char* sex() { return plainField(sex_, kSex); }
    const char* nation() { return plainField(nation_, kNation); }
    const char* birth();
    const char* address() { return plainField(address_, kAddress); }
    const char* number() { return plainField(number_, kNumber); }
    const char* department() { return plainField(department_, kDepartment); }
    const char* validity();
    int copyPhoto(const char* destination);
    int clear();
    const char* errorText();

    // The file name loaded by the next open, if nothing is loaded yet.
    void setLibraryName(const std::string& name);
    // Where the photo of the next read goes.
    const std::string& photoPath() const { return photoPath_; }

  private:
    const char* plainField(std::string& out, const RecordField& field);
    const char* store(std::string& out, const std::u16string& text);
    void* entry(const char* name) const;

    std::string libraryName_;
    platform::DynamicLibrary library_;
    bool dataRead_ = false;
    std::string photoPath_;
    PersonRecord record_{};
    std::string name_, sex_, nation_, birth_, address_, number_, department_, validity_, error_;
};

// The process-wide bridge behind the exported qkIDCard functions.
IdCardBridge& processIdCardBridge();

// Test seam, not exported: the file name the process-wide bridge loads (by
// default libcardapi3.so). Takes effect while the library is not loaded yet.
void setIdCardLibraryName(const std::string& name);

}  // namespace idcard
}  // namespace qk

#endif
