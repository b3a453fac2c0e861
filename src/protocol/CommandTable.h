#ifndef QK_PROTOCOL_COMMANDTABLE_H
#define QK_PROTOCOL_COMMANDTABLE_H

// The shape of a generation's command table (RpCommands.h, DpCommands.h):
// one row per command the library sends, giving its code, the name the frame
// trace prints for it and which bytes of its request and reply the trace
// hides. Header-only data, like Generation.h, which points at each table.

#include <cstddef>

namespace qk {
namespace protocol {

// How the trace finds the secret in one direction of a command's frames.
enum class Secret : unsigned char {
    kNone,  // nothing secret
    kFrom,  // the data from byte `from` to its end
    // Mifare block write: a block number, then the block. A sector trailer's
    // keys A and B are hidden, its access bits shown; data without its block
    // number cannot be placed and is hidden whole.
    kMifareBlockWritten,
    // Mifare block read, the request: nothing hidden, but its block number
    // tells whether the reply is a sector trailer (FrameMaskMemory).
    kMifareBlockNamed,
    // Mifare block read, the reply: the block, whose keys are hidden when the
    // request named a sector trailer (or when no request of its own came).
    kMifareBlockRead,
};

struct SecretRule {
    Secret kind;
    unsigned char from;  // for kFrom
};

constexpr SecretRule kShown{Secret::kNone, 0};
constexpr SecretRule secretFrom(unsigned char from) {
    return SecretRule{Secret::kFrom, from};
}
constexpr SecretRule kSecretData = secretFrom(0);
constexpr SecretRule kMifareWritten{Secret::kMifareBlockWritten, 0};
constexpr SecretRule kMifareNamed{Secret::kMifareBlockNamed, 0};
constexpr SecretRule kMifareRead{Secret::kMifareBlockRead, 0};

// The class byte and instruction of an RP card command (class << 8 | ins).
constexpr unsigned int commandClass(unsigned int code) {
    return code >> 8;
}
constexpr unsigned int commandInstruction(unsigned int code) {
    return code & 0xFF;
}

struct CommandRow {
    unsigned int code;
    const char* name;  // as the trace prints it
    SecretRule request = kShown;
    SecretRule reply = kShown;
    // The number of consecutive class bytes, from the code's own, that the
    // same instruction goes under: an RP contact card command is sent under
    // the class of its slot. 1 for a command with a single code.
    unsigned char classes = 1;

    constexpr bool matches(unsigned int command) const {
        if (command == code) {
            return true;
        }
        return classes > 1 && commandInstruction(command) == commandInstruction(code) &&
               commandClass(command) >= commandClass(code) &&
               commandClass(command) - commandClass(code) < classes;
    }
};

// The row of `rows` for a command code, or null for a code the library does
// not send. No two rows of a table match one code.
constexpr const CommandRow* findCommand(const CommandRow* rows, size_t count,
                                        unsigned int command) {
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].matches(command)) {
            return &rows[i];
        }
    }
    return nullptr;
}

}  // namespace protocol
}  // namespace qk

#endif
