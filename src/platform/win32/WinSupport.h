#ifndef QK_PLATFORM_WIN32_WINSUPPORT_H
#define QK_PLATFORM_WIN32_WINSUPPORT_H

#include <windows.h>

#include <string>

namespace qk {
namespace platform {
namespace win32 {

// Owns one kernel handle. Files and devices say "none" with
// INVALID_HANDLE_VALUE, events and mutexes with null; both count as empty.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { close(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    // False when there was nothing to close or the system refused.
    bool close() {
        if (!valid()) {
            handle_ = nullptr;
            return false;
        }
        const BOOL closed = ::CloseHandle(handle_);
        handle_ = nullptr;
        return closed != FALSE;
    }

  private:
    HANDLE handle_ = nullptr;
};

// Conversions through a Windows code page (CP_ACP, CP_UTF8, 936). They fail
// rather than substitute: a character the target lacks gives false, so a
// name or a text is never silently changed into another one.
bool codePageToWide(UINT codePage, const std::string& in, std::wstring& out);
bool wideToCodePage(UINT codePage, const std::wstring& in, std::string& out);

// Paths in the library's narrow strings are in the host code page, as the
// host program gave them.
bool hostPathToWide(const std::string& path, std::wstring& out);

}  // namespace win32
}  // namespace platform
}  // namespace qk

#endif
