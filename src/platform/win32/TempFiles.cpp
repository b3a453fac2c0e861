// The ID card photo's files on Windows: a private directory under the
// user's temporary-files directory, and the copy of the photo. Both are
// made with an explicit, protected DACL that lets the current user alone in,
// as the POSIX ones are 0700 and 0600, whatever the parent would pass on.

#include <string>
#include <vector>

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
constexpr DWORD kCopyChunk = 8192;

// A security descriptor whose DACL holds one entry, full access for the
// user the process runs as, and inherits nothing from the parent. For a
// directory the entry passes on to what is made inside it.
class OwnerOnlySecurity {
  public:
    explicit OwnerOnlySecurity(bool forDirectory) {
        win32::UniqueHandle token;
        HANDLE raw = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
            return;
        }
        token = win32::UniqueHandle(raw);
        DWORD size = 0;
        ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (size == 0) {
            return;
        }
        user_.assign(size, 0);
        if (!::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) {
            return;
        }
        PSID const sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                                 ::GetLengthSid(sid) - sizeof(DWORD));
        acl_.assign(aclSize, 0);
        PACL const acl = reinterpret_cast<PACL>(acl_.data());
        const DWORD inherit = forDirectory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
        if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
            !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        valid_ = true;
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // Null when the descriptor could not be built: then nothing is made.
    SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

  private:
    std::vector<unsigned char> user_;  // TOKEN_USER, which the ACL's SID points into
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool valid_ = false;
};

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
    OwnerOnlySecurity security(true);
    if (security.attributes() == nullptr) {
        return std::wstring();
    }
    const std::wstring stem = base + L"qkidcard-" + std::to_wstring(::GetCurrentProcessId());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring path = stem + L"-" + std::to_wstring(attempt);
        if (::CreateDirectoryW(path.c_str(), security.attributes())) {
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
    const win32::UniqueHandle source(::CreateFileW(wideFrom.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                   nullptr));
    if (!source.valid()) {
        return false;
    }
    // The copy holds a card holder's photo: a file made here is the current
    // user's alone. An existing destination is overwritten and keeps its
    // own access rules, as the POSIX copy keeps an existing file's mode.
    OwnerOnlySecurity security(false);
    if (security.attributes() == nullptr) {
        return false;
    }
    const win32::UniqueHandle target(::CreateFileW(wideTo.c_str(), GENERIC_WRITE, 0,
                                                   security.attributes(), CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target.valid()) {
        return false;
    }
    char buffer[kCopyChunk];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(source.get(), buffer, kCopyChunk, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        DWORD written = 0;
        if (!::WriteFile(target.get(), buffer, got, &written, nullptr) || written != got) {
            return false;
        }
    }
}

}  // namespace platform
}  // namespace qk
