// Which HID devices there are, and what they are, comes from libudev
// (platform/posix/UdevHid.cpp); hidapi's hidraw backend opens a device and
// carries its reports. hidapi's own enumeration and device-information calls
// are not used: in the version Debian ships they follow the data of a device
// that left during the walk, and crash.

#include <errno.h>
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Hid.h"
#include "platform/SystemHid.h"
#include "platform/posix/UdevHid.h"

namespace qk {
namespace platform {

namespace {

// hidapi has no flush; queued reports are read away one by one. A device
// that streams reports without pause must not keep the flush going for ever.
constexpr int kMostReportsDrained = 1024;
constexpr size_t kLargestInputReport = 4096;

// hidapi keeps the error text of a failed open in one global that every
// open rewrites (and frees) without a lock; two threads opening at once would
// free it twice. Opens are short, so they take turns.
std::mutex& hidapiGlobalsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The character device at `path` now; false when there is none.
bool deviceNumberOf(const std::string& path, dev_t& devnum) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    devnum = status.st_rdev;
    return true;
}

// One hidraw device. Its identity is read from the system when it is found;
// the node itself is opened for the first report that goes to or comes from
// it. Opening a hidraw node of a USB device makes the kernel start its input
// pipe and then wait 50 ms, holding every hidraw open on the system back
// meanwhile: a walk that only reads identities (the device list, the devices
// passed over while opening a reader) must not pay that for every device.
class HidapiDevice final : public HidDevice {
  public:
    HidapiDevice(std::string path, dev_t devnum, const posix::HidrawIdentity& identity)
        : path_(std::move(path)), devnum_(devnum), identity_(identity) {}
    ~HidapiDevice() override { close(); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    // What the device was when found stays true of this handle, whenever it
    // leaves.
    bool getAttributes(uint16_t& vendorId, uint16_t& productId) override {
        vendorId = identity_.vendorId;
        productId = identity_.productId;
        return !closed_;
    }
    bool getManufacturer(std::u16string& text) override {
        return give(identity_.hasManufacturer, identity_.manufacturer, text);
    }
    bool getProduct(std::u16string& text) override {
        // hidraw cannot fetch a descriptor by index; the product string is
        // the one with index 2 on these readers.
        return give(identity_.hasProduct, identity_.product, text);
    }
    bool getSerialNumber(std::u16string& text) override {
        return give(identity_.hasSerialNumber, identity_.serialNumber, text);
    }

    bool setFeature(const uint8_t* report, size_t length) override {
        return opened() && noteFailure(::hid_send_feature_report(device_, report, length));
    }

    bool getFeature(uint8_t* report, size_t length) override {
        if (length == 0 || !opened()) {
            return false;
        }
        const int got = ::hid_get_feature_report(device_, report, length);
        if (!noteFailure(got) || got == 0) {
            return false;
        }
        // A shorter report than asked for leaves no stale bytes behind.
        if (static_cast<size_t>(got) < length) {
            std::memset(report + got, 0, length - static_cast<size_t>(got));
        }
        return true;
    }

    bool flushInput() override {
        if (!opened()) {
            return false;
        }
        std::vector<uint8_t> scratch;
        try {
            scratch.resize(kLargestInputReport);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int i = 0; i < kMostReportsDrained; ++i) {
            const int got = ::hid_read_timeout(device_, scratch.data(), scratch.size(), 0);
            if (got == 0) {
                return true;
            }
            if (got < 0) {
                noteFailure(got);
                return false;
            }
        }
        return true;
    }

    int writeOutput(const uint8_t* report, size_t length, int /*timeoutMs*/) override {
        // hidraw writes go straight to the device's queue and do not stall
        // the way an overlapped write can, so there is no wait to bound.
        if (!opened()) {
            return -1;
        }
        const int written = ::hid_write(device_, report, length);
        noteFailure(written);
        return written;
    }

    int readInput(uint8_t* report, size_t length, int timeoutMs) override {
        if (!opened()) {
            return -1;
        }
        const int got = ::hid_read_timeout(device_, report, length, timeoutMs < 0 ? 0 : timeoutMs);
        noteFailure(got);
        return got;
    }

    // hidapi's calls are synchronous: nothing is left pending.
    void cancelIo() override {}

    // hidraw answers ENODEV once its device has left; the node goes from
    // /dev at the same time (or another device takes its name).
    bool gone() override {
        dev_t now = 0;
        return closed_ || lastError_ == ENODEV || !deviceNumberOf(path_, now) || now != devnum_;
    }

    bool close() override {
        if (closed_) {
            return false;
        }
        closed_ = true;
        if (device_ != nullptr) {
            ::hid_close(device_);
            device_ = nullptr;
        }
        return true;
    }

  private:
    static bool give(bool readable, const std::u16string& value, std::u16string& text) {
        if (!readable) {
            return false;
        }
        text = value;
        return true;
    }

    // Opens the node for the first report, and only the node found: a
    // device that has left since, or whose name another device has taken,
    // is not this one.
    bool opened() {
        if (device_ != nullptr) {
            return true;
        }
        if (closed_) {
            return false;
        }
        {
            const std::lock_guard<std::mutex> hold(hidapiGlobalsMutex());
            device_ = ::hid_open_path(path_.c_str());
        }
        dev_t now = 0;
        if (device_ != nullptr && (!deviceNumberOf(path_, now) || now != devnum_)) {
            ::hid_close(device_);
            device_ = nullptr;
        }
        return device_ != nullptr;
    }

    // hidapi's calls answer -1 on failure; the reason is kept for gone().
    bool noteFailure(int result) {
        if (result < 0) {
            lastError_ = errno;
            return false;
        }
        return true;
    }

    std::string path_;
    dev_t devnum_;
    posix::HidrawIdentity identity_;
    hid_device* device_ = nullptr;
    bool closed_ = false;
    int lastError_ = 0;
};

// The hidraw nodes of one walk, in the order libudev gave them.
class UdevDeviceSet final : public HidDeviceSet {
  public:
    explicit UdevDeviceSet(std::vector<std::string> nodes) : nodes_(std::move(nodes)) {}

    Next next(std::string& path) override {
        if (next_ >= nodes_.size()) {
            return Next::kNoMore;
        }
        path = nodes_[next_++];
        return Next::kPath;
    }

  private:
    std::vector<std::string> nodes_;
    size_t next_ = 0;
};

class HidapiHid final : public Hid {
  public:
    std::unique_ptr<HidDeviceSet> devices() override {
        std::vector<std::string> nodes;
        if (!posix::hidrawNodes(nodes)) {
            return nullptr;
        }
        return std::unique_ptr<HidDeviceSet>(new (std::nothrow) UdevDeviceSet(std::move(nodes)));
    }

    // Refused like a device that cannot be opened, so that the walk moves
    // on: a node this process may not read and write (a device the udev
    // rule does not give it), and a device that has left since the walk
    // found it.
    std::unique_ptr<HidDevice> open(const std::string& path) override {
        dev_t devnum = 0;
        posix::HidrawIdentity identity;
        if (!deviceNumberOf(path, devnum) ||
            ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 ||
            !posix::identityOf(devnum, identity)) {
            return nullptr;
        }
        return std::unique_ptr<HidDevice>(new (std::nothrow) HidapiDevice(path, devnum, identity));
    }
};

}  // namespace

Hid& systemHid() {
    static HidapiHid services;
    return services;
}

}  // namespace platform
}  // namespace qk
