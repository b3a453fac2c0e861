/*
 * Keeps a list of plugged slots in memory and serves it to the host through the platform HID
 * interface. devices() copies the current slots into a set that the host walks for paths, and
 * open() turns one path into a Handle that forwards reports to the slot's device. Bus, sets and
 * handles share ownership of a slot, so unplugging is signalled through its plugged flag rather
 * than by destroying it. mutex_ guards the list, the path counter and the unavailable flag;
 * handles work without it, which is why the slot's flag and counters are atomic.
 */
#include <qkemu/Emulator.h>

#include <algorithm>
#include <atomic>

namespace qkemu {

// One interface on the bus. Open handles keep it alive after it is unplugged.
struct VirtualHidBus::Slot {
    std::string path;
    std::shared_ptr<VirtualHidDevice> device;  // null for a broken path
    std::atomic<bool> plugged{true};
    std::atomic<int> opens{0};
    std::atomic<int> openHandles{0};

    // The null test must come before present(), since a broken path has no device to ask.
    bool reachable() const { return plugged && device && device->present(); }
};

namespace {

// A device that identifies itself and answers nothing else.
class InertDevice : public VirtualHidDevice {
  public:
    explicit InertDevice(UsbIdentity identity) : identity_(std::move(identity)) {}
    UsbIdentity identity() const override { return identity_; }
    bool present() const override { return true; }
    bool setFeature(const uint8_t*, size_t) override { return false; }
    bool getFeature(uint8_t*, size_t) override { return false; }
    // Flushing succeeds although reports fail: there is never any input to discard.
    bool flushInput() override { return true; }
    int writeOutput(const uint8_t*, size_t, int) override { return -1; }
    int readInput(uint8_t*, size_t, int) override { return -1; }

  private:
    UsbIdentity identity_;
};

// A handle the host holds on one interface; it fails once the device left.
class Handle : public qk::platform::HidDevice {
  public:
    explicit Handle(std::shared_ptr<VirtualHidBus::Slot> slot) : slot_(std::move(slot)) {
        // opens only grows, while openHandles falls again on close. After two opens and one close
        // they read 2 and 1.
        ++slot_->opens;
        ++slot_->openHandles;
    }
    ~Handle() override { close(); }

    bool getAttributes(uint16_t& vendorId, uint16_t& productId) override {
        if (!usable()) {
            return false;
        }
        const UsbIdentity id = slot_->device->identity();
        // Refusal leaves both output arguments untouched, as does a device that has gone.
        if (id.refuseAttributes) {
            return false;
        }
        vendorId = id.vendorId;
        productId = id.productId;
        return true;
    }
    bool getManufacturer(std::u16string& text) override {
        return string(&UsbIdentity::manufacturer, text);
    }
    bool getProduct(std::u16string& text) override { return string(&UsbIdentity::product, text); }
    bool getSerialNumber(std::u16string& text) override {
        return string(&UsbIdentity::serial, text);
    }
    bool setFeature(const uint8_t* report, size_t length) override {
        return usable() && slot_->device->setFeature(report, length);
    }
    bool getFeature(uint8_t* report, size_t length) override {
        return usable() && slot_->device->getFeature(report, length);
    }
    bool flushInput() override { return usable() && slot_->device->flushInput(); }
    int writeOutput(const uint8_t* report, size_t length, int timeoutMs) override {
        return usable() ? slot_->device->writeOutput(report, length, timeoutMs) : -1;
    }
    int readInput(uint8_t* report, size_t length, int timeoutMs) override {
        return usable() ? slot_->device->readInput(report, length, timeoutMs) : -1;
    }
    void cancelIo() override {
        if (usable()) {
            slot_->device->cancelIo();
        }
    }
    bool close() override {
        // closed_ lets the handle be counted out once: an explicit close() followed by the
        // destructor lowers openHandles by one, not two.
        if (!closed_) {
            closed_ = true;
            --slot_->openHandles;
        }
        return true;
    }

  private:
    bool usable() const { return !closed_ && slot_->reachable(); }
    // The member pointer selects which identity string to copy, so the three getters share one set
    // of checks and one refusal flag.
    bool string(std::u16string UsbIdentity::*field, std::u16string& text) {
        if (!usable()) {
            return false;
        }
        const UsbIdentity id = slot_->device->identity();
        if (id.refuseStrings) {
            return false;
        }
        text = id.*field;
        return true;
    }

