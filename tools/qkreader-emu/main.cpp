// qkreader-emu: emulated readers served as COM ports on pseudo-terminals, for
// host programs and demos without hardware.

#include <signal.h>

#include <stdlib.h>
#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>

namespace {

constexpr const char* kDefaultDir = "/dev/qkreader";
constexpr int kMaxPort = 256;

enum class CardSet { kDemo, kNone };

struct ReaderPlan {
    int port = 1;
    qkemu::Generation generation = qkemu::Generation::kRP;
    CardSet cards = CardSet::kDemo;
    uint16_t vendorId = 0x10C4;  // --uhid, --usbip: the USB model served
    uint16_t productId = 0x6E21;
};

struct Options {
    std::vector<ReaderPlan> readers;
    std::string dir;
    bool help = false;
    bool kernel = false;  // --uhid or --usbip: readers are kernel devices, named USBn
    qkemu::KernelHid kernelHid = qkemu::KernelHid::kUhid;
};

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qkreader-emu [--dir DIR] --port COMn [--generation rp|dp] "
                 "[--card demo|none] [--port COMm ...]\n"
                 "       qkreader-emu --uhid|--usbip [--port USBn [--generation rp|dp]\n"
                 "                    [--card demo|none] [--usb-id VVVV:PPPP]] ...\n"
                 "\n"
                 "Serves one emulated reader per --port on a pseudo-terminal published as\n"
                 "DIR/comN. --generation and --card apply to the --port before them (given\n"
                 "before any --port, to every reader). DIR defaults to %s when writable,\n"
                 "else a fresh temporary directory. Stops on Ctrl-C.\n"
                 "\n"
                 "--usbip (Linux) serves each reader instead as a USB device on the kernel's\n"
                 "USB/IP virtual host controller (module vhci-hcd): usbhid and hidraw drive it\n"
                 "as a plugged-in reader, so host programs open it as USB1, USB2, ...\n"
                 "--uhid makes a HID device through /dev/uhid (module uhid) instead: hidraw\n"
                 "serves it, but with no USB device under it hidapi reads no manufacturer\n"
                 "string, so readers are found by identifiers and serial number only.\n"
                 "Identifiers are 10C4:6E21 unless --usb-id names another supported pair\n"
                 "(0483:514B adds the interrupt reports); USBn numbers the reader (its serial\n"
                 "number is QKEMU followed by n in 11 digits). Both need root.\n",
                 kDefaultDir);
}

// "COM5" or "com5" (pty) or "USB5" (kernel device) to 5; 0 when the text names no port.
int parsePort(const std::string& text, bool usb) {
    const char* const prefix = usb ? "USB" : "COM";
    const char* const lower = usb ? "usb" : "com";
    if (text.size() < 4 || (text.compare(0, 3, prefix) != 0 && text.compare(0, 3, lower) != 0)) {
        return 0;
    }
    int number = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || number > kMaxPort) {
            return 0;
        }
        number = number * 10 + (text[i] - '0');
    }
    return number <= kMaxPort ? number : 0;
}

