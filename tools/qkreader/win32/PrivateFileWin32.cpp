// The Windows side of the tool's private files: a new file inherits the
// access rules of its folder, which on Windows are the user's own profile
// folders' rules; reparse points are not followed.

#include <windows.h>

#include "PrivateFile.h"

namespace qktool {

namespace {

std::string lastErrorText() {
    return "system error " + std::to_string(::GetLastError());
}

// Closes the handle on every path out.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

bool writePrivateFile(const std::string& path, const Bytes& data, std::string& problem) {
    const Handle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        problem = lastErrorText();
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!::WriteFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done),
                         &wrote, nullptr) ||
            wrote == 0) {
            problem = lastErrorText();
            return false;
        }
        done += wrote;
    }
    return true;
}

FileRead readSmallFile(const std::string& path, size_t maxBytes, Bytes& data,
                       std::string& problem) {
    const Handle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        problem = lastErrorText();
        return FileRead::kCannotOpen;
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return FileRead::kNotRegular;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
        return FileRead::kReadError;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        return FileRead::kTooLong;
    }
    data.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done),
                        &got, nullptr) ||
            got == 0) {
            return FileRead::kReadError;
        }
        done += got;
    }
    return FileRead::kOk;
}

}  // namespace qktool
