#ifndef QK_PROTOCOL_FRAMETRACEMASK_H
#define QK_PROTOCOL_FRAMETRACEMASK_H

#include <cstddef>
#include <vector>

namespace qk {
namespace reader {
namespace protocol {

// What a request told the masking about the reply that follows it: a Mifare
// block read names its block only in the request, so whether the reply is a
// sector trailer (two keys) is known from there. Kept per thread, since a
// request and its reply are traced by the thread that runs the exchange.
struct FrameMaskMemory {
    bool readTargetsTrailer = true;  // unknown counts as a trailer
};

// The filler a secret byte is replaced with in a traced frame.
constexpr unsigned char kMaskedByte = 0x2A;

// Marks in `hidden` (resized to `size`, 1 for a secret byte) the bytes of one
// traced frame that must never leave the library: keys being downloaded or
// used for authentication, PINs and memory-card codes both ways, the key
// fields of Mifare sector trailers written or read back, and the check byte
// of any frame holding one of those (it is their XOR with bytes shown beside
// it). A frame too short for its layout that could hold a secret is hidden
// whole. Returns whether any byte is hidden.
bool markFrameSecrets(bool outgoing, int generation, unsigned int command,
                      const unsigned char* frame, size_t size, FrameMaskMemory& memory,
                      std::vector<unsigned char>& hidden);

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
