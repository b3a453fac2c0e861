#ifndef QK_PLATFORM_POSIX_SAFEPATH_H
#define QK_PLATFORM_POSIX_SAFEPATH_H

// Paths named from outside the program (a trace file, a port directory)
// walked one component at a time, as the kernel does, but with the kernel's
// protected_symlinks and protected_regular rules applied whether those
// settings are on or not: nothing another user planted in a shared
// directory is followed or opened.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qk {
namespace platform {

// A descriptor closed on every path.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// An existing entry in `dir` may be opened: in a sticky directory that
// others (its group or everyone) may write to, only an entry of ours or of
// the directory's owner is.
bool entryMayBeOpened(const struct stat& dir, const struct stat& entry);

// Walks to the directory that holds the path's last component, checking
// each symbolic link on the way before it is followed. `dir` receives that
// directory, `last` the name in it ("." when the path names a directory
// itself). With `followLast`, a link at the last component is checked and
// followed too, so `last` is never a link when the walk ends. False with
// the reason in `why`, and errno set to the system's error number, or to 0
// when a link was refused.
bool walkPath(const std::string& path, bool followLast, Fd& dir, std::string& last,
              std::string& why);

std::string ownerText(uid_t uid);

}  // namespace platform
}  // namespace qk

#endif
