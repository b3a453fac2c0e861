// The POSIX side of the tool's private files.

#include "PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qktool {

namespace {

// Closes the descriptor on every path out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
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

}  // namespace

bool writePrivateFile(const std::string& path, const Bytes& data, std::string& problem) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        problem = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            problem = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd.release()) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

FileRead readSmallFile(const std::string& path, size_t maxBytes, Bytes& data,
                       std::string& problem) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        problem = std::strerror(errno);
        return FileRead::kCannotOpen;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileRead::kNotRegular;
    }
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return FileRead::kTooLong;
    }
    data.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return FileRead::kReadError;
        }
        done += static_cast<size_t>(n);
    }
    return FileRead::kOk;
}

}  // namespace qktool
