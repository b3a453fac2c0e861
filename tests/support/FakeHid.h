/*
 * Stands in for the platform's HID layer in memory. While a bus object lives it is the installed
 * platform Hid; code under test lists paths through it, opens one and gets a handle. Handles and
 * bus share one state object per device, so a test can queue replies, set refusals or read
 * recorded writes before, during and after the handle's use. Reads never wait: an empty queue
 * answers at once. There is no locking here, so a test that drives it from several threads must do
 * its own ordering.
 */
#ifndef QK_TESTS_TRANSPORT_FAKEHID_H
#define QK_TESTS_TRANSPORT_FAKEHID_H

// A scripted HID bus: devices with chosen identifiers and strings, and
// failures on demand, so that every branch of the USB transport can be driven
// without hardware.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hid.h"

namespace qk {
namespace test {

using Report = std::vector<uint8_t>;

struct FakeDeviceConfig {
    std::string path;
    uint16_t vendorId = 0x10C4;
    uint16_t productId = 0x6E21;
    // nullopt: the device refuses to give that string.
    std::optional<std::u16string> manufacturer = std::u16string(u"Torvane");
    std::optional<std::u16string> product = std::u16string(u"QK Reader");
    std::optional<std::u16string> serialNumber = std::u16string(u"SN0001");
    bool opens = true;
    bool attributesReadable = true;
};

// What the bus knows about one device, shared with its open handles.
struct FakeDeviceState {
    FakeDeviceConfig config;
    // Writes are kept whole, including the report id byte, in the order they were made.
    std::vector<Report> featureWrites;
    std::vector<Report> outputWrites;
    std::deque<Report> featureReplies;
    std::deque<Report> inputReports;
    int getFeatureCalls = 0;
    int flushCalls = 0;
    // Goes down again on close or destruction, whereas opens only grows, so a test can tell a
    // reopened device from one that was held throughout.
    int openHandles = 0;
    int opens = 0;
    bool refuseFeatureWrites = false;
    bool refuseClose = false;
    // Unplugged: the handles still held say so when asked.
    bool gone = false;
    // Reports of the given length carrying `payload` after `id`, 0xFF filled.
    void queueFeatureReply(const Report& payload, uint8_t id = 0x06) {
        featureReplies.push_back(filled(id, payload, 255));
    }
    void queueInputReport(const Report& payload, size_t length = 64) {
        inputReports.push_back(filled(0x01, payload, length));
    }
    // The id takes byte 0, so at most length - 1 payload bytes fit and the rest is cut off. With a
    // length of 64 and 3 payload bytes, the result is the id, the 3 bytes and 60 bytes of 0xFF.
    // The length must be at least 1.
    static Report filled(uint8_t id, const Report& payload, size_t length) {
        Report report(length, 0xFF);
        report[0] = id;
        std::copy_n(payload.begin(), std::min(payload.size(), length - 1), report.begin() + 1);
        return report;
    }
};

class FakeHidDevice final : public platform::HidDevice {
  public:
    explicit FakeHidDevice(std::shared_ptr<FakeDeviceState> state) : state_(std::move(state)) {
        ++state_->openHandles;
        ++state_->opens;
    }
    // A handle dropped without a successful close, including one whose close was refused, still
    // gives back its count here; closed_ keeps it from being subtracted twice.
    ~FakeHidDevice() override {
        if (!closed_) {
            --state_->openHandles;
        }
    }
    bool getAttributes(uint16_t& vendorId, uint16_t& productId) override {
        if (!state_->config.attributesReadable) {
            return false;
        }
        vendorId = state_->config.vendorId;
        productId = state_->config.productId;
        return true;
    }
    bool getManufacturer(std::u16string& text) override {
        return give(state_->config.manufacturer, text);
    }
    bool getProduct(std::u16string& text) override { return give(state_->config.product, text); }
    bool getSerialNumber(std::u16string& text) override {
        return give(state_->config.serialNumber, text);
    }
    bool setFeature(const uint8_t* report, size_t length) override {
        if (state_->refuseFeatureWrites) {
            return false;
        }
        state_->featureWrites.emplace_back(report, report + length);
        return true;
    }
    bool getFeature(uint8_t* report, size_t length) override {
        // Counted before the queue is checked, so attempts that find no reply are included.
        ++state_->getFeatureCalls;
        if (state_->featureReplies.empty()) {
            return false;
        }
        const Report reply = state_->featureReplies.front();
        state_->featureReplies.pop_front();
        // Clears the caller's whole buffer first, so a reply shorter than length is followed by
        // zeros, not by stale bytes.
        std::memset(report, 0, length);
        std::memcpy(report, reply.data(), std::min(length, reply.size()));
        return true;
    }
    bool flushInput() override {
        ++state_->flushCalls;
        // Input queued before a flush is lost, so a test must queue what it wants read after the
        // flush. Feature replies stay queued.
        state_->inputReports.clear();
        return true;
    }
    int writeOutput(const uint8_t* report, size_t length, int) override {
        state_->outputWrites.emplace_back(report, report + length);
        return static_cast<int>(length);
    }
    // Returns 0 at once when nothing is queued, whatever the timeout. Otherwise one call takes one
    // report: if 64 bytes are queued and length is 16, the call returns 16 and the other 48 are
    // gone.
    int readInput(uint8_t* report, size_t length, int) override {
        if (state_->inputReports.empty()) {
            return 0;
        }
        const Report input = state_->inputReports.front();
        state_->inputReports.pop_front();
        const size_t n = std::min(length, input.size());
        std::memcpy(report, input.data(), n);
        return static_cast<int>(n);
    }
    void cancelIo() override {}
    bool gone() override { return state_->gone; }
    bool close() override {
        // A second close fails as a refused one does; neither touches the count.
        if (closed_ || state_->refuseClose) {
            return false;
        }
        closed_ = true;
        --state_->openHandles;
        return true;
    }

