#include "transport/ComReader.h"

#include <algorithm>
#include <new>

#include "platform/OpenReport.h"
#include "platform/PortNames.h"
#include "transport/PortNumber.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace transport {

namespace {

constexpr int kHighestPort = 256;
// Host programs pass whatever rate they remember, but the readers listen at
// this one; the parameter text is only checked for being a known rate.
constexpr int kLineSpeed = 115200;

// The gap and the write limit stay fixed for the life of a line; the 35 ms read total holds only
// until setTimeout replaces it.
constexpr int kInterByteGapMs = 10;
constexpr int kOpenReadTotalMs = 35;
constexpr int kWriteTotalMs = 20;

}  // namespace

ComReader::ComReader(std::string port, std::string paras)
    : Transport(std::move(port), std::move(paras)),
      devicePath_(platform::isSerialDevicePath(port_) ? port_ : std::string()),
      portNumber_(devicePath_.empty() ? portNumberOf(port_) : 0),
      lineSpeed_(kLineSpeed) {}

ComReader::~ComReader() = default;

int ComReader::lock() {
    return util::kOk;
}
int ComReader::unlock() {
    return util::kOk;
}

int ComReader::open() {
    platform::stage("serial");
    if (devicePath_.empty() && (portNumber_ == 0 || portNumber_ > kHighestPort)) {
        platform::note("COM ports are numbered 1 to 256");
        return util::kBadParameter;
    }
    if (!isSupportedSerialRate(lineSpeed_)) {
        return util::kBadBaudRate;
    }
    if (line_) {
        const bool closed = line_->close();
        line_.reset();
        if (!closed) {
            return util::kPortCloseFailed;
        }
    }
    std::unique_ptr<platform::SerialPort> line;
    // The device path could not even be spelled: the line stays closed.
    const int spelled = util::codeOnOutOfMemory([&] {
        line = platform::openSerialPort(devicePath_.empty() ? platform::comPortPath(portNumber_)
                                                            : devicePath_);
        return util::kOk;
    });
    if (spelled != util::kOk) {
        return spelled;
    }
    if (!line) {
        return util::kPortInitFailed;
    }
    if (!line->configureLine(lineSpeed_)) {
        line->close();
        return util::kPortSettingsFailed;
    }
    line_ = std::move(line);
    applyLineTimeouts(kOpenReadTotalMs);
    flush();
    return util::kOk;
}

void ComReader::applyLineTimeouts(int readTotalMs) {
    line_->setTimeouts({kInterByteGapMs, readTotalMs, kWriteTotalMs});
}

int ComReader::close() {
    if (!line_) {
        return util::kPortCloseFailed;
    }
    const bool closed = line_->close();
    line_.reset();
    carried_.clear();
    return closed ? util::kOk : util::kPortCloseFailed;
}

int ComReader::read(std::vector<unsigned char>& data, int timeoutMs) {
    // Nothing to wait for; a zero-length read would otherwise look like silence.
    if (data.empty()) {
        return util::kOk;
    }
    if (!line_) {
        return util::kPortError;
    }
    size_t done = std::min(carried_.size(), data.size());
    std::copy(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(done), data.begin());
    carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(done));
    int rc = util::kOk;
    while (done < data.size()) {
        const size_t outstanding = data.size() - done;
        const int got = line_->read(data.data() + done, outstanding, timeoutMs);
        if (got == platform::SerialPort::kWaitExpired || got == 0) {
            rc = util::kTimeout;
            break;
        }
        if (got < 0) {
            rc = util::kPortError;
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (rc < util::kOk) {
        // Given back, so that a reply cut short by the time-out is taken up
        // where it stopped rather than read from its middle.
        try {
            carried_.insert(carried_.begin(), data.begin(),
                            data.begin() + static_cast<std::ptrdiff_t>(done));
        } catch (const std::bad_alloc&) {
            carried_.clear();
        }
    }
    return rc;
}

int ComReader::write(const std::vector<unsigned char>& data) {
    if (!line_) {
        return util::kPortError;
    }
    size_t done = 0;
    while (done < data.size()) {
        const int sent = line_->write(data.data() + done, data.size() - done);
        if (sent <= 0) {
            return util::kPortError;
        }
        done += static_cast<size_t>(sent);
    }
    return util::kOk;
}

int ComReader::flush() {
    carried_.clear();
    return line_ && line_->purge() ? 1 : 0;
}

int ComReader::setTimeout(int timeoutMs) {
    timeout_ = std::max(timeout_, timeoutMs);
    if (line_) {
        applyLineTimeouts(timeoutMs);
    }
    return util::kOk;
}

int ComReader::isOpen() {
    return line_ ? 1 : 0;
}

protocol::TransportTraits ComReader::traits() const {
    // Bytes come as they are; what a read that ran out had got stays for the next.
    return {false, util::kTimeout};
}

}  // namespace transport
}  // namespace qk
