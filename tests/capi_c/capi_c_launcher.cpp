// Serves an RP reader on com3 and a DP reader on com4 of a private port
// directory, runs the C test program with QK_PORT_DIR pointing there, and
// returns its exit status. The program is killed if it takes too long.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <qkemu/Emulator.h>

namespace {

// Runs the C program against two emulated readers and turns its outcome into the launcher's own
// exit status. main makes a temporary directory, loads the demo cards into an RP and a DP emulator
// and serves them there as ports 3 and 4; only when both are served does runChild start the
// program. The emulators live in an inner scope, so they are destroyed before the directory is
// removed.
constexpr int kRpPort = 3;
constexpr int kDpPort = 4;
constexpr auto kDeadline = std::chrono::seconds(90);

std::string hex(const qkemu::Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

// Polls with WNOHANG instead of blocking, so the deadline can be enforced. A failed fork, a
// timeout and death by a signal all give 1; a failed exec shows up as exit status 127.
int runChild(const char* program, const std::string& atr, const std::string& uid) {
    const pid_t child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        execl(program, program, atr.c_str(), uid.c_str(), static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "capi_c: the C program hung; killed\n");
            kill(child, SIGKILL);
            // Reaps the killed child so that it does not stay a zombie.
            waitpid(child, &status, 0);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: capi_c_launcher PROGRAM\n");
        return 2;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qkcapi-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs this writable buffer.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    int result = 1;
    {
        qkemu::Emulator rp(qkemu::Generation::kRP);
        qkemu::Emulator dp(qkemu::Generation::kDP);
        qkemu::loadDemoCards(rp.state());
        qkemu::loadDemoCards(dp.state());
        if (rp.servePty(dir, kRpPort) && dp.servePty(dir, kDpPort)) {
            // Set before the fork so that the child inherits it.
            setenv("QK_PORT_DIR", dir.c_str(), 1);
            result = runChild(argv[1], hex(qkemu::kDemoCpuAtr), hex(qkemu::kDemoMifareUid));
        } else {
            std::fprintf(stderr, "capi_c: cannot serve the emulated readers\n");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}
