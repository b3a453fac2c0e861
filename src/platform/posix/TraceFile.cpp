/*
 * Writes trace lines to a file descriptor, either a file opened for appending or standard error,
 * behind the TraceFile interface. Both factories return the same class and differ in whether it
 * closes the descriptor when destroyed. A failed write is dropped without a report, whereas a
 * failed open gives its reason in why.
 */
#include "platform/TraceFile.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include "platform/OpenReport.h"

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

}  // namespace

std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = errno == ELOOP ? "it is a symbolic link, which is not followed"
                             : openreport::errorText(errno);
        return nullptr;
    }
    std::unique_ptr<TraceFile> file(new (std::nothrow) DescriptorTrace(fd, true));
    // With nothrow a failed allocation yields null and no destructor runs, so the descriptor has
    // to be closed by hand.
    if (!file) {
        ::close(fd);
        why = "out of memory";
    }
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

}  // namespace platform
}  // namespace qk
