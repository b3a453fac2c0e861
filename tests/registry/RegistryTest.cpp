// The reader registry end to end: readers of both generations on emulated
// USB devices and on pseudo-terminal COM ports, the RP-then-DP fallback,
// handles that outlive closing, and lookups racing with an opening.

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qkemu/Emulator.h>
#include <qkreader/ReaderContainer.h>
#include <qkreader/ReaderDP.h>
#include <qkreader/ReaderRP.h>

#include "core/ReaderImpl.h"
#include "protocol/ProtocolQKRP.h"
#include "support/TestEnv.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using qkemu::Emulator;
using qkemu::Generation;

// A firmware that answers nothing and keeps every byte the host sent, to see
// which generations' handshakes reached the port.
struct Heard {
    std::mutex mutex;
    std::vector<unsigned char> bytes;

    bool contains(unsigned char start, unsigned char code) {
        std::lock_guard<std::mutex> hold(mutex);
        for (size_t i = 0; i + 1 < bytes.size(); ++i) {
            if (bytes[i] == start && bytes[i + 1] == code) {
                return true;
            }
        }
        return false;
    }
    size_t size() {
        std::lock_guard<std::mutex> hold(mutex);
        return bytes.size();
    }
    // The first byte heard since the last clear(): whose handshake came first.
    int first() {
        std::lock_guard<std::mutex> hold(mutex);
        return bytes.empty() ? -1 : bytes.front();
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex);
        bytes.clear();
    }
};

class DeafFirmware : public qkemu::Firmware {
  public:
    explicit DeafFirmware(std::shared_ptr<Heard> heard) : heard_(std::move(heard)) {}
    void receive(const qkemu::Bytes& bytes, qkemu::ReplySink&) override {
        std::lock_guard<std::mutex> hold(heard_->mutex);
        heard_->bytes.insert(heard_->bytes.end(), bytes.begin(), bytes.end());
    }

  private:
    std::shared_ptr<Heard> heard_;
};

// The generation's own firmware, with every byte the host sent kept.
class ListeningFirmware : public qkemu::Firmware {
  public:
    ListeningFirmware(std::shared_ptr<Heard> heard, std::unique_ptr<qkemu::Firmware> real)
        : heard_(std::move(heard)), real_(std::move(real)) {}
    void receive(const qkemu::Bytes& bytes, qkemu::ReplySink& sink) override {
        {
            std::lock_guard<std::mutex> hold(heard_->mutex);
            heard_->bytes.insert(heard_->bytes.end(), bytes.begin(), bytes.end());
        }
        real_->receive(bytes, sink);
    }

  private:
    std::shared_ptr<Heard> heard_;
    std::unique_ptr<qkemu::Firmware> real_;
};

// Start and code bytes of each generation's opening handshake.
constexpr unsigned char kRpStart = 0x02;
constexpr unsigned char kDpStart = 0xAA;
constexpr unsigned char kDpVersionCode = 0xB0;

