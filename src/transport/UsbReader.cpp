#include "transport/UsbReader.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/OpenReport.h"
#include "transport/PortNumber.h"
#include "transport/UsbEnumeration.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace transport {

namespace {

constexpr int kUsbTimeoutMs = 5500;
constexpr const char* kMutexPrefix = "qk.reader.usb";

// The first byte of a report is its id, so the device calls get 1 + 254 = 255 or 1 + 63 = 64
// bytes, while frames are cut by the payload sizes alone. kFill pads the last report of a frame.
constexpr unsigned char kFeatureReportId = 0x06;
constexpr size_t kFeaturePayload = 254;
constexpr size_t kFeatureReportLength = 1 + kFeaturePayload;
constexpr unsigned char kOutputReportId = 0x02;
constexpr size_t kInterruptPayload = 63;
constexpr size_t kInterruptReportLength = 1 + kInterruptPayload;
constexpr unsigned char kFill = 0xFF;

// The one model that talks over the interrupt pipe.
constexpr uint16_t kInterruptVendorId = 0x0483;
constexpr uint16_t kInterruptProductId = 0x514B;

// A feature read asks the driver again and again until the device has its
// answer ready. While a reply is due (the first stretch of each fetch) it asks
// without pausing: every request is a control transfer the kernel waits on,
// and a pause there would add whole milliseconds to each exchange. A device
// that is still silent after that is waiting for a card or a cardholder;
// from then on a short pause between attempts keeps the wait off the CPU.
// Once the wait has lasted a second it is a cardholder's (a swipe, a PIN
// entry): the pause grows from 10 ms by half at each attempt up to 50 ms,
// which keeps such a wait off the CPU and the bus, and fetches its answer at
// most that much later, which a person does not notice.
constexpr uint64_t kReplyDueMs = 50;
constexpr int kFeaturePollPauseMs = 1;
constexpr uint64_t kLongWaitMs = 1000;
constexpr int kLongWaitFirstPauseMs = 10;
constexpr int kLongWaitLongestPauseMs = 50;

// Plain "USB" has no number and opens the reader named by serial number.
int indexFromPort(const std::string& port) {
    // "USB2" gives 2 and "USB" gives -1. "USB0" and "USBx" give 0, which open treats like -1,
    // since only a positive index selects by number.
    return port.size() <= kPortPrefixLength ? -1 : portNumberOf(port);
}

int millisLeft(uint64_t deadline) {
    const uint64_t now = platform::steadyMillis();
    // Both values are unsigned, so subtracting past the deadline would wrap to a huge wait. The
    // cast fits because the deadlines are built from an int time-out.
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// The open's result for how the walk over the readers ended.
int openResult(WalkEnd end) {
    return end == WalkEnd::kTaken    ? util::kOk
           : end == WalkEnd::kFailed ? util::kPortInitFailed
                                     : util::kNotConnected;
}

// A serial number the host encoding cannot express matches only an empty text.
std::string narrowSerialNumber(const std::u16string& serial) {
    std::string narrow;
    if (!platform::utf16ToHost(serial, narrow)) {
        narrow.clear();
    }
    return narrow;
}

// Ends the inter-process hold on every path out of open and close.
class MutexHold {
  public:
    // Build it only after acquire has succeeded, because the destructor releases the lock
    // unconditionally.
    explicit MutexHold(platform::NamedLock& lock) : lock_(lock) {}
    ~MutexHold() { lock_.release(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

  private:
    platform::NamedLock& lock_;
};

}  // namespace

// "USB2" locks qk.reader.usb2 whatever the parameters are; without a positive index the parameter
// text completes the name, so processes asking for different serial numbers do not wait for each
// other.
std::string UsbReader::mutexName(const std::string& port, const std::string& paras) {
    const int index = indexFromPort(port);
    return kMutexPrefix + (index > 0 ? std::to_string(index) : paras);
}

UsbReader::UsbReader(std::string port, std::string paras)
    : ReaderUsb(std::move(port), std::move(paras)),
      deviceIndex_(indexFromPort(port_)),
      mutex_(mutexName(port_, paras_)) {
    timeout_ = kUsbTimeoutMs;
}

// The device closes with its owner; the lock file with the mutex.
UsbReader::~UsbReader() = default;

int UsbReader::lock() {
    return util::kOk;
}
int UsbReader::unlock() {
    return util::kOk;
}

int UsbReader::open() {
    platform::stage("USB");
    if (!mutex_.valid()) {
        return util::kPortInitFailed;
    }
    if (!mutex_.acquire(timeout_)) {
        return util::kPortError;
    }
    const MutexHold hold(mutex_);
    const int rc = util::codeOnOutOfMemory(
        [&] { return deviceIndex_ > 0 ? openByIndex() : openBySerialNumber(); });
    if (rc == util::kOutOfMemory) {
        device_.reset();
    }
    return rc;
}

int UsbReader::openByIndex() {
    int number = 0;
    const WalkEnd end =
        forEachAcceptedDevice(platform::hid(), [this, &number](AcceptedDevice& found) {
            if (++number != deviceIndex_) {
                return false;
            }
            // Set at every open, so that another model showing up under the same
            // number later is not driven in the previous one's mode.
            const bool interrupt =
                found.vendorId == kInterruptVendorId && found.productId == kInterruptProductId;
            reportMode_ = interrupt ? kInterruptReports : kFeatureReports;
            take(found);
            return true;
        });
    if (end == WalkEnd::kNoMore) {
        platform::note("USB" + std::to_string(deviceIndex_) + " is reader number " +
                       std::to_string(deviceIndex_) + "; " + std::to_string(number) + " found");
    }
    if (end == WalkEnd::kTaken) {
        platform::noteTransportOpened("reader number " + std::to_string(deviceIndex_) + " opened");
    }
    return openResult(end);
}

int UsbReader::openBySerialNumber() {
    const WalkEnd end = forEachAcceptedDevice(platform::hid(), [this](AcceptedDevice& found) {
        if (!paras_.empty() && narrowSerialNumber(found.serialNumber) != paras_) {
            return false;
        }
        take(found);
        return true;
    });
    if (end == WalkEnd::kNoMore && !paras_.empty()) {
        platform::note("no reader with serial number '" + paras_ + "'");
    }
    if (end == WalkEnd::kTaken) {
        platform::noteTransportOpened("reader opened");
    }
    return openResult(end);
}

void UsbReader::take(AcceptedDevice& found) {
    announced_ = identify(found.manufacturer, found.product);
    device_ = std::move(found.device);
}

int UsbReader::close() {
    if (!mutex_.acquire(timeout_)) {
        return util::kPortError;
    }
    const MutexHold hold(mutex_);
    if (device_) {
        if (!device_->close()) {
            return util::kPortCloseFailed;
        }
        device_.reset();
        announced_ = {};
    }
    return util::kOk;
}

size_t UsbReader::payloadSize() const {
    // Has to agree with what the two fetch methods append per report, as read works out its report
    // count from it.
    return reportMode_ == kInterruptReports ? kInterruptPayload : kFeaturePayload;
}

int UsbReader::write(const std::vector<unsigned char>& data) {
    if (!device_) {
        return util::kPortError;
    }
    return reportMode_ == kInterruptReports ? writeOutputReports(data) : writeFeatureReports(data);
}

int UsbReader::writeFeatureReports(const std::vector<unsigned char>& data) {
    for (size_t offset = 0; offset < data.size(); offset += kFeaturePayload) {
        const size_t piece = std::min(kFeaturePayload, data.size() - offset);
        unsigned char report[kFeatureReportLength];
        report[0] = kFeatureReportId;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), piece, report + 1);
        std::fill(report + 1 + piece, report + kFeatureReportLength, kFill);
        if (!device_->setFeature(report, kFeatureReportLength)) {
            return util::kPortError;
        }
    }
    return util::kOk;
}

int UsbReader::writeOutputReports(const std::vector<unsigned char>& data) {
    for (size_t offset = 0; offset < data.size(); offset += kInterruptPayload) {
        const size_t piece = std::min(kInterruptPayload, data.size() - offset);
        unsigned char report[kInterruptReportLength];
        report[0] = kOutputReportId;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), piece, report + 1);
        std::fill(report + 1 + piece, report + kInterruptReportLength, kFill);
        size_t sent = 0;
        while (sent < kInterruptReportLength) {
            const int written =
                device_->writeOutput(report + sent, kInterruptReportLength - sent, timeout_);
            if (written <= 0) {
                return util::kPortError;
            }
            sent += static_cast<size_t>(written);
        }
    }
    return util::kOk;
}

