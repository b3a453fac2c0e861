// Reading and rewriting a hint file through the descriptor its safe open
// (beside the trace file's, in TraceFile.cpp) gave.

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "platform/posix/HintDescriptor.h"

namespace qk {
namespace platform {

namespace {

// Reads and rewrites one file at explicit offsets counted from 0, so neither operation depends on
// the descriptor's file position or on which ran before. Short transfers are continued and
// interrupted calls retried. hintOnDescriptor hands over the descriptor, which the destructor
// closes.
class DescriptorHint : public HintFile {
  public:
    explicit DescriptorHint(int fd) : fd_(fd) {}
    ~DescriptorHint() override { ::close(fd_); }
    DescriptorHint(const DescriptorHint&) = delete;
    DescriptorHint& operator=(const DescriptorHint&) = delete;

    bool read(std::string& text, size_t limit) override {
        text.clear();
        char buffer[4096];
        off_t at = 0;
        while (text.size() < limit) {
            // Keeps the text within the limit: with 5000, the first full read asks for 4096 bytes
            // and the next for 904.
            const size_t want = std::min(sizeof buffer, limit - text.size());
            const ssize_t n = ::pread(fd_, buffer, want, at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return false;
            }
            // End of file before the limit is success, so an empty file gives empty text and true.
            if (n == 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return true;
    }

    bool replace(const std::string& text) override {
        // Cut first, or a shorter text would leave the old one's tail behind it.
        if (::ftruncate(fd_, 0) != 0) {
            return false;
        }
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n =
                ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero counts as failure too, since retrying without progress could loop for ever.
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    const int fd_;
};

}  // namespace

std::unique_ptr<HintFile> hintOnDescriptor(int fd) {
    std::unique_ptr<HintFile> file(new (std::nothrow) DescriptorHint(fd));
    if (!file) {
        ::close(fd);
    }
    return file;
}

}  // namespace platform
}  // namespace qk
