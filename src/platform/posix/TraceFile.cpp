#include "platform/TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/HintFile.h"
#include "platform/OpenReport.h"
#include "platform/posix/HintDescriptor.h"

namespace qk {
namespace platform {

namespace {

class DescriptorTrace : public TraceFile {
  public:
    DescriptorTrace(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~DescriptorTrace() override {
        if (owned_) {
            ::close(fd_);
        }
    }
    DescriptorTrace(const DescriptorTrace&) = delete;
    DescriptorTrace& operator=(const DescriptorTrace&) = delete;

    void writeLine(const std::string& line) override {
        // One write per line: with O_APPEND, lines of several processes
        // tracing into one file do not interleave.
        const std::string whole = line + "\n";
        size_t done = 0;
        while (done < whole.size()) {
            const ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
    bool owned_;
};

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

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// A sticky directory others may write to: anyone can put entries there, and
// only their owner (or the directory's) can remove them.
bool sharedSticky(const struct stat& dir, mode_t writableBy) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & writableBy) != 0;
}

// The kernel's protected_symlinks rule: in a sticky world-writable
// directory, a link is followed only when it is ours or the directory
// owner's. Checked here whether the setting is on or not.
bool linkMayBeFollowed(const struct stat& dir, const struct stat& link) {
    return !sharedSticky(dir, S_IWOTH) || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// The kernel's protected_regular rule (its stricter form, which counts
// group-writable directories too): an existing file in a sticky shared
// directory is opened only when it is ours or the directory owner's, so
// nobody can plant a file there for us to write the trace into.
bool fileMayBeOpened(const struct stat& dir, const struct stat& file) {
    return !sharedSticky(dir, S_IWOTH | S_IWGRP) || file.st_uid == ::geteuid() ||
           file.st_uid == dir.st_uid;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) {
            parts.push_back(path.substr(at, slash - at));
        }
        at = slash + 1;
    }
    return parts;
}

std::string ownerText(uid_t uid) {
    return "user " + std::to_string(uid);
}

// Walks to the directory that holds the path's last component, one
// component at a time as the kernel does, but checks each symbolic link on
// the way before following it. `dir` receives that directory, `last` the
// name in it ("." when the path names a directory itself).
bool walkToParent(const std::string& path, Fd& dir, std::string& last, std::string& why) {
    std::vector<std::string> parts = components(path);
    std::reverse(parts.begin(), parts.end());  // the next component at the back
    dir.reset(
        ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        why = errorText(errno);
        return false;
    }
    int links = 0;
    for (;;) {
        if (parts.empty()) {
            last = ".";
            return true;
        }
        const std::string name = parts.back();
        parts.pop_back();
        if (parts.empty()) {
            last = name;
            return true;
        }
        if (name == ".") {
            continue;
        }
        struct stat entry {};
        if (::fstatat(dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            why = name + ": " + errorText(errno);
            return false;
        }
        if (S_ISLNK(entry.st_mode)) {
            struct stat here {};
            if (::fstat(dir.get(), &here) != 0) {
                why = errorText(errno);
                return false;
            }
            if (!linkMayBeFollowed(here, entry)) {
                why = "it passes through " + name + ", a symbolic link of " +
                      ownerText(entry.st_uid) +
                      " in a sticky directory others may write to, which is not followed";
                return false;
            }
            if (++links > kMaxLinks) {
                why = errorText(ELOOP);
                return false;
            }
            std::string target(static_cast<size_t>(entry.st_size) + 1, '\0');
            const ssize_t length = ::readlinkat(dir.get(), name.c_str(), &target[0], target.size());
            if (length < 0 || static_cast<size_t>(length) >= target.size()) {
                why = name + ": " + errorText(length < 0 ? errno : ELOOP);
                return false;
            }
            target.resize(static_cast<size_t>(length));
            std::vector<std::string> more = components(target);
            parts.insert(parts.end(), more.rbegin(), more.rend());
            if (!target.empty() && target[0] == '/') {
                dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (dir.get() < 0) {
                    why = errorText(errno);
                    return false;
                }
            }
            continue;
        }
        // O_NOFOLLOW: an entry swapped for a link since it was looked at
        // fails here rather than being followed unchecked.
        const int next =
            ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            why = name + ": " + errorText(errno);
            return false;
        }
        dir.reset(next);
    }
}

// Why an existing entry at the last component cannot take the trace, or
// empty when it can.
std::string refusal(const struct stat& dir, const struct stat& entry) {
    if (S_ISLNK(entry.st_mode)) {
        return "it is a symbolic link, which is not followed";
    }
    if (S_ISDIR(entry.st_mode)) {
        return "it is a directory";
    }
    if (!S_ISREG(entry.st_mode)) {
        return "it is not a regular file (a FIFO, socket or device would block or lose lines)";
    }
    if (!fileMayBeOpened(dir, entry)) {
        return "it belongs to " + ownerText(entry.st_uid) +
               " in a sticky directory others may write to, so it may have been planted "
               "to read the trace";
    }
    return std::string();
}

}  // namespace

std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& why) {
    Fd dir;
    std::string last;
    if (!walkToParent(path, dir, last, why)) {
        return nullptr;
    }
    struct stat here {};
    if (::fstat(dir.get(), &here) != 0) {
        why = errorText(errno);
        return nullptr;
    }
    struct stat entry {};
    if (::fstatat(dir.get(), last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        why = refusal(here, entry);
        if (!why.empty()) {
            return nullptr;
        }
    }
    // Never blocking: a FIFO swapped in since the look above fails or opens
    // at once, and is refused below, instead of waiting for a reader.
    Fd fd(::openat(dir.get(), last.c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                   0600));
    if (fd.get() < 0) {
        const int error = errno;
        why = error == ELOOP    ? "it is a symbolic link, which is not followed"
              : error == EISDIR ? "it is a directory"
              : error == ENXIO  ? "it is not a regular file (a FIFO without a reader)"
                                : errorText(error);
        return nullptr;
    }
    // What was opened is judged, not what the path showed a moment before.
    if (::fstat(fd.get(), &entry) != 0) {
        why = errorText(errno);
        return nullptr;
    }
    why = refusal(here, entry);
    if (!why.empty()) {
        return nullptr;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    std::unique_ptr<TraceFile> file(new (std::nothrow) DescriptorTrace(fd.get(), true));
    if (!file) {
        why = "out of memory";
        return nullptr;
    }
    fd.release();
    return file;
}

std::unique_ptr<TraceFile> standardErrorTrace() {
    return std::unique_ptr<TraceFile>(new (std::nothrow) DescriptorTrace(STDERR_FILENO, false));
}

std::string traceTimestamp() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(now.tv_usec / 1000));
    return stamp;
}

// The hint file's open, beside the trace file's and under its checks, which
// it calls: the same walk to the directory and the same refusals, before and
// after the open. On top of them only a file of this user with one name is
// taken, since it is rewritten and read back.
std::unique_ptr<HintFile> openHintFile(const std::string& path, std::string& why) {
    Fd dir;
    std::string last;
    if (!walkToParent(path, dir, last, why)) {
        return nullptr;
    }
    struct stat here {};
    if (::fstat(dir.get(), &here) != 0) {
        why = errorText(errno);
        return nullptr;
    }
    struct stat entry {};
    if (::fstatat(dir.get(), last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        why = refusal(here, entry);
        if (!why.empty()) {
            return nullptr;
        }
    }
    Fd fd(::openat(dir.get(), last.c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) {
        why = errorText(errno);
        return nullptr;
    }
    if (::fstat(fd.get(), &entry) != 0) {
        why = errorText(errno);
        return nullptr;
    }
    why = refusal(here, entry);
    if (why.empty() && entry.st_uid != ::geteuid()) {
        why = "it belongs to " + ownerText(entry.st_uid) + ", not to this user";
    }
    if (why.empty() && entry.st_nlink != 1) {
        why = "it has another name (a hard link), and rewriting it would rewrite that file";
    }
    if (!why.empty()) {
        return nullptr;
    }
    return hintOnDescriptor(fd.release());
}

}  // namespace platform
}  // namespace qk