int UsbReader::read(std::vector<unsigned char>& data, int timeoutMs) {
    const size_t wanted = data.size();
    // A receive buffer that cannot grow throws on, to the reader's command
    // call, which answers kOutOfMemory.
    for (;;) {
        if (receiveBuffer_.size() >= wanted) {
            const auto end = receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(wanted);
            std::copy(receiveBuffer_.begin(), end, data.begin());
            receiveBuffer_.erase(receiveBuffer_.begin(), end);
            return util::kOk;
        }
        if (!device_) {
            return util::kPortError;
        }
        const size_t need = wanted - receiveBuffer_.size();
        const size_t reports = (need + payloadSize() - 1) / payloadSize();
        const uint64_t deadline =
            platform::steadyMillis() + static_cast<uint64_t>(std::max(timeoutMs, 0));
        for (size_t i = 0; i < reports; ++i) {
            const bool fetched = reportMode_ == kInterruptReports ? fetchInputReport(deadline)
                                                                  : fetchFeatureReport(deadline);
            if (!fetched) {
                return util::kPortError;
            }
        }
    }
}

bool UsbReader::fetchFeatureReport(uint64_t deadline) {
    unsigned char report[kFeatureReportLength];
    const uint64_t started = platform::steadyMillis();
    int longWaitPauseMs = kLongWaitFirstPauseMs;
    for (;;) {
        const int left = millisLeft(deadline);
        if (left <= 0) {
            device_->cancelIo();
            return false;
        }
        report[0] = kFeatureReportId;
        if (device_->getFeature(report, kFeatureReportLength)) {
            break;
        }
        // An unplugged reader never answers: fail now, not at the time-out.
        if (device_->gone()) {
            return false;
        }
        const uint64_t waited = platform::steadyMillis() - started;
        int pauseMs = 0;
        if (waited >= kLongWaitMs) {
            pauseMs = longWaitPauseMs;
            longWaitPauseMs = std::min(kLongWaitLongestPauseMs, longWaitPauseMs * 3 / 2);
        } else if (waited >= kReplyDueMs) {
            pauseMs = kFeaturePollPauseMs;
        }
        if (pauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pauseMs, left)));
        }
    }
    if (report[0] != kFeatureReportId) {
        return false;
    }
    receiveBuffer_.insert(receiveBuffer_.end(), report + 1, report + kFeatureReportLength);
    return true;
}

