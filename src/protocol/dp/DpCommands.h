#ifndef QK_PROTOCOL_DPCOMMANDS_H
#define QK_PROTOCOL_DPCOMMANDS_H

// The DP command set as it stands in the frame: command codes, each written
// once here, and the table of them that the frame trace reads (kCommands:
// each command's trace name and the bytes of its frames the trace hides);
// the target bytes that open every command's data, the device statuses the
// reader operations look for, and the reader options.

#include <cstddef>

#include "protocol/CommandTable.h"

namespace qk {
namespace protocol {
namespace dp {

// Command codes.
constexpr unsigned char kCmdOptionKeypad = 0x01;   // option: keypad entry parameters
constexpr unsigned char kCmdOptionKey = 0x03;      // option: PIN encryption key
constexpr unsigned char kCmdOptionEncrypt = 0x04;  // option: PIN encryption on / off
constexpr unsigned char kCmdCardReset = 0x20;      // the card answers to reset
constexpr unsigned char kCmdCardBlock = 0x21;  // one T=1 block to a contact slot (SAM pass-through)
constexpr unsigned char kCmdReaderPin = 0x40;  // PIN entry run by the reader
constexpr unsigned char kCmdMemWrite = 0x60;
constexpr unsigned char kCmdMemRead = 0x61;
constexpr unsigned char kCmdMemWrite24c = 0x62;
constexpr unsigned char kCmdMemVerify = 0x64;
constexpr unsigned char kCmdMemReadPin = 0x65;
constexpr unsigned char kCmdMemChangePin = 0x66;
constexpr unsigned char kCmdMemErrorCounter = 0x67;
constexpr unsigned char kCmd4428WriteProtect = 0x6D;  // write and protect
constexpr unsigned char kCmd4428ReadProtect = 0x6E;   // read with protection bits
constexpr unsigned char kCmd4428Protect = 0x6F;       // protect bytes that match
constexpr unsigned char kCmd4442ReadProtect = 0x74;
constexpr unsigned char kCmd4442WriteProtect = 0x75;
constexpr unsigned char kCmdHardwareVersion = 0xB0;
constexpr unsigned char kCmdPowerOn = 0xB2;  // the card answers to reset
constexpr unsigned char kCmdPowerOff = 0xB3;
constexpr unsigned char kCmdBeep = 0xB4;  // also the reader's fallback PIN entry
constexpr unsigned char kCmdWriteSerial = 0xB6;
constexpr unsigned char kCmdReadSerial = 0xB7;
constexpr unsigned char kCmdStatus = 0xB9;
constexpr unsigned char kCmdKeypadRead = 0xCC;
constexpr unsigned char kCmdVoice = 0xDD;
constexpr unsigned char kCmdLcdText = 0xDE;
constexpr unsigned char kCmdLcdClear = 0xDF;

// Every command's data opens with a target byte and four zero bytes.
constexpr unsigned char kTargetHeaderSize = 5;

// Target bytes, the first byte of every command's data.
enum Target : unsigned char {
    kTargetReader = 0x80,
    kTargetOptions = 0x88,
    kTargetSlotBase = 0x20,  // OR the slot number
    kTarget4428 = 0x77,
    kTarget4442 = 0x79,
    kTarget24cNone = 0x00,  // a 24Cxx type the reader does not know
};

// The 24Cxx target byte for each card type argument; types not listed
// (0, 9, 10, 12 and up) get kTarget24cNone.
struct Target24c {
    unsigned char type;
    unsigned char target;
};
constexpr Target24c kTargets24c[] = {
    {1, 0x60}, {2, 0x61}, {3, 0x62}, {4, 0x63},  {5, 0x64},
    {6, 0x66}, {7, 0x66}, {8, 0x66}, {11, 0x65},
};

// Results of device statuses as the DP protocol maps them: the listed
// statuses come back negated, the others as positive numbers.
enum MappedStatus : int {
    kStatusReaderPinUnsupported = -130,  // 0x82: no kCmdReaderPin, use kCmdBeep
    kStatusCardStatusNoCard = -134,      // 0x86: status byte still valid
    kStatusCardStatusMute = -137,        // 0x89: status byte still valid
    kStatusBlockRejected = -135,         // 0x87: a T=1 block the reader or card did not take
    kStatusPinCodeFour = 4,              // left unmapped by the protocol
    kStatusPinCodeEight = 8,
    kStatusPinCodeNine = 9,
};

// What getKeyDP reports for the unmapped statuses of a reader PIN entry.
enum PinResult : int {
    kPinResultFour = -162,
    kPinResultEight = -203,
    kPinResultNine = -161,
    kPinBadPrompt = -141,  // host-drawn prompt of a type the library has no text for
};

// Card status byte of kCmdStatus.
enum CardStatusBits : unsigned char {
    kSlot0Present = 0x01,
    kSlot0Powered = 0x10,
    kSlot1Present = 0x02,
    kSlot1Powered = 0x20,
};

// States getCardStatus reports.
enum CardState : int { kCardAbsent = 0, kCardPresent = 1, kCardPowered = 2 };

// Keypad reply flag: the input that follows is DES-encrypted.
constexpr unsigned char kKeypadEncrypted = 0xFF;
// Option bytes of kCmdOptionEncrypt.
constexpr unsigned char kEncryptOn = 0xFF;
constexpr unsigned char kEncryptOff = 0x00;
// The reader takes a ninth byte after the 8 key bytes; nothing is known to
// depend on its value, so it stays zero.
constexpr unsigned char kKeyOptionTrailer = 0x00;
// End of the PIN in a reader PIN entry reply.
constexpr unsigned char kPinTerminator = 0x0D;
// Time-out byte of the fallback PIN entry, in seconds.
constexpr unsigned char kFallbackPinSeconds = 0x1E;

// Transport time-outs.
constexpr int kOpenTimeoutMs = 5500;
constexpr int kFallbackPinTimeoutMs = 30500;

// Every command the library sends: its code, trace name and secrets. The
// secrets in requests follow the target header.
inline constexpr protocol::CommandRow kCommands[] = {
    {kCmdOptionKeypad, "option-keypad"},
    // The keypad's DES key.
    {kCmdOptionKey, "option-pin-key", protocol::secretFrom(kTargetHeaderSize)},
    {kCmdOptionEncrypt, "option-pin-encrypt"},
    {kCmdCardReset, "card-reset"},
    {kCmdCardBlock, "card-block"},
    // Reply: the PIN.
    {kCmdReaderPin, "reader-pin", protocol::kShown, protocol::kSecretData},
    {kCmdMemWrite, "memory-write"},
    {kCmdMemRead, "memory-read"},
    {kCmdMemWrite24c, "24cxx-write"},
    // Memory-card codes both ways; a code inside the plain memory commands
    // is marked by the operation itself (FrameTraceMask.h, SecretFrames).
    {kCmdMemVerify, "memory-verify", protocol::secretFrom(kTargetHeaderSize)},
    {kCmdMemReadPin, "memory-read-code", protocol::kShown, protocol::kSecretData},
    {kCmdMemChangePin, "memory-change-code", protocol::secretFrom(kTargetHeaderSize)},
    {kCmdMemErrorCounter, "memory-error-counter"},
    {kCmd4428WriteProtect, "4428-write-protect"},
    {kCmd4428ReadProtect, "4428-read-protection"},
    {kCmd4428Protect, "4428-protect"},
    {kCmd4442ReadProtect, "4442-read-protection"},
    {kCmd4442WriteProtect, "4442-write-protection"},
    {kCmdHardwareVersion, "hardware-version"},
    {kCmdPowerOn, "power-on"},
    {kCmdPowerOff, "power-off"},
    // Reply: the PIN of the fallback entry (the beep's has none).
    {kCmdBeep, "beep", protocol::kShown, protocol::kSecretData},
    {kCmdWriteSerial, "write-serial-number"},
    {kCmdReadSerial, "serial-number"},
    {kCmdStatus, "status"},
    // Reply: the keys typed.
    {kCmdKeypadRead, "keypad-read", protocol::kShown, protocol::kSecretData},
    {kCmdVoice, "voice"},
    {kCmdLcdText, "lcd-text"},
    {kCmdLcdClear, "lcd-clear"},
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace dp
}  // namespace protocol
}  // namespace qk

#endif
