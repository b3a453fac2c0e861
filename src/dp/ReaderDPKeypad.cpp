// ReaderDP PIN pad. Readers whose version text starts with "DP" run the PIN
// prompt themselves; for the others the library draws the prompt, plays a
// voice prompt and reads the keypad, optionally DES-encrypted by the reader.

#include <qkreader/ReaderDP.h>

#include <algorithm>

#include "dp/DpDisplay.h"
#include "dp/DpExchange.h"
#include "protocol/dp/DpCommands.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

using dp::longExchange;

namespace {

constexpr size_t kDesKeyBytes = 8;
constexpr unsigned char kDesDecrypt = 0;
// Keypad reply: flag byte, a byte not used, then the input.
constexpr size_t kKeypadInputOffset = 2;
const char kSelfPromptingPrefix[] = "DP";

// Prompt mode bytes of the reader-run PIN entry (kCmdReaderPin).
unsigned char readerPinMode(unsigned char prompt) {
    switch (prompt) {
        case 1:
            return 0x82;
        case 3:
            return 0x84;
        case 4:
            return 0x85;
        case 5:
            return 0x83;
        default:  // 2 and anything unknown: "enter it once more"
            return 0x81;
    }
}

// Prompt mode bytes of the fallback PIN entry (kCmdBeep); it has no
// mode of its own for prompt type 5.
unsigned char fallbackPinMode(unsigned char prompt) {
    switch (prompt) {
        case 1:
            return 0x82;
        case 2:
            return 0x81;
        case 3:
            return 0x84;
        case 4:
            return 0x85;
        default:
            return 0x83;
    }
}

// What the library shows and plays for a host-drawn PIN prompt.
struct HostPrompt {
    const char* gbText;
    short voice;
};

// Prompt types 1 to 4; null for any other.
const HostPrompt* hostPrompt(unsigned char prompt) {
    static const HostPrompt kPrompts[] = {
        {"\xc7\xeb\xca\xe4\xc8\xeb\xc3\xdc\xc2\xeb", 0},          // enter the PIN
        {"\xc7\xeb\xd4\xd9\xca\xe4\xc8\xeb\xd2\xbb\xb4\xce", 1},  // enter it once more
        {"\xc7\xeb\xca\xe4\xc8\xeb\xd4\xad\xc3\xdc\xc2\xeb", 0},  // enter the previous PIN
        {"\xc7\xeb\xca\xe4\xc8\xeb\xd0\xc2\xc3\xdc\xc2\xeb", 0},  // enter the new PIN
    };
    if (prompt < 1 || prompt > 4) {
        return nullptr;
    }
    return &kPrompts[prompt - 1];
}

}  // namespace

short ReaderDP::getKeyDP(unsigned char timeout, unsigned char prompt, std::string& pin,
                         std::string& /*unused*/) {
    const Bytes data = {protocol::dp::kTargetReader, 0x00,    0x00, 0x00, 0x00,
                        readerPinMode(prompt),       timeout, 0x00};
    Bytes reply;
    const int result = longExchange(*this, dp::cardholderWaitMs(timeout),
                                    protocol::dp::kCmdReaderPin, data, &reply);
    if (result == util::kOk) {
        const auto end = std::find(reply.begin(), reply.end(), protocol::dp::kPinTerminator);
        pin.assign(reply.begin(), end);
        return util::kOk;
    }
    // The reader reports how the entry ended with statuses the frame layer
    // leaves unmapped; give them their PIN-entry meaning.
    switch (result) {
        case protocol::dp::kStatusPinCodeFour:
            return protocol::dp::kPinResultFour;
        case protocol::dp::kStatusPinCodeEight:
            return protocol::dp::kPinResultEight;
        case protocol::dp::kStatusPinCodeNine:
            return protocol::dp::kPinResultNine;
        default:
            return static_cast<short>(result);
    }
}

short ReaderDP::getSpecified6ByteKeyDP(unsigned char mode, std::string& pin) {
    const Bytes data = {protocol::dp::kTargetReader,      0x00, 0x00, 0x00, 0x00, mode,
                        protocol::dp::kFallbackPinSeconds};
    Bytes reply;
    const int result = longExchange(*this, protocol::dp::kFallbackPinTimeoutMs,
                                    protocol::dp::kCmdBeep, data, &reply);
    if (result >= 0) {
        pin.assign(reply.begin(), reply.end());
    }
    return static_cast<short>(result);
}