bool UsbReader::fetchInputReport(uint64_t deadline) {
    // The wait is what remains of the shared deadline, so later reports of a read get less time
    // than the first.
    const int left = millisLeft(deadline);
    if (left <= 0) {
        return false;
    }
    unsigned char report[kInterruptReportLength];
    const int got = device_->readInput(report, kInterruptReportLength, left);
    if (got == 0) {
        device_->cancelIo();
        return false;
    }
    // Errors and short reports are both refused, so the buffer grows by exactly 63 bytes or not at
    // all.
    if (got != static_cast<int>(kInterruptReportLength)) {
        return false;
    }
    receiveBuffer_.insert(receiveBuffer_.end(), report + 1, report + kInterruptReportLength);
    return true;
}

int UsbReader::flush() {
    // Buffered bytes are dropped even without a device, where the result is 0. The result is 1 or
    // 0, not an error code.
    receiveBuffer_.clear();
    return device_ && device_->flushInput() ? 1 : 0;
}

void UsbReader::discardRestOfReport() {
    receiveBuffer_.clear();
}

int UsbReader::setTimeout(int timeoutMs) {
    timeout_ = timeoutMs;
    return util::kOk;
}

int UsbReader::isOpen() {
    return device_ ? 1 : 0;
}

protocol::TransportTraits UsbReader::traits() const {
    // A report that never came within the wait is a port error, as read says.
    return {true, util::kPortError};
}

protocol::AnnouncedIdentity UsbReader::announcedIdentity() const {
    return announced_;
}

}  // namespace transport
}  // namespace qk
