// pcscd's USB hot plug with the driver's bundle: the bundle's Info.plist is
// what makes pcscd hand a plugged reader to libifd_qkreader.so, and pcscd
// learns of plugs and unplugs only from udev's netlink broadcast, so the
// guest runs systemd-udevd (with no rules: the broadcast is all pcscd needs).

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "GuestCases.h"
#include "GuestSupport.h"

namespace qk {
namespace test {

namespace {

// Where scripts/usb-test puts the host's programs in the initramfs.
constexpr const char* kUdevd = "/qk/systemd-udevd";
constexpr const char* kPcscd = "/qk/pcscd";
constexpr const char* kPcscScan = "/qk/pcsc_scan";
constexpr const char* kUdevdLog = "/tmp/udevd.log";
constexpr const char* kPcscdLog = "/tmp/pcscd.log";
// The name pcscd gives our readers starts with the bundle's ifdFriendlyName.
constexpr const char* kFriendlyName = "qkreader USB reader";

bool exists(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0;
}

bool waitForPath(const char* path, int ms) {
    for (const long long end = nowMs() + ms; nowMs() < end;) {
        if (exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exists(path);
}

// pcscd's reader list as pcsc_scan -r prints it (it lists and exits).
std::string readerList() {
    return runProgram(kPcscScan, {"-r"}, 5).output;
}

// Waits until the reader list does (or no longer does) name our reader;
// pcscd adds and removes readers in its own thread after the udev event.
bool waitForListed(bool listed, int ms, std::string& last) {
    for (const long long end = nowMs() + ms; nowMs() < end;) {
        last = readerList();
        if ((last.find(kFriendlyName) != std::string::npos) == listed) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void printLog(const char* path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::printf("%s: %s\n", path, line.c_str());
    }
}

void pcscHotplug(const std::string& emulatorProgram) {
    EmulatorProcess udevd(kUdevd, {}, kUdevdLog);
    expect(waitForPath("/run/udev/control", 10000), "systemd-udevd did not start");
    // -f keeps pcscd a child of this process, so it is stopped by its pid.
    EmulatorProcess pcscd(kPcscd, {"-f", "-i"}, kPcscdLog);
    expect(waitForPath("/run/pcscd/pcscd.comm", 10000), "pcscd did not start");
    std::string last;
    expect(waitForListed(false, 5000, last), "a reader before any was plugged: " + last);

    // Plugged after pcscd started, so only the hot-plug path can find it.
    EmulatorProcess emulator(emulatorProgram,
                             {"--usbip", "--port", "USB1", "--control", kControlSocket});
    expect(waitForSerial(serialOf(1), true, 10000), "the reader did not appear on the bus");
    expect(waitForListed(true, 10000, last), "pcscd did not pick the plugged reader up: " + last);
    expect(last.find(serialOf(1)) != std::string::npos,
           "pcscd's name for the reader lacks its serial number: " + last);

    expect(control("unplug USB1") == "ok", "unplug USB1 was not taken");
    expect(waitForListed(false, 10000, last), "pcscd kept the unplugged reader: " + last);
    expect(control("replug USB1") == "ok", "replug USB1 was not taken");
    expect(waitForListed(true, 10000, last), "pcscd did not pick the replugged reader up: " + last);

    // pcscd first, so it does not see the reader go as one more unplug.
    pcscd.stop();
    emulator.stop();
    udevd.stop();
    // The in-process cases that follow count on a bus without it.
    expect(waitForSerial(serialOf(1), false, 10000), "the reader stayed on the bus");
}

}  // namespace

void runPcscCase(const std::string& emulator) {
    runCase("pcscd picks a --usbip reader up on plug and drops it on unplug", 60, [&] {
        try {
            pcscHotplug(emulator);
        } catch (const Failure&) {
            printLog(kUdevdLog);
            printLog(kPcscdLog);
            throw;
        }
    });
}

}  // namespace test
}  // namespace qk
