#ifndef QK_PLATFORM_NAMEDLOCK_H
#define QK_PLATFORM_NAMEDLOCK_H

#include <string>

namespace qk {
namespace platform {

// A lock shared by every process of the user that names it the same way. The
// system releases it when its holder dies, so a crashed program cannot lock
// a reader out. Each object is its own claimant: two objects with one name in
// the same process exclude each other too. The lock file is open only while
// the lock is held, so idle objects (closed readers stay registered for the
// life of the process) hold no descriptor. Its holder removes the lock file
// as it releases, so neither failed nor finished claims leave files behind.
class NamedLock {
  public:
    explicit NamedLock(const std::string& name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // False when the lock cannot be used (no private lock directory).
    bool valid() const { return valid_; }
    // Waits at most `timeoutMs` (0: one attempt). False when not obtained.
    bool acquire(int timeoutMs);
    void release();

    // The file name a lock name maps to: only [A-Za-z0-9._-] pass unchanged,
    // so no name reaches outside the lock directory. Exposed for tests.
    static std::string fileNameFor(const std::string& name);
    // The private per-user directory holding the lock files.
    static std::string directory();

  private:
    std::string fileName_;
    bool valid_ = false;
#if defined(_WIN32)
    void* mutex_ = nullptr;  // the named mutex's HANDLE, open while held
#else
    int fd_ = -1;  // open while held
#endif
};

}  // namespace platform
}  // namespace qk

#endif
