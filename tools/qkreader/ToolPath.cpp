#include "ToolPath.h"

#include <climits>
#include <cstdlib>
#include <sstream>

namespace qktool {

namespace {

constexpr const char* kName = "qkreader";

#ifndef _WIN32
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}
#endif

}  // namespace

std::string toolCommand() {
#ifdef _WIN32
    return kName;
#else
    const std::string self = resolved("/proc/self/exe");
    if (self.empty()) {
        return kName;
    }
    const char* const path = std::getenv("PATH");
    std::istringstream entries(path != nullptr ? path : "");
    for (std::string dir; std::getline(entries, dir, ':');) {
        const std::string found = resolved((dir.empty() ? "." : dir) + "/" + kName);
        if (!found.empty()) {
            // The first qkreader on PATH is what typing the name runs.
            return found == self ? kName : self;
        }
    }
    return self;
#endif
}

}  // namespace qktool
