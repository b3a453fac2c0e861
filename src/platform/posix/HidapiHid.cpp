#include <hidapi/hidapi.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Hid.h"
#include "platform/SystemHid.h"
#include "platform/WideText.h"

namespace qk {
namespace platform {

namespace {

// Room for the longest USB string descriptor (126 UTF-16 units) and its end.
constexpr size_t kStringChars = 128;
// hidapi has no flush; queued reports are read away one by one. A device
// that streams reports without pause must not keep the flush going for ever.
constexpr int kMostReportsDrained = 1024;
constexpr size_t kLargestInputReport = 4096;

bool hidapiReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = ::hid_init() == 0; });
    return ready;
}

class HidapiDevice final : public HidDevice {
  public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { close(); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    bool getAttributes(uint16_t& vendorId, uint16_t& productId) override {
        const hid_device_info* const info =
            device_ != nullptr ? ::hid_get_device_info(device_) : nullptr;
        if (info == nullptr) {
            return false;
        }
        vendorId = info->vendor_id;
        productId = info->product_id;
        return true;
    }

    bool getManufacturer(std::u16string& text) override {
        return readString(::hid_get_manufacturer_string, text);
    }
    bool getProduct(std::u16string& text) override {
        // hidraw cannot fetch a descriptor by index; the product string is
        // the one with index 2 on these readers.
        return readString(::hid_get_product_string, text);
    }
    bool getSerialNumber(std::u16string& text) override {
        return readString(::hid_get_serial_number_string, text);
    }

    bool setFeature(const uint8_t* report, size_t length) override {
        return device_ != nullptr && ::hid_send_feature_report(device_, report, length) >= 0;
    }

    bool getFeature(uint8_t* report, size_t length) override {
        if (device_ == nullptr || length == 0) {
            return false;
        }
        const int got = ::hid_get_feature_report(device_, report, length);
        if (got <= 0) {
            return false;
        }
        // A shorter report than asked for leaves no stale bytes behind.
        if (static_cast<size_t>(got) < length) {
            std::memset(report + got, 0, length - static_cast<size_t>(got));
        }
        return true;
    }

    bool flushInput() override {
        if (device_ == nullptr) {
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
                return false;
            }
        }
        return true;
    }

    int writeOutput(const uint8_t* report, size_t length, int /*timeoutMs*/) override {
        // hidraw writes go straight to the device's queue and do not stall
        // the way an overlapped write can, so there is no wait to bound.
        return device_ != nullptr ? ::hid_write(device_, report, length) : -1;
    }

    int readInput(uint8_t* report, size_t length, int timeoutMs) override {
        if (device_ == nullptr) {
            return -1;
        }
        return ::hid_read_timeout(device_, report, length, timeoutMs < 0 ? 0 : timeoutMs);
    }

    // hidapi's calls are synchronous: nothing is left pending.
    void cancelIo() override {}

    bool close() override {
        if (device_ == nullptr) {
            return false;
        }
        ::hid_close(device_);
        device_ = nullptr;
        return true;
    }

  private:
    using StringGetter = int (*)(hid_device*, wchar_t*, size_t);

    bool readString(StringGetter getter, std::u16string& text) {
        if (device_ == nullptr) {
            return false;
        }
        wchar_t buffer[kStringChars] = {};
        if (getter(device_, buffer, kStringChars) != 0) {
            return false;
        }
        buffer[kStringChars - 1] = L'\0';
        text = wideToUtf16(std::wstring(buffer));
        return true;
    }

    hid_device* device_;
};

class HidapiDeviceSet final : public HidDeviceSet {
  public:
    explicit HidapiDeviceSet(hid_device_info* list) : list_(list), next_(list) {}
    ~HidapiDeviceSet() override { ::hid_free_enumeration(list_); }
    HidapiDeviceSet(const HidapiDeviceSet&) = delete;
    HidapiDeviceSet& operator=(const HidapiDeviceSet&) = delete;

    Next next(std::string& path) override {
        if (next_ == nullptr) {
            return Next::kNoMore;
        }
        if (next_->path == nullptr) {
            return Next::kPathFailed;
        }
        path = next_->path;
        next_ = next_->next;
        return Next::kPath;
    }

  private:
    hid_device_info* list_;
    hid_device_info* next_;
};

class HidapiHid final : public Hid {
  public:
    std::unique_ptr<HidDeviceSet> devices() override {
        if (!hidapiReady()) {
            return nullptr;
        }
        // An empty list is a null list to hidapi as well; both mean "no more".
        hid_device_info* const list = ::hid_enumerate(0, 0);
        std::unique_ptr<HidDeviceSet> set(new (std::nothrow) HidapiDeviceSet(list));
        if (!set) {
            ::hid_free_enumeration(list);
        }
        return set;
    }

    std::unique_ptr<HidDevice> open(const std::string& path) override {
        if (!hidapiReady()) {
            return nullptr;
        }
        hid_device* const device = ::hid_open_path(path.c_str());
        if (device == nullptr) {
            return nullptr;
        }
        std::unique_ptr<HidDevice> opened(new (std::nothrow) HidapiDevice(device));
        if (!opened) {
            ::hid_close(device);
        }
        return opened;
    }
};

}  // namespace

Hid& systemHid() {
    static HidapiHid services;
    return services;
}

}  // namespace platform
}  // namespace qk
