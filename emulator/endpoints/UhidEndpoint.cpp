/*
 * Presents an emulated reader to the Linux kernel as a HID device through /dev/uhid. start() opens
 * the device file, writes a create event holding the identity and report descriptor, then starts a
 * thread that reads kernel events and, for the interrupt model, one that pushes input reports.
 * Report requests go to the shared device model, and its result goes back as a reply event or an
 * error. The threads share the uhid descriptor and the stop flag, so stop() joins both before it
 * closes anything.
 */
#include "UhidEndpoint.h"

#include "UhidDescriptor.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qkemu {

namespace {

constexpr const char* kUhidPath = "/dev/uhid";
constexpr uint16_t kBusUsb = 0x03;
constexpr size_t kFeatureReportSize = 1 + kFeaturePayload;
constexpr size_t kInterruptReportSize = 1 + kInterruptPayload;
constexpr int kInputWaitMs = 50;

// UTF-16 identity strings as the kernel takes them (UTF-8, cut to fit).
void copyText(const std::u16string& text, uint8_t* out, size_t room) {
    std::string utf8;
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            utf8 += static_cast<char>(unit);
        } else if (unit < 0x800) {
            utf8 += static_cast<char>(0xC0 | (unit >> 6));
            utf8 += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            // Three-byte form: U+20AC gives 0xE2 0x82 0xAC, split into four, six and six bits.
            utf8 += static_cast<char>(0xE0 | (unit >> 12));
            utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    // One byte is kept for the terminator, so a 64-byte field takes at most 63 bytes of text; room
    // must be at least 1 or the subtraction wraps.
    const size_t n = std::min(utf8.size(), room - 1);
    std::memcpy(out, utf8.data(), n);
    out[n] = 0;
}

}  // namespace

int openUhid(std::string& error) {
    const int fd = ::open(kUhidPath, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    // Saved at once, because building the message below may change errno.
    const int cause = errno;
    if (cause == ENOENT || cause == ENODEV || cause == ENXIO) {
        error = std::string(kUhidPath) +
                " is missing: the uhid kernel module is not loaded (modprobe uhid), or this "
                "kernel has no uhid support";
    } else if (cause == EACCES || cause == EPERM) {
        error = std::string("no permission to open ") + kUhidPath +
                ": run as root, or give this user read and write access to it";
    } else {
        error = std::string("cannot open ") + kUhidPath + ": " + std::strerror(cause);
    }
    return -1;
}

UhidEndpoint::UhidEndpoint(std::shared_ptr<VirtualHidDevice> device, const UsbIdentity& identity,
                           UhidShape shape)
    : device_(std::move(device)),
      identity_(identity),
      shape_(shape),
      interrupt_(isInterruptModel(identity)) {}

UhidEndpoint::~UhidEndpoint() {
    stop();
}

bool UhidEndpoint::start(std::string& error) {
    uhid_.reset(openUhid(error));
    if (!uhid_.valid()) {
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        // A valid uhid_ is what stop() takes as running, so each failure path leaves it invalid.
        uhid_.reset();
        return false;
    }
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);

    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    // The name a USB HID device gets from the kernel: manufacturer, product.
    copyText(identity_.manufacturer + u" " + identity_.product, create.name, sizeof create.name);
    copyText(u"qkreader-emu", create.phys, sizeof create.phys);
    copyText(identity_.serial, create.uniq, sizeof create.uniq);
    const std::vector<uint8_t> descriptor = reportDescriptor(interrupt_, shape_);
    // The descriptor has to fit rd_data, which is HID_MAX_DESCRIPTOR_SIZE bytes long; rd_size
    // tells the kernel how many of them count.
    std::copy(descriptor.begin(), descriptor.end(), create.rd_data);
    create.rd_size = static_cast<uint16_t>(descriptor.size());
    create.bus = kBusUsb;
    create.vendor = identity_.vendorId;
    create.product = identity_.productId;
    if (!sendEvent(&event, sizeof event)) {
        error = std::string("creating the HID device failed: ") + std::strerror(errno);
        uhid_.reset();
        return false;
    }
    // Cleared before the threads start; after an earlier stop() they would otherwise see it set
    // and leave at once.
    stopping_ = false;
    events_ = std::thread(&UhidEndpoint::serveEvents, this);
    if (interrupt_) {
        input_ = std::thread(&UhidEndpoint::pumpInput, this);
    }
    return true;
}

void UhidEndpoint::stop() {
    if (!uhid_.valid()) {
        return;
    }
    // The flag is set before the wake byte, so serveEvents() finds it set whichever it notices
    // first. The byte is what ends a poll without a timeout; it is never read, so the pipe stays
    // readable. pumpInput() has no wake-up and leaves when its current readInput() call, asked to
    // wait 50 ms, returns.
    stopping_ = true;
    const char wake = 1;
    (void)!::write(wakeWrite_.get(), &wake, 1);
    if (events_.joinable()) {
        events_.join();
    }
    if (input_.joinable()) {
        input_.join();
    }
    // Sent only after the joins, so no report or reply can follow it. If serveEvents() already
    // sent one after a disconnect, the kernel refuses this one and the result is ignored.
    uhid_event event{};
    event.type = UHID_DESTROY;
    sendEvent(&event, sizeof event);
    uhid_.reset();  // closing alone would destroy it too
    wakeRead_.reset();
    wakeWrite_.reset();
}