bool parse(int argc, char** argv, Options& options) {
    ReaderPlan defaults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        }
        if (arg == "--uhid" || arg == "--usbip") {
            options.kernel = true;
            options.kernelHid =
                arg == "--uhid" ? qkemu::KernelHid::kUhid : qkemu::KernelHid::kUsbip;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qkreader-emu: %s needs a value\n", arg.c_str());
            return false;
        }
        const std::string value = argv[++i];
        ReaderPlan& target = options.readers.empty() ? defaults : options.readers.back();
        if (arg == "--port") {
            ReaderPlan reader = defaults;
            reader.port = parsePort(value, options.kernel);
            if (reader.port == 0) {
                std::fprintf(stderr, "qkreader-emu: %s is not a port %s1 to %s%d\n", value.c_str(),
                             options.kernel ? "USB" : "COM", options.kernel ? "USB" : "COM",
                             kMaxPort);
                return false;
            }
            options.readers.push_back(reader);
        } else if (arg == "--usb-id") {
            unsigned vendor = 0, product = 0;
            char end = 0;
            if (std::sscanf(value.c_str(), "%x:%x%c", &vendor, &product, &end) != 2 ||
                vendor > 0xFFFF || product > 0xFFFF) {
                std::fprintf(stderr, "qkreader-emu: --usb-id takes VVVV:PPPP in hex, not %s\n",
                             value.c_str());
                return false;
            }
            target.vendorId = static_cast<uint16_t>(vendor);
            target.productId = static_cast<uint16_t>(product);
        } else if (arg == "--dir") {
            options.dir = value;
        } else if (arg == "--generation") {
            if (value == "rp" || value == "RP") {
                target.generation = qkemu::Generation::kRP;
            } else if (value == "dp" || value == "DP") {
                target.generation = qkemu::Generation::kDP;
            } else {
                std::fprintf(stderr, "qkreader-emu: generation is rp or dp, not %s\n",
                             value.c_str());
                return false;
            }
        } else if (arg == "--card") {
            if (value == "demo") {
                target.cards = CardSet::kDemo;
            } else if (value == "none") {
                target.cards = CardSet::kNone;
            } else {
                std::fprintf(stderr, "qkreader-emu: card set is demo or none, not %s\n",
                             value.c_str());
                return false;
            }
        } else {
            std::fprintf(stderr, "qkreader-emu: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (options.readers.empty()) {
        options.readers.push_back(defaults);
    }
    for (size_t i = 0; i < options.readers.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (options.readers[i].port == options.readers[j].port) {
                std::fprintf(stderr, "qkreader-emu: %s%d given twice\n",
                             options.kernel ? "USB" : "COM", options.readers[i].port);
                return false;
            }
        }
    }
    return true;
}

// The port directory, and whether we made it as a temporary one.
bool chooseDir(Options& options, bool& temporary) {
    temporary = false;
    if (!options.dir.empty()) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(kDefaultDir, error);
    if (::access(kDefaultDir, W_OK) == 0) {
        options.dir = kDefaultDir;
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

// The reader as a kernel HID device, numbered by its USBn.
bool serveKernelHid(qkemu::Emulator& emulator, qkemu::KernelHid how, const ReaderPlan& plan) {
    qkemu::UsbIdentity identity = qkemu::defaultIdentity(plan.generation);
    identity.vendorId = plan.vendorId;
    identity.productId = plan.productId;
    char serial[32];
    std::snprintf(serial, sizeof serial, "QKEMU%011d", plan.port);
    identity.serial = std::u16string(serial, serial + std::strlen(serial));
    {
        std::lock_guard<std::recursive_mutex> hold(emulator.state().mutex);
        emulator.state().serialNumber = serial;
    }
    std::string error;
    if (!emulator.serveKernelHid(how, identity, qkemu::UhidShape::kReader, error)) {
        std::fprintf(stderr, "qkreader-emu: %s\n", error.c_str());
        return false;
    }
    std::printf("%s reader on USB%d: HID %04X:%04X, serial %s (%s cards)\n", name(plan.generation),
                plan.port, plan.vendorId, plan.productId, serial,
                plan.cards == CardSet::kDemo ? "demo" : "no");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    if (options.help) {
        usage(stdout);
        return 0;
    }
    bool temporary = false;
    if (!options.kernel && !chooseDir(options, temporary)) {
        return 1;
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

    std::vector<std::unique_ptr<qkemu::Emulator>> emulators;
    int status = 0;
    for (const ReaderPlan& plan : options.readers) {
        auto emulator = std::make_unique<qkemu::Emulator>(plan.generation);
        if (plan.cards == CardSet::kDemo) {
            qkemu::loadDemoCards(emulator->state());
        }
        if (options.kernel) {
            if (!serveKernelHid(*emulator, options.kernelHid, plan)) {
                status = 1;
                break;
            }
        } else if (!emulator->servePty(options.dir, plan.port)) {
            std::fprintf(stderr, "qkreader-emu: cannot serve COM%d in %s: %s\n", plan.port,
                         options.dir.c_str(), std::strerror(errno));
            status = 1;
            break;
        }
        if (!options.kernel) {
            std::printf("%s reader on COM%d: %s -> %s (%s cards)\n", name(plan.generation),
                        plan.port, emulator->ptyPath().c_str(), emulator->ptyDevice().c_str(),
                        plan.cards == CardSet::kDemo ? "demo" : "no");
        }
        emulators.push_back(std::move(emulator));
    }

    if (status == 0) {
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

    emulators.clear();  // every endpoint stops and unpublishes its port
    if (temporary) {
        std::error_code ignored;
        std::filesystem::remove(options.dir, ignored);
    }
    return status;
}