short ReaderDP::getKeyboardInput(short maxLength, unsigned char timeout, bool encrypt,
                                 const unsigned char* key, std::string& input) {
    if (encrypt && key == nullptr) {
        return util::kBadParameter;
    }
    const unsigned char entry[] = {static_cast<unsigned char>(maxLength & 0xFF), timeout};
    short result = setDeviceOption(protocol::dp::kCmdOptionKeypad, sizeof entry, entry);
    if (result < 0) {
        return result;
    }

    Bytes desKey;
    if (encrypt) {
        desKey.assign(key, key + kDesKeyBytes);
        const unsigned char on[] = {protocol::dp::kEncryptOn};
        result = setDeviceOption(protocol::dp::kCmdOptionEncrypt, sizeof on, on);
        if (result < 0) {
            return result;
        }
        unsigned char keyOption[kDesKeyBytes + 1];
        std::copy(desKey.begin(), desKey.end(), keyOption);
        keyOption[kDesKeyBytes] = protocol::dp::kKeyOptionTrailer;
        result = setDeviceOption(protocol::dp::kCmdOptionKey, sizeof keyOption, keyOption);
        if (result < 0) {
            return result;
        }
    } else {
        const unsigned char off[] = {protocol::dp::kEncryptOff};
        result = setDeviceOption(protocol::dp::kCmdOptionEncrypt, sizeof off, off);
        if (result < 0) {
            return result;
        }
    }

    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x00, 0x00};
    Bytes reply;
    const int read = longExchange(*this, dp::cardholderWaitMs(timeout),
                                  protocol::dp::kCmdKeypadRead, data, &reply);
    if (read < 0) {
        return static_cast<short>(read);
    }
    // Without the flag byte there is no telling whether input follows. A
    // device status that came without data still says how the read ended.
    if (reply.empty()) {
        return static_cast<short>(read != util::kOk ? read : static_cast<int>(util::kBadFrame));
    }
    const Bytes rest(reply.begin() + std::min(reply.size(), kKeypadInputOffset), reply.end());
    if (reply[0] == protocol::dp::kKeypadEncrypted) {
        Bytes plain;
        const int decrypted = des(kDesDecrypt, desKey, rest, plain);
        if (decrypted != util::kOk) {
            return static_cast<short>(decrypted);
        }
        const size_t wanted = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
        input.assign(plain.begin(), plain.begin() + std::min(wanted, plain.size()));
        return static_cast<short>(decrypted);
    }
    input.assign(rest.begin(), rest.end());
    return static_cast<short>(read);
}

int ReaderDP::getInputPassExt(unsigned char timeout, unsigned char prompt, unsigned char length,
                              std::string& pin) {
    std::string version;
    const int identified = getHardwareVer(version);
    if (identified < 0) {
        return identified;
    }

    if (version.compare(0, sizeof kSelfPromptingPrefix - 1, kSelfPromptingPrefix) == 0) {
        std::string unused;
        const short result = getKeyDP(timeout, prompt, pin, unused);
        if (result == protocol::dp::kStatusReaderPinUnsupported) {
            // Older DP firmware has no kCmdReaderPin and takes the PIN
            // through the beeper command instead.
            return getSpecified6ByteKeyDP(fallbackPinMode(prompt), pin);
        }
        return result;
    }

    // Display and voice results are not checked: a prompt that fails to
    // show must not keep the cardholder from entering the PIN.
    lcdClearAll();
    const HostPrompt* const shown = hostPrompt(prompt);
    if (shown == nullptr) {
        dp::showIdleScreen(*this);
        return protocol::dp::kPinBadPrompt;
    }
    voiceDisplay(shown->voice);
    dp::showGb2312(*this, 2, 2, shown->gbText);
    const short result = getKeyboardInput(length, timeout, false, nullptr, pin);
    lcdClearAll();
    dp::showIdleScreen(*this);
    return result;
}

int ReaderDP::getInputPass(unsigned char timeout, unsigned char /*mode*/, unsigned char length,
                           std::string& pin) {
    return getKeyboardInput(length, timeout, false, nullptr, pin);
}

}  // namespace reader
}  // namespace qk
