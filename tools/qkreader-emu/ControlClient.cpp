// A client of the control channel: one line out, one answer line back, as
// the channel defines (an answer is "ok", "ok <detail>" or "error <message>").

#include "ControlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace qkemu_tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Owns one stream socket for its whole life. A failed construction does not throw: the reason is
// left in error_, so a caller must see error() empty before it calls ask(). Copying is deleted
// because two owners would close the same descriptor twice.
class Channel {
  public:
    explicit Channel(const std::string& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must leave room for its terminating zero, which the copy below includes: with
        // the 108-byte sun_path of Linux, 107 characters still fit and 108 are refused.
        if (fd_ < 0 || path.size() >= sizeof address.sun_path) {
            error_ = fd_ < 0 ? std::strerror(errno) : "the path is too long for a socket";
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error_ = std::strerror(errno);
        }
    }
    ~Channel() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Empty when connected.
    const std::string& error() const { return error_; }

    // Sends one command and gives its answer; false when the channel closed.
    bool ask(const std::string& command, std::string& answer) {
        const std::string line = command + "\n";
        size_t sent = 0;
        while (sent < line.size()) {
            // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a peer that
            // has gone into a failed call; without it SIGPIPE would end the program before it
            // could report anything.
            const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        // One recv may bring half an answer or more than one. Bytes past the newline stay in
        // pending_ for the next call: from "ok\nok 2\n" this call gives "ok" and keeps "ok 2\n".
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                answer = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return false;
            }
            pending_.append(chunk, static_cast<size_t>(got));
        }
    }

  private:
    int fd_;
    std::string error_;
    std::string pending_;
};

bool isError(const std::string& answer) {
    return answer.compare(0, 5, "error") == 0;
}

}  // namespace

int runControlClient(const std::vector<std::string>& words) {
    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        std::fputs(
            "Usage: qkreader-emu ctl PATH [COMMAND...]\n"
            "Sends COMMAND to the control channel of the emulator serving PATH (its\n"
            "--control) and prints the answer; without COMMAND, sends each line of\n"
            "standard input. Exit 0 when every answer is ok, 1 otherwise. ctl PATH help\n"
            "lists the commands.\n",
            words.empty() ? stderr : stdout);
        return words.empty() ? kExitUsage : kExitOk;
    }
    Channel channel(words[0]);
    if (!channel.error().empty()) {
        std::fprintf(stderr,
                     "qkreader-emu: cannot reach the control channel %s: %s (is an emulator "
                     "running with --control %s?)\n",
                     words[0].c_str(), channel.error().c_str(), words[0].c_str());
        return kExitFailure;
    }
    int status = kExitOk;
    // Returns whether the channel can still be used, not whether the answer was good: an error
    // answer sets status but gives true, so later lines are still sent. No later "ok" sets status
    // back.
    const auto one = [&channel, &status](const std::string& command) {
        std::string answer;
        if (!channel.ask(command, answer)) {
            std::fprintf(stderr, "qkreader-emu: the emulator closed the control channel\n");
            status = kExitFailure;
            return false;
        }
        std::printf("%s\n", answer.c_str());
        // When stdout is a pipe it is buffered; the flush lets a program driving this one read
        // each answer before it writes its next line.
        std::fflush(stdout);
        if (isError(answer)) {
            status = kExitFailure;
        }
        return true;
    };
    if (words.size() > 1) {
        std::string command;
        for (size_t i = 1; i < words.size(); ++i) {
            // The words "fault", "silent", "1" become "fault silent 1", with no leading space.
            command += (i > 1 ? " " : "") + words[i];
        }
        one(command);
        return status;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        // Empty lines are skipped without being sent; the loop ends early only when the channel
        // has closed.
        if (!line.empty() && !one(line)) {
            break;
        }
    }
    return status;
}

}  // namespace qkemu_tool
