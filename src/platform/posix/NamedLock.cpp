#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/NamedLockName.h"
#include "platform/OpenReport.h"

namespace qk {
namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockSuffix = ".lock";
// flock has no timed wait; retrying with a short growing pause keeps a
// waiter cheap while still noticing a release within a few milliseconds.
constexpr int kFirstRetryMs = 1;
constexpr int kLongestRetryMs = 10;

// The directory must be ours alone: another user who could create or swap
// entries in it could hold our locks or point them elsewhere.
// Why the directory is refused, for the report of a failed open.
void refuse(const std::string& path, const std::string& why) {
    if (collecting()) {
        note("lock directory " + path + " refused: " + why);
    }
}

int openPrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(path, "it cannot be created: " + errorText(errno));
        return -1;
    }
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        const int error = errno;
        struct stat entry {};
        const bool link = ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
        refuse(path, link ? std::string("it is a symbolic link")
                          : "it cannot be opened: " + errorText(error));
        return -1;
    }
    struct stat info {};
    const bool read = ::fstat(dirFd, &info) == 0;
    if (!read || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Someone else's directory, or one others may write to, could hand
        // our locks to them; say which, so the user can remove it.
        if (!read || !S_ISDIR(info.st_mode)) {
            refuse(path, "it is not a directory");
        } else if (info.st_uid != ::geteuid()) {
            refuse(path, "it belongs to user " + std::to_string(info.st_uid) +
                             ", not to this user (" + std::to_string(::geteuid()) + ")");
        } else {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            refuse(path, std::string("group or others may write to it (mode ") + mode + ")");
        }
        ::close(dirFd);
        return -1;
    }
    return dirFd;
}

}  // namespace

std::string NamedLock::directory() {
    // A runtime directory inherited from another user (sudo keeping the
    // environment) would fail the ownership check below for ever, so only
    // our own counts.
    const char* const runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
        return std::string(runtime) + "/qkreader";
    }
    return "/tmp/qkreader-" + std::to_string(::geteuid());
}

std::string NamedLock::fileNameFor(const std::string& name) {
    // The suffix also keeps "", "." and ".." from naming a directory.
    return encodeLockName(name) + kLockSuffix;
}

NamedLock::NamedLock(const std::string& name) : fileName_(fileNameFor(name)) {
    const int dirFd = openPrivateDirectory(directory());
    valid_ = dirFd >= 0;
    if (valid_) {
        ::close(dirFd);
    }
}

NamedLock::~NamedLock() {
    release();
}

namespace {

// Whether `name` in the directory is still the file open as `fd`: the lock
// file is removed by each holder as it releases, so a waiter may lock a
// file that is no longer there while a newcomer creates and locks a new one.
bool stillNamed(int dirFd, const std::string& name, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 &&
           ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

bool NamedLock::acquire(int timeoutMs) {
    if (fd_ >= 0) {
        return true;
    }
    const int dirFd = openPrivateDirectory(directory());
    if (dirFd < 0) {
        return false;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int pauseMs = kFirstRetryMs;
    int fd = -1;
    for (;;) {
        if (fd < 0) {
            // One open file description per claim: flock excludes
            // descriptions, so this is what makes two objects in one process
            // exclude each other.
            fd =
                ::openat(dirFd, fileName_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                noteError("lock file " + directory() + "/" + fileName_, errno);
                ::close(dirFd);
                return false;
            }
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (stillNamed(dirFd, fileName_, fd)) {
                ::close(dirFd);
                fd_ = fd;
                return true;
            }
            // The holder before us removed it as it released: claim the
            // file that bears the name now, at once.
            ::close(fd);
            fd = -1;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if ((errno != EWOULDBLOCK && errno != EINTR) || now >= deadline) {
            note("lock " + fileName_ + " in " + directory() +
                 " is held by another process (an open or close of the same reader)");
            ::close(fd);
            ::close(dirFd);
            return false;
        }
        const auto pause =
            std::min<Clock::duration>(std::chrono::milliseconds(pauseMs), deadline - now);
        std::this_thread::sleep_for(pause);
        pauseMs = std::min(pauseMs * 2, kLongestRetryMs);
    }
}

void NamedLock::release() {
    if (fd_ < 0) {
        return;
    }
    // Removed while still held, so the folder does not grow with every
    // reader name ever opened. Whoever waits on this file finds, once it
    // gets the lock, that the name no longer leads to it and starts over.
    const int dirFd = openPrivateDirectory(directory());
    if (dirFd >= 0) {
        if (stillNamed(dirFd, fileName_, fd_)) {
            ::unlinkat(dirFd, fileName_.c_str(), 0);
        }
        ::close(dirFd);
    }
    // Closing the only descriptor of the description drops the flock.
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
}  // namespace qk
