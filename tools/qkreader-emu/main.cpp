// qkreader-emu: emulated readers served as COM ports on pseudo-terminals, for
// host programs and demos without hardware, with a control channel through
// which tests and people change them while they run.

#include <signal.h>

#include <stdlib.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qkemu/Control.h>
#include <qkemu/Emulator.h>

#include "ControlClient.h"
#include "EmuOptions.h"

namespace {

using qkemu_tool::CardSet;
using qkemu_tool::EmuOptions;
using qkemu_tool::ReaderPlan;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The port directory; `temporary` when it is a fresh temporary one, and
// `created` when this run made it (the default directory included), so that
// the run removes it again at the end.
bool chooseDir(EmuOptions& options, bool& temporary, bool& created) {
    temporary = false;
    created = false;
    if (!options.dir.empty()) {
        return true;
    }
    std::error_code error;
    const bool made = std::filesystem::create_directories(qkemu_tool::kDefaultDir, error);
    if (::access(qkemu_tool::kDefaultDir, W_OK) == 0) {
        options.dir = qkemu_tool::kDefaultDir;
        created = made;
        return true;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "qkreader-emu-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::perror("qkreader-emu: temporary directory");
        return false;
    }
    options.dir = pattern;
    temporary = true;
    created = true;
    return true;
}

const char* name(qkemu::Generation generation) {
    return qktool::generationOfFirmware(generation).name;
}

// The readers being served, with what the control channel reaches them by.
struct Served {
    std::vector<std::unique_ptr<qkemu::Emulator>> emulators;
    std::vector<std::unique_ptr<qkemu::ReaderPort>> ports;

    std::vector<qkemu::ReaderPort*> portList() const {
        std::vector<qkemu::ReaderPort*> list;
        for (const auto& port : ports) {
            list.push_back(port.get());
        }
        return list;
    }
};

// The reader as a kernel device named USBn, its serial number made from n.
bool serveKernelHid(qkemu::Emulator& emulator, qkemu::KernelHid how, const ReaderPlan& plan) {
    qkemu::UsbIdentity identity = qkemu::defaultIdentity(plan.generation);
    identity.vendorId = plan.vendorId;
    identity.productId = plan.productId;
    char serial[32];
    std::snprintf(serial, sizeof serial, "QKEMU%011d", plan.port);
    identity.serial = std::u16string(serial, serial + std::strlen(serial));
    emulator.state().serialNumber = serial;
    std::string error;
    if (!emulator.serveKernelHid(how, identity, qkemu::UhidShape::kReader, error)) {
        std::fprintf(stderr, "qkreader-emu: USB%d: %s\n", plan.port, error.c_str());
        return false;
    }
    std::printf("%s reader on USB%d: %s %04X:%04X, serial %s (%s cards)\n", name(plan.generation),
                plan.port, how == qkemu::KernelHid::kUsbip ? "USB/IP device" : "uhid device",
                plan.vendorId, plan.productId, serial,
                plan.cards == CardSet::kDemo ? "demo" : "no");
    return true;
}

bool serveAll(const EmuOptions& options, Served& served) {
    for (const ReaderPlan& plan : options.readers) {
        auto emulator = std::make_unique<qkemu::Emulator>(plan.generation);
        if (plan.cards == CardSet::kDemo) {
            qkemu::loadDemoCards(emulator->state());
        }
        if (options.kernel) {
            if (!serveKernelHid(*emulator, options.kernelHid, plan)) {
                return false;
            }
            served.ports.push_back(std::make_unique<qkemu::KernelHidPort>(*emulator, plan.port));
            served.emulators.push_back(std::move(emulator));
            continue;
        }
        if (!emulator->servePty(options.dir, plan.port)) {
            std::fprintf(stderr, "qkreader-emu: cannot serve COM%d in %s: %s\n", plan.port,
                         options.dir.c_str(), emulator->ptyError().c_str());
            return false;
        }
        std::printf("%s reader on COM%d: %s -> %s (%s cards)\n", name(plan.generation), plan.port,
                    emulator->ptyPath().c_str(), emulator->ptyDevice().c_str(),
                    plan.cards == CardSet::kDemo ? "demo" : "no");
        served.ports.push_back(std::make_unique<qkemu::PtyPort>(*emulator, options.dir, plan.port));
        served.emulators.push_back(std::move(emulator));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0) {
        return qkemu_tool::runControlClient(std::vector<std::string>(argv + 2, argv + argc));
    }
    EmuOptions options;
    const std::string usageError =
        qkemu_tool::parseEmuOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!usageError.empty()) {
        std::fprintf(stderr, "qkreader-emu: %s\nTry qkreader-emu --help.\n", usageError.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(qkemu_tool::emuHelp().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("qkreader-emu %s\n", QK_EMU_VERSION);
        return kExitOk;
    }
    bool temporary = false;
    bool created = false;
    if (!options.kernel && !chooseDir(options, temporary, created)) {
        return kExitFailure;
    }

    // Blocked before any emulator thread starts, so that every thread inherits
    // the mask and the signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // A shell starts background jobs with SIGINT ignored, and an ignored
    // signal is discarded instead of waiting for sigwait: restore the default.
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(stop, SIG_DFL);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Served served;
    int status = serveAll(options, served) ? kExitOk : kExitFailure;
    qkemu::Controller controller(served.portList());
    qkemu::ControlServer control(
        [&controller](const std::string& line) { return controller.execute(line); });
    if (status == kExitOk && !options.control.empty()) {
        std::string error;
        if (!control.start(options.control, error)) {
            std::fprintf(stderr, "qkreader-emu: %s\n", error.c_str());
            status = kExitFailure;
        } else {
            std::printf("Control channel: %s (qkreader-emu ctl %s help lists its commands)\n",
                        options.control.c_str(), options.control.c_str());
        }
    }

    if (status == kExitOk) {
        if (temporary) {
            std::printf("Port directory (temporary): %s\n", options.dir.c_str());
        }
        if (options.kernel) {
            std::printf("Point a host program at it: port USB1 (or USB and a serial number)\n");
        } else {
            std::printf(
                "Point a host program at it: QK_PORT_DIR=%s, port COM%d, parameter 115200\n",
                options.dir.c_str(), options.readers.front().port);
        }
        std::printf("Ctrl-C stops.\n");
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        std::printf("\nqkreader-emu: stopping on signal %d\n", received);
    }

    control.stop();  // no command reaches a reader that is going
    served.ports.clear();
    served.emulators.clear();  // every endpoint stops and unpublishes its port
    if (created) {
        // Only an empty directory goes: what others put there stays.
        std::error_code ignored;
        std::filesystem::remove(options.dir, ignored);
    }
    return status;
}
