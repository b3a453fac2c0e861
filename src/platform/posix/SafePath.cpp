#include "platform/posix/SafePath.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/OpenReport.h"

namespace qk {
namespace platform {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// A sticky directory others may write to: anyone there can put entries in
// it, and only their owner (or the directory's) can remove them.
bool sharedSticky(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

bool oursOrTheDirectorys(const struct stat& dir, const struct stat& entry) {
    return entry.st_uid == ::geteuid() || entry.st_uid == dir.st_uid;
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

// A failed step: `why` says what, and errno keeps the system's error number
// (0 for a refusal of the rules above) for callers that report by number.
bool fail(std::string& why, const std::string& text, int error) {
    why = text;
    errno = error;
    return false;
}

bool openRoot(bool absolute, Fd& dir, std::string& why) {
    dir.reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int error = errno;
        return fail(why, errorText(error), error);
    }
    return true;
}

// The link `name` in `dir` after the protected_symlinks rule (its stricter
// form, which counts group-writable directories too): its target's
// components go to the back of `parts`, the next to walk.
bool expandLink(Fd& dir, const std::string& name, const struct stat& link,
                std::vector<std::string>& parts, std::string& why) {
    struct stat here {};
    if (::fstat(dir.get(), &here) != 0) {
        const int error = errno;
        return fail(why, errorText(error), error);
    }
    if (sharedSticky(here) && !oursOrTheDirectorys(here, link)) {
        return fail(why,
                    "it passes through " + name + ", a symbolic link of " + ownerText(link.st_uid) +
                        " in a sticky directory others may write to, which is not followed",
                    0);
    }
    std::string target(static_cast<size_t>(link.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(dir.get(), name.c_str(), &target[0], target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        const int error = length < 0 ? errno : ELOOP;
        return fail(why, name + ": " + errorText(error), error);
    }
    target.resize(static_cast<size_t>(length));
    const std::vector<std::string> more = components(target);
    parts.insert(parts.end(), more.rbegin(), more.rend());
    return target.empty() || target[0] != '/' || openRoot(true, dir, why);
}

}  // namespace

bool entryMayBeOpened(const struct stat& dir, const struct stat& entry) {
    return !sharedSticky(dir) || oursOrTheDirectorys(dir, entry);
}

std::string ownerText(uid_t uid) {
    return "user " + std::to_string(uid);
}

bool walkPath(const std::string& path, bool followLast, Fd& dir, std::string& last,
              std::string& why) {
    std::vector<std::string> parts = components(path);
    std::reverse(parts.begin(), parts.end());  // the next component at the back
    if (!openRoot(!path.empty() && path[0] == '/', dir, why)) {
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
        if (parts.empty() && !followLast) {
            last = name;
            return true;
        }
        if (name == ".") {
            continue;
        }
        struct stat entry {};
        if (::fstatat(dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            return fail(why, name + ": " + errorText(error), error);
        }
        if (S_ISLNK(entry.st_mode)) {
            if (++links > kMaxLinks) {
                return fail(why, errorText(ELOOP), ELOOP);
            }
            if (!expandLink(dir, name, entry, parts, why)) {
                return false;
            }
            continue;
        }
        if (parts.empty()) {
            last = name;  // the entry the path names, not a link
            return true;
        }
        // O_NOFOLLOW: an entry swapped for a link since it was looked at
        // fails here rather than being followed unchecked.
        const int next =
            ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            return fail(why, name + ": " + errorText(error), error);
        }
        dir.reset(next);
    }
}

}  // namespace platform
}  // namespace qk
