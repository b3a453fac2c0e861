// Many threads at once: several on one shared reader, and others each with a
// reader of its own that they open and close again and again, over pty and
// the virtual USB bus, both generations; meanwhile more threads race to open
// idle serial readers, several to a port. Every answer that claims success
// is checked against the demo cards; a wrong one fails the run. CI runs it
// under ThreadSanitizer for longer (QK_SOAK_SECONDS).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader.h>

#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

using Bytes = std::vector<unsigned char>;
using qkemu::Generation;

constexpr int kSharedPort = 21;
constexpr int kOwnPort = 22;
constexpr int kSharedThreads = 4;
constexpr int kCallsPerOpen = 6;
constexpr int kDefaultSeconds = 2;
constexpr int codesPortBusy = -1;  // the serial line is held by another open
const Bytes kSelectFile = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15};
const std::string kMemoryText = "QKEMU SLE4442";
constexpr unsigned kMemoryAddress = 32;

// Text that isn't a number makes atoi return 0, so an unset, unreadable, zero or negative setting
// gives the default.
int soakSeconds() {
    const char* text = std::getenv("QK_SOAK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : kDefaultSeconds;
}

// What one reader must answer.
struct Expected {
    std::string version;
    Bytes atr;
    Bytes apdu;  // learnt from the first APDU of a quiet reader
};

// Used by all threads at once. The two counters are atomic, while the vector and the map may be
// touched only under the lock as long as threads are running. The test reads them without it after
// joining.
struct Tally {
    std::atomic<long> good{0};
    std::atomic<long> failed{0};  // a failure code: allowed, counted
    std::mutex lock;
    std::vector<std::string> wrong;     // success with the wrong data: never allowed
    std::map<std::string, long> codes;  // the failures, by reader, call and code

    // Failures are grouped by reader, call and code, so a run with thousands of equal failures
    // prints a single line with its count.
    void failure(const char* who, int call, int rc) {
        ++failed;
        const std::lock_guard<std::mutex> hold(lock);
        ++codes[std::string(who) + " call " + std::to_string(call) + ": " + std::to_string(rc)];
    }

    void wrongResult(const std::string& what) {
        const std::lock_guard<std::mutex> hold(lock);
        // Keeps a badly broken run from flooding the report. The number of wrong results printed
        // at the end therefore stops at 20 as well.
        if (wrong.size() < 20) {
            wrong.push_back(what);
        }
    }
};

// Call numbers in the report: -1 is the open.
enum Call { kVersion, kReset, kApdu, kMemory, kCalls };

// One call on `handle`; checks what it claims.
void callOnce(void* handle, Call call, const Expected& expected, const char* who, Tally& tally) {
    unsigned char buffer[1024];
    int rc = 0;
    Bytes got;
    Bytes want;
    switch (call) {
        case kVersion: {
            // The version is taken as text up to its terminating zero, because the return value is
            // used only as a status here. The other calls return the number of bytes in the
            // buffer.
            char text[257] = {};
            rc = qkDevGetHardwareVer(handle, text);
            if (rc >= 0) {
                got.assign(text, text + std::string(text).size());
            }
            want.assign(expected.version.begin(), expected.version.end());
            break;
        }
        case kReset:
            rc = qkSmartCardReset(handle, 0, buffer);
            want = expected.atr;
            break;
        case kApdu:
            rc = qkSmartCardCommand(handle, 0, kSelectFile.data(),
                                    static_cast<int>(kSelectFile.size()), buffer);
            want = expected.apdu;
            break;
        default:
            rc = qkRead4442(handle, kMemoryAddress, static_cast<uint32_t>(kMemoryText.size()),
                            buffer);
            want.assign(kMemoryText.begin(), kMemoryText.end());
            break;
    }
    // Losing out to other threads may cost a call, so a failure code is counted and nothing is
    // compared.
    if (rc < 0) {
        tally.failure(who, call, rc);
        return;
    }
    if (call != kVersion) {
        // The limit keeps a returned count above 1024 from reading past the buffer. Such an answer
        // then fails the comparison like other wrong data.
        got.assign(buffer, buffer + std::min<size_t>(static_cast<size_t>(rc), sizeof buffer));
    }
    if (got != want) {
        std::ostringstream what;
        what << who << ": call " << call << " returned " << rc << " with the wrong data";
        tally.wrongResult(what.str());
        return;
    }
    ++tally.good;
}

// Must run before other threads use the reader. Version and ATR come from the emulator's side, but
// the APDU answer is recorded from a real exchange, after the reset that powers the card. If
// either step fails, apdu stays empty and the caller's ASSERT stops the test.
Expected learn(qkemu::Emulator& emulator, void* handle) {
    Expected e;
    e.version = emulator.generation() == Generation::kRP ? emulator.state().hardwareVersion
                                                         : emulator.state().dpVersion;
    e.atr = qkemu::kDemoCpuAtr;
    unsigned char buffer[1024];
    if (qkSmartCardReset(handle, 0, buffer) >= 0) {
        const int n = qkSmartCardCommand(handle, 0, kSelectFile.data(),
                                         static_cast<int>(kSelectFile.size()), buffer);
        if (n > 0) {
            e.apdu.assign(buffer, buffer + n);
        }
    }
    return e;
}

// Threads that open an idle reader, read its serial number a few times and
// close it, many to one port and a few to each of the others. Only one open
// of a serial port can hold it, so an open may find the port busy (-1); any
// other failure is a fault, for nobody else talks to these readers.
constexpr int kRacePortBase = 31;
constexpr int kRaceThreadsOnFirst = 8;
constexpr int kRaceThreadsOnOthers = 2;
constexpr int kRaceReads = 3;

struct RaceTally {
    std::atomic<long> opens{0};
    std::atomic<long> busy{0};
    std::mutex lock;
    std::map<std::string, long> faults;  // port, step and code: never allowed

    void fault(const std::string& port, const char* step, int rc) {
        const std::lock_guard<std::mutex> hold(lock);
        ++faults[port + " " + step + ": " + std::to_string(rc)];
    }
};

void raceOpens(const std::string& port, const std::string& serial,
               std::chrono::steady_clock::time_point until, RaceTally& tally) {
    while (std::chrono::steady_clock::now() < until) {
        void* h = nullptr;
        const int opened = qkDevOpen(port.c_str(), "115200", &h);
        if (opened == codesPortBusy) {
            ++tally.busy;
            std::this_thread::yield();
            continue;
        }
        if (opened != 0) {
            tally.fault(port, "open", opened);
            continue;
        }
        ++tally.opens;
        for (int i = 0; i < kRaceReads; ++i) {
            char text[64] = {};
            const int rc = qkDevGetSerialNumber(h, text);
            if (rc < 0) {
                tally.fault(port, "serial number", rc);
            } else if (serial != text) {
                tally.fault(port, "serial number wrong", rc);
            }
        }
        const int closed = qkDevClose(h);
        if (closed != 0) {
            tally.fault(port, "close", closed);
        }
    }
}

struct OwnReader {
    const char* name;
    std::string port;
    std::string paras;
    qkemu::Emulator* emulator;
};

TEST(Soak, SharedAndReopenedReadersOnlyEverReportTheirOwnCards) {
    qk::test::PortDir ports;
    qk::test::PrivateLockDir locks;
    qkemu::VirtualHidBus bus;
    qkemu::Emulator shared(Generation::kRP);
    qkemu::Emulator dpPty(Generation::kDP);
    qkemu::Emulator rpUsb(Generation::kRP);
    qkemu::Emulator dpUsb(Generation::kDP);
    for (qkemu::Emulator* e : {&shared, &dpPty, &rpUsb, &dpUsb}) {
        qkemu::loadDemoCards(e->state());
    }
    ASSERT_TRUE(shared.servePty(ports.path(), kSharedPort));
    ASSERT_TRUE(dpPty.servePty(ports.path(), kOwnPort));
    rpUsb.attachUsb(bus);  // USB1
    dpUsb.attachUsb(bus);  // USB2
    // The idle readers of the open race: RP and DP by turns.
    std::vector<std::unique_ptr<qkemu::Emulator>> racers;
    std::vector<std::string> racePorts;
    for (int i = 0; i < 5; ++i) {
        racers.push_back(
            std::make_unique<qkemu::Emulator>(i % 2 == 0 ? Generation::kRP : Generation::kDP));
        qkemu::loadDemoCards(racers.back()->state());
        ASSERT_TRUE(racers.back()->servePty(ports.path(), kRacePortBase + i));
        racePorts.push_back("COM" + std::to_string(kRacePortBase + i));
    }

    void* handle = nullptr;
    ASSERT_EQ(qkDevOpen(("COM" + std::to_string(kSharedPort)).c_str(), "115200", &handle), 0);
    const Expected sharedExpected = learn(shared, handle);
    ASSERT_FALSE(sharedExpected.apdu.empty());

    const std::vector<OwnReader> own = {
        {"DP pty", "COM" + std::to_string(kOwnPort), "115200", &dpPty},
        {"RP USB", "USB1", "", &rpUsb},
        {"DP USB", "USB2", "", &dpUsb},
    };
    std::vector<Expected> ownExpected;
    for (const OwnReader& r : own) {
        void* h = nullptr;
        ASSERT_EQ(qkDevOpen(r.port.c_str(), r.paras.c_str(), &h), 0) << r.name;
        ownExpected.push_back(learn(*r.emulator, h));
        ASSERT_FALSE(ownExpected.back().apdu.empty()) << r.name;
        ASSERT_EQ(qkDevClose(h), 0) << r.name;
    }

    Tally tally;
    std::atomic<long> opens{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(soakSeconds());
    std::vector<std::thread> threads;
    for (int t = 0; t < kSharedThreads; ++t) {
        threads.emplace_back([&, t] {
            std::minstd_rand random(static_cast<unsigned>(t + 1));
            while (std::chrono::steady_clock::now() < until) {
                callOnce(handle, static_cast<Call>(random() % kCalls), sharedExpected, "shared",
                         tally);
            }
        });
    }
    for (size_t r = 0; r < own.size(); ++r) {
        threads.emplace_back([&, r] {
            std::minstd_rand random(static_cast<unsigned>(100 + r));
            while (std::chrono::steady_clock::now() < until) {
                void* h = nullptr;
                const int opened = qkDevOpen(own[r].port.c_str(), own[r].paras.c_str(), &h);
                if (opened != 0) {
                    tally.failure(own[r].name, -1, opened);
                    continue;
                }
                ++opens;
                // A fresh reader: its card is powered before the APDUs.
                callOnce(h, kReset, ownExpected[r], own[r].name, tally);
                for (int i = 0; i < kCallsPerOpen; ++i) {
                    callOnce(h, static_cast<Call>(random() % kCalls), ownExpected[r], own[r].name,
                             tally);
                }
                EXPECT_EQ(qkDevClose(h), 0) << own[r].name;
            }
        });
    }
    RaceTally race;
    for (size_t p = 0; p < racePorts.size(); ++p) {
        const int count = p == 0 ? kRaceThreadsOnFirst : kRaceThreadsOnOthers;
        for (int t = 0; t < count; ++t) {
            threads.emplace_back(
                [&, p] { raceOpens(racePorts[p], racers[p]->state().serialNumber, until, race); });
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(qkDevClose(handle), 0);

    std::printf("open race: %ld opens, %ld found the port busy\n", race.opens.load(),
                race.busy.load());
    for (const auto& f : race.faults) {
        ADD_FAILURE() << "open race: " << f.first << ", " << f.second << " times";
    }
    EXPECT_GT(race.opens.load(), 0);

    std::printf("soak: %ld calls right, %ld failed with a code, %zu wrong, %ld opens\n",
                tally.good.load(), tally.failed.load(), tally.wrong.size(), opens.load());
    for (const auto& c : tally.codes) {
        std::printf("  failed: %s, %ld times\n", c.first.c_str(), c.second);
    }
    for (const std::string& w : tally.wrong) {
        ADD_FAILURE() << w;
    }
    EXPECT_GT(tally.good.load(), 0);
    EXPECT_GT(opens.load(), 0);
}

}  // namespace

}  // namespace test
}  // namespace qk