// Each test gets its own port directory (COM ports resolve there) and its
// own HID bus; every reader a test opens is closed before the emulators go.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(ports_.path().empty());
        bus_ = std::make_unique<qkemu::VirtualHidBus>();
    }
    void TearDown() override {
        for (void* handle : opened_) {
            registry()->closeDevice(handle);
        }
        emulators_.clear();
        bus_.reset();
    }

    static reader::ReaderContainer* registry() { return reader::ReaderContainer::getInstance(); }

    Emulator& usbReader(Generation generation, const qkemu::UsbIdentity& identity) {
        emulators_.push_back(std::make_unique<Emulator>(generation));
        emulators_.back()->attachUsb(*bus_, identity);
        return *emulators_.back();
    }
    Emulator& usbReader(Generation generation) {
        return usbReader(generation, qkemu::defaultIdentity(generation));
    }
    Emulator& comReader(Generation generation, int port) {
        emulators_.push_back(std::make_unique<Emulator>(generation));
        EXPECT_TRUE(emulators_.back()->servePty(ports_.path(), port));
        return *emulators_.back();
    }
    std::shared_ptr<Heard> listenedComReader(Generation generation, int port) {
        auto heard = std::make_shared<Heard>();
        emulators_.push_back(std::make_unique<Emulator>(
            generation, [heard, generation](qkemu::ReaderState& state, qkemu::Link link) {
                return std::make_unique<ListeningFirmware>(
                    heard, generation == Generation::kDP ? qkemu::makeDpFirmware(state, link)
                                                         : qkemu::makeRpFirmware(state, link));
            }));
        EXPECT_TRUE(emulators_.back()->servePty(ports_.path(), port));
        return heard;
    }
    std::shared_ptr<Heard> deafComPort(int port) {
        auto heard = std::make_shared<Heard>();
        emulators_.push_back(
            std::make_unique<Emulator>(Generation::kRP, [heard](qkemu::ReaderState&, qkemu::Link) {
                return std::make_unique<DeafFirmware>(heard);
            }));
        EXPECT_TRUE(emulators_.back()->servePty(ports_.path(), port));
        return heard;
    }

    // Opens through the registry and remembers the handle for TearDown.
    int open(const std::string& port, const std::string& paras, void** handle) {
        const int result = registry()->openDevice(port, paras, handle);
        if (result == util::kOk) {
            std::lock_guard<std::mutex> hold(openedMutex_);
            opened_.push_back(*handle);
        }
        return result;
    }

    test::PortDir ports_;
    std::unique_ptr<qkemu::VirtualHidBus> bus_;
    std::vector<std::unique_ptr<Emulator>> emulators_;
    std::mutex openedMutex_;
    std::vector<void*> opened_;
};

TEST_F(Registry, RpReaderOnUsbOpensAsRp) {
    usbReader(Generation::kRP);
    void* handle = nullptr;
    ASSERT_EQ(open("USB1", "", &handle), util::kOk);
    reader::Reader* reader = registry()->find(handle);
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(dynamic_cast<reader::ReaderRP*>(reader), nullptr);
    std::string version;
    EXPECT_GE(reader->getHardwareVer(version), 0);
}

TEST_F(Registry, DpDeviceOnUsbOpensAsDp) {
    // Both ways an older reader announces itself on USB.
    qkemu::UsbIdentity slab = qkemu::defaultIdentity(Generation::kDP);
    slab.manufacturer = u"SLAB";
    slab.product = u"anything";
    const qkemu::UsbIdentity identities[] = {qkemu::defaultIdentity(Generation::kDP), slab};
    for (const qkemu::UsbIdentity& identity : identities) {
        usbReader(Generation::kDP, identity);
        void* handle = nullptr;
        ASSERT_EQ(open("USB1", "", &handle), util::kOk);
        reader::Reader* reader = registry()->find(handle);
        ASSERT_NE(reader, nullptr);
        EXPECT_NE(dynamic_cast<reader::ReaderDP*>(reader), nullptr);
        std::string version;
        EXPECT_EQ(reader->getHardwareVer(version), util::kOk);
        EXPECT_EQ(version, emulators_.back()->state().dpVersion);
        EXPECT_EQ(registry()->closeDevice(handle), util::kOk);
        emulators_.clear();
    }
}

// On a serial line nothing announces the generation: the older reader is
// found only because it does not answer the newer handshake.
TEST_F(Registry, DpReaderOnSerialOpensAsDpAfterTheSilentRpHandshake) {
    comReader(Generation::kDP, 8);
    void* handle = nullptr;
    ASSERT_EQ(open("COM8", "115200", &handle), util::kOk);
    reader::Reader* reader = registry()->find(handle);
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(dynamic_cast<reader::ReaderDP*>(reader), nullptr);
    std::string version;
    EXPECT_EQ(reader->getHardwareVer(version), util::kOk);
    EXPECT_EQ(version, emulators_.back()->state().dpVersion);
}

