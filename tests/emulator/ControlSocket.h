/*
 * Connects to a Unix stream socket, writes command lines and splits the returned byte stream back
 * into answer lines. Bytes past the first line end stay in a buffer shared by successive reads, so
 * answers that arrive together are handed out one by one. Check connected() after construction,
 * since a failed connect does not throw.
 */
#ifndef QK_TESTS_EMULATOR_CONTROLSOCKET_H
#define QK_TESTS_EMULATOR_CONTROLSOCKET_H

// A client of the emulator's control channel: sends lines, reads the answers.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace qk {
namespace test {

class ControlClient {
  public:
    explicit ControlClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the zeroed array, so the path stays terminated; a
        // longer path is cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ =
            fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ControlClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The object owns the descriptor, and a copy would close it twice.
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that ends
        // the test process. A short write counts as a lost connection too.
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(text.size()))
            connected_ = false;
    }
    // Closes only the sending half, so pending answers can still be read.
    void endSending() { ::shutdown(fd_, SHUT_WR); }
    // The next answer line without its line end; "<none>" when nothing
    // complete comes within the time, "<closed>" when the server hung up.
    std::string readLine(int timeoutMs = 5000) {
        // One deadline covers all rounds, so bytes trickling in cannot extend the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            pollfd fd{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0)
                return "<none>";
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0)
                return "<closed>";
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }
    std::string ask(const std::string& line) {
        send(line + "\n");
        return readLine();
    }

  private:
    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

}  // namespace test
}  // namespace qk

#endif
