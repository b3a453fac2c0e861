#ifndef QK_TESTS_TRANSPORT_PTYDEVICE_H
#define QK_TESTS_TRANSPORT_PTYDEVICE_H

// The far end of a serial line for tests: a pseudo-terminal whose slave side
// is published as com<n> in a private port directory, so that ComReader opens
// it through the ordinary port-name rule.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/FdRead.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

class PtyDevice {
  public:
    explicit PtyDevice(int portNumber) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            return;
        }
        slavePath_ = name;
        // Keep one plain descriptor on the slave: the line then never hangs
        // up between the transport's opens, and tests can inspect its settings.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        linkPath_ = ports_.path() + "/com" + std::to_string(portNumber);
        ok_ = slave_ >= 0 && ::symlink(name, linkPath_.c_str()) == 0;
    }
    ~PtyDevice() {
        if (slave_ >= 0) {
            ::close(slave_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool ok() const { return ok_; }
    // Hangs the line up, as a reader pulled off the cable would.
    void closeMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    int masterFd() const { return master_; }
    int slaveFd() const { return slave_; }
    const std::string& portDir() const { return ports_.path(); }
    const std::string& slavePath() const { return slavePath_; }

    bool send(const std::vector<unsigned char>& bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Up to `count` bytes the host wrote, waiting at most `timeoutMs` in all.
    std::vector<unsigned char> receive(size_t count, int timeoutMs) {
        return test::readWithin(master_, count, timeoutMs);
    }

    // Bytes waiting in the slave's input queue.
    int pendingInput() const {
        int count = 0;
        return ::ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
    }

  private:
    test::PortDir ports_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string linkPath_;
    bool ok_ = false;
};

}  // namespace test
}  // namespace qk

#endif