  private:
    static bool give(const std::optional<std::u16string>& value, std::u16string& text) {
        if (!value) {
            return false;
        }
        text = *value;
        return true;
    }

    std::shared_ptr<FakeDeviceState> state_;
    bool closed_ = false;
};

class FakeHidBus final : public platform::Hid {
  public:
    // The platform is given this object's own address, which is why copying is disabled.
    // Destruction installs null, not an earlier bus, so buses should not overlap.
    FakeHidBus() { platform::setHid(this); }
    ~FakeHidBus() override { platform::setHid(nullptr); }
    FakeHidBus(const FakeHidBus&) = delete;
    FakeHidBus& operator=(const FakeHidBus&) = delete;

    FakeDeviceState& add(FakeDeviceConfig config) {
        if (config.path.empty()) {
            // Numbered by the devices already present: the first added without a path becomes
            // /fake/hid0.
            config.path = "/fake/hid" + std::to_string(devices_.size());
        }
        devices_.push_back(std::make_shared<FakeDeviceState>());
        devices_.back()->config = std::move(config);
        // The state lives on the heap, so this reference stays valid when later additions make the
        // vector grow.
        return *devices_.back();
    }
    // The reader with this serial number, Torvane product "QK Reader".
    FakeDeviceState& addReader(const std::u16string& serial) {
        FakeDeviceConfig config;
        config.serialNumber = serial;
        return add(config);
    }
    int openHandles() const {
        int total = 0;
        for (const auto& device : devices_) {
            total += device->openHandles;
        }
        return total;
    }

    bool setUnavailable = false;
    // The interface at this position has no readable path.
    int pathFailsAt = -1;

    std::unique_ptr<platform::HidDeviceSet> devices() override {
        if (setUnavailable) {
            return nullptr;
        }
        // The paths are copied, so a device added after this call shows up only in the next
        // enumeration.
        std::vector<std::string> paths;
        for (const auto& device : devices_) {
            paths.push_back(device->config.path);
        }
        return std::make_unique<Set>(std::move(paths), pathFailsAt);
    }
    std::unique_ptr<platform::HidDevice> open(const std::string& path) override {
        for (const auto& device : devices_) {
            if (device->config.path == path) {
                // A device set not to open gives null, just as an unknown path does. The handle
                // shares ownership of the state and so may outlive the bus.
                return device->config.opens ? std::make_unique<FakeHidDevice>(device) : nullptr;
            }
        }
        return nullptr;
    }

  private:
    class Set final : public platform::HidDeviceSet {
      public:
        Set(std::vector<std::string> paths, int failAt)
            : paths_(std::move(paths)), failAt_(failAt) {}
        Next next(std::string& path) override {
            // Checked before the end of the list, and the position does not advance, so further
            // calls on this set fail again. With pathFailsAt 1 and three devices, the first path
            // is given and then each call fails; the default of -1 matches no position.
            if (static_cast<int>(next_) == failAt_) {
                return Next::kPathFailed;
            }
            if (next_ >= paths_.size()) {
                return Next::kNoMore;
            }
            path = paths_[next_++];
            return Next::kPath;
        }

      private:
        std::vector<std::string> paths_;
        int failAt_;
        size_t next_ = 0;
    };

    std::vector<std::shared_ptr<FakeDeviceState>> devices_;
};

}  // namespace test
}  // namespace qk

#endif
