// The DP reader's reply handling, driven through a ReaderDP on a scripted
// serial line whose device answers each request frame with a well-formed
// reply of fuzzed status and data. The first input byte picks the
// operation, the next bytes are its arguments, the rest is the device's
// script. Outputs must be kept on failure and match the reply on success.

#include <algorithm>
#include <memory>
#include <optional>

#include <qkreader/ReaderDP.h>

#include "FuzzSupport.h"
#include "ReaderFuzz.h"
#include "core/ReaderImpl.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using test::ScriptedTransport;

constexpr unsigned char kCmdLcdText = 0xDE;
constexpr size_t kDesKeyBytes = 8;
// A pass-through request: header, slot byte and four zero bytes, the T=1
// block, the frame's check byte. The reader numbers blocks with NAD, PCB,
// LEN and LRC.
constexpr unsigned char kCmdCardBlock = 0x21;
constexpr size_t kSlotBlockOffset = 9;
constexpr size_t kSlotFrameOverhead = kSlotBlockOffset + 1;
constexpr size_t kNumberedBlock = 4;

// Frames whatever the script says; out of script it stays silent.
class Device {
  public:
    // The script is the same input object that runOp() takes its arguments from, so the arguments
    // of an operation have to be read before the reader call that makes the device draw its reply.
    explicit Device(FuzzInput& script) : script_(script) {}

    Bytes answer(const Bytes& frame) {
        // Recorded before the script is consulted, so codes counts unanswered requests too; a
        // frame too short to hold a code is entered as 0.
        codes.push_back(frame.size() > 1 ? frame[1] : 0);
        const std::optional<ScriptedReply> reply = nextScriptedReply(script_, StatusWidth::kByte);
        if (!reply) {
            return {};
        }
        // Kept for the checks in runOp(). A silent device leaves the previous data in place, or
        // empty if it has not answered yet.
        lastData = reply->data;
        // Start byte, status and big-endian data length, then the data and an XOR over everything
        // before it: status 0 with data 01 02 gives AA 00 00 02 01 02 AB.
        Bytes out{0xAA, static_cast<unsigned char>(reply->status),
                  static_cast<unsigned char>(lastData.size() >> 8),
                  static_cast<unsigned char>(lastData.size())};
        out.insert(out.end(), lastData.begin(), lastData.end());
        out.push_back(xorOf(out));
        return out;
    }

    std::vector<unsigned char> codes;
    Bytes lastData;

  private:
    FuzzInput& script_;
};

class Rig {
  public:
    explicit Rig(FuzzInput& script) : reader("COM1", "9600"), device(script) {
        auto owned = std::make_unique<ScriptedTransport>(false);
        transport = owned.get();
        reader.getImpl()->replaceTransportForTesting(std::move(owned));
        transport->respondWith([this](const Bytes& frame) { return device.answer(frame); });
    }

    reader::ReaderDP reader;
    ScriptedTransport* transport;
    Device device;
};

// Failures keep the output; a success with status 0 gives `expected`.
void checkBytes(int rc, const Bytes& out, const Bytes& expected) {
    if (rc < 0) {
        FUZZ_CHECK(out == sentinelBytes());
    } else if (rc == util::kOk) {
        FUZZ_CHECK(out == expected);
    }
}

void checkText(int rc, const std::string& out, const Bytes& expected) {
    if (rc < 0) {
        FUZZ_CHECK(out == sentinelText());
    } else if (rc == util::kOk) {
        FUZZ_CHECK(Bytes(out.begin(), out.end()) == expected);
    }
}

// The first input byte modulo kOps picks the operation: 19 % 16 = 3 selects kSamExt. Adding or
// reordering entries changes what existing inputs exercise.
enum Op : unsigned char {
    kText,
    kStatus,
    kSamReset,
    kSamExt,
    kSamBlock,
    kApduHex,
    kMemoryRead,
    kProtection,
    kCodes,
    kReaderPin,
    kFallbackPin,
    kKeyboard,
    kDisplayString,
    kDispInfo,
    kPinExt,
    kFixedInfo,
    kOps
};

