#ifndef QK_TESTS_FUZZ_READERFUZZ_H
#define QK_TESTS_FUZZ_READERFUZZ_H

// What the two reader targets share: how their devices' scripts describe a
// reply, and the calls both readers offer alike.

#include <optional>

#include <qkreader/Reader.h>

#include "FuzzSupport.h"

namespace qk {
namespace test {

// The control byte of one scripted reply.
constexpr unsigned char kReplySilent = 0x80;
constexpr unsigned char kReplyStatus = 0x40;
constexpr unsigned char kReplyLongData = 0x20;
constexpr size_t kLongDataMask = 0x3FF;

// What an int output holds until the reader writes it.
constexpr int kUntouchedInt = -7777;

// How wide a reply's status is on the wire: a byte on DP, a word on RP.
enum class StatusWidth { kByte, kWord };

struct ScriptedReply {
    unsigned int status = 0;
    Bytes data;
};

// The next reply of the script: a control byte, the status when the control
// asks for one, then the data, counted by a byte or, for long data, by a
// word. Nothing once the script is spent or when it says the device stays
// silent.
inline std::optional<ScriptedReply> nextScriptedReply(FuzzInput& script, StatusWidth width) {
    if (script.empty()) {
        return std::nullopt;
    }
    const unsigned char control = script.byte();
    if (control & kReplySilent) {
        return std::nullopt;
    }
    ScriptedReply reply;
    if (control & kReplyStatus) {
        reply.status = width == StatusWidth::kWord ? script.word() : script.byte();
    }
    reply.data =
        script.take(control & kReplyLongData ? script.word() & kLongDataMask : script.byte());
    return reply;
}

// One of the four memory-card reads, picked by `which`; `type` is the
// 24Cxx read's card type.
inline int readMemoryCard(reader::Reader& reader, unsigned int which, unsigned int address,
                          unsigned int length, Bytes& out, unsigned char type) {
    switch (which % 4) {
        case 0:
            return reader.read4442(address, length, out);
        case 1:
            return reader.read4428(address, length, out);
        case 2:
            return reader.pReadData4428(address, length, out);
        default:
            return reader.read24CXX(address, length, out, type);
    }
}

}  // namespace test
}  // namespace qk

#endif
