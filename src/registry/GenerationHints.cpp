#include "registry/GenerationHints.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/HintFile.h"
#include "platform/NamedLock.h"
#include "transport/TransportFactory.h"

namespace qk {
namespace registry {

namespace {

// Beside the library's lock files, in the user's private directory.
constexpr const char* kFileName = "/generation-hints";
constexpr const char* kLockName = "generation-hints";
// Far more than kMostDevices lines take; anything beyond is not read.
constexpr size_t kLargestFile = 16 * 1024;
// Another process rewriting the file takes well under this; past it the
// opening goes on without the hint rather than wait.
constexpr int kLockWaitMs = 50;
constexpr char kSeparator = '\t';

struct Line {
    const protocol::Generation* generation;
    std::string device;
};

// The well-formed lines, in order: a generation's name, a tab, a device.
std::vector<Line> linesOf(const std::string& text) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // a line cut short (a file written to its limit) is not taken
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.find(kSeparator);
        if (tab == std::string::npos || tab + 1 >= line.size()) {
            continue;
        }
        const protocol::Generation* const generation =
            protocol::generationByName(line.substr(0, tab).c_str());
        if (generation != nullptr) {
            lines.push_back({generation, line.substr(tab + 1)});
        }
    }
    return lines;
}

// A device text becomes one field: nothing in it may end a field or a line.
bool fitsOneField(const std::string& device) {
    return !device.empty() && device.find('\n') == std::string::npos &&
           device.find(kSeparator) == std::string::npos;
}

// The hint file, under the lock that keeps two processes from rewriting it
// at once; null when there is no private directory or the file is refused.
class HintAccess {
  public:
    HintAccess() : lock_(kLockName) {
        if (!lock_.valid() || !lock_.acquire(kLockWaitMs)) {
            return;
        }
        std::string why;
        file_ = platform::openHintFile(platform::NamedLock::directory() + kFileName, why);
    }
    ~HintAccess() { lock_.release(); }
    HintAccess(const HintAccess&) = delete;
    HintAccess& operator=(const HintAccess&) = delete;

    platform::HintFile* file() { return file_.get(); }

  private:
    platform::NamedLock lock_;
    std::unique_ptr<platform::HintFile> file_;
};

}  // namespace

std::string serialDeviceOf(const std::string& port, const std::string& paras) {
    return platform::serialDeviceIdentity(transport::serialLinePath(port, paras));
}

const protocol::Generation* hintIn(const std::string& text, const std::string& device) {
    for (const Line& line : linesOf(text)) {
        if (line.device == device) {
            return line.generation;
        }
    }
    return nullptr;
}

std::string withHint(const std::string& text, const std::string& device,
                     const protocol::Generation* found) {
    std::string out;
    size_t kept = 0;
    const auto add = [&](const protocol::Generation& generation, const std::string& name) {
        out += generation.name;
        out += kSeparator;
        out += name;
        out += '\n';
        ++kept;
    };
    if (found != nullptr && fitsOneField(device)) {
        add(*found, device);
    }
    for (const Line& line : linesOf(text)) {
        if (kept >= kMostDevices) {
            break;
        }
        if (line.device != device) {
            add(*line.generation, line.device);
        }
    }
    return out;
}

// A hint that cannot be had, for want of memory too, is no hint: the
// opening never fails because of it.
const protocol::Generation* recallGeneration(const std::string& device) {
    if (!fitsOneField(device)) {
        return nullptr;
    }
    try {
        HintAccess access;
        std::string text;
        if (access.file() == nullptr || !access.file()->read(text, kLargestFile)) {
            return nullptr;
        }
        return hintIn(text, device);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void keepGeneration(const std::string& device, const protocol::Generation* found) {
    if (!fitsOneField(device)) {
        return;
    }
    try {
        HintAccess access;
        std::string text;
        if (access.file() == nullptr || !access.file()->read(text, kLargestFile)) {
            return;
        }
        const std::string next = withHint(text, device, found);
        if (next != text) {
            access.file()->replace(next);
        }
    } catch (const std::bad_alloc&) {
        // the next process asks in the usual order, or as the old hint says
    }
}

}  // namespace registry
}  // namespace qk
