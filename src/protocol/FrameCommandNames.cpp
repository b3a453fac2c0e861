#include "protocol/FrameCommandNames.h"

#include <cstddef>

#include "protocol/Generation.h"

namespace qk {
namespace reader {
namespace protocol {

namespace {

struct Named {
    unsigned int code;
    const char* name;
};

// RP device commands, below 0x100.
constexpr Named kRpDevice[] = {
    {0x01, "hardware-version"},
    {0x02, "beep"},
    {0x03, "led"},
    {0x04, "remark"},
    {0x05, "read-config"},
    {0x06, "write-config"},
    {0x07, "rf-field"},
    {0x08, "lcd-fixed-message"},
    {0x09, "lcd-clear"},
    {0x0A, "backlight"},
    {0x0B, "pin-entry"},
    {0x0C, "pin-start"},
    {0x0D, "pin-poll"},
    {0x0E, "pin-cancel"},
    {0x0F, "mag-stripe"},
    {0x10, "card-status"},
    {0x11, "lcd-text"},
    {0x12, "voice"},
    {0x50, "serial-number"},
    {0x51, "set-serial-number"},
    {0x63, "session-key"},
    {0x64, "envelope"},
    {0x90, "set-baud"},
    {0x94, "active-key"},
    {0x95, "master-key"},
    {0x96, "work-key"},
    {0x97, "device-parameters"},
};

// RP contact cards: the instruction under a slot's class byte C0 to C5.
constexpr Named kRpContact[] = {
    {0x30, "reset-record"},
    {0x31, "apdu"},
    {0x32, "power-down"},
};

// RP memory cards, under class C0 beside the contact instructions.
constexpr Named kRpMemory[] = {
    {0x3F, "select-memory-card"},
    {0x40, "4442-read"},
    {0x41, "4442-write"},
    {0x42, "4442-read-protection"},
    {0x43, "4442-write-protection"},
    {0x45, "4442-verify"},
    {0x46, "4442-read-code"},
    {0x47, "4442-change-code"},
    {0x48, "4442-error-counter"},
    {0x50, "4428-read"},
    {0x51, "4428-write"},
    {0x52, "4428-read-protected"},
    {0x53, "4428-write-protection"},
    {0x54, "4428-write-protected"},
    {0x55, "4428-verify"},
    {0x56, "4428-read-code"},
    {0x57, "4428-change-code"},
    {0x58, "4428-error-counter"},
    {0x60, "24cxx-read"},
    {0x61, "24cxx-write"},
};

// RP contactless cards, under class C1.
constexpr Named kRpContactless[] = {
    {0x3A, "open-card-full"},
    {0x3B, "typeb-request"},
    {0x3C, "typeb-attrib"},
    {0x3D, "typeb-halt"},
    {0x40, "open-card"},
    {0x41, "request"},
    {0x42, "anticoll"},
    {0x43, "select"},
    {0x44, "rats"},
    {0x45, "halt"},
    {0x46, "mifare-read"},
    {0x47, "mifare-write"},
    {0x48, "mifare-increment"},
    {0x49, "mifare-decrement"},
    {0x4A, "mifare-restore"},
    {0x4B, "mifare-transfer"},
    {0x50, "mifare-auth-stored"},
    {0x51, "mifare-load-key"},
    {0x5F, "mifare-auth"},
};

constexpr Named kDpCommands[] = {
    {0x01, "option-keypad"},
    {0x03, "option-pin-key"},
    {0x04, "option-pin-encrypt"},
    {0x20, "card-reset"},
    {0x21, "card-block"},
    {0x40, "reader-pin"},
    {0x60, "memory-write"},
    {0x61, "memory-read"},
    {0x62, "24cxx-write"},
    {0x64, "memory-verify"},
    {0x65, "memory-read-code"},
    {0x66, "memory-change-code"},
    {0x67, "memory-error-counter"},
    {0x6D, "4428-write-protect"},
    {0x6E, "4428-read-protection"},
    {0x6F, "4428-protect"},
    {0x74, "4442-read-protection"},
    {0x75, "4442-write-protection"},
    {0xB0, "hardware-version"},
    {0xB2, "power-on"},
    {0xB3, "power-off"},
    {0xB4, "beep"},
    {0xB6, "write-serial-number"},
    {0xB7, "serial-number"},
    {0xB9, "status"},
    {0xCC, "keypad-read"},
    {0xDD, "voice"},
    {0xDE, "lcd-text"},
    {0xDF, "lcd-clear"},
};

template <std::size_t N>
const char* lookUp(const Named (&table)[N], unsigned int code) {
    for (const Named& entry : table) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

constexpr unsigned int kFirstContactClass = 0xC0;
constexpr unsigned int kLastContactClass = 0xC5;
constexpr unsigned int kMemoryClass = 0xC0;
constexpr unsigned int kContactlessClass = 0xC1;
constexpr unsigned int kLowestCardCommand = 0x100;

}  // namespace

const char* frameCommandName(int generation, unsigned int command) {
    if (generation == kGenerationDp) {
        return lookUp(kDpCommands, command);
    }
    if (command < kLowestCardCommand) {
        return lookUp(kRpDevice, command);
    }
    const unsigned int classByte = command >> 8;
    const unsigned int instruction = command & 0xFF;
    if (classByte < kFirstContactClass || classByte > kLastContactClass) {
        return nullptr;
    }
    if (const char* const contact = lookUp(kRpContact, instruction)) {
        return contact;
    }
    // Class C1 is both slot 1 and the contactless cards: the instruction
    // tells them apart.
    if (classByte == kContactlessClass) {
        return lookUp(kRpContactless, instruction);
    }
    return classByte == kMemoryClass ? lookUp(kRpMemory, instruction) : nullptr;
}

}  // namespace protocol
}  // namespace reader
}  // namespace qk
