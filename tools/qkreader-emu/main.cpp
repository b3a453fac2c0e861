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

#include "EmuOptions.h"

namespace {

using qkemu_tool::CardSet;
using qkemu_tool::EmuOptions;
using qkemu_tool::ReaderPlan;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The port directory, and whether we made it as a temporary one.
bool chooseDir(EmuOptions& options, bool& temporary) {
    temporary = false;
    if (!options.dir.empty()) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(qkemu_tool::kDefaultDir, error);
    if (::access(qkemu_tool::kDefaultDir, W_OK) == 0) {
        options.dir = qkemu_tool::kDefaultDir;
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
    return true;
}

const char* name(qkemu::Generation generation) {
    return generation == qkemu::Generation::kRP ? "RP" : "DP";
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

bool serveAll(const EmuOptions& options, Served& served) {
    for (const ReaderPlan& plan : options.readers) {
        auto emulator = std::make_unique<qkemu::Emulator>(plan.generation);
        if (plan.cards == CardSet::kDemo) {
            qkemu::loadDemoCards(emulator->state());
        }
        if (!emulator->servePty(options.dir, plan.port)) {
            std::fprintf(stderr, "qkreader-emu: cannot serve COM%d in %s: %s\n", plan.port,
                         options.dir.c_str(), std::strerror(errno));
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
    if (!chooseDir(options, temporary)) {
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
            std::printf("Control channel: %s (socat - UNIX-CONNECT:%s, then help)\n",
                        options.control.c_str(), options.control.c_str());
        }
    }

    if (status == kExitOk) {
        if (temporary) {
            std::printf("Port directory (temporary): %s\n", options.dir.c_str());
        }
        std::printf("Point a host program at it: QK_PORT_DIR=%s, port COM%d, parameter 115200\n",
                    options.dir.c_str(), options.readers.front().port);
        std::printf("Ctrl-C stops.\n");
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        std::printf("\nqkreader-emu: stopping on signal %d\n", received);
    }

    control.stop();  // no command reaches a reader that is going
    served.ports.clear();
    served.emulators.clear();  // every endpoint stops and unpublishes its port
    if (temporary) {
        std::error_code ignored;
        std::filesystem::remove(options.dir, ignored);
    }
    return status;
}
