#ifndef QK_TESTS_TOOL_TERMINALRUNNER_H
#define QK_TESTS_TOOL_TERMINALRUNNER_H

// Runs the built tool on a pseudo-terminal of its own, as a user at a
// terminal would, and types Ctrl-C once a given text has appeared: the
// terminal's line discipline turns it into SIGINT for the tool.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace qk {
namespace test {

struct TerminalResult {
    int status = -1;  // exit status; -1 when killed or not run
    bool interruptSent = false;
    std::string screen;  // everything the tool wrote to the terminal
};

// What the test does once more output has come.
enum class OnOutput { kWait, kInterrupt };
using OutputWatcher = std::function<OnOutput(const std::string& screen)>;

// `watch` sees the whole screen after each read and may have Ctrl-C typed;
// `typed` is typed at the terminal as the tool starts.
inline TerminalResult runOnTerminal(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env, const OutputWatcher& watch,
                                    int timeoutMs = 20000, const std::string& typed = "") {
    TerminalResult result;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return result;
    }
    const std::string slave = ::ptsname(master);
    std::vector<std::string> argv = {QK_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) {
        cargv.push_back(&a[0]);
    }
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own with the terminal as its controlling one, so
        // that Ctrl-C signals the tool and nothing else.
        ::setsid();
        const int tty = ::open(slave.c_str(), O_RDWR);
        ::ioctl(tty, TIOCSCTTY, 0);
        ::dup2(tty, STDIN_FILENO);
        ::dup2(tty, STDOUT_FILENO);
        ::dup2(tty, STDERR_FILENO);
        for (std::string& e : envCopy) {
            ::putenv(&e[0]);
        }
        ::signal(SIGINT, SIG_DFL);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    if (!typed.empty() &&
        ::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
        ::kill(pid, SIGKILL);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd fd = {master, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // the tool has exited and closed the terminal
        }
        result.screen.append(buffer, static_cast<size_t>(n));
        if (!result.interruptSent && watch(result.screen) == OnOutput::kInterrupt) {
            const char ctrlC = 0x03;
            result.interruptSent = ::write(master, &ctrlC, 1) == 1;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

// Types Ctrl-C once `interruptAfter` has appeared.
inline TerminalResult runOnTerminal(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    const std::string& interruptAfter, int timeoutMs = 20000) {
    return runOnTerminal(
        args, env,
        [&interruptAfter](const std::string& screen) {
            return screen.find(interruptAfter) != std::string::npos ? OnOutput::kInterrupt
                                                                    : OnOutput::kWait;
        },
        timeoutMs);
}

}  // namespace test
}  // namespace qk

#endif
