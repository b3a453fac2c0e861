// One APDU through PC/SC (SCardTransmit to a private pcscd that drives the
// reader through libifd_qkreader.so) against the same APDU through the
// library's own call, per generation, in one run. The ratio is what pcscd and
// the driver add. Emulated readers on pseudo-terminals; pcscd runs in a mount
// namespace of its own and is stopped by its pid. The RP reader is served
// twice: with all its slots (pcscd polls the RF field too) and with the user
// slot alone (a DEVICENAME suffix), and so is the DP reader: each reader's
// other slots are polled by pcscd, and an unpowered card there (the SAM,
// once pcscd powered it down) is reset and powered down again at every poll
// to tell a swapped card from it. The cost of those polls is the ratio of the
// two rows of a generation, measured in the same run.
//   pcsc_bench DRIVER [ROUNDS]

#include <PCSC/winscard.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader.h>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// GET CHALLENGE asking for 8 bytes (the final 0x08). A good answer is those 8 plus the two status
// bytes, hence the 10 that both routes check for.
const Bytes kChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};
// Untimed exchanges before the clock starts. Both loops count up from -kWarmUp and restart the
// clock at 0, so 2000 rounds make 2020 exchanges of which 2000 are timed.
constexpr int kWarmUp = 20;

struct Reader {
    const char* name;
    qkemu::Generation generation;
    int pcscPort;     // served to pcscd
    int libraryPort;  // opened by this program
    uint32_t librarySlot;
    const char* slots;  // the DEVICENAME suffix
};
const Reader kReaders[] = {
    {"QK RP", qkemu::Generation::kRP, 1, 2, 0, ""},
    {"QK RU", qkemu::Generation::kRP, 5, 6, 0, "@user"},
    {"QK DP", qkemu::Generation::kDP, 3, 4, 1, ""},
    {"QK DU", qkemu::Generation::kDP, 7, 8, 1, "@user"},
};
// The polled readers against their user-slot-alone twins, by index.
struct PollPair {
    const char* what;
    int all;
    int alone;
};
constexpr PollPair kPollPairs[] = {{"RP", 0, 1}, {"DP", 2, 3}};
constexpr double kPollGoal = 1.10;
constexpr int kPollTurns = 4;

// A mean over the timed rounds, in fractional microseconds. The caller must have restarted the
// clock after its warm-up.
double microsPerCall(Clock::time_point start, int rounds) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

