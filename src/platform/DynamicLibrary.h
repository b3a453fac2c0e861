#ifndef QK_PLATFORM_DYNAMICLIBRARY_H
#define QK_PLATFORM_DYNAMICLIBRARY_H

#include <string>

namespace qk {
namespace platform {

// A library loaded at run time by name. Unloaded on destruction unless kept
// with keepLoaded() (for libraries whose code may still be running elsewhere).
class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads `name` (a file name searched the system's way, or a path),
    // unloading whatever was held before. False when it cannot be loaded.
    bool load(const std::string& name);
    bool loaded() const { return handle_ != nullptr; }
    // The address of an entry point, or null.
    void* symbol(const char* name) const;
    // Forgets the library without unloading it.
    void keepLoaded() { handle_ = nullptr; }
    void unload();
    // The system's reason for the last failed load, for diagnostics.
    const std::string& lastError() const { return lastError_; }

  private:
    void* handle_ = nullptr;
    std::string lastError_;
};

}  // namespace platform
}  // namespace qk

#endif
