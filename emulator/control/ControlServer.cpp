// The control channel's Unix socket: one thread accepts clients and answers
// each line they send with one line.

#include <qkemu/Control.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

#include "../endpoints/UniqueFd.h"

namespace qkemu {

namespace {

constexpr size_t kMaxClients = 32;
constexpr size_t kMaxLine = 4096;
// A client that sends without reading its answers is dropped once this much
// waits for it, instead of the emulator holding an unbounded backlog.
constexpr size_t kMaxPendingOutput = 1 << 20;
constexpr int kBacklog = 16;
constexpr size_t kReadChunk = 4096;
// A line begun and not finished for this long no longer counts as a request
// in progress, so a stalled client cannot hold its place for ever either.
constexpr std::chrono::seconds kStalledLine{10};

using Clock = std::chrono::steady_clock;

struct Client {
    UniqueFd fd;
    std::string in;
    std::string out;
    bool overlong = false;  // the current line passed kMaxLine: its answer is an error
    bool ended = false;     // the client sent all it will; close once answered
    Clock::time_point lastActive = Clock::now();  // last byte received or sent
};

// A client with no request in progress: nothing of a line received (or a
// line stalled), and no answer waiting to go out.
bool idle(const Client& client, Clock::time_point now) {
    const bool lineBegun = !client.in.empty() || client.overlong;
    return client.out.empty() && !client.ended &&
           (!lineBegun || now - client.lastActive >= kStalledLine);
}

// Makes room for a newcomer at the limit: the client idle the longest goes,
// so connections left open by a stuck script never lock the owner out.
// False when every client has a request in progress.
bool dropIdlest(std::list<Client>& clients) {
    const Clock::time_point now = Clock::now();
    auto idlest = clients.end();
    for (auto client = clients.begin(); client != clients.end(); ++client) {
        if (idle(*client, now) &&
            (idlest == clients.end() || client->lastActive < idlest->lastActive)) {
            idlest = client;
        }
    }
    if (idlest == clients.end()) {
        return false;
    }
    const char notice[] = "error idle connection closed to make room for another client\n";
    (void)!::send(idlest->fd.get(), notice, sizeof notice - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    clients.erase(idlest);
    return true;
}

// The path must fit with its closing zero byte: where sun_path has 108 bytes, 107 characters pass
// and 108 are refused. On false the caller must not use `address`.
bool addressOf(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a server answers at `address`.
bool live(const sockaddr_un& address) {
    // A socket file can outlive its server. Connecting tells the cases apart: it is refused when
    // nothing listens, and then start() may replace the file.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void wake(const UniqueFd& fd) {
    const char token = 1;
    (void)!::write(fd.get(), &token, 1);
}

}  // namespace

struct ControlServer::State {
    UniqueFd listener, wakeRead, wakeWrite;
    dev_t device = 0;
    ino_t inode = 0;
    std::list<Client> clients;
    std::atomic<bool> stopping{false};
};

ControlServer::ControlServer(Handler handler) : handler_(std::move(handler)) {}

ControlServer::~ControlServer() {
    stop();
}

bool ControlServer::start(const std::string& path, std::string& error) {
    stop();
    sockaddr_un address;
    if (!addressOf(path, address)) {
        error = "control socket path is empty or longer than " +
                std::to_string(sizeof address.sun_path - 1) + " bytes";
        return false;
    }
    struct stat existing {};
    // lstat() does not follow links, so a symbolic link is refused here even when it points to a
    // socket.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        if (live(address)) {
            error = "another server answers on " + path;
            return false;
        }
        // Left by a server that is gone.
        if (::unlink(path.c_str()) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
    }
    // Built in a local so that a failure below leaves state_ null and the object still counts as
    // stopped.
    auto state = std::make_unique<State>();
    state->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int pipeFds[2];
    // Both pipe ends are non-blocking: serve() drains the read end until read() fails, and would
    // otherwise hang on the empty pipe.
    if (!state->listener.valid() || ::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("control socket: ") + std::strerror(errno);
        return false;
    }
    state->wakeRead.reset(pipeFds[0]);
    state->wakeWrite.reset(pipeFds[1]);
    if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Nobody can connect before listen(), so narrowing the mode here leaves
    // no window in which another user could.
    struct stat made {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &made) != 0 ||
        ::listen(state->listener.get(), kBacklog) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    state->device = made.st_dev;
    state->inode = made.st_ino;
    path_ = path;
    // Must come before the thread starts, since serve() dereferences state_ at once.
    state_ = std::move(state);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ControlServer::stop() {
    if (!state_) {
        return;
    }
    // The flag goes up before the wake byte: the reverse could let serve() drain the byte, see no
    // flag and sleep in poll() with no timeout.
    state_->stopping = true;
    wake(state_->wakeWrite);
    // After the join the serving thread no longer uses *state_, so it can be freed below. The
    // handler runs on that thread, so it must not call stop(): a thread cannot join itself.
    if (thread_.joinable()) {
        thread_.join();
    }
    // Only our own socket goes: another server may have taken the path since.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == state_->device &&
        now.st_ino == state_->inode) {
        ::unlink(path_.c_str());
    }
    state_.reset();
    path_.clear();
}

void ControlServer::serve() {
    State& state = *state_;
    std::vector<pollfd> fds;
    while (!state.stopping) {
        fds.clear();
        fds.push_back({state.wakeRead.get(), POLLIN, 0});
        fds.push_back({state.listener.get(), POLLIN, 0});
        for (const Client& client : state.clients) {
            short events = client.ended ? 0 : POLLIN;
            if (!client.out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({client.fd.get(), events, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(state.wakeRead.get(), drain, sizeof drain) > 0) {
            }
        }
        size_t at = 2;
        for (auto client = state.clients.begin(); client != state.clients.end(); ++at) {
            const short events = fds[at].revents;
            bool drop = (events & (POLLERR | POLLNVAL)) != 0;
            if (!drop && (events & (POLLIN | POLLHUP)) && !client->ended) {
                char buffer[kReadChunk];
                const ssize_t got = ::recv(client->fd.get(), buffer, sizeof buffer, 0);
                if (got > 0) {
                    client->in.append(buffer, static_cast<size_t>(got));
                    client->lastActive = Clock::now();
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    client->ended = true;
                    if (!client->in.empty()) {
                        client->in += '\n';  // a last line without its line end still counts
                    }
                }
                size_t end;
                while ((end = client->in.find('\n')) != std::string::npos) {
                    std::string line = client->in.substr(0, end);
                    client->in.erase(0, end + 1);
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    const bool overlong = client->overlong || line.size() > kMaxLine;
                    client->overlong = false;
                    client->out += overlong ? std::string("error line longer than ") +
                                                  std::to_string(kMaxLine) + " bytes"
                                            : handler_(line);
                    client->out += '\n';
                }
                if (client->in.size() > kMaxLine) {
                    client->overlong = true;  // answered when its line end comes
                    client->in.clear();
                }
            }
            if (!drop && !client->out.empty()) {
                const ssize_t sent = ::send(client->fd.get(), client->out.data(),
                                            client->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) {
                    client->out.erase(0, static_cast<size_t>(sent));
                    client->lastActive = Clock::now();
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    drop = true;
                }
                drop = drop || client->out.size() > kMaxPendingOutput;
            }
            if (drop || (client->ended && client->out.empty())) {
                client = state.clients.erase(client);
            } else {
                ++client;
            }
        }
        if (fds[1].revents & POLLIN) {
            UniqueFd accepted(
                ::accept4(state.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (accepted.valid() && state.clients.size() >= kMaxClients) {
                dropIdlest(state.clients);
            }
            if (accepted.valid() && state.clients.size() < kMaxClients) {
                Client client;
                client.fd = std::move(accepted);
                state.clients.push_back(std::move(client));
            } else if (accepted.valid()) {
                // Every place is taken by a request in progress: the
                // connection is told why and closed.
                const char refusal[] = "error too many clients\n";
                (void)!::send(accepted.get(), refusal, sizeof refusal - 1,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }
    state.clients.clear();
}

}  // namespace qkemu
