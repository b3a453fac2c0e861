/*
 * Owns at most one dlopen handle, which load replaces, symbol searches and unload or the
 * destructor closes. A move empties the source, so two objects never close the same handle.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace qk {
namespace platform {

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
    // The old library goes first, so a failed load leaves none loaded, and pointers from earlier
    // symbol calls must not be used afterwards.
    unload();
    // RTLD_LOCAL: the outside library's symbols must not resolve anyone else's.
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror clears its message once read, so it is fetched once and kept.
        const char* const reason = ::dlerror();
        lastError_ = reason != nullptr ? reason : "";
        return false;
    }
    lastError_.clear();
    return true;
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::unload() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

}  // namespace platform
}  // namespace qk
