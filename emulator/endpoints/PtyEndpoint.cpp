#include "PtyEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace qkemu {

namespace {

constexpr int kIdlePollMs = 100;
// While no host holds the slave open the master reports a hang-up without
// end, so the master is not watched then. A new host shows as an open of the
// slave device, which inotify reports at once. Where the watch cannot be set
// up, looking again this often stands in for it without spinning.
constexpr int kAbsentHostPollMs = 10;
constexpr size_t kReadChunk = 4096;

// The endpoint whose firmware runs on this thread right now, if any: its
// answers then need no hand-off to reach the line.
thread_local const PtyEndpoint* answeringHere = nullptr;

bool makeDirectories(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at == dir.size() || dir[at] == '/') {
            const std::string part = dir.substr(0, at);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat info {};
    return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why the port must not be published in `dir`, or empty when it may: a
// directory another user may write to, and that is not ours, lets them
// remove our link or put theirs in its place.
std::string unsafeDirectory(const std::string& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        return dir + ": " + std::strerror(errno);
    }
    if (info.st_uid == ::geteuid()) {
        return std::string();
    }
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Root may write anywhere; any other owner may make the directory writable.
    if (!othersWrite && info.st_uid == 0) {
        return std::string();
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return dir + " belongs to user " + std::to_string(info.st_uid) + " (mode " + mode + ")" +
           (othersWrite ? " and others may write to it" : ", who may write to it") +
           ": they could remove or replace the port's link, so it is not published there; "
           "use a directory of this user's own";
}

// Removes `link` only when it is our symlink to `target`, so a port another
// emulator has since published stays.
void unlinkIfOurs(const std::string& link, const std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length > 0 && std::string(buffer, static_cast<size_t>(length)) == target) {
        ::unlink(link.c_str());
    }
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

PtyEndpoint::PtyEndpoint(std::unique_ptr<Firmware> firmware) : firmware_(std::move(firmware)) {}

PtyEndpoint::~PtyEndpoint() {
    stop();
}

bool PtyEndpoint::start(const std::string& dir, int portNumber) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        !setNonBlocking(master.get())) {
        return false;
    }
    char slave[PATH_MAX];
    if (::ptsname_r(master.get(), slave, sizeof slave) != 0) {
        return false;
    }
    // A serial line carries bytes, not a terminal session: no echo, no line
    // editing, no character translation. Set through the master, it holds for
    // the slave whoever opens it.
    termios mode{};
    if (::tcgetattr(master.get(), &mode) != 0) {
        return false;
    }
    ::cfmakeraw(&mode);
    ::cfsetispeed(&mode, B115200);
    ::cfsetospeed(&mode, B115200);
    if (::tcsetattr(master.get(), TCSANOW, &mode) != 0) {
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd wakeRead(wake[0]), wakeWrite(wake[1]);
    // Keeping a slave descriptor of our own would also end the hang-up, but
    // the line would then never be closed by its last host, and the exclusive
    // mode a host sets would outlive it and shut the next host out.
    UniqueFd hostWatch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (hostWatch.valid() && ::inotify_add_watch(hostWatch.get(), slave, IN_OPEN) < 0) {
        hostWatch.reset();
    }

    if (!makeDirectories(dir)) {
        error_ = "cannot make the directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    error_ = unsafeDirectory(dir);
    if (!error_.empty()) {
        errno = EPERM;
        return false;
    }
    // A port another emulator serves is left alone: replacing its link would
    // take its host away, and removing the link at our exit would leave it
    // serving a port nobody can find.
    PortClaim claim;
    if (!claim.take(dir, portNumber)) {
        return false;
    }
    const std::string link = dir + "/com" + std::to_string(portNumber);
    struct stat existing {};
    if (::lstat(link.c_str(), &existing) == 0) {
        // A stale link of an emulator that is gone is replaced; anything else
        // (a real device node, a file) is not ours to remove.
        if (!S_ISLNK(existing.st_mode) || ::unlink(link.c_str()) != 0) {
            error_ = link + " is there and not a link of an emulator that is gone";
            errno = EEXIST;
            return false;
        }
    }
    if (::symlink(slave, link.c_str()) != 0) {
        error_ = "cannot link " + link + ": " + std::strerror(errno);
        return false;
    }

    claim_ = std::move(claim);
    master_ = std::move(master);
    wakeRead_ = std::move(wakeRead);
    wakeWrite_ = std::move(wakeWrite);
    hostWatch_ = std::move(hostWatch);
    linkPath_ = link;
    slavePath_ = slave;
    io_ = std::thread([this] { serve(); });
    return true;
}

void PtyEndpoint::stop() {
    stopping_ = true;
    if (wakeWrite_.valid()) {
        const char token = 1;
        (void)!::write(wakeWrite_.get(), &token, 1);
    }
    if (io_.joinable()) {
        io_.join();
    }
    worker_.stop();
    output_.close();
    if (!linkPath_.empty()) {
        unlinkIfOurs(linkPath_, slavePath_);
    }
    master_.reset();
    claim_.release();
}

void PtyEndpoint::send(const Bytes& bytes, int delayMs) {
    if (hungUp_ || bytes.empty()) {
        return;
    }
    if (answeringHere == this) {
        // On the serving thread: an answer due now with nothing ahead of it
        // goes out at once (what the line does not take now, the loop writes
        // when it can); anything else waits its turn in the queue, which the
        // loop looks at when the firmware returns.
        if (delayMs <= 0 && pending_.empty() && output_.empty()) {
            pending_ = bytes;
            writeSome(pending_);
        } else {
            output_.push(bytes, delayMs);
        }
        return;
    }
    output_.push(bytes, delayMs);
    const char token = 1;
    (void)!::write(wakeWrite_.get(), &token, 1);
}

void PtyEndpoint::disconnect() {
    hungUp_ = true;
    output_.close();
    if (answeringHere == this) {
        return;  // the loop ends when the firmware returns
    }
    const char token = 1;
    (void)!::write(wakeWrite_.get(), &token, 1);
}

bool PtyEndpoint::writeSome(Bytes& pending) {
    const ssize_t written = ::write(master_.get(), pending.data(), pending.size());
    if (written > 0) {
        pending.erase(pending.begin(), pending.begin() + written);
        return true;
    }
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    // Nobody holds the line: what the device says now is lost, as on a wire.
    pending.clear();
    return false;
}

void PtyEndpoint::answerHere(const Bytes& bytes) {
    answeringHere = this;
    try {
        firmware_->receive(bytes, *this);
    } catch (const std::exception&) {
        // As on the worker: the command is dropped, the endpoint keeps serving.
    }
    answeringHere = nullptr;
}

void PtyEndpoint::serve() {
    Bytes& pending = pending_;
    bool hostAbsent = false;
    while (!stopping_ && !hungUp_) {
        if (pending.empty()) {
            output_.popDue(pending);
        }
        int timeout = kIdlePollMs;
        const int due = output_.msUntilDue();
        if (pending.empty() && due >= 0) {
            timeout = std::min(timeout, due);
        }
        pollfd fds[3] = {{wakeRead_.get(), POLLIN, 0},
                         {hostWatch_.get(), POLLIN, 0},
                         {master_.get(), POLLIN, 0}};
        if (!pending.empty()) {
            fds[2].events |= POLLOUT;
        }
        if (hostAbsent && !hostWatch_.valid()) {
            timeout = std::min(timeout, kAbsentHostPollMs);
        }
        // Without a host the master is left out until the slave is opened.
        const int ready = ::poll(fds, hostAbsent ? 2 : 3, timeout);
        hostAbsent = false;
        if (ready < 0) {
            continue;
        }
        // A host that opened the line since the last look: a hang-up seen in
        // the same poll was the previous host's, and the new one is served
        // at once rather than after an idle poll.
        const bool hostOpened = (fds[1].revents & POLLIN) != 0;
        for (const int drained : {0, 1}) {
            if (fds[drained].revents & POLLIN) {
                char drain[sizeof(inotify_event) + PATH_MAX + 1];
                while (::read(fds[drained].fd, drain, sizeof drain) > 0) {
                }
            }
        }
        const short events = fds[2].revents;
        if (events & POLLIN) {
            uint8_t buffer[kReadChunk];
            const ssize_t got = ::read(master_.get(), buffer, sizeof buffer);
            if (got > 0 && pending.empty() && output_.empty() && worker_.idle()) {
                // Nothing of the device's is still on its way out and no
                // earlier command is being worked on: answering here keeps the
                // order and the timing of every queued, late or split reply,
                // and saves two thread hand-offs.
                answerHere(Bytes(buffer, buffer + got));
            } else if (got > 0) {
                worker_.post(*firmware_, *this, Bytes(buffer, buffer + got));
            } else if (got < 0 && errno == EIO) {
                hostAbsent = !hostOpened;
            }
        } else if (events & (POLLHUP | POLLERR)) {
            hostAbsent = !hostOpened;
        }
        if (!pending.empty() && (events & POLLOUT)) {
            writeSome(pending);
        }
    }
    if (hungUp_) {
        // The device is gone: the port disappears, then the line hangs up,
        // so a host that sees the hang-up finds no port to reopen.
        unlinkIfOurs(linkPath_, slavePath_);
        master_.reset();
    }
}

}  // namespace qkemu
