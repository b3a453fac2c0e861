// The trace file on Windows: appended through a handle opened without
// following a reparse point, so a link at the path is never taken.

#include "platform/TraceFile.h"

#include <cstdio>
#include <new>

#include "platform/win32/WinSupport.h"

namespace qk {
namespace platform {

namespace {

// Serves both a file and standard error. The owned flag separates them: the standard error handle
// belongs to the process and must stay open when this object goes.
class HandleTrace : public TraceFile {
  public:
    HandleTrace(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
    ~HandleTrace() override {
        if (owned_) {
            ::CloseHandle(handle_);
        }
    }
    // A copy of an owning object would close the same handle twice.
    HandleTrace(const HandleTrace&) = delete;
    HandleTrace& operator=(const HandleTrace&) = delete;

    void writeLine(const std::string& line) override {
        // Joined first so that text and line ending go out in one write, with no gap for another
        // writer to the file.
        const std::string whole = line + "\r\n";
        DWORD written = 0;
        ::WriteFile(handle_, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
    }

  private:
    HANDLE handle_;
    bool owned_;
};

}  // namespace

std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& why) {
    std::wstring wide;
    if (!win32::hostPathToWide(path, wide)) {
        why = "the path has no wide form";
        return nullptr;
    }
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = "error " + std::to_string(::GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        why = "it is a link, which is not followed";
        return nullptr;
    }
    // Only a file on a disk: a pipe or a device could stall every line.
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        why = "it is not a regular file";
        return nullptr;
    }
    std::unique_ptr<TraceFile> file(new (std::nothrow) HandleTrace(handle, true));
    if (!file) {
        ::CloseHandle(handle);
        why = "out of memory";
    }
    return file;
}

std::unique_ptr<TraceFile> standardErrorTrace() {
    return std::unique_ptr<TraceFile>(new (std::nothrow)
                                          HandleTrace(::GetStdHandle(STD_ERROR_HANDLE), false));
}

// Local time, zero-padded to 12 characters, such as 09:05:07.042.
std::string traceTimestamp() {
    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond,
                  now.wMilliseconds);
    return stamp;
}

}  // namespace platform
}  // namespace qk