// A port that held a DP reader at its last opening is asked as DP first, so
// a host that opens per transaction does not wait out the RP probe each time.
// Port numbers of their own: the registry remembers ports for the process.
TEST_F(Registry, APortLastOpenedAsDpIsAskedAsDpFirst) {
    const auto heard = listenedComReader(Generation::kDP, 21);
    void* first = nullptr;
    ASSERT_EQ(open("COM21", "115200", &first), util::kOk);
    EXPECT_EQ(heard->first(), kRpStart) << "a first opening asks RP first";
    ASSERT_EQ(registry()->closeDevice(first), util::kOk);

    heard->clear();
    void* again = nullptr;
    ASSERT_EQ(open("COM21", "115200", &again), util::kOk);
    EXPECT_EQ(again, first);
    EXPECT_EQ(heard->first(), kDpStart);
    EXPECT_FALSE(heard->contains(kRpStart, static_cast<unsigned char>(0x00)));
    reader::Reader* const reader = registry()->find(again);
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(dynamic_cast<reader::ReaderDP*>(reader), nullptr);
    std::string version;
    EXPECT_EQ(reader->getHardwareVer(version), util::kOk);
}

// When the DP reader of such a port has given way to another device, the
// opening falls back to the usual order and ends as that order would.
TEST_F(Registry, APortLastOpenedAsDpFallsBackWhenDpDoesNotAnswer) {
    comReader(Generation::kDP, 22);
    comReader(Generation::kDP, 23);
    for (const char* port : {"COM22", "COM23"}) {
        void* handle = nullptr;
        ASSERT_EQ(open(port, "115200", &handle), util::kOk);
        ASSERT_EQ(registry()->closeDevice(handle), util::kOk);
    }
    emulators_.clear();

    {
        SCOPED_TRACE("an RP reader now on the port");
        const auto heard = listenedComReader(Generation::kRP, 22);
        void* handle = nullptr;
        ASSERT_EQ(open("COM22", "115200", &handle), util::kOk);
        EXPECT_EQ(heard->first(), kDpStart);
        reader::Reader* const reader = registry()->find(handle);
        ASSERT_NE(reader, nullptr);
        EXPECT_NE(dynamic_cast<reader::ReaderRP*>(reader), nullptr);
        std::string serial;
        EXPECT_GE(reader->getSerialNumber(serial), 0);
        ASSERT_EQ(registry()->closeDevice(handle), util::kOk);

        heard->clear();
        ASSERT_EQ(open("COM22", "115200", &handle), util::kOk);
        EXPECT_EQ(heard->first(), kRpStart) << "its last opening found RP";
        ASSERT_EQ(registry()->closeDevice(handle), util::kOk);
    }
    {
        SCOPED_TRACE("nothing answering on the port");
        const auto heard = deafComPort(23);
        void* handle = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(open("COM23", "115200", &handle), util::kNotConnected);
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
        EXPECT_EQ(heard->first(), kDpStart);
        EXPECT_TRUE(heard->contains(kDpStart, kDpVersionCode));
        EXPECT_TRUE(heard->contains(kRpStart, static_cast<unsigned char>(0x00)));
    }
}

TEST_F(Registry, UnmappedIdentificationStatusIsAFailedOpen) {
    // A DP reader that answers the version command with a status the protocol
    // leaves positive has not identified; the caller must not see success.
    comReader(Generation::kDP, 8);
    {
        qkemu::ReaderState& state = emulators_.back()->state();
        const std::lock_guard<std::recursive_mutex> hold(state.mutex);
        state.faults.status = 0x04;
        state.faults.remaining = -1;
    }
    void* handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(open("COM8", "115200", &handle), util::kReaderUnknownError);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
}