    std::shared_ptr<VirtualHidBus::Slot> slot_;
    bool closed_ = false;
};

// A snapshot of the bus taken when the host asks for the set of devices.
class DeviceSet : public qk::platform::HidDeviceSet {
  public:
    explicit DeviceSet(std::vector<std::shared_ptr<VirtualHidBus::Slot>> slots)
        : slots_(std::move(slots)) {}
    Next next(std::string& path) override {
        if (at_ >= slots_.size()) {
            return Next::kNoMore;
        }
        // The position advances before the device test, so a failed path is reported once and the
        // next call moves on to the following slot.
        const auto& slot = slots_[at_++];
        if (!slot->device) {
            return Next::kPathFailed;
        }
        path = slot->path;
        return Next::kPath;
    }

  private:
    std::vector<std::shared_ptr<VirtualHidBus::Slot>> slots_;
    size_t at_ = 0;
};

}  // namespace

VirtualHidBus::VirtualHidBus() {
    qk::platform::setHid(this);
}

VirtualHidBus::~VirtualHidBus() {
    // The bus is withdrawn as the HID service before its slots are marked, and handles that
    // outlive it then fail through their own share of the slot.
    qk::platform::setHid(nullptr);
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& slot : slots_) {
        slot->plugged = false;
    }
}

std::string VirtualHidBus::plug(std::shared_ptr<VirtualHidDevice> device) {
    auto slot = std::make_shared<Slot>();
    slot->device = std::move(device);
    std::lock_guard<std::mutex> hold(mutex_);
    // Numbers are not reused within a bus: the first path is qkemu-hid:1, and after unplugging it
    // the next is qkemu-hid:2, so an old path cannot reach a newer device.
    slot->path = "qkemu-hid:" + std::to_string(nextId_++);
    slots_.push_back(slot);
    return slot->path;
}

std::string VirtualHidBus::plugInert(const UsbIdentity& identity) {
    return plug(std::make_shared<InertDevice>(identity));
}

void VirtualHidBus::plugBrokenPath() {
    auto slot = std::make_shared<Slot>();
    std::lock_guard<std::mutex> hold(mutex_);
    slot->path = "qkemu-hid:" + std::to_string(nextId_++);
    slots_.push_back(slot);
}

void VirtualHidBus::unplug(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = std::find_if(slots_.begin(), slots_.end(),
                                    [&](const auto& slot) { return slot->path == path; });
    // The flag is cleared before the erase because open handles still hold the slot and learn of
    // the removal from it. An unknown path is ignored.
    if (found != slots_.end()) {
        (*found)->plugged = false;
        slots_.erase(found);
    }
}

void VirtualHidBus::setUnavailable(bool unavailable) {
    std::lock_guard<std::mutex> hold(mutex_);
    // devices() alone consults this flag; open() with a known path still works.
    unavailable_ = unavailable;
}

int VirtualHidBus::opens(const std::string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& slot : slots_) {
        if (slot->path == path) {
            return slot->opens;
        }
    }
    // An unplugged path also gives 0, because its slot and counters have left the list. Read the
    // counts before unplugging.
    return 0;
}

int VirtualHidBus::openHandles(const std::string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& slot : slots_) {
        if (slot->path == path) {
            return slot->openHandles;
        }
    }
    return 0;
}

std::unique_ptr<qk::platform::HidDeviceSet> VirtualHidBus::devices() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (unavailable_) {
        return nullptr;
    }
    // A device that went away on its own (its firmware disconnected) is no
    // longer listed, as after an unplug.
    std::vector<std::shared_ptr<Slot>> present;
    for (const auto& slot : slots_) {
        // Broken slots stay in the snapshot so that next() can report the failure at their place.
        // present() runs here with mutex_ held, so a device must not call back into the bus from
        // it.
        if (!slot->device || slot->reachable()) {
            present.push_back(slot);
        }
    }
    return std::make_unique<DeviceSet>(std::move(present));
}

std::unique_ptr<qk::platform::HidDevice> VirtualHidBus::open(const std::string& path) {
    std::shared_ptr<Slot> target;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& slot : slots_) {
            if (slot->path == path) {
                target = slot;
            }
        }
    }
    // The lock is already released here, so identity() and present() run outside it; the shared
    // pointer keeps the slot alive if it is unplugged meanwhile. A refused open creates no Handle
    // and is therefore not counted in opens.
    if (!target || !target->reachable() || target->device->identity().refuseOpen) {
        return nullptr;
    }
    return std::make_unique<Handle>(std::move(target));
}

}  // namespace qkemu
