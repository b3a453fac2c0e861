#include "platform/NamedLock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>

#include "platform/NamedLockName.h"
#include "platform/win32/WinSupport.h"

namespace qk {
namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A Windows mutex belongs to a thread and may be taken again by the thread
// that owns it, so it cannot keep two objects of this process apart. The
// claims of this process are therefore kept here as well: an object first
// claims the name within the process, then waits for the system mutex.
class ProcessClaims {
  public:
    bool claim(const std::string& name, Clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(mutex_);
        const bool free = released_.wait_until(
            hold, deadline, [this, &name] { return claimed_.find(name) == claimed_.end(); });
        if (!free) {
            return false;
        }
        try {
            claimed_.insert(name);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void unclaim(const std::string& name) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            claimed_.erase(name);
        }
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> claimed_;
};

ProcessClaims& processClaims() {
    static ProcessClaims claims;
    return claims;
}

DWORD millisUntil(Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (deadline <= now) {
        return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    return static_cast<DWORD>(left.count() + 1);
}

}  // namespace

// Kernel objects live in the session's namespace, not in a directory.
std::string NamedLock::directory() {
    return std::string();
}

// The name of the kernel object. Plain names pass unchanged, so the mutex of
// USB1 is "qk.reader.usb1" and other programs that guard the same reader by
// that name are kept out too; a backslash would reach into another
// namespace and is encoded with everything else that is not plain.
std::string NamedLock::fileNameFor(const std::string& name) {
    const std::string encoded = encodeLockName(name);
    // An empty name would create an unnamed mutex that guards nothing.
    return encoded.empty() ? std::string("%") : encoded;
}

NamedLock::NamedLock(const std::string& name) : fileName_(fileNameFor(name)), valid_(true) {}

NamedLock::~NamedLock() {
    release();
}

bool NamedLock::acquire(int timeoutMs) {
    if (mutex_ != nullptr) {
        return true;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    if (!processClaims().claim(fileName_, deadline)) {
        return false;
    }
    std::wstring wideName(fileName_.begin(), fileName_.end());  // plain ASCII by construction
    win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, wideName.c_str()));
    if (mutex.valid()) {
        const DWORD waited = ::WaitForSingleObject(mutex.get(), millisUntil(deadline));
        // An abandoned mutex is ours now: its holder died without releasing
        // it, which is exactly the case the system-released lock is for.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            mutex_ = mutex.release();
            return true;
        }
    }
    processClaims().unclaim(fileName_);
    return false;
}

// Must run on the thread that acquired: the system mutex belongs to it.
void NamedLock::release() {
    if (mutex_ == nullptr) {
        return;
    }
    ::ReleaseMutex(static_cast<HANDLE>(mutex_));
    ::CloseHandle(static_cast<HANDLE>(mutex_));
    mutex_ = nullptr;
    processClaims().unclaim(fileName_);
}

}  // namespace platform
}  // namespace qk
