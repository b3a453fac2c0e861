#include "platform/DynamicLibrary.h"

#include <utility>

#include "platform/win32/WinSupport.h"

namespace qk {
namespace platform {

namespace {

// Only the program's own directory and the system directory: a library
// planted in the current directory (a document folder, a network share)
// must never be loaded in place of the real one.
constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

std::string describeError(DWORD code) {
    return "Windows error " + std::to_string(code);
}

}  // namespace

DynamicLibrary::~DynamicLibrary() {
    unload();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), lastError_(std::move(other.lastError_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

bool DynamicLibrary::load(const std::string& name) {
    unload();
    std::wstring wideName;
    if (!win32::hostPathToWide(name, wideName) || wideName.empty()) {
        lastError_ = "library name has no form in the system code page";
        return false;
    }
    // No dialog box for a missing or damaged library: the caller gets an
    // error code, and an unattended host program does not stall.
    // Per thread, so other threads of the host keep their own setting.
    DWORD previousMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    const HMODULE module = ::LoadLibraryExW(wideName.c_str(), nullptr, kSearchFlags);
    const DWORD error = ::GetLastError();
    ::SetThreadErrorMode(previousMode, nullptr);
    if (module == nullptr) {
        lastError_ = describeError(error);
        return false;
    }
    handle_ = module;
    lastError_.clear();
    return true;
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    // An entry point comes back as a function pointer type; the caller casts
    // it to the signature it knows.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::unload() {
    if (handle_ != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

}  // namespace platform
}  // namespace qk
