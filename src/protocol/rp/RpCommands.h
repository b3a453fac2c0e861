#ifndef QK_PROTOCOL_RPCOMMANDS_H
#define QK_PROTOCOL_RPCOMMANDS_H

// The command codes of the RP readers, each written once here, and the table
// of them that the frame trace reads (kCommands): each command's trace name
// and the bytes of its frames the trace hides. Device commands (below 0x100)
// address the reader itself; card commands carry a card class byte in the
// high byte and an instruction in the low byte.

#include <cstddef>

#include "protocol/CommandTable.h"

namespace qk {
namespace protocol {
namespace rp {

// Device management.
constexpr unsigned int kCmdHardwareVersion = 0x01;
constexpr unsigned int kCmdBeep = 0x02;
constexpr unsigned int kCmdLed = 0x03;
constexpr unsigned int kCmdRemark = 0x04;
constexpr unsigned int kCmdReadConfig = 0x05;
constexpr unsigned int kCmdWriteConfig = 0x06;
constexpr unsigned int kCmdRfField = 0x07;
constexpr unsigned int kCmdCardStatus = 0x10;
constexpr unsigned int kCmdSerialNumber = 0x50;
constexpr unsigned int kCmdSetSerialNumber = 0x51;
constexpr unsigned int kCmdSetBaud = 0x90;
// The device-parameter query, the first request of every open.
constexpr unsigned int kCmdDeviceParameters = 0x97;

// The encrypted transfer mode: the session key the reader hands out, and the
// envelope that carries a whole request body sealed with it.
constexpr unsigned int kCmdSessionKey = 0x63;
constexpr unsigned int kCmdEnvelope = 0x64;

// Display, voice and backlight.
constexpr unsigned int kCmdLcdFixedMessage = 0x08;
constexpr unsigned int kCmdLcdClear = 0x09;
constexpr unsigned int kCmdBacklight = 0x0A;
constexpr unsigned int kCmdLcdText = 0x11;
constexpr unsigned int kCmdVoice = 0x12;

// Keypad and PIN entry.
constexpr unsigned int kCmdPinEntry = 0x0B;
constexpr unsigned int kCmdPinStart = 0x0C;
constexpr unsigned int kCmdPinPoll = 0x0D;
constexpr unsigned int kCmdPinCancel = 0x0E;
constexpr unsigned int kCmdActiveKey = 0x94;
constexpr unsigned int kCmdMasterKey = 0x95;
constexpr unsigned int kCmdWorkKey = 0x96;

// Magnetic stripe.
constexpr unsigned int kCmdMagStripe = 0x0F;

// Card class bytes. Contact cards take theirs from the slot number
// (Command::getSlotType): kClassFirstSlot for slot 0, up to one per contact
// slot. Memory cards always use the slot-0 class and contactless cards their
// own.
constexpr unsigned int kClassFirstSlot = 0xC0;
constexpr unsigned char kContactSlotClasses = 6;
constexpr unsigned int kClassMemoryCard = kClassFirstSlot;
constexpr unsigned int kClassContactless = 0xC1;

// Contact CPU cards and SAMs: instructions under the slot's class byte.
constexpr unsigned int kInsResetExt = 0x30;
constexpr unsigned int kInsApdu = 0x31;
constexpr unsigned int kInsPowerDown = 0x32;

// The code of a card command.
constexpr unsigned int cardCommand(unsigned int classByte, unsigned int instruction) {
    return classByte << 8 | instruction;
}

// Contactless cards.
constexpr unsigned int kCmdOpenCardFull = cardCommand(kClassContactless, 0x3A);
constexpr unsigned int kCmdRequestTypeB = cardCommand(kClassContactless, 0x3B);
constexpr unsigned int kCmdAttribTypeB = cardCommand(kClassContactless, 0x3C);
constexpr unsigned int kCmdHaltTypeB = cardCommand(kClassContactless, 0x3D);
constexpr unsigned int kCmdOpenCard = cardCommand(kClassContactless, 0x40);
constexpr unsigned int kCmdRequest = cardCommand(kClassContactless, 0x41);
constexpr unsigned int kCmdAnticoll = cardCommand(kClassContactless, 0x42);
constexpr unsigned int kCmdSelect = cardCommand(kClassContactless, 0x43);
constexpr unsigned int kCmdRats = cardCommand(kClassContactless, 0x44);
constexpr unsigned int kCmdHalt = cardCommand(kClassContactless, 0x45);
constexpr unsigned int kCmdMifareRead = cardCommand(kClassContactless, 0x46);
constexpr unsigned int kCmdMifareWrite = cardCommand(kClassContactless, 0x47);
constexpr unsigned int kCmdMifareIncrement = cardCommand(kClassContactless, 0x48);
constexpr unsigned int kCmdMifareDecrement = cardCommand(kClassContactless, 0x49);
constexpr unsigned int kCmdMifareRestore = cardCommand(kClassContactless, 0x4A);
constexpr unsigned int kCmdMifareTransfer = cardCommand(kClassContactless, 0x4B);
constexpr unsigned int kCmdMifareAuthStored = cardCommand(kClassContactless, 0x50);
constexpr unsigned int kCmdMifareLoadKey = cardCommand(kClassContactless, 0x51);
constexpr unsigned int kCmdMifareAuth = cardCommand(kClassContactless, 0x5F);

// Memory cards.
constexpr unsigned int kCmdSelectMemoryCard = cardCommand(kClassMemoryCard, 0x3F);
constexpr unsigned int kCmdRead4442 = cardCommand(kClassMemoryCard, 0x40);
constexpr unsigned int kCmdWrite4442 = cardCommand(kClassMemoryCard, 0x41);
constexpr unsigned int kCmdReadProtection4442 = cardCommand(kClassMemoryCard, 0x42);
constexpr unsigned int kCmdWriteProtection4442 = cardCommand(kClassMemoryCard, 0x43);
constexpr unsigned int kCmdVerify4442 = cardCommand(kClassMemoryCard, 0x45);
constexpr unsigned int kCmdReadCode4442 = cardCommand(kClassMemoryCard, 0x46);
constexpr unsigned int kCmdChangeCode4442 = cardCommand(kClassMemoryCard, 0x47);
constexpr unsigned int kCmdErrorCounter4442 = cardCommand(kClassMemoryCard, 0x48);
constexpr unsigned int kCmdRead4428 = cardCommand(kClassMemoryCard, 0x50);
constexpr unsigned int kCmdWrite4428 = cardCommand(kClassMemoryCard, 0x51);
constexpr unsigned int kCmdReadProtected4428 = cardCommand(kClassMemoryCard, 0x52);
constexpr unsigned int kCmdWriteProtection4428 = cardCommand(kClassMemoryCard, 0x53);
constexpr unsigned int kCmdWriteProtected4428 = cardCommand(kClassMemoryCard, 0x54);
constexpr unsigned int kCmdVerify4428 = cardCommand(kClassMemoryCard, 0x55);
constexpr unsigned int kCmdReadCode4428 = cardCommand(kClassMemoryCard, 0x56);
constexpr unsigned int kCmdChangeCode4428 = cardCommand(kClassMemoryCard, 0x57);
constexpr unsigned int kCmdErrorCounter4428 = cardCommand(kClassMemoryCard, 0x58);
constexpr unsigned int kCmdRead24Cxx = cardCommand(kClassMemoryCard, 0x60);
constexpr unsigned int kCmdWrite24Cxx = cardCommand(kClassMemoryCard, 0x61);

// Every command the library sends: its code, trace name and secrets.
inline constexpr protocol::CommandRow kCommands[] = {
    // Device management.
    {kCmdHardwareVersion, "hardware-version"},
    {kCmdBeep, "beep"},
    {kCmdLed, "led"},
    {kCmdRemark, "remark"},
    {kCmdReadConfig, "read-config"},
    {kCmdWriteConfig, "write-config"},
    {kCmdRfField, "rf-field"},
    {kCmdCardStatus, "card-status"},
    {kCmdSerialNumber, "serial-number"},
    {kCmdSetSerialNumber, "set-serial-number"},
    {kCmdSetBaud, "set-baud"},
    {kCmdDeviceParameters, "device-parameters"},
    // Reply: the key that seals the envelopes.
    {kCmdSessionKey, "session-key", protocol::kShown, protocol::kSecretData},
    {kCmdEnvelope, "envelope"},

    // Display, voice and backlight.
    {kCmdLcdFixedMessage, "lcd-fixed-message"},
    {kCmdLcdClear, "lcd-clear"},
    {kCmdBacklight, "backlight"},
    {kCmdLcdText, "lcd-text"},
    {kCmdVoice, "voice"},

    // Keypad and PIN entry.
    // Replies: the PIN, once entered.
    {kCmdPinEntry, "pin-entry", protocol::kShown, protocol::kSecretData},
    {kCmdPinStart, "pin-start"},
    {kCmdPinPoll, "pin-poll", protocol::kShown, protocol::kSecretData},
    {kCmdPinCancel, "pin-cancel"},
    {kCmdActiveKey, "active-key"},
    // Key number, length, then the key.
    {kCmdMasterKey, "master-key", protocol::secretFrom(2)},
    // First and second key number, length, then the key.
    {kCmdWorkKey, "work-key", protocol::secretFrom(3)},

    // Magnetic stripe.
    {kCmdMagStripe, "mag-stripe"},

    // Contact CPU cards and SAMs, under the class of each contact slot.
    {cardCommand(kClassFirstSlot, kInsResetExt), "reset-record", protocol::kShown, protocol::kShown,
     kContactSlotClasses},
    {cardCommand(kClassFirstSlot, kInsApdu), "apdu", protocol::kShown, protocol::kShown,
     kContactSlotClasses},
    {cardCommand(kClassFirstSlot, kInsPowerDown), "power-down", protocol::kShown, protocol::kShown,
     kContactSlotClasses},

    // Contactless cards.
    {kCmdOpenCardFull, "open-card-full"},
    {kCmdRequestTypeB, "typeb-request"},
    {kCmdAttribTypeB, "typeb-attrib"},
    {kCmdHaltTypeB, "typeb-halt"},
    {kCmdOpenCard, "open-card"},
    {kCmdRequest, "request"},
    {kCmdAnticoll, "anticoll"},
    {kCmdSelect, "select"},
    {kCmdRats, "rats"},
    {kCmdHalt, "halt"},
    {kCmdMifareRead, "mifare-read", protocol::kMifareNamed, protocol::kMifareRead},
    {kCmdMifareWrite, "mifare-write", protocol::kMifareWritten},
    {kCmdMifareIncrement, "mifare-increment"},
    {kCmdMifareDecrement, "mifare-decrement"},
    {kCmdMifareRestore, "mifare-restore"},
    {kCmdMifareTransfer, "mifare-transfer"},
    {kCmdMifareAuthStored, "mifare-auth-stored"},
    // Key type, sector or block, then the key.
    {kCmdMifareLoadKey, "mifare-load-key", protocol::secretFrom(2)},
    {kCmdMifareAuth, "mifare-auth", protocol::secretFrom(2)},

    // Memory cards. The codes go both ways: the code verified or set, and
    // the code read back. A code inside the plain memory commands (an
    // SLE4428's, at its memory address) is marked by the operation itself
    // (FrameTraceMask.h, SecretFrames).
    {kCmdSelectMemoryCard, "select-memory-card"},
    {kCmdRead4442, "4442-read"},
    {kCmdWrite4442, "4442-write"},
    {kCmdReadProtection4442, "4442-read-protection"},
    {kCmdWriteProtection4442, "4442-write-protection"},
    {kCmdVerify4442, "4442-verify", protocol::kSecretData},
    {kCmdReadCode4442, "4442-read-code", protocol::kShown, protocol::kSecretData},
    {kCmdChangeCode4442, "4442-change-code", protocol::kSecretData},
    {kCmdErrorCounter4442, "4442-error-counter"},
    {kCmdRead4428, "4428-read"},
    {kCmdWrite4428, "4428-write"},
    {kCmdReadProtected4428, "4428-read-protected"},
    {kCmdWriteProtection4428, "4428-write-protection"},
    {kCmdWriteProtected4428, "4428-write-protected"},
    {kCmdVerify4428, "4428-verify", protocol::kSecretData},
    {kCmdReadCode4428, "4428-read-code", protocol::kShown, protocol::kSecretData},
    {kCmdChangeCode4428, "4428-change-code", protocol::kSecretData},
    {kCmdErrorCounter4428, "4428-error-counter"},
    {kCmdRead24Cxx, "24cxx-read"},
    {kCmdWrite24Cxx, "24cxx-write"},
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace rp
}  // namespace protocol
}  // namespace qk

#endif
