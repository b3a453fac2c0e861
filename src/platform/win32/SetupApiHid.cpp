// The system's HID services on Windows: the device set of the HID interface
// class from the setup services, and the devices through the HID class
// driver. Every device is opened overlapped, so that a read or a write can be
// given up after its time-out instead of blocking the caller.

#include <windows.h>
// clang-format off: the HID headers need the base types above, and this
// toolchain's hidsdi.h declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>
// clang-format on

#include <new>
#include <vector>

#include "platform/Hid.h"
#include "platform/SystemHid.h"
#include "platform/win32/WinSupport.h"

namespace qk {
namespace platform {

namespace {

// The HID string services get a buffer of this many bytes: room for 63
// UTF-16 characters, more than any reader's strings hold.
constexpr ULONG kStringBufferBytes = 127;
constexpr size_t kStringBufferChars = 64;
constexpr ULONG kProductStringIndex = 2;

std::u16string toUtf16(const wchar_t* text) {
    std::u16string out;
    for (; *text != L'\0'; ++text) {
        out.push_back(static_cast<char16_t>(*text));
    }
    return out;
}

class Win32HidDevice final : public HidDevice {
  public:
    Win32HidDevice(win32::UniqueHandle device, win32::UniqueHandle event)
        : device_(std::move(device)), event_(std::move(event)) {}
    ~Win32HidDevice() override { close(); }
    Win32HidDevice(const Win32HidDevice&) = delete;
    Win32HidDevice& operator=(const Win32HidDevice&) = delete;

    bool getAttributes(uint16_t& vendorId, uint16_t& productId) override {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!device_.valid() || !::HidD_GetAttributes(device_.get(), &attributes)) {
            return false;
        }
        vendorId = attributes.VendorID;
        productId = attributes.ProductID;
        return true;
    }

    bool getManufacturer(std::u16string& text) override {
        wchar_t buffer[kStringBufferChars] = {};
        return device_.valid() &&
               finish(::HidD_GetManufacturerString(device_.get(), buffer, kStringBufferBytes),
                      buffer, text);
    }

    bool getProduct(std::u16string& text) override {
        wchar_t buffer[kStringBufferChars] = {};
        return device_.valid() && finish(::HidD_GetIndexedString(device_.get(), kProductStringIndex,
                                                                 buffer, kStringBufferBytes),
                                         buffer, text);
    }

    bool getSerialNumber(std::u16string& text) override {
        wchar_t buffer[kStringBufferChars] = {};
        return device_.valid() &&
               finish(::HidD_GetSerialNumberString(device_.get(), buffer, kStringBufferBytes),
                      buffer, text);
    }

    bool setFeature(const uint8_t* report, size_t length) override {
        // The service takes a writable pointer but only reads the report.
        return device_.valid() && ::HidD_SetFeature(device_.get(), const_cast<uint8_t*>(report),
                                                    static_cast<ULONG>(length)) != FALSE;
    }

    bool getFeature(uint8_t* report, size_t length) override {
        return device_.valid() && length > 0 &&
               ::HidD_GetFeature(device_.get(), report, static_cast<ULONG>(length)) != FALSE;
    }

    bool flushInput() override {
        return device_.valid() && ::HidD_FlushQueue(device_.get()) != FALSE;
    }

    int writeOutput(const uint8_t* report, size_t length, int timeoutMs) override {
        DWORD moved = 0;
        const bool done = transfer(true, const_cast<uint8_t*>(report), length, timeoutMs, moved);
        return done && moved > 0 ? static_cast<int>(moved) : -1;
    }

    int readInput(uint8_t* report, size_t length, int timeoutMs) override {
        DWORD moved = 0;
        if (!transfer(false, report, length, timeoutMs, moved)) {
            return timedOut_ ? 0 : -1;
        }
        return static_cast<int>(moved);
    }

    void cancelIo() override {
        if (device_.valid()) {
            ::CancelIo(device_.get());
        }
    }

    bool close() override { return device_.close(); }

  private:
    static bool finish(BOOLEAN read, wchar_t* buffer, std::u16string& text) {
        if (!read) {
            return false;
        }
        // The driver does not promise a terminator when the string fills
        // the buffer.
        buffer[kStringBufferChars - 1] = L'\0';
        text = toUtf16(buffer);
        return true;
    }