TEST_F(Registry, NoUsbReaderIsNotConnected) {
    void* handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(open("USB1", "", &handle), util::kNotConnected);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
}

TEST_F(Registry, SilentSerialPortIsTriedWithBothGenerations) {
    const auto heard = deafComPort(3);
    void* handle = nullptr;
    EXPECT_EQ(open("COM3", "115200", &handle), util::kNotConnected);
    EXPECT_EQ(handle, nullptr);
    EXPECT_GT(heard->size(), 0u);
    EXPECT_TRUE(heard->contains(kDpStart, kDpVersionCode));
}

TEST_F(Registry, RejectedPortTextIsABadParameter) {
    void* handle = nullptr;
    EXPECT_EQ(open("COM3", "9601", &handle), util::kBadParameter);
    EXPECT_EQ(open("Usb1", "", &handle), util::kBadParameter);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(registry()->openDevice("USB1", "", nullptr), util::kBadParameter);
}

TEST_F(Registry, SerialPortHeldByAnotherReaderIsRefused) {
    comReader(Generation::kRP, 4);
    void* first = nullptr;
    ASSERT_EQ(open("COM4", "9600", &first), util::kOk);
    EXPECT_NE(dynamic_cast<reader::ReaderRP*>(registry()->find(first)), nullptr);

    void* second = nullptr;
    EXPECT_EQ(open("COM4", "9600", &second), util::kPortInitFailed);
    EXPECT_EQ(second, nullptr);
    // The first reader is unaffected.
    std::string version;
    EXPECT_GE(registry()->find(first)->getHardwareVer(version), 0);
}

TEST_F(Registry, ClosingKeepsTheHandleButNoLongerFindsIt) {
    usbReader(Generation::kRP);
    void* handle = nullptr;
    ASSERT_EQ(open("USB1", "", &handle), util::kOk);
    reader::Reader* const reader = registry()->find(handle);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(registry()->closeDevice(handle), util::kOk);
    EXPECT_EQ(registry()->find(handle), nullptr);
    EXPECT_EQ(registry()->closeDevice(handle), util::kNotConnected);
    // The object is still there: a caller that found it before gets a
    // closed port, not freed memory.
    std::string version;
    EXPECT_EQ(reader->getHardwareVer(version), util::kPortNotOpen);
    // Open again through the object itself, the handle names an open reader.
    ASSERT_EQ(reader->open(), util::kOk);
    EXPECT_EQ(registry()->find(handle), reader);
}

TEST_F(Registry, ReaderClosedDirectlyIsNotFound) {
    usbReader(Generation::kRP);
    void* handle = nullptr;
    ASSERT_EQ(open("USB1", "", &handle), util::kOk);
    registry()->find(handle)->close();
    EXPECT_EQ(registry()->find(handle), nullptr);
    EXPECT_EQ(registry()->closeDevice(handle), util::kNotConnected);
}

TEST_F(Registry, UnknownHandlesAreNotFound) {
    int local = 0;
    EXPECT_EQ(registry()->find(nullptr), nullptr);
    EXPECT_EQ(registry()->find(&local), nullptr);
    EXPECT_EQ(registry()->closeDevice(&local), util::kNotConnected);
}

TEST_F(Registry, SameUsbPortTwiceGivesTwoWorkingHandles) {
    usbReader(Generation::kRP);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(open("USB1", "", &first), util::kOk);
    ASSERT_EQ(open("USB1", "", &second), util::kOk);
    EXPECT_NE(first, second);
    std::string a, b;
    EXPECT_GE(registry()->find(first)->getSerialNumber(a), 0);
    EXPECT_GE(registry()->find(second)->getSerialNumber(b), 0);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.empty());
}

TEST_F(Registry, FailedOpenRegistersNothing) {
    void* handle = nullptr;
    ASSERT_EQ(open("USB1", "", &handle), util::kNotConnected);
    usbReader(Generation::kRP);
    ASSERT_EQ(open("USB1", "", &handle), util::kOk);
    EXPECT_NE(registry()->find(handle), nullptr);
}

