#include "PortClaim.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qkemu {

namespace {

// FNV-1a: the same name in every process for the same path, short enough for
// any path.
uint64_t pathHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

std::string canonicalDir(const std::string& dir) {
    char resolved[PATH_MAX];
    return ::realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
}

}  // namespace

bool PortClaim::take(const std::string& dir, int portNumber) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return false;
    }
    const std::string port = canonicalDir(dir) + "/com" + std::to_string(portNumber);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: the abstract namespace.
    const int length =
        std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "qkemu-port-%016llx",
                      static_cast<unsigned long long>(pathHash(port)));
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        if (errno == EADDRINUSE) {
            errno = EBUSY;
        }
        return false;
    }
    socket_ = std::move(socket);
    return true;
}

}  // namespace qkemu