// uhid takes one event per write, so a short write counts as a failure and the rest is not sent
// after it; only an interrupted call is repeated.
bool UhidEndpoint::sendEvent(const void* event, size_t size) {
    ssize_t done;
    do {
        done = ::write(uhid_.get(), event, size);
    } while (done < 0 && errno == EINTR);
    return done == static_cast<ssize_t>(size);
}

void UhidEndpoint::serveEvents() {
    // One event at a time, as the kernel sends them; its reply timeout (some
    // seconds) is far beyond what the device model takes to answer.
    auto event = std::make_unique<uhid_event>();
    while (!stopping_) {
        pollfd fds[2] = {{uhid_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0 || stopping_) {
            return;
        }
        const ssize_t got = ::read(uhid_.get(), event.get(), sizeof *event);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return;
        }
        switch (event->type) {
            case UHID_GET_REPORT:
                answerGetReport(event->u.get_report.id, event->u.get_report.rnum,
                                event->u.get_report.rtype);
                break;
            case UHID_SET_REPORT: {
                const uhid_set_report_req& set = event->u.set_report;
                answerSetReport(set.id, set.rnum, set.rtype, set.data,
                                std::min<size_t>(set.size, UHID_DATA_MAX));
                break;
            }
            case UHID_OUTPUT: {
                const uhid_output_req& output = event->u.output;
                // An output event carries no id and gets no reply, so the result of writeOutput()
                // is dropped.
                if (output.rtype == UHID_OUTPUT_REPORT && servesReaderReports(shape_)) {
                    device_->writeOutput(output.data, std::min<size_t>(output.size, UHID_DATA_MAX),
                                         0);
                }
                break;
            }
            default:  // start, stop, open, close: nothing to do
                break;
        }
        // Checked after the switch, so a request in hand still gets its reply before the device
        // goes.
        if (!device_->present()) {
            // The device model went away (a disconnect fault): so does the
            // kernel device, as a reader pulled from the port would.
            uhid_event destroy{};
            destroy.type = UHID_DESTROY;
            sendEvent(&destroy, sizeof destroy);
            return;
        }
    }
}

void UhidEndpoint::answerGetReport(uint32_t id, uint8_t number, uint8_t type) {
    auto reply = std::make_unique<uhid_event>();
    std::memset(reply.get(), 0, sizeof *reply);
    reply->type = UHID_GET_REPORT_REPLY;
    uhid_get_report_reply_req& answer = reply->u.get_report_reply;
    // The id pairs the reply with the request the kernel is waiting on. Each path through this
    // method sends a reply, or the host's call would hang until the kernel's timeout.
    answer.id = id;
    answer.err = EIO;  // a stall, until the device model has the report
    const bool known =
        type == UHID_FEATURE_REPORT && number == kFeatureReportId && servesReaderReports(shape_);
    if (known) {
        uint8_t report[kFeatureReportSize];
        report[0] = kFeatureReportId;
        if (device_->getFeature(report, kFeatureReportSize)) {
            const size_t size = shapedSize(kFeatureReportSize, shape_);
            // The fill shows where the shaped size exceeds the real report: at 300 bytes, 255
            // would come from the report and 45 stay 0xA5; at 100, only the first 100 would be
            // copied.
            std::memset(answer.data, 0xA5, size);
            std::memcpy(answer.data, report, std::min(size, kFeatureReportSize));
            answer.size = static_cast<uint16_t>(size);
            answer.err = 0;
        }
    }
    sendEvent(reply.get(), sizeof *reply);
}

// The data starts with the report number, and UsbEndpoint checks that byte and the length again; a
// refusal there reaches the host as EIO.
void UhidEndpoint::answerSetReport(uint32_t id, uint8_t number, uint8_t type, const uint8_t* data,
                                   size_t size) {
    bool taken = false;
    if (servesReaderReports(shape_)) {
        if (type == UHID_FEATURE_REPORT && number == kFeatureReportId) {
            taken = device_->setFeature(data, size);
        } else if (type == UHID_OUTPUT_REPORT && number == kOutputReportId) {
            taken = device_->writeOutput(data, size, 0) > 0;
        }
    }
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = id;
    reply.u.set_report_reply.err = taken ? 0 : EIO;
    sendEvent(&reply, sizeof reply);
}

void UhidEndpoint::pumpInput() {
    auto event = std::make_unique<uhid_event>();
    uint8_t report[kInterruptReportSize];
    while (!stopping_) {
        // The short wait brings the loop back to the stop flag even when the reader sends nothing.
        const int got = device_->readInput(report, kInterruptReportSize, kInputWaitMs);
        if (got < 0) {
            // The device model is gone (a disconnect fault): nothing more comes.
            return;
        }
        if (got == 0) {
            continue;
        }
        std::memset(event.get(), 0, sizeof *event);
        event->type = UHID_INPUT2;
        // UHID_INPUT2 carries its own size, so a shortened or lengthened report reaches the host
        // as such.
        const size_t size = shapedSize(static_cast<size_t>(got), shape_);
        std::memset(event->u.input2.data, 0xA5, size);
        std::memcpy(event->u.input2.data, report, std::min(size, static_cast<size_t>(got)));
        event->u.input2.size = static_cast<uint16_t>(size);
        sendEvent(event.get(), sizeof *event);
    }
}

}  // namespace qkemu
