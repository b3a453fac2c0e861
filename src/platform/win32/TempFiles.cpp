// The ID card photo's files on Windows: a private directory under the
// user's temporary-files directory, and the copy of the photo.

#include <string>

#include "platform/TempFiles.h"
#include "platform/win32/WinSupport.h"

namespace qk {
namespace platform {

namespace {

using win32::hostPathToWide;
using win32::wideToCodePage;

// Tried in turn when a directory of that name already exists (left by a
// process with a recycled id, or made by someone else on purpose).
constexpr int kNameAttempts = 100;

std::wstring systemTempDirectory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return std::wstring();
    }
    return std::wstring(buffer, length);
}

// The directory is created by this process and only used if the creation
// succeeded, so a directory that someone prepared in advance is never taken.
std::wstring createPrivateDirectory() {
    const std::wstring base = systemTempDirectory();
    if (base.empty()) {
        return std::wstring();
    }
    const std::wstring stem = base + L"qkidcard-" + std::to_wstring(::GetCurrentProcessId());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring path = stem + L"-" + std::to_wstring(attempt);
        if (::CreateDirectoryW(path.c_str(), nullptr)) {
            return path;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::wstring();
        }
    }
    return std::wstring();
}

// Holds the directory for the life of the library; the photo and the
// directory go when it is unloaded, so no holder's picture outlives the
// program that read it.
class PrivateDirectory {
  public:
    PrivateDirectory() : widePath_(createPrivateDirectory()) {
        // The bridge hands the path on in the host code page; a directory it
        // cannot name that way is as good as none.
        if (!widePath_.empty() && !wideToCodePage(CP_ACP, widePath_, path_)) {
            path_.clear();
        }
    }
    ~PrivateDirectory() {
        if (!widePath_.empty()) {
            ::DeleteFileW((widePath_ + L"\\" + photoName()).c_str());
            ::RemoveDirectoryW(widePath_.c_str());
        }
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    static std::wstring photoName() {
        const std::string name = kPhotoFileName;
        return std::wstring(name.begin(), name.end());
    }

    std::wstring widePath_;
    std::string path_;
};

}  // namespace

const std::string& privateTempDirectory() {
    static const PrivateDirectory directory;
    return directory.path();
}

bool copyFile(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!hostPathToWide(from, wideFrom) || !hostPathToWide(to, wideTo)) {
        return false;
    }
    // FALSE: an existing destination is overwritten.
    return ::CopyFileW(wideFrom.c_str(), wideTo.c_str(), FALSE) != FALSE;
}

}  // namespace platform
}  // namespace qk
