#include "platform/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qk {
namespace platform {

namespace {

// Closes its descriptor on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closing can report a failed write-back, so the copy checks it.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string systemTempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

std::string createPrivateDirectory() {
    std::string pattern = systemTempDirectory() + "/qkidcard-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // mkdtemp creates the directory with mode 0700 under a name nobody could
    // have prepared in advance.
    if (::mkdtemp(path.data()) == nullptr) {
        return std::string();
    }
    return std::string(path.data());
}

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// The directory lives as long as the process's use of the library; the
// photo in it and the directory itself go when the library is unloaded, so
// no card holder's picture outlives the program that read it.
class PrivateDirectory {
  public:
    PrivateDirectory() : path_(createPrivateDirectory()) {}
    ~PrivateDirectory() {
        if (!path_.empty()) {
            ::unlink((path_ + "/" + kPhotoFileName).c_str());
            ::rmdir(path_.c_str());
        }
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

const std::string& privateTempDirectory() {
    static const PrivateDirectory directory;
    return directory.path();
}

bool copyFile(const std::string& from, const std::string& to) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
        return false;
    }
    // The copy holds a card holder's photo: a file it creates is the
    // caller's user's alone, whatever the umask would let others read.
    FileDescriptor target(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!target.valid()) {
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!writeAll(target.get(), buffer, got)) {
            return false;
        }
    }
    return target.close();
}

}  // namespace platform
}  // namespace qk