    // One overlapped report transfer, waited for at most `timeoutMs`. One
    // still pending then is cancelled and its end awaited, so the driver
    // never writes into a report buffer that has gone back to the caller.
    bool transfer(bool writing, uint8_t* report, size_t length, int timeoutMs, DWORD& moved) {
        moved = 0;
        timedOut_ = false;
        if (!device_.valid() || !event_.valid()) {
            return false;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.get();
        ::ResetEvent(event_.get());
        const DWORD count = static_cast<DWORD>(length);
        const BOOL started = writing
                                 ? ::WriteFile(device_.get(), report, count, nullptr, &overlapped)
                                 : ::ReadFile(device_.get(), report, count, nullptr, &overlapped);
        if (!started && ::GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        const DWORD waitMs = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
        if (!started && ::WaitForSingleObject(event_.get(), waitMs) != WAIT_OBJECT_0) {
            ::CancelIo(device_.get());
            timedOut_ = true;
        }
        const BOOL finished = ::GetOverlappedResult(device_.get(), &overlapped, &moved, TRUE);
        // A transfer that completed while it was being cancelled counts.
        if (finished) {
            timedOut_ = false;
        }
        return finished != FALSE;
    }

    win32::UniqueHandle device_;
    win32::UniqueHandle event_;
    bool timedOut_ = false;
};

class Win32HidDeviceSet final : public HidDeviceSet {
  public:
    Win32HidDeviceSet(HDEVINFO set, const GUID& hidClass) : set_(set), hidClass_(hidClass) {}
    ~Win32HidDeviceSet() override { ::SetupDiDestroyDeviceInfoList(set_); }
    Win32HidDeviceSet(const Win32HidDeviceSet&) = delete;
    Win32HidDeviceSet& operator=(const Win32HidDeviceSet&) = delete;

    Next next(std::string& path) override {
        SP_DEVICE_INTERFACE_DATA entry{};
        entry.cbSize = sizeof entry;
        if (!::SetupDiEnumDeviceInterfaces(set_, nullptr, &hidClass_, index_, &entry)) {
            return Next::kNoMore;
        }
        ++index_;
        // The size query is expected to fail with "insufficient buffer" and
        // tell the size; a zero size means the path cannot be had.
        DWORD required = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set_, &entry, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            return Next::kPathFailed;
        }
        try {
            // DWORD elements keep the record aligned as the service wants it.
            std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
            auto* const detail =
                reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!::SetupDiGetDeviceInterfaceDetailW(set_, &entry, detail, required, nullptr,
                                                    nullptr)) {
                return Next::kPathFailed;
            }
            // UTF-8 carries every path character through the narrow interface.
            if (!win32::wideToCodePage(CP_UTF8, detail->DevicePath, path)) {
                return Next::kPathFailed;
            }
        } catch (const std::bad_alloc&) {
            return Next::kPathFailed;
        }
        return Next::kPath;
    }

  private:
    HDEVINFO set_;
    GUID hidClass_;
    DWORD index_ = 0;
};

class Win32Hid final : public Hid {
  public:
    std::unique_ptr<HidDeviceSet> devices() override {
        GUID hidClass{};
        ::HidD_GetHidGuid(&hidClass);
        const HDEVINFO set = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        std::unique_ptr<HidDeviceSet> devices(new (std::nothrow) Win32HidDeviceSet(set, hidClass));
        if (!devices) {
            ::SetupDiDestroyDeviceInfoList(set);
        }
        return devices;
    }

    std::unique_ptr<HidDevice> open(const std::string& path) override {
        std::wstring widePath;
        if (!win32::codePageToWide(CP_UTF8, path, widePath)) {
            return nullptr;
        }
        // Shared: other programs (and the list of attached readers) may have
        // the device open at the same time.
        win32::UniqueHandle device(::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (!device.valid()) {
            return nullptr;
        }
        win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event.valid()) {
            return nullptr;
        }
        std::unique_ptr<HidDevice> opened(new (std::nothrow)
                                              Win32HidDevice(std::move(device), std::move(event)));
        return opened;
    }
};

}  // namespace

Hid& systemHid() {
    static Win32Hid services;
    return services;
}

}  // namespace platform
}  // namespace qk