// Opening a port again after a close takes the closed reader of that port
// and generation, so open/close cycles add nothing; its handle, closed in
// between, names it open again, as a file descriptor number comes back.
TEST_F(Registry, OpeningAgainReusesTheClosedReaderOfThatPortAndGeneration) {
    struct Row {
        const char* name;
        Generation generation;
        bool usb;
    };
    const Row rows[] = {
        {"RP on USB", Generation::kRP, true},
        {"DP on USB, after the refused RP attempt", Generation::kDP, true},
        {"DP on a serial line, after the silent RP attempt", Generation::kDP, false},
    };
    int port = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.usb ? "USB1" : "COM" + std::to_string(++port);
        if (row.usb) {
            usbReader(row.generation);
        } else {
            comReader(row.generation, port);
        }
        void* first = nullptr;
        ASSERT_EQ(open(name, "115200", &first), util::kOk);
        ASSERT_EQ(registry()->closeDevice(first), util::kOk);
        EXPECT_EQ(registry()->find(first), nullptr);
        void* again = nullptr;
        ASSERT_EQ(open(name, "115200", &again), util::kOk);
        EXPECT_EQ(again, first);
        reader::Reader* const reader = registry()->find(again);
        ASSERT_NE(reader, nullptr);
        std::string serial;
        EXPECT_GE(reader->getSerialNumber(serial), 0);
        EXPECT_FALSE(serial.empty());
        // Another parameter text is another reader.
        if (row.usb) {
            void* other = nullptr;
            ASSERT_EQ(open(name, "", &other), util::kOk);
            EXPECT_NE(other, first);
        }
        ASSERT_EQ(registry()->closeDevice(first), util::kOk);
        emulators_.clear();
    }
}

// A reused reader starts from a new reader's settings: none of what the
// last device told it, nor the transfer mode it was left in, carries over.
TEST_F(Registry, AReusedReaderStartsAsANewOne) {
    Emulator& device = usbReader(Generation::kRP);
    void* handle = nullptr;
    ASSERT_EQ(open("USB1", "", &handle), util::kOk);
    reader::Reader* const reader = registry()->find(handle);
    ASSERT_NE(reader, nullptr);
    const int announcedFrame = reader->getImpl()->deviceParameters().maxFrame;
    ASSERT_NE(announcedFrame, 512);
    ASSERT_GE(reader->setTransMode(1), 0);
    ASSERT_EQ(registry()->closeDevice(handle), util::kOk);

    // The device now has no parameter block: a new reader keeps its defaults.
    {
        std::lock_guard<std::recursive_mutex> hold(device.state().mutex);
        device.state().deviceParameters.clear();
    }
    void* again = nullptr;
    ASSERT_EQ(open("USB1", "", &again), util::kOk);
    ASSERT_EQ(again, handle);
    reader::ReaderRP fresh("USB1", "");
    const core::DeviceParameters& expected = fresh.getImpl()->deviceParameters();
    const core::DeviceParameters& settings = reader->getImpl()->deviceParameters();
    EXPECT_EQ(settings.maxFrame, expected.maxFrame);
    EXPECT_EQ(settings.configSize, expected.configSize);
    EXPECT_EQ(reader->getImpl()->transport()->timeout(), fresh.getImpl()->transport()->timeout());
    const auto* protocol = dynamic_cast<protocol::ProtocolQKRP*>(reader->getImpl()->protocol());
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->transferMode(), 0);
}

