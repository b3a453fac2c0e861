#ifndef QK_PLATFORM_HINTFILE_H
#define QK_PLATFORM_HINTFILE_H

// A small file of the user's own in which the library keeps what one process
// learnt of a device for the next one. What it holds is only ever a hint: a
// caller proves it before relying on it, so a file that cannot be used is
// simply no hint.

#include <cstddef>
#include <memory>
#include <string>

namespace qk {
namespace platform {

class HintFile {
  public:
    virtual ~HintFile() = default;
    // The content from its start, at most `limit` bytes; false when it
    // cannot be read.
    virtual bool read(std::string& text, size_t limit) = 0;
    // Makes `text` the whole content.
    virtual bool replace(const std::string& text) = 0;
};

// Opens `path` for reading and rewriting under the trace file's rules
// (openTraceFile: no symbolic link followed, on the way or at the end; only
// a regular file; nothing another user planted; never blocking), and on top
// of them, since the file is rewritten and read back, only a file of this
// user with a single name. A new file is created readable and writable by
// its owner only. Null on refusal or failure, with the reason in `why`.
std::unique_ptr<HintFile> openHintFile(const std::string& path, std::string& why);

// What names the character device at `path` (a serial line, followed through
// links) for as long as it is the same device: the USB identity and serial
// number of the adapter where it has a serial number, else the device number
// with the time the device node came to be. Empty when `path` names no
// character device, or on systems where no such identity is read.
std::string serialDeviceIdentity(const std::string& path);

}  // namespace platform
}  // namespace qk

#endif
