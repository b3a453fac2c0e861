#ifndef QK_PCSC_PINSTRUCTURES_H
#define QK_PCSC_PINSTRUCTURES_H

// PC/SC's secure PIN entry requests, PIN_VERIFY_STRUCTURE and
// PIN_MODIFY_STRUCTURE (pcsc-lite's reader.h), read into what the driver
// does with them, and the command APDU built from the template they carry
// and the PIN the cardholder typed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qk {
namespace pcsc {

using Apdu = std::vector<unsigned char>;

// How the PIN goes into the APDU's data field (bmFormatString,
// bmPINBlockString, bmPINLengthFormat).
struct PinFormat {
    enum class Coding { kBinary, kBcd, kAscii };
    Coding coding = Coding::kAscii;
    bool rightJustified = false;
    size_t positionBits = 0;  // where the PIN block starts in the data field
    size_t blockBytes = 0;    // 0: the PIN is inserted with its own length
    size_t lengthBits = 0;    // 0: no PIN length field
    size_t lengthPositionBits = 0;
};

// One PIN the reader asks the cardholder for.
struct PinPrompt {
    int message = -1;  // the reader's message index, -1 for none
    int timeoutSeconds = 0;
};

struct PinRequest {
    PinFormat format;
    int minDigits = 0;
    int maxDigits = 0;
    uint8_t validation = 0;  // bEntryValidationCondition
    // The entries in the order taken: verify one; modify the current PIN
    // (when asked for), the new one, and the new one again (when asked for).
    std::vector<PinPrompt> prompts;
    bool modify = false;
    bool withCurrent = false;  // modify: the current PIN is entered and sent
    bool confirm = false;      // modify: the new PIN is entered twice
    size_t currentOffsetBytes = 0;
    size_t newOffsetBytes = 0;
    Apdu apdu;  // the template: header, Lc and data
};

// The structures a PIN request may come in; none for a request the driver
// cannot honour (short, inconsistent lengths, a layout beyond the template,
// a minimum above the maximum, or no way to end the entry).
std::optional<PinRequest> readVerifyStructure(const unsigned char* data, size_t size,
                                              int padMaxDigits);
std::optional<PinRequest> readModifyStructure(const unsigned char* data, size_t size,
                                              int padMaxDigits);

// The APDU to send: the template with the PIN (verify) or the PINs (modify:
// `current` may be empty when not asked for) written in, and Lc corrected
// for PINs inserted with their own length. None when a PIN does not fit.
std::optional<Apdu> buildPinApdu(const PinRequest& request, const std::string& current,
                                 const std::string& fresh);

// Clears a buffer that held a PIN with stores the compiler keeps.
void wipeSecret(void* data, size_t size);

}  // namespace pcsc
}  // namespace qk

#endif
