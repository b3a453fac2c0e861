#ifndef QK_PROTOCOL_FRAMETRACEMASK_H
#define QK_PROTOCOL_FRAMETRACEMASK_H

#include <cstddef>
#include <vector>

namespace qk {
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

// Bytes of a frame's data, [from, from + count), that hold a secret.
struct SecretBytes {
    size_t from = 0;
    size_t count = 0;
};

// All of a frame's data.
constexpr SecretBytes kWholeData{0, static_cast<size_t>(-1)};

// What an operation knows and its command code does not tell: that it sends
// or receives a code inside a general command (an SLE4428's code written or
// read at its memory address). While one lives, every frame the thread
// traces hides these bytes of its data, the request's in frames sent and the
// reply's in frames received, so no consumer of the trace ever sees them. A
// frame too short for its layout is hidden whole. Scopes nest; the innermost
// counts. The exchange runs on the operation's own thread, so a scope reaches
// exactly the frames of that operation.
class SecretFrames {
  public:
    SecretFrames(SecretBytes request, SecretBytes reply);
    ~SecretFrames();
    SecretFrames(const SecretFrames&) = delete;
    SecretFrames& operator=(const SecretFrames&) = delete;

    // The innermost scope of the calling thread, or null.
    static const SecretFrames* current();
    const SecretBytes& request() const { return request_; }
    const SecretBytes& reply() const { return reply_; }

  private:
    SecretBytes request_;
    SecretBytes reply_;
    const SecretFrames* outer_;
};

// The part of a memory access of `length` bytes at `address` that covers the
// secret at [secretAt, secretAt + secretLength), as bytes of the frame's
// data: memory bytes start `base` bytes into the data and take `stride` data
// bytes each (2 where each byte is followed by its protection flag).
SecretBytes memorySecret(unsigned int address, size_t length, unsigned int secretAt,
                         size_t secretLength, size_t base, size_t stride = 1);

// Marks in `hidden` (resized to `size`, 1 for a secret byte) the bytes of one
// traced frame that must never leave the library: keys being downloaded or
// used for authentication, PINs and memory-card codes both ways, the key
// fields of Mifare sector trailers written or read back, and the check byte
// of any frame holding one of those (it is their XOR with bytes shown beside
// it). A frame too short for its layout that could hold a secret is hidden
// whole. The bytes the thread's SecretFrames names are hidden as well.
// Returns whether any byte is hidden.
bool markFrameSecrets(bool outgoing, int generation, unsigned int command,
                      const unsigned char* frame, size_t size, FrameMaskMemory& memory,
                      std::vector<unsigned char>& hidden);

}  // namespace protocol
}  // namespace qk

#endif