// Lookups and exchanges on two open readers go on while a third reader opens;
// the opening holds the registry, not the readers.
TEST_F(Registry, RegistryConcurrencyLookupsAndExchangesWhileOpening) {
    usbReader(Generation::kRP);
    comReader(Generation::kRP, 5);
    comReader(Generation::kRP, 6);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(open("USB1", "", &a), util::kOk);
    ASSERT_EQ(open("COM5", "115200", &b), util::kOk);

    std::atomic<bool> opening{true};
    std::atomic<int> failures{0};
    auto worker = [&](void* handle) {
        // At least a few rounds, and on until the third reader is open.
        for (int round = 0; round < 200 && (round < 5 || opening.load()); ++round) {
            reader::Reader* const reader = registry()->find(handle);
            std::string serial;
            if (reader == nullptr || reader->getSerialNumber(serial) < 0) {
                ++failures;
            }
        }
    };
    std::thread first(worker, a);
    std::thread second(worker, b);
    void* c = nullptr;
    int third = util::kNotConnected;
    std::thread opener([&] {
        third = open("COM6", "115200", &c);
        opening = false;
    });
    opener.join();
    first.join();
    second.join();

    EXPECT_EQ(third, util::kOk);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(registry()->find(c), nullptr);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
}

// An opening that waits out a silent port's time-outs holds up no lookup or
// exchange of another reader.
TEST_F(Registry, RegistryConcurrencyLookupsGoOnWhileASilentPortIsTried) {
    usbReader(Generation::kRP);
    const std::shared_ptr<Heard> heard = deafComPort(7);
    void* a = nullptr;
    ASSERT_EQ(open("USB1", "", &a), util::kOk);

    std::atomic<bool> opening{true};
    int silent = util::kOk;
    std::thread opener([&] {
        void* unused = nullptr;
        silent = open("COM7", "115200", &unused);
        opening = false;
    });
    // Once the first handshake is on the line the opening has a time-out
    // of 35 ms per generation still to wait out.
    while (heard->size() == 0 && opening.load()) {
        std::this_thread::yield();
    }
    reader::Reader* const reader = registry()->find(a);
    const bool foundDuringTheOpening = opening.load();
    opener.join();

    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(foundDuringTheOpening);
    EXPECT_EQ(silent, util::kNotConnected);
    EXPECT_TRUE(heard->contains(kDpStart, kDpVersionCode));
}

// Two openings of one serial port at once: one reader gets the port, the
// other opening meets it held and fails as it would after it.
TEST_F(Registry, RegistryConcurrencyOneSerialPortOpensOnce) {
    comReader(Generation::kRP, 8);
    void* handles[2] = {nullptr, nullptr};
    int results[2] = {util::kOk, util::kOk};
    std::thread first([&] { results[0] = open("COM8", "115200", &handles[0]); });
    std::thread second([&] { results[1] = open("com8", "115200", &handles[1]); });
    first.join();
    second.join();
    const int winner = results[0] == util::kOk ? 0 : 1;
    EXPECT_EQ(results[winner], util::kOk);
    EXPECT_EQ(results[1 - winner], util::kPortInitFailed);
    EXPECT_NE(registry()->find(handles[winner]), nullptr);
    EXPECT_EQ(handles[1 - winner], nullptr);
}

// Closing one reader while other threads look it up and use it: they either
// find it open or get a clean refusal.
TEST_F(Registry, RegistryConcurrencyCloseRacesWithLookups) {
    usbReader(Generation::kRP);
    void* handle = nullptr;
    ASSERT_EQ(open("USB1", "", &handle), util::kOk);
    std::atomic<int> crashes{0};
    auto user = [&] {
        for (int round = 0; round < 100; ++round) {
            reader::Reader* const reader = registry()->find(handle);
            if (reader == nullptr) {
                continue;
            }
            std::string serial;
            const int result = reader->getSerialNumber(serial);
            if (result < 0 && result != util::kPortNotOpen) {
                ++crashes;
            }
        }
    };
    std::thread one(user);
    std::thread two(user);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(registry()->closeDevice(handle), util::kOk);
    one.join();
    two.join();
    EXPECT_EQ(crashes.load(), 0);
    EXPECT_EQ(registry()->find(handle), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace qk
