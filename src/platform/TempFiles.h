#ifndef QK_PLATFORM_TEMPFILES_H
#define QK_PLATFORM_TEMPFILES_H

#include <string>

namespace qk {
namespace platform {

// The ID card photo's file name inside the private directory.
constexpr char kPhotoFileName[] = "image.bmp";

// A directory only this process's user can enter (0700), created once under
// the system's temporary-files directory and reused for the life of the
// process, so no other user can plant or read the photo. Empty on failure.
const std::string& privateTempDirectory();

// Copies a file, replacing the destination's content. True on success.
bool copyFile(const std::string& from, const std::string& to);

}  // namespace platform
}  // namespace qk

#endif
