/*
 * Builds an argument list and a merged environment, starts a child with them, and drains its two
 * output pipes until both end or a deadline passes. EmulatedPort supplies the other end: its
 * constructor loads the cards and serves an emulator in a temporary directory, and run() passes
 * that directory to the child through the environment. The constructor reports a failure only
 * through serving(), so a test checks that before its first run.
 */
#ifndef QK_TESTS_TOOL_TOOLRUNNER_H
#define QK_TESTS_TOOL_TOOLRUNNER_H

// Runs the built qkreader tool as a child process with a chosen environment
// and collects its exit status and output, within a time limit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>

#include "support/TestEnv.h"

extern char** environ;

namespace qk {
namespace test {

// After a time-out, out and err still hold what arrived before the kill. A child that could not
// execute the tool reports 127.
struct ToolResult {
    int status = -1;  // exit status; -1 when killed or not run
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `env` entries NAME=value replace or extend the test's own environment.
inline ToolResult runTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int timeoutMs = 30000) {
    ToolResult result;
    std::vector<std::string> argv = {QK_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    // An inherited entry is dropped when the text before its '=' matches a name in `env`. With
    // QK_PORT_DIR=/a inherited and QK_PORT_DIR=/b given, the child gets just /b.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& mine : env) {
            replaced = replaced || mine.substr(0, mine.find('=')) == name;
        }
        if (!replaced) {
            envp.push_back(entry);
        }
    }
    envp.insert(envp.end(), env.begin(), env.end());
    // These pointers refer into the strings of argv and envp, so neither vector may change between
    // here and the exec.
    std::vector<char*> cargv;
    for (std::string& a : argv) {
        cargv.push_back(&a[0]);
    }
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (std::string& e : envp) {
        cenv.push_back(&e[0]);
    }
    cenv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // dup2 copies do not inherit close-on-exec, so the tool keeps the pipes as descriptors 1 and 2
    // alone.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // One deadline covers the whole run: each poll gets just the time left, so a child that keeps
    // printing cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0) {
            continue;
        }
        // Both pipes are served in one loop, so a child that fills one is not blocked while the
        // other is read. A hang-up is read too, since data may still be waiting; the read that
        // returns nothing closes the pipe, and fd -1 makes poll skip the entry.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const struct pollfd& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!result.timedOut && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

using test::TempDir;

// An emulated reader with the demo cards on COM1 of a private port directory;
// the tool reaches it through QK_PORT_DIR.
class EmulatedPort {
  public:
    explicit EmulatedPort(qkemu::Generation generation) : emulator_(generation) {
        // The cards are loaded before the port is served, so the first client already finds them.
        qkemu::loadDemoCards(emulator_.state());
        serving_ = !dir_.path().empty() && emulator_.servePty(dir_.path(), 1);
    }
    bool serving() const { return serving_; }
    // What a tool run needs to reach this reader as COM1.
    std::vector<std::string> env() const {
        return {"QK_PORT_DIR=" + dir_.path(), "LC_ALL=C.UTF-8"};
    }
    qkemu::Emulator& emulator() { return emulator_; }

    ToolResult run(std::vector<std::string> args, int timeoutMs = 30000) {
        args.insert(args.begin(), {"--port", "COM1"});
        return runTool(args, env(), timeoutMs);
    }

  private:
    // Declared before the emulator, hence destroyed after it: the directory outlasts the port
    // served in it.
    TempDir dir_;
    qkemu::Emulator emulator_;
    bool serving_ = false;
};

}  // namespace test
}  // namespace qk

#endif
