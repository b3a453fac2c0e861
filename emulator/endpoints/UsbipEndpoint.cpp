/*
 * Plugs an emulated reader into the kernel's virtual USB host controller over USB/IP. start()
 * makes a socket pair, gives one end to the controller and serves the other. One thread reads the
 * host's transfers and answers control and output transfers directly, but parks interrupt-in
 * transfers in a list; a second thread fetches an input report once a transfer is parked and
 * answers the oldest one. Both threads write to the socket, so sendMutex_ keeps replies whole,
 * while pendingMutex_ guards the list.
 */
#include "UsbipEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "UhidDescriptor.h"

namespace qkemu {

namespace {

constexpr const char* kAttach = "/sys/devices/platform/vhci_hcd.0/attach";
constexpr int kFullSpeed = 2;
constexpr int kHighSpeedPorts = 15;  // the ports of the first controller's USB 2 hub

// The USB/IP wire: 48-byte headers of big-endian words.
constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;
constexpr uint32_t kDirIn = 1;
constexpr size_t kHeaderSize = 48;
constexpr int32_t kStall = -EPIPE;
constexpr int32_t kUnlinked = -ECONNRESET;
constexpr uint32_t kLargestTransfer = 4096;

// Endpoints: interrupt in 0x81 always (HID needs one), out 0x02 on the
// interrupt model.
constexpr uint8_t kEndpointIn = 1;
constexpr uint8_t kEndpointOut = 2;
constexpr uint8_t kPacketSize = 64;

// Requests (bmRequestType, bRequest).
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kInterfaceIn = 0x81;
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kHidGetReport = 0x01;
constexpr uint8_t kHidSetReport = 0x09;
constexpr uint8_t kDescDevice = 1, kDescConfiguration = 2, kDescString = 3;
constexpr uint8_t kDescHid = 0x21, kDescReport = 0x22;
constexpr uint8_t kReportOutput = 2, kReportFeature = 3;

constexpr size_t kFeatureReportSize = 1 + kFeaturePayload;
constexpr size_t kInterruptReportSize = 1 + kInterruptPayload;
constexpr int kInputWaitMs = 50;

// Copied rather than cast, since the address need not be aligned for a 32-bit read.
uint32_t word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return ntohl(value);
}

void putWord(uint8_t* at, uint32_t value) {
    value = htonl(value);
    std::memcpy(at, &value, 4);
}

// A stream socket may hand over part of what was asked, so this loops; false means the connection
// ended or failed, and the buffer may be partly filled.
bool readAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, a connection closed at the other end would raise SIGPIPE and could
        // end the process.
        const ssize_t done = ::send(fd, data, size, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

void append16(std::vector<uint8_t>& out, uint16_t value) {
    // USB descriptors are little-endian, unlike the header words: 0x1234 becomes 0x34 0x12.
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Hands the kernel its end of the connection at a free port; the port, or
// -1 with the cause in `error`.
int attach(int kernelEnd, std::string& error) {
    for (int port = 0; port < kHighSpeedPorts; ++port) {
        const int fd = ::open(kAttach, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            const int cause = errno;
            error = cause == ENOENT
                        ? std::string(kAttach) +
                              " is missing: the vhci-hcd kernel module is not loaded "
                              "(modprobe vhci-hcd)"
                        : std::string("cannot open ") + kAttach + ": " + std::strerror(cause) +
                              (cause == EACCES ? " (run as root)" : "");
            return -1;
        }
        // Port, descriptor, device id and speed as text. Port 3 with descriptor 9 gives "3 9 65541
        // 2": the device id holds bus 1 in its upper half and device number 5 in its lower.
        const std::string line = std::to_string(port) + " " + std::to_string(kernelEnd) + " " +
                                 std::to_string((1 << 16) | (port + 2)) + " " +
                                 std::to_string(kFullSpeed);
        const ssize_t done = ::write(fd, line.data(), line.size());
        const int cause = errno;
        ::close(fd);
        if (done == static_cast<ssize_t>(line.size())) {
            return port;
        }
        if (cause != EBUSY) {
            error = std::string("attaching to the virtual host controller failed: ") +
                    std::strerror(cause);
            return -1;
        }
    }
    error = "every port of the virtual host controller is taken";
    return -1;
}

}  // namespace

// One submitted transfer, its header words already in host order. The setup bytes stay raw and
// little-endian: A1 01 06 03 00 00 FF 00 reads as request type 0xA1, request 1, value 0x0306 and
// wanted length 255.
struct UsbipEndpoint::Request {
    uint32_t seqnum = 0;
    bool in = false;
    uint8_t endpoint = 0;
    uint32_t length = 0;
    uint8_t setup[8] = {};
    std::vector<uint8_t> data;  // what the host sent (out transfers)

    uint8_t requestType() const { return setup[0]; }
    uint8_t request() const { return setup[1]; }
    uint16_t value() const { return static_cast<uint16_t>(setup[2] | setup[3] << 8); }
    uint16_t wantedLength() const { return static_cast<uint16_t>(setup[6] | setup[7] << 8); }
};

// reports_ is built from interrupt_, so interrupt_ must stay declared ahead of it in the class.
UsbipEndpoint::UsbipEndpoint(std::shared_ptr<VirtualHidDevice> device, const UsbIdentity& identity,
                             UhidShape shape)
    : device_(std::move(device)),
      identity_(identity),
      shape_(shape),
      interrupt_(isInterruptModel(identity)),
      reports_(reportDescriptor(interrupt_, shape)) {}

UsbipEndpoint::~UsbipEndpoint() {
    stop();
}

bool UsbipEndpoint::start(std::string& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    socket_.reset(pair[0]);
    UniqueFd kernelEnd(pair[1]);  // the kernel keeps its own reference once attached
    if (attach(kernelEnd.get(), error) < 0) {
        socket_.reset();
        return false;
    }
    stopping_ = false;
    requests_ = std::thread(&UsbipEndpoint::serveRequests, this);
    input_ = std::thread(&UsbipEndpoint::pumpInput, this);
    return true;
}

void UsbipEndpoint::stop() {
    if (!socket_.valid()) {
        return;
    }
    // The shutdown ends a read blocked in serveRequests(). The descriptor is closed only after
    // both joins, so neither thread can touch a number already reused.
    stopping_ = true;
    // The kernel sees the connection end and takes the device off its port.
    ::shutdown(socket_.get(), SHUT_RDWR);
    pendingChanged_.notify_all();
    if (requests_.joinable()) {
        requests_.join();
    }
    if (input_.joinable()) {
        input_.join();
    }
    socket_.reset();
}

void UsbipEndpoint::serveRequests() {
    uint8_t header[kHeaderSize];
    while (!stopping_ && readAll(socket_.get(), header, sizeof header)) {
        const uint32_t command = word(header);
        const uint32_t seqnum = word(header + 4);
        if (command == kCmdUnlink) {
            // For an unlink, the word at 20 is the sequence number of the transfer to cancel; in a
            // submit that place holds the transfer flags.
            unlink(seqnum, word(header + 20));
            continue;
        }
        if (command != kCmdSubmit) {
            return;  // not a conversation we know: end it, the device goes
        }
        Request request;
        request.seqnum = seqnum;
        request.in = word(header + 12) == kDirIn;
        request.endpoint = static_cast<uint8_t>(word(header + 16));
        request.length = std::min(word(header + 24), kLargestTransfer);
        std::memcpy(request.setup, header + 40, sizeof request.setup);
        // Out data follows its header in the stream and must be read whole, even for a request
        // that will be stalled, or the next header would be taken from the middle of it. A size
        // over kLargestTransfer ends the loop instead.
        if (!request.in && word(header + 24) > 0) {
            request.data.resize(word(header + 24));
            if (request.data.size() > kLargestTransfer ||
                !readAll(socket_.get(), request.data.data(), request.data.size())) {
                return;
            }
        }
        if (request.endpoint == 0) {
            answerControl(request);
        } else if (request.in && request.endpoint == kEndpointIn) {
            // Parked, not answered: pumpInput() replies when a report comes. On the feature model
            // it stays parked until the host unlinks it, like an endpoint with nothing to send.
            std::lock_guard<std::mutex> hold(pendingMutex_);
            pendingIn_.push_back(request.seqnum);
            pendingChanged_.notify_all();
        } else if (!request.in && request.endpoint == kEndpointOut && interrupt_) {
            const bool taken =
                servesReaderReports(shape_) &&
                device_->writeOutput(request.data.data(), request.data.size(), 0) > 0;
            // An out reply carries the count of bytes taken but no data, so the null pointer is
            // never read.
            answer(request, taken ? 0 : kStall, nullptr, taken ? request.data.size() : 0);
        } else {
            answer(request, kStall, nullptr, 0);
        }
        if (!device_->present()) {
            return;  // a disconnect fault: the device leaves its port
        }
    }
}

void UsbipEndpoint::answer(const Request& request, int32_t status, const uint8_t* data,
                           size_t size) {
    uint8_t header[kHeaderSize] = {};
    putWord(header, kRetSubmit);
    putWord(header + 4, request.seqnum);
    putWord(header + 20, static_cast<uint32_t>(status));
    putWord(header + 24, static_cast<uint32_t>(size));
    // Header and data go out under one lock; a reply from the other thread between them would be
    // read by the kernel as this transfer's data.
    std::lock_guard<std::mutex> hold(sendMutex_);
    if (writeAll(socket_.get(), header, sizeof header) && request.in && size > 0) {
        writeAll(socket_.get(), data, size);
    }
}

void UsbipEndpoint::unlink(uint32_t seqnum, uint32_t victim) {
    bool wasPending = false;
    {
        // The lock ends before sendMutex_ is taken, so the two are never held together and cannot
        // deadlock.
        std::lock_guard<std::mutex> hold(pendingMutex_);
        const auto found = std::find(pendingIn_.begin(), pendingIn_.end(), victim);
        if (found != pendingIn_.end()) {
            pendingIn_.erase(found);
            wasPending = true;
        }
    }
    uint8_t header[kHeaderSize] = {};
    putWord(header, kRetUnlink);
    putWord(header + 4, seqnum);
    // -ECONNRESET confirms that the transfer was cancelled while parked; 0 says it was not
    // waiting, so nothing was cancelled. With 5, 6 and 7 parked, unlinking 6 leaves 5 and 7 in
    // order.
    putWord(header + 20, static_cast<uint32_t>(wasPending ? kUnlinked : 0));
    std::lock_guard<std::mutex> hold(sendMutex_);
    writeAll(socket_.get(), header, sizeof header);
}

void UsbipEndpoint::answerControl(const Request& request) {
    if (request.in) {
        std::vector<uint8_t> reply;
        if (!controlIn(request, reply)) {
            answer(request, kStall, nullptr, 0);
            return;
        }
        // A device never sends more than the host asked for; a misshapen
        // one that tries makes the host controller report babble.
        if (reply.size() > request.length) {
            // The data is cut to request.length so that the transfer's buffer is not exceeded; the
            // status alone tells the host that there was more.
            answer(request, -EOVERFLOW, reply.data(), request.length);
            return;
        }
        answer(request, 0, reply.data(), reply.size());
        return;
    }
    const bool taken = controlOut(request);
    answer(request, taken ? 0 : kStall, nullptr, 0);
}

bool UsbipEndpoint::controlIn(const Request& request, std::vector<uint8_t>& reply) {
    const uint8_t type = static_cast<uint8_t>(request.value() >> 8);
    const uint8_t index = static_cast<uint8_t>(request.value() & 0xFF);
    // Descriptors are cut to what the host asked. It may read 9 bytes of the configuration first,
    // learn the total of 34 or 41 from them, and then ask for all.
    const size_t wanted = std::min<size_t>(request.wantedLength(), request.length);
    if (request.requestType() == kStandardIn && request.request() == kGetDescriptor) {
        if (type == kDescDevice) {
            reply = {18, kDescDevice, 0x00, 0x02, 0x00, 0x00, 0x00, kPacketSize};
            append16(reply, identity_.vendorId);
            append16(reply, identity_.productId);
            // Device release 1.00, then the string numbers for manufacturer, product and serial as
            // stringDescriptor() maps them, then one configuration.
            reply.insert(reply.end(), {0x00, 0x01, 1, 2, 3, 1});
        } else if (type == kDescConfiguration) {
            reply = configuration();
        } else if (type == kDescString) {
            reply = stringDescriptor(index);
        } else {
            return false;
        }
        reply.resize(std::min(reply.size(), wanted));
        return true;
    }
    if (request.requestType() == kStandardIn && request.request() == kGetStatus) {
        reply = {0x00, 0x00};
        return true;
    }
    if (request.requestType() == kStandardIn && request.request() == kGetConfiguration) {
        reply = {1};
        return true;
    }
    if (request.requestType() == kInterfaceIn && request.request() == kGetDescriptor) {
        if (type == kDescReport) {
            reply = reports_;
        } else if (type == kDescHid) {
            const std::vector<uint8_t> all = configuration();
            // The HID descriptor lies behind the 9-byte configuration and 9-byte interface
            // descriptors, at bytes 18 to 26; a change of layout in configuration() must be
            // followed here.
            reply.assign(all.begin() + 18, all.begin() + 27);
        } else {
            return false;
        }
        reply.resize(std::min(reply.size(), wanted));
        return true;
    }
    if (request.requestType() == kClassInterfaceIn && request.request() == kHidGetReport) {
        // The value's high byte is the report type and its low byte the report id, so feature
        // report 6 arrives as 0x0306.
        if (type != kReportFeature || index != kFeatureReportId || !servesReaderReports(shape_)) {
            return false;
        }
        uint8_t report[kFeatureReportSize];
        report[0] = kFeatureReportId;
        if (!device_->getFeature(report, sizeof report)) {
            return false;  // nothing ready yet: the device stalls the request
        }
        reply.assign(shapedSize(sizeof report, shape_), 0xA5);
        std::copy(report, report + std::min(reply.size(), sizeof report), reply.begin());
        return true;
    }
    return false;
}

bool UsbipEndpoint::controlOut(const Request& request) {
    if (request.requestType() == kClassInterfaceOut && request.request() == kHidSetReport) {
        const uint8_t type = static_cast<uint8_t>(request.value() >> 8);
        const uint8_t id = static_cast<uint8_t>(request.value() & 0xFF);
        if (!servesReaderReports(shape_)) {
            return false;
        }
        if (type == kReportFeature && id == kFeatureReportId) {
            return device_->setFeature(request.data.data(), request.data.size());
        }
        if (type == kReportOutput && id == kOutputReportId) {
            return device_->writeOutput(request.data.data(), request.data.size(), 0) > 0;
        }
        return false;
    }
    // SET_CONFIGURATION, SET_INTERFACE, SET_IDLE, CLEAR_FEATURE: nothing to keep.
    return true;
}

std::vector<uint8_t> UsbipEndpoint::configuration() const {
    const uint8_t endpoints = interrupt_ ? 2 : 1;
    // Bytes 2 and 3 hold the total length, filled in at the end. The configuration value 1 is the
    // one controlIn() reports; 0x80 declares bus power, and 50 means 100 mA, in units of 2 mA.
    std::vector<uint8_t> out = {9, kDescConfiguration, 0, 0, 1, 1, 0, 0x80, 50};
    out.insert(out.end(), {9, 4, 0, 0, endpoints, 0x03, 0x00, 0x00, 0});
    out.insert(out.end(), {9, kDescHid, 0x11, 0x01, 0x00, 1, kDescReport});
    append16(out, static_cast<uint16_t>(reports_.size()));
    // Interrupt endpoint with 64-byte packets, polled every frame, which is 1 ms at full speed.
    out.insert(out.end(), {7, 5, 0x80 | kEndpointIn, 0x03, kPacketSize, 0x00, 1});
    if (interrupt_) {
        out.insert(out.end(), {7, 5, kEndpointOut, 0x03, kPacketSize, 0x00, 1});
    }
    // 34 bytes become 0x22 0x00, and the interrupt model's 41 become 0x29 0x00.
    out[2] = static_cast<uint8_t>(out.size() & 0xFF);
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

std::vector<uint8_t> UsbipEndpoint::stringDescriptor(uint8_t index) const {
    if (index == 0) {
        return {4, kDescString, 0x09, 0x04};  // US English
    }
    const std::u16string* const texts[] = {&identity_.manufacturer, &identity_.product,
                                           &identity_.serial};
    if (index > 3) {
        return {2, kDescString};
    }
    const std::u16string& text = *texts[index - 1];
    std::vector<uint8_t> out = {0, kDescString};
    for (const char16_t unit : text) {
        append16(out, static_cast<uint16_t>(unit));
    }
    // The length is one byte and each unit takes two, so 254 is the largest even size: 126 units
    // and the 2-byte header. A 10-unit text gives 22.
    out[0] = static_cast<uint8_t>(std::min<size_t>(out.size(), 254));
    out.resize(out[0]);
    return out;
}

void UsbipEndpoint::pumpInput() {
    if (!interrupt_) {
        return;  // the feature model sends no input reports
    }
    uint8_t report[kInterruptReportSize];
    while (!stopping_) {
        // Like a device endpoint, hold one report until the host polls.
        {
            std::unique_lock<std::mutex> hold(pendingMutex_);
            pendingChanged_.wait(hold, [this] { return stopping_ || !pendingIn_.empty(); });
        }
        if (stopping_) {
            return;
        }
        // Called without the lock, since it may wait and serveRequests() needs the mutex to park
        // and unlink. Fetching only after a transfer is parked leaves reports in the device's
        // queue until then.
        const int got = device_->readInput(report, sizeof report, kInputWaitMs);
        if (got < 0) {
            return;
        }
        if (got == 0) {
            continue;
        }
        Request request;
        {
            std::lock_guard<std::mutex> hold(pendingMutex_);
            if (pendingIn_.empty()) {
                continue;  // the host gave up on its transfer meanwhile; the report is lost
            }
            // The oldest transfer is answered first, and taking it off the list keeps unlink()
            // from reporting it as cancelled afterwards.
            request.seqnum = pendingIn_.front();
            pendingIn_.pop_front();
        }
        request.in = true;
        request.length = kPacketSize;
        const size_t size = shapedSize(static_cast<size_t>(got), shape_);
        std::vector<uint8_t> data(size, 0xA5);
        std::copy(report, report + std::min(size, static_cast<size_t>(got)), data.begin());
        // A shaped report over one 64-byte packet is cut to the packet and marked as overflow, the
        // error a babbling device causes.
        if (size > kPacketSize) {
            answer(request, -EOVERFLOW, data.data(), kPacketSize);
        } else {
            answer(request, 0, data.data(), data.size());
        }
    }
}

}  // namespace qkemu
