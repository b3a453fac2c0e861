/*
 * Keeps track, in one small file per port, of when a reader's wait ends. busyMarkFor only composes
 * the path and text and leaves the writing to its caller; busySecondsLeft reads such a file back
 * and clearBusyMark deletes it. They share markPath, so they meet at the same file while the
 * port's spelling and the environment stay the same.
 */
#include "BusyMark.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "PrivateFile.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qktool {

namespace {

// A mark is a decimal count of seconds and a newline, 11 bytes for a ten-digit time.
constexpr size_t kMarkMax = 32;

#ifdef _WIN32
// Windows has no user runtime directory of this form: no mark.
std::string markDir() {
    return std::string();
}
#else

std::string markDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && *runtime == '/' && ::stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
        return runtime;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') {
        const std::string cache = std::string(home) + "/.cache";
        if (::stat(cache.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::getuid()) {
            return cache;
        }
    }
    return std::string();
}
#endif

std::string markPath(const std::string& port) {
    const std::string dir = markDir();
    if (dir.empty()) {
        return dir;
    }
    std::string name = "qkreader-busy-";
    for (const char c : port) {
        const bool plain =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // "/dev/ttyUSB0" becomes "_dev_ttyUSB0", so the port adds no directory level to the path.
        name += plain ? c : '_';
    }
    return dir + "/" + name;
}

}  // namespace

BusyMark busyMarkFor(const std::string& port, long long seconds) {
    BusyMark mark;
    mark.path = markPath(port);
    // Wall-clock time, because a later process has to compare it with its own.
    mark.text = std::to_string(static_cast<long long>(std::time(nullptr)) + seconds) + "\n";
    return mark;
}

long long busySecondsLeft(const std::string& port) {
    const std::string path = markPath(port);
    Bytes data;
    std::string problem;
    if (path.empty() || readSmallFile(path, kMarkMax, data, problem) != FileRead::kOk) {
        return 0;
    }
    // Text that is no number reads as 0, which lies in the past, so such a file is removed like an
    // expired mark.
    const long long until = std::atoll(std::string(data.begin(), data.end()).c_str());
    const long long left = until - static_cast<long long>(std::time(nullptr));
    if (left <= 0) {
        std::remove(path.c_str());
        return 0;
    }
    return left;
}

void clearBusyMark(const std::string& port) {
    const std::string path = markPath(port);
    if (!path.empty()) {
        std::remove(path.c_str());
    }
}

}  // namespace qktool
