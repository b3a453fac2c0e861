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
#include "platform/posix/SafePath.h"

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
            // The rest of the line is given up here. A zero result counts as failure too, since
            // retrying it could loop forever.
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
    if (!entryMayBeOpened(dir, entry)) {
        return "it belongs to " + ownerText(entry.st_uid) +
               " in a sticky directory others may write to, so it may have been planted "
               "to read the trace";
    }
    // A second name of a file is as good as a link to it: the trace would be
    // written into whatever file the other name belongs to.
    if (entry.st_nlink > 1) {
        return "it is a regular file with " + std::to_string(entry.st_nlink) +
               " links (a hard link to another file), which is not written through";
    }
    return std::string();
}

// The walk, the look before the open and the judgement of what was opened,
// for every file a path from outside names: a regular file of one name,
// created 0600 when missing, opened with `access` and never blocking. The
// descriptor, with what it is in `entry`, or -1 with the reason in `why`.
int openRegularFile(const std::string& path, int access, struct stat& entry, std::string& why) {
    Fd dir;
    std::string last;
    if (!walkPath(path, false, dir, last, why)) {
        return -1;
    }
    struct stat here {};
    if (::fstat(dir.get(), &here) != 0) {
        why = errorText(errno);
        return -1;
    }
    if (::fstatat(dir.get(), last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        why = refusal(here, entry);
        if (!why.empty()) {
            return -1;
        }
    }
    // Never blocking: a FIFO swapped in since the look above fails or opens
    // at once, and is refused below, instead of waiting for a reader.
    Fd fd(::openat(dir.get(), last.c_str(),
                   access | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) {
        const int error = errno;
        why = error == ELOOP    ? "it is a symbolic link, which is not followed"
              : error == EISDIR ? "it is a directory"
              : error == ENXIO  ? "it is not a regular file (a FIFO without a reader)"
                                : errorText(error);
        return -1;
    }
    // What was opened is judged, not what the path showed a moment before.
    if (::fstat(fd.get(), &entry) != 0) {
        why = errorText(errno);
        return -1;
    }
    why = refusal(here, entry);
    if (!why.empty()) {
        return -1;
    }
    return fd.release();
}

}  // namespace

std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& why) {
    struct stat entry {};
    Fd fd(openRegularFile(path, O_WRONLY | O_APPEND, entry, why));
    if (fd.get() < 0) {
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

// Not owned: destroying the trace leaves the process's standard error open.
std::unique_ptr<TraceFile> standardErrorTrace() {
    return std::unique_ptr<TraceFile>(new (std::nothrow) DescriptorTrace(STDERR_FILENO, false));
}

std::string traceTimestamp() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    // Milliseconds are cut, not rounded: 7999 microseconds give .007.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(now.tv_usec / 1000));
    return stamp;
}

// The hint file's open, under the trace file's rules. On top of them only a
// file of this user is taken, since it is rewritten and read back.
std::unique_ptr<HintFile> openHintFile(const std::string& path, std::string& why) {
    struct stat entry {};
    Fd fd(openRegularFile(path, O_RDWR, entry, why));
    if (fd.get() < 0) {
        return nullptr;
    }
    if (entry.st_uid != ::geteuid()) {
        why = "it belongs to " + ownerText(entry.st_uid) + ", not to this user";
        return nullptr;
    }
    return hintOnDescriptor(fd.release());
}

}  // namespace platform
}  // namespace qk
