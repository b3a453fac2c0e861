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
#include <string>
#include <vector>

#include <qkemu/Control.h>
#include <qkemu/Emulator.h>

namespace {

constexpr const char* kDefaultDir = "/dev/qkreader";
constexpr int kMaxPort = 256;

enum class CardSet { kDemo, kNone };

struct ReaderPlan {
    int port = 1;
    qkemu::Generation generation = qkemu::Generation::kRP;
    CardSet cards = CardSet::kDemo;
};

struct Options {
    std::vector<ReaderPlan> readers;
    std::string dir;
    std::string control;  // the control socket's path; empty: no channel
    bool help = false;
};

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qkreader-emu [--dir DIR] --port COMn [--generation rp|dp] "
                 "[--card demo|none] [--port COMm ...] [--control PATH]\n"
                 "\n"
                 "Serves one emulated reader per --port on a pseudo-terminal published as\n"
                 "DIR/comN. --generation and --card apply to the --port before them (given\n"
                 "before any --port, to every reader). DIR defaults to %s when writable,\n"
                 "else a fresh temporary directory. Stops on Ctrl-C.\n"
                 "--control PATH serves a control socket there: one command per line (status,\n"
                 "remove, insert, unplug, replug, fault, help), one answer line each.\n",
                 kDefaultDir);
}

// "COM5" or "com5" to 5; 0 when the text names no port.
int parsePort(const std::string& text) {
    if (text.size() < 4 || (text.compare(0, 3, "COM") != 0 && text.compare(0, 3, "com") != 0)) {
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
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qkreader-emu: %s needs a value\n", arg.c_str());
            return false;
        }
        const std::string value = argv[++i];
        ReaderPlan& target = options.readers.empty() ? defaults : options.readers.back();
        if (arg == "--port") {
            ReaderPlan reader = defaults;
            reader.port = parsePort(value);
            if (reader.port == 0) {
                std::fprintf(stderr, "qkreader-emu: %s is not a port COM1 to COM%d\n",
                             value.c_str(), kMaxPort);
                return false;
            }
            options.readers.push_back(reader);
        } else if (arg == "--dir") {
            options.dir = value;
        } else if (arg == "--control") {
            options.control = value;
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
                std::fprintf(stderr, "qkreader-emu: COM%d given twice\n", options.readers[i].port);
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
    if (!chooseDir(options, temporary)) {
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
    std::vector<std::unique_ptr<qkemu::ReaderPort>> ports;
    int status = 0;
    for (const ReaderPlan& plan : options.readers) {
        auto emulator = std::make_unique<qkemu::Emulator>(plan.generation);
        if (plan.cards == CardSet::kDemo) {
            qkemu::loadDemoCards(emulator->state());
        }
        if (!emulator->servePty(options.dir, plan.port)) {
            std::fprintf(stderr, "qkreader-emu: cannot serve COM%d in %s: %s\n", plan.port,
                         options.dir.c_str(), std::strerror(errno));
            status = 1;
            break;
        }
        std::printf("%s reader on COM%d: %s -> %s (%s cards)\n", name(plan.generation), plan.port,
                    emulator->ptyPath().c_str(), emulator->ptyDevice().c_str(),
                    plan.cards == CardSet::kDemo ? "demo" : "no");
        ports.push_back(std::make_unique<qkemu::PtyPort>(*emulator, options.dir, plan.port));
        emulators.push_back(std::move(emulator));
    }

    std::vector<qkemu::ReaderPort*> served;
    for (const auto& port : ports) {
        served.push_back(port.get());
    }
    qkemu::Controller controller(served);
    qkemu::ControlServer control(
        [&controller](const std::string& line) { return controller.execute(line); });
    if (status == 0 && !options.control.empty()) {
        std::string error;
        if (!control.start(options.control, error)) {
            std::fprintf(stderr, "qkreader-emu: %s\n", error.c_str());
            status = 1;
        } else {
            std::printf("Control channel: %s (try: socat - UNIX-CONNECT:%s, then help)\n",
                        options.control.c_str(), options.control.c_str());
        }
    }

    if (status == 0) {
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
    ports.clear();
    emulators.clear();  // every endpoint stops and unpublishes its port
    if (temporary) {
        std::error_code ignored;
        std::filesystem::remove(options.dir, ignored);
    }
    return status;
}