// pcscd in a private mount namespace: a tmpfs on /run, `runDir` on /run/pcscd.
pid_t startPcscd(const std::string& runDir, const std::string& confDir, const std::string& ports) {
    // The child turns into unshare, then sh, then pcscd, each by exec without a further fork, so
    // the pid returned here is that of pcscd itself and stop() can signal it directly.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QK_PORT_DIR", ports.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The tmpfs has to come first, as mounting it later would hide the bind mount. Binding
        // runDir makes the socket pcscd creates in /run/pcscd visible outside the namespace. The
        // extra "sh" argument below is $0, so the two directories arrive as $1 and $2.
        const char* script =
            "mount -t tmpfs tmpfs /run && mkdir -p /run/pcscd && mount --bind \"$1\" /run/pcscd "
            "&& exec pcscd --foreground -c \"$2\"";
        ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                 "sh", runDir.c_str(), confDir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits after the signal, so pcscd has exited and been reaped before the caller tears down what it
// was using.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Polls up to 100 times at 50 ms, about 5 seconds, and checks only that the path exists.
bool waitFor(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Mean microseconds per transmit, or -1 on failure, which main tells apart by the sign.
double throughPcsc(SCARDCONTEXT context, const std::string& name, int rounds) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Starts as a failure so that the loop runs at least once. The socket can exist before pcscd
    // has the reader and card ready, so connecting is retried for about 10 seconds.
    LONG rc = SCARD_E_READER_UNAVAILABLE;
    for (int i = 0; i < 100 && rc != SCARD_S_SUCCESS; ++i) {
        rc = SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card,
                          &protocol);
        if (rc != SCARD_S_SUCCESS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (rc != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "SCardConnect %s: %s\n", name.c_str(), pcsc_stringify_error(rc));
        return -1;
    }
    // Room for the largest short-APDU response: 256 data bytes and 2 status bytes.
    unsigned char response[258];
    Clock::time_point start = Clock::now();
    for (int i = -kWarmUp; i < rounds; ++i) {
        if (i == 0) {
            start = Clock::now();
        }
        // SCardTransmit overwrites this with the received length, so it has to be set again each
        // round; otherwise the next call would offer only 10 bytes.
        DWORD length = sizeof response;
        rc = SCardTransmit(card, SCARD_PCI_T0, kChallenge.data(), kChallenge.size(), nullptr,
                           response, &length);
        if (rc != SCARD_S_SUCCESS || length != 10) {
            std::fprintf(stderr, "SCardTransmit: %s\n", pcsc_stringify_error(rc));
            return -1;
        }
    }
    // Taken before the disconnect, to keep that out of the mean.
    const double micros = microsPerCall(start, rounds);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return micros;
}

double throughLibrary(int port, uint32_t slot, int rounds) {
    void* handle = nullptr;
    if (qkDevOpen(("COM" + std::to_string(port)).c_str(), "115200", &handle) != 0) {
        return -1;
    }
    std::vector<unsigned char> buffer(QK_REPLY_MAX + 1);
    double micros = -1;
    // The card must answer the reset before it takes commands. If it does not, micros stays -1 and
    // the handle is still closed below.
    if (qkSmartCardReset(handle, slot, buffer.data()) > 0) {
        Clock::time_point start = Clock::now();
        bool ok = true;
        // A wrong reply length clears ok and ends the loop, and the partial timing is then dropped
        // in favour of -1.
        for (int i = -kWarmUp; i < rounds && ok; ++i) {
            if (i == 0) {
                start = Clock::now();
            }
            ok = qkSmartCardCommand(handle, slot, kChallenge.data(),
                                    static_cast<int>(kChallenge.size()), buffer.data()) == 10;
        }
        micros = ok ? microsPerCall(start, rounds) : -1;
    }
    qkDevClose(handle);
    return micros;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DRIVER [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string driver = std::filesystem::absolute(argv[1]).string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0) {
        std::fprintf(stderr, "a private mount namespace for pcscd is not allowed here\n");
        return 1;
    }

    std::string pattern =
        (std::filesystem::temp_directory_path() / "qk-pcsc-bench-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        return 1;
    }
    const std::string dir = pattern;
    const std::string ports = dir + "/ports";
    const std::string run = dir + "/run";
    const std::string conf = dir + "/conf";
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(conf);
    ::setenv("QK_PORT_DIR", ports.c_str(), 1);

    std::vector<std::unique_ptr<qkemu::Emulator>> emulators;
    std::ofstream config(conf + "/qkreader");
    for (const Reader& r : kReaders) {
        for (const int port : {r.pcscPort, r.libraryPort}) {
            emulators.push_back(std::make_unique<qkemu::Emulator>(r.generation));
            qkemu::loadDemoCards(emulators.back()->state());
            if (!emulators.back()->servePty(ports, port)) {
                return 1;
            }
        }
        config << "FRIENDLYNAME \"" << r.name << "\"\nDEVICENAME COM" << r.pcscPort << ":115200"
               << r.slots << "\nLIBPATH " << driver << "\n\n";
    }
    config.close();

    const pid_t pcscd = startPcscd(run, conf, ports);
    const std::string socket = run + "/pcscd.comm";
    int status = 1;
    SCARDCONTEXT context = 0;
    if (waitFor(socket)) {
        ::setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) ==
            SCARD_S_SUCCESS) {
            status = 0;
            std::printf("one GET CHALLENGE (8 bytes), %d rounds\n", rounds);
            std::printf(
                "(RU, DU: the RP and DP readers with the user slot alone, no other slot "
                "to poll)\n");
            std::printf("%-6s %12s %12s %8s %14s\n", "", "PC/SC us", "library us", "ratio",
                        "overhead us");
            int index = 0;
            std::vector<double> throughPcscd;
            for (const Reader& r : kReaders) {
                char name[64];
                std::snprintf(name, sizeof name, "%s %02X 00", r.name, index++);
                const double pcsc = throughPcsc(context, name, rounds);
                const double library = throughLibrary(r.libraryPort, r.librarySlot, rounds);
                if (pcsc < 0 || library < 0) {
                    status = 1;
                    continue;
                }
                std::printf("%-6s %12.1f %12.1f %8.2f %14.1f\n", r.name + 3, pcsc, library,
                            pcsc / library, pcsc - library);
                throughPcscd.push_back(pcsc);
            }
            if (throughPcscd.size() == sizeof kReaders / sizeof kReaders[0]) {
                for (const PollPair& pair : kPollPairs) {
                    // The two sides in turns, each its least disturbed turn: a
                    // busy machine moves both alike.
                    double all = throughPcscd[pair.all];
                    double alone = throughPcscd[pair.alone];
                    for (int turn = 0; turn < kPollTurns; ++turn) {
                        char name[64];
                        std::snprintf(name, sizeof name, "%s %02X 00", kReaders[pair.all].name,
                                      pair.all);
                        all = std::min(all, throughPcsc(context, name, rounds));
                        std::snprintf(name, sizeof name, "%s %02X 00", kReaders[pair.alone].name,
                                      pair.alone);
                        alone = std::min(alone, throughPcsc(context, name, rounds));
                    }
                    const double ratio = all / alone;
                    std::printf("presence polls of the other slots, %s: %.3fx (goal <= %.2fx)%s\n",
                                pair.what, ratio, kPollGoal, ratio <= kPollGoal ? "" : "  OVER");
                }
            }
            SCardReleaseContext(context);
        }
    } else {
        std::fprintf(stderr, "pcscd did not start\n");
    }
    stop(pcscd);
    emulators.clear();
    std::filesystem::remove_all(dir);
    return status;
}
