#ifndef QK_DP_DPCOMMANDS_H
#define QK_DP_DPCOMMANDS_H

// The DP command set as it stands in the frame: command codes, the target
// bytes that open every command's data, the device statuses the reader
// operations look for, and the reader options.

namespace qk {
namespace reader {
namespace dp {

// Command codes.
enum Cmd : unsigned char {
    kCmdOptionKeypad = 0x01,   // option: keypad entry parameters
    kCmdOptionKey = 0x03,      // option: PIN encryption key
    kCmdOptionEncrypt = 0x04,  // option: PIN encryption on / off
    kCmdCardReset = 0x20,
    kCmdCardBlock = 0x21,  // one T=1 block to a contact slot
    kCmdReaderPin = 0x40,  // PIN entry run by the reader
    kCmdMemWrite = 0x60,
    kCmdMemRead = 0x61,
    kCmdMemWrite24c = 0x62,
    kCmdMemVerify = 0x64,
    kCmdMemReadPin = 0x65,
    kCmdMemChangePin = 0x66,
    kCmdMemErrorCounter = 0x67,
    kCmd4428WriteProtect = 0x6D,  // write and protect
    kCmd4428ReadProtect = 0x6E,   // read with protection bits
    kCmd4428Protect = 0x6F,       // protect bytes that match
    kCmd4442ReadProtect = 0x74,
    kCmd4442WriteProtect = 0x75,
    kCmdHardwareVer = 0xB0,
    kCmdPowerOn = 0xB2,
    kCmdPowerOff = 0xB3,
    kCmdBeep = 0xB4,  // also the reader's fallback PIN entry
    kCmdWriteSerial = 0xB6,
    kCmdReadSerial = 0xB7,
    kCmdStatus = 0xB9,
    kCmdKeypadRead = 0xCC,
    kCmdVoice = 0xDD,
    kCmdLcdText = 0xDE,
    kCmdLcdClear = 0xDF,
};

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
    kStatusReaderPinUnsupported = -130,  // 0x82: no command 0x40, use 0xB4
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

// Card status byte of command 0xB9.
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

}  // namespace dp
}  // namespace reader
}  // namespace qk

#endif
