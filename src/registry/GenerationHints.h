#ifndef QK_REGISTRY_GENERATIONHINTS_H
#define QK_REGISTRY_GENERATIONHINTS_H

// The generation each serial device answered as at its last opening, kept
// between processes in a small file of the user's own, so that a new
// process asks a DP reader as DP first instead of waiting out the RP probe.
// It is only ever a hint: the opening still proves the generation with its
// handshake, and a wrong hint costs one probe.

#include <string>

#include "protocol/Generation.h"

namespace qk {
namespace registry {

// The device behind a serial port text, as platform::serialDeviceIdentity
// names it; empty for any other port (a USB reader announces its
// generation before anything is sent, so it needs no hint).
std::string serialDeviceOf(const std::string& port, const std::string& paras);

// The generation the hints name for `device`, or null.
const protocol::Generation* recallGeneration(const std::string& device);
// Keeps `found` as the hint for `device`; null forgets it.
void keepGeneration(const std::string& device, const protocol::Generation* found);

// The hint file's text, pure: the generation a line names for `device`
// (null when none, or when the line is not well-formed), and the text with
// `device`'s line replaced by one for `found` (first, newest first) or
// removed, keeping at most kMostDevices well-formed lines.
constexpr size_t kMostDevices = 32;
const protocol::Generation* hintIn(const std::string& text, const std::string& device);
std::string withHint(const std::string& text, const std::string& device,
                     const protocol::Generation* found);

}  // namespace registry
}  // namespace qk

#endif
