// An APDU that carries a secret, such as the PIN a PIN pad took for a VERIFY:
// exchanged as the plain one, with its command data hidden from every trace
// consumer and the library's own copy of it wiped afterwards.

#include "capi/CapiSupport.h"
#include "protocol/FrameTraceMask.h"

using namespace qk::reader;
using namespace qk::util;
using namespace qk::capi;

namespace {

// A store the compiler may not drop as dead: the bytes are freed right after.
void wipe(Bytes& bytes) {
    volatile unsigned char* at = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        at[i] = 0;
    }
}

}  // namespace

extern "C" {

int QK_CALL qkSmartCardCommandSecret(void* handle, uint32_t slot, const unsigned char* apdu,
                                     int length, unsigned char* response) {
    return withReader(handle, [&](Reader& reader) {
        if (response == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        Bytes command;
        const int read = readInput(apdu, length, command);
        if (read < 0) {
            return read;
        }
        Bytes answer;
        int result = 0;
        {
            // Every frame of this exchange shows no byte of its request's data.
            const qk::protocol::SecretFrames secret(qk::protocol::kWholeData, {});
            result = reader.smartCardCommand(low8(slot), command, answer);
        }
        wipe(command);
        return bytesResult(result, answer, response, kMaxReply);
    });
}

}  // extern "C"
