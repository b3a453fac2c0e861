// What a program that starts, opens a serial reader, works and exits pays
// to open it: the first open in a new process of a DP reader against that
// of an RP reader (the DP one found by an earlier process, so its hint is
// there), the whole `qkreader apdu` process on each, and a port where
// nothing answers against one handshake time-out on it. All in one run, on
// emulated readers served on pseudo-terminals, with a private runtime
// directory for the hint file. Prints medians, then the ratios (goals: DP
// first open within 3 times RP's; the silent port within 2.1 handshakes).
//
// Run: build/bench/first_open_bench [processes per figure, default 15]

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader/ReaderContainer.h>
#include <qkreader/ReaderRP.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRpPort = 1;
constexpr int kDpPort = 2;
constexpr int kSilentPort = 3;
const char* const kApdu = "00A4000002";

double sinceUs(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string com(int port) {
    return "COM" + std::to_string(port);
}

// The child's side: one open through the registry, its time in µs on
// standard output; exit status 0 when it opened.
int openOnce(const char* port) {
    void* handle = nullptr;
    const Clock::time_point start = Clock::now();
    const int result =
        qk::reader::ReaderContainer::getInstance()->openDevice(port, "115200", &handle);
    const double us = sinceUs(start);
    std::printf("%.1f\n", us);
    return result == 0 ? 0 : 1;
}

// Runs a program to its end; its whole time in µs, negative on failure.
// `out` receives what it printed (the child's open time).
double runUs(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    const double us = sinceUs(start);
    if (out != nullptr) {
        *out = text;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

// The open time a new process reports for `port`.
double childOpenUs(const std::string& self, int port) {
    std::string out;
    if (runUs({self, "--open-once", com(port)}, &out) < 0) {
        return -1;
    }
    return std::atof(out.c_str());
}

bool collect(std::vector<double>& into, double us, const char* what) {
    if (us < 0) {
        std::fprintf(stderr, "%s failed\n", what);
        return false;
    }
    into.push_back(us);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--open-once") == 0) {
        return openOnce(argv[2]);
    }
    const int count = argc > 1 ? std::max(5, std::atoi(argv[1])) : 15;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string temp = std::filesystem::temp_directory_path().string();
    std::string ports = temp + "/qk-firstopen-XXXXXX";
    std::string runtime = temp + "/qk-firstopen-run-XXXXXX";
    if (::mkdtemp(&ports[0]) == nullptr || ::mkdtemp(&runtime[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("QK_PORT_DIR", ports.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int status = 1;
    {
        qkemu::Emulator rp(qkemu::Generation::kRP);
        qkemu::Emulator dp(qkemu::Generation::kDP);
        qkemu::Emulator silent(qkemu::Generation::kRP);
        qkemu::loadDemoCards(rp.state());
        qkemu::loadDemoCards(dp.state());
        silent.state().faults.silent = true;
        silent.state().faults.remaining = -1;
        if (!rp.servePty(ports, kRpPort) || !dp.servePty(ports, kDpPort) ||
            !silent.servePty(ports, kSilentPort)) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
        // The first process to meet the DP reader has no hint yet.
        const double unhinted = childOpenUs(self, kDpPort);
        std::vector<double> rpOpen, dpOpen, rpTool, dpTool, failed, handshake;
        bool ok = unhinted >= 0;
        // Alternating, so that whatever else the machine does falls on both alike.
        for (int i = 0; ok && i < count; ++i) {
            ok = collect(rpOpen, childOpenUs(self, kRpPort), "an RP open") &&
                 collect(dpOpen, childOpenUs(self, kDpPort), "a DP open");
#ifdef QK_TOOL_PATH
            ok = ok &&
                 collect(rpTool,
                         runUs({QK_TOOL_PATH, "--port", com(kRpPort), "apdu", "--reset", kApdu}),
                         "qkreader apdu on RP") &&
                 collect(dpTool,
                         runUs({QK_TOOL_PATH, "--port", com(kDpPort), "apdu", "--reset", kApdu}),
                         "qkreader apdu on DP");
#endif
        }
        // The silent port: the registry's failed open, against one RP
        // handshake that times out on the same port.
        qk::reader::ReaderContainer* const registry = qk::reader::ReaderContainer::getInstance();
        for (int i = 0; ok && i < std::max(5, count / 2); ++i) {
            void* handle = nullptr;
            Clock::time_point start = Clock::now();
            ok = registry->openDevice(com(kSilentPort), "115200", &handle) != 0;
            failed.push_back(sinceUs(start));
            qk::reader::ReaderRP probe(com(kSilentPort), "115200");
            start = Clock::now();
            ok = ok && probe.open() != 0;
            handshake.push_back(sinceUs(start));
        }
        if (ok) {
            std::printf("first open in a new process, medians of %d:\n", count);
            std::printf("  RP reader:                        %8.0f us\n", median(rpOpen));
            std::printf("  DP reader (hint from an earlier): %8.0f us\n", median(dpOpen));
            std::printf("  DP reader, the very first:        %8.0f us\n", unhinted);
            if (!rpTool.empty()) {
                std::printf("whole qkreader apdu process:\n");
                std::printf("  RP reader:                        %8.0f us\n", median(rpTool));
                std::printf("  DP reader:                        %8.0f us\n", median(dpTool));
            }
            std::printf("port where nothing answers:\n");
            std::printf("  failed open:                      %8.0f us\n", median(failed));
            std::printf("  one handshake time-out:           %8.0f us\n", median(handshake));
            std::printf("ratio DP/RP first open: %.2f (goal: at most 3)\n",
                        median(dpOpen) / median(rpOpen));
            if (!rpTool.empty()) {
                std::printf("ratio DP/RP qkreader apdu process: %.2f\n",
                            median(dpTool) / median(rpTool));
            }
            std::printf(
                "ratio silent failed open/one handshake time-out: %.2f (goal: at most 2.1)\n",
                median(failed) / median(handshake));
            status = 0;
        }
    }
    std::filesystem::remove_all(ports);
    std::filesystem::remove_all(runtime);
    return status;
}
