// Whole small files the tool reads and writes for its user (Mifare dumps):
// written for the owner's eyes only and never through a planted link, read
// only when they are regular files. POSIX in PrivateFile.cpp, Windows in
// win32/PrivateFileWin32.cpp.

#ifndef QKTOOL_PRIVATE_FILE_H
#define QKTOOL_PRIVATE_FILE_H

#include <string>

#include "Args.h"

namespace qktool {

// Creates or replaces `path` with `data` (mode 0600 where modes exist; a
// symbolic link at `path` is refused). False with the system's reason.
bool writePrivateFile(const std::string& path, const Bytes& data, std::string& problem);

enum class FileRead { kOk, kCannotOpen, kNotRegular, kTooLong, kReadError };

// Reads the whole of the regular file `path` when it holds at most
// `maxBytes` bytes; `problem` holds the system's reason for kCannotOpen.
FileRead readSmallFile(const std::string& path, size_t maxBytes, Bytes& data, std::string& problem);

}  // namespace qktool

#endif