void runOp(Op op, FuzzInput& args, Rig& rig) {
    reader::ReaderDP& reader = rig.reader;
    const Bytes& reply = rig.device.lastData;
    const unsigned char a = args.byte();
    const unsigned char b = args.byte();
    Bytes out = sentinelBytes();
    std::string text = sentinelText();
    int value = kUntouchedInt;
    switch (op) {
        case kText: {
            const int rc = a & 1 ? reader.getSerialNumber(text) : reader.getHardwareVer(text);
            checkText(rc, text, reply);
            break;
        }
        case kStatus: {
            short bits = 0x5A5A;
            const int rc = a & 1 ? reader.getCardStatus(b, value) : reader.getStatus(&bits);
            if (a & 1) {
                // Absent, present or powered, or the caller's value kept.
                FUZZ_CHECK(rc < 0 ? value == kUntouchedInt : value >= 0 && value <= 2);
            } else {
                // An unmapped device status (positive) does not write it either.
                FUZZ_CHECK(rc != util::kOk ? bits == 0x5A5A : bits >= 0 && bits <= 0xFF);
            }
            break;
        }
        case kSamReset:
            checkBytes(reader.samSltReset(a, out), out, reply);
            break;
        case kSamExt: {
            const int rc = reader.samProtocolExt(a, args.sized(), out);
            // The information field of the card's block: NAD, PCB, LEN and LRC stripped.
            if (rc == util::kOk && !reply.empty()) {
                FUZZ_CHECK(out.size() + 4 == reply.size());
                FUZZ_CHECK(std::equal(out.begin(), out.end(), reply.begin() + 3));
            } else if (rc < 0) {
                FUZZ_CHECK(out == sentinelBytes());
            }
            break;
        }
        case kSamBlock: {
            const Bytes block = args.sized();
            const int rc = reader.samSltProtocol(a, block, out);
            checkBytes(rc, out, reply);
            if (rc == util::kOk) {
                // The answer is the card's to the caller's block, sent last,
                // and not to a recovery's S-block: only an I-block's N(S),
                // and the LRC with it, are the reader's own.
                const Bytes& frame = rig.transport->writes.back();
                FUZZ_CHECK(frame.size() == block.size() + kSlotFrameOverhead);
                FUZZ_CHECK(frame[1] == kCmdCardBlock);
                Bytes sent(frame.begin() + kSlotBlockOffset, frame.end() - 1);
                if (sent.size() >= kNumberedBlock && (sent[1] & 0x80) == 0) {
                    const unsigned char numbering = (sent[1] ^ block[1]) & 0x40;
                    sent[1] ^= numbering;
                    sent.back() ^= numbering;
                }
                FUZZ_CHECK(sent == block);
            }
            break;
        }
        case kApduHex: {
            const int rc = reader.smartCardCommand(a, args.sizedText(), text);
            FUZZ_CHECK(rc < 0 ? text == sentinelText() : text.size() == static_cast<size_t>(rc));
            break;
        }
        case kMemoryRead: {
            const unsigned int address = args.word();
            const unsigned int length = args.word();
            checkBytes(readMemoryCard(reader, b, address, length, out, a), out, reply);
            break;
        }
        case kProtection: {
            const int rc = reader.pRead4442(0, 0, out);
            if (rc < 0) {
                FUZZ_CHECK(out == sentinelBytes());
            } else if (rc == util::kOk) {
                FUZZ_CHECK(out.size() == 32);
                FUZZ_CHECK(
                    std::all_of(out.begin(), out.end(), [](unsigned char v) { return v <= 1; }));
            }
            break;
        }
        case kCodes: {
            int rc = util::kOk;
            switch (a % 4) {
                case 0:
                    rc = reader.readPassword4442(out);
                    FUZZ_CHECK(rc < 0 ? out == sentinelBytes() : out.size() == 3);
                    break;
                case 1:
                    rc = reader.readPassword4428(out);
                    checkBytes(rc, out, reply);
                    break;
                default:
                    rc = a % 4 == 2 ? reader.getErrorCounter4442(value)
                                    : reader.getErrorCounter4428(value);
                    FUZZ_CHECK(rc < 0 ? value == kUntouchedInt : true);
                    FUZZ_CHECK(rc != util::kOk || (value >= 0 && value <= 0xFF));
                    break;
            }
            break;
        }
        case kReaderPin: {
            std::string unused = sentinelText();
            const short rc = reader.getKeyDP(a, b, text, unused);
            FUZZ_CHECK(unused == sentinelText());
            if (rc == util::kOk) {
                // Up to the terminator, if there is one.
                FUZZ_CHECK(text.size() <= reply.size());
                const Bytes pin(text.begin(), text.end());
                FUZZ_CHECK(std::equal(pin.begin(), pin.end(), reply.begin()));
            } else {
                FUZZ_CHECK(text == sentinelText());
            }
            break;
        }
        case kFallbackPin:
            checkText(reader.getSpecified6ByteKeyDP(a, text), text, reply);
            break;
        case kKeyboard: {
            const bool encrypt = a & 1;
            const short maxLength = static_cast<short>(args.byte());
            Bytes key = args.take(kDesKeyBytes);
            key.resize(kDesKeyBytes, 0x00);
            const short rc = reader.getKeyboardInput(maxLength, b, encrypt, key.data(), text);
            if (rc < 0) {
                FUZZ_CHECK(text == sentinelText());
            } else if (rc == util::kOk && !reply.empty() && reply[0] == 0xFF) {
                // Decrypted input, cut to the length asked for.
                FUZZ_CHECK(text.size() <= static_cast<size_t>(maxLength));
            } else if (rc == util::kOk) {
                FUZZ_CHECK(text.size() + std::min<size_t>(reply.size(), 2) == reply.size());
            }
            break;
        }
        case kDisplayString:
        case kDispInfo: {
            const std::string shown = args.sizedText();
            const int rc = op == kDispInfo ? reader.lcdDispInfo(a, b, shown)
                                           : reader.lcdDisplayString(a, b, shown);
            const size_t sent = rig.device.codes.size();
            if (rc == util::kNotGb2312 || rc == util::kTextTooLong || rc == util::kBadParameter) {
                FUZZ_CHECK(sent == 0);  // refused before anything went out
            } else {
                FUZZ_CHECK(sent == 1 && rig.device.codes[0] == kCmdLcdText);
                const Bytes& frame = rig.transport->writes.back();
                // Target, page, column, 0, count, then 16 glyph bytes per count.
                FUZZ_CHECK(frame.size() >= 10);
                FUZZ_CHECK(frame.size() - 10 == static_cast<size_t>(frame[8]) * 16);
            }
            break;
        }
        case kPinExt: {
            const int rc = reader.getInputPassExt(a, b, args.byte(), text);
            if (rc < 0) {
                FUZZ_CHECK(text == sentinelText());
            }
            break;
        }
        default: {
            const int rc = reader.lcdDispFixedInfo(a, b, args.byte());
            // Every fixed message is drawable and fits.
            FUZZ_CHECK(rc != util::kNotGb2312 && rc != util::kTextTooLong);
            FUZZ_CHECK(rig.device.codes.size() == 1);
            break;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qk::test;
    FuzzInput in(data, size);
    const Op op = static_cast<Op>(in.byte() % kOps);
    Rig rig(in);
    runOp(op, in, rig);
    return 0;
}
