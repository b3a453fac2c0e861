// The RP reader's reply decoders, driven through a ReaderRP whose scripted
// device answers every request with a well-framed reply of fuzzed status and
// data. The first input byte picks the operation, the next bytes are its
// arguments, and the rest is the device's script. Every operation must keep
// the caller's outputs on failure and give outputs consistent with its
// result on success.

#include <qkreader/MagCard.h>
#include <qkreader/ReaderRP.h>

#include "RpReaderRig.h"
#include "protocol/rp/RpCommands.h"
#include "util/ErrorCodes.h"
#include "util/MifareLayout.h"

namespace qk {
namespace test {
namespace {

// The order of the names is the input format: the fuzzer's first byte modulo kOps selects one, so
// inserting or moving a name gives saved inputs another meaning. A name without a case of its own
// in runOp falls into the default branch, which is where kHexArgument is handled.
enum Op : unsigned char {
    kText,
    kCardStatus,
    kResetExt,
    kReset,
    kResetHex,
    kApdu,
    kApduExt,
    kApduExtHex,
    kWholeReplies,
    kOpenCardFull,
    kRequest,
    kAnticoll,
    kSelect,
    kMifareRead,
    kMifareReadVal,
    kMifareValueOp,
    kMemoryRead,
    kProtection4442,
    kReadCode,
    kErrorCounter,
    kReadConfig,
    kOpenThenConfig,
    kWriteConfig,
    kMagCard,
    kPinEntry,
    kPinPoll,
    kDisplayText,
    kHexArgument,
    // Must stay last, since its value is the number of operations and the divisor for the first
    // byte.
    kOps
};

// Runs one reader call and judges it against the device's record. Two argument bytes are read up
// front for every operation, used or not, so each operation's further arguments start at the same
// place. Operations that break out of the switch also pass the range check on rc at the end; the
// two configuration reads return before it.
void runOp(Op op, FuzzInput& args, Rig& rig) {
    reader::ReaderRP& reader = rig.reader;
    const unsigned char a = args.byte();
    const unsigned char b = args.byte();
    // The outputs start with recognisable values, so a failed call that wrote to one of them shows
    // up as a difference.
    Bytes out = sentinelBytes();
    std::string text = sentinelText();
    int value = kUntouchedInt;
    int rc = util::kOk;
    switch (op) {
        case kText: {
            const unsigned which = a % 3;
            rc = which == 0   ? reader.getHardwareVer(text)
                 : which == 1 ? reader.getSerialNumber(text)
                              : reader.getRemark(text);
            if (rc >= 0) {
                // Built from iterators, so a zero byte inside the reply counts as text and does
                // not cut the comparison short.
                FUZZ_CHECK(Bytes(text.begin(), text.end()) == rig.device.lastData);
            } else {
                FUZZ_CHECK(text == sentinelText());
            }
            break;
        }
        case kCardStatus:
            rc = reader.getCardStatus(a, value);
            checkByteValue(rc, value);
            break;
        case kResetExt:
            rc = reader.smartCardResetExt(a, out);
            checkCounted(rc, out);
            checkWholeReply(rc, out, rig);
            break;
        case kReset:
            rc = reader.smartCardReset(a, out);
            checkCounted(rc, out);
            // The ATR lies inside the record, after three bytes at least.
            FUZZ_CHECK(rc < 0 || out.size() + 3 <= rig.device.lastData.size());
            break;
        case kResetHex:
            rc = reader.smartCardReset(a, text);
            checkHexCounted(rc, text);
            break;
        case kApdu:
            rc = reader.smartCardCommand(a, args.sized(), out);
            checkCounted(rc, out);
            break;
        case kApduExt: {
            const Bytes apdu = args.sized();
            rc = reader.smartCardCommandExt(a, apdu, out);
            checkCounted(rc, out);
            // Follow-ups end, and only a status word can be the final answer.
            FUZZ_CHECK(rig.device.sent.size() <= kMaxExtExchanges);
            // An answer shorter than a two-byte status word may not be reported as success.
            FUZZ_CHECK(rc < 0 || out.size() >= 2);
            // Starts at 1 because the first exchange is the caller's own command; only what the
            // reader sent on its own account is judged here.
            for (size_t i = 1; i < rig.device.sent.size(); ++i) {
                const Bytes& follow = rig.device.sent[i].payload;
                // Five bytes with instruction 0xC0 are an ISO 7816 GET RESPONSE, which fetches
                // data the card has announced.
                const bool getResponse = follow.size() == 5 && follow[1] == 0xC0;
                // Only the length is compared, because a command repeated with a corrected
                // expected length, as after status 6C xx, differs from the original in its last
                // byte.
                const bool sameCommand = follow.size() == apdu.size();
                FUZZ_CHECK(getResponse || sameCommand);
            }
            break;
        }
        case kApduExtHex:
            rc = reader.smartCardCommandExt(a, args.sizedText(), text);
            checkHexCounted(rc, text);
            break;
        case kWholeReplies: {
            // b both selects the call and serves as an argument in case 0, so requestTypeB sees
            // only multiples of 4 there: b = 8 selects it and is passed on as 8.
            switch (b % 4) {
                case 0:
                    rc = reader.requestTypeB(a, b, args.byte(), out);
                    break;
                case 1:
                    rc = reader.getTypeBAttrib(args.sized(), out);
                    break;
                case 2:
                    rc = reader.rats(out);
                    break;
                default:
                    rc = reader.openCard(a, out);
                    break;
            }
            checkCounted(rc, out);
            checkWholeReply(rc, out, rig);
            break;
        }
        case kOpenCardFull: {
            unsigned short atqa = 0xBEEF;
            unsigned char sak = 0x5A;
            rc = reader.openCard(a, out, atqa, sak);
            checkCounted(rc, out);
            if (rc < 0) {
                FUZZ_CHECK(atqa == 0xBEEF && sak == 0x5A);
            } else {
                // Three bytes of the reply are not part of out: a 7-byte reply must leave 4 bytes.
                // The first of the three is the SAK checked below; the value of atqa is not
                // compared.
                FUZZ_CHECK(out.size() + 3 == rig.device.lastData.size());
                FUZZ_CHECK(sak == rig.device.lastData[0]);
            }
            break;
        }
        case kRequest: {
            unsigned short atqa = 0xBEEF;
            rc = reader.request(a, atqa);
            // On success only the reply's length is checked, as two bytes are the least that can
            // fill atqa.
            FUZZ_CHECK(rc < 0 ? atqa == 0xBEEF : rig.device.lastData.size() >= 2);
            break;
        }
        case kAnticoll:
            rc = reader.anticoll(out);
            FUZZ_CHECK(rc < 0 ? out == sentinelBytes() : !out.empty());
            break;
        case kSelect: {
            unsigned char sak = 0x5A;
            rc = reader.select(args.sized(), sak);
            // at() throws on an empty reply, so a success reported without data ends the run
            // instead of reading past the buffer.
            FUZZ_CHECK(rc < 0 ? sak == 0x5A : sak == rig.device.lastData.at(0));
            break;
        }
        case kMifareRead:
            rc = reader.mifareRead(a, out);
            checkCounted(rc, out);
            break;
        case kMifareReadVal: {
            unsigned int stored = 0xDEADBEEF;
            rc = reader.mifareReadVal(a, stored);
            if (rc < 0) {
                FUZZ_CHECK(stored == 0xDEADBEEF);
            } else {
                // Only a block in value format, for this very block, decodes.
                FUZZ_CHECK(rc == static_cast<int>(util::kBlockBytes));
                // Checks the decoding by encoding again: the value read, put back into a block for
                // number a, must equal the whole reply, so no byte of the block may be ignored.
                FUZZ_CHECK(util::valueBlock(a, stored) == rig.device.lastData);
            }
            break;
        }
        case kMifareValueOp: {
            const unsigned int amount = args.dword();
            rc = b & 1 ? reader.mifareIncrement(a, amount) : reader.mifareDecrement(a, amount);
            // The operation, then the transfer only if it succeeded.
            FUZZ_CHECK(rig.device.sent.size() <= 2);
            break;
        }
        case kMemoryRead: {
            // The two words are read in separate statements because the order in which a call's
            // arguments are evaluated is unspecified, and the same input must always mean the same
            // case.
            const unsigned int address = args.word();
            const unsigned int length = args.word();
            rc = readMemoryCard(reader, b, address, length, out, a);
            checkWholeReply(rc, out, rig);
            break;
        }
        case kProtection4442: {
            const unsigned int address = args.word();
            rc = reader.pRead4442(address, args.word(), out);
            if (rc < 0) {
                FUZZ_CHECK(out == sentinelBytes());
            } else {
                FUZZ_CHECK(out.size() == 32);  // one entry per protection bit
                for (const unsigned char bit : out) {
                    FUZZ_CHECK(bit <= 1);
                }
            }
            break;
        }
        case kReadCode:
            rc = a & 1 ? reader.readPassword4442(out) : reader.readPassword4428(out);
            checkCounted(rc, out);
            // The result must be the exact code length, 3 bytes for the 4442 (a odd) and 2 for the
            // 4428 (a even).
            FUZZ_CHECK(rc < 0 || rc == (a & 1 ? 3 : 2));
            break;
        case kErrorCounter:
            rc = a & 1 ? reader.getErrorCounter4442(value) : reader.getErrorCounter4428(value);
            checkByteValue(rc, value);
            break;
        case kReadConfig:
            // Frame sizes the reader might report, sensible or not.
            {
                // Subtracting 0x100 from a 16-bit word gives -256 to 65279, so negative and zero
                // limits occur too: the word 0x0100 gives 0.
                const int maxFrame = static_cast<int>(args.word()) - 0x100;
                rig.setFrameLimits(maxFrame, static_cast<int>(args.word()));
            }
            checkConfigRead(reader, args.word(), args);
            return;
        case kOpenThenConfig:
            // The parameter block of the handshake sets the frame and area sizes.
            rig.transport->setOpen(false);
            // The result is not looked at, so the configuration read runs after a failed opening
            // as well as a good one.
            reader.open();
            checkConfigRead(reader, args.word(), args);
            return;
        case kWriteConfig: {
            // a + 1 gives a limit of 1 to 256, never zero, while the area size stays as the rig
            // has it.
            rig.setFrameLimits(static_cast<int>(a) + 1, rig.parameters().configSize);
            const Bytes data = args.take(args.word() & 0x7FF);
            const unsigned int address = args.word();
            rc = reader.writeConfig(address, data);
            // A success may report fewer bytes than were given, but never more. The sign is tested
            // first because a negative rc cast to size_t would become a huge number.
            FUZZ_CHECK(rc < 0 || static_cast<size_t>(rc) <= data.size());
            break;
        }
        case kMagCard: {
            reader::MagCard card;
            card.track1 = sentinelBytes();
            rc = reader.readMagCard(a, card);
            if (rc < 0) {
                FUZZ_CHECK(card.track1 == sentinelBytes());
            } else {
                // These are upper bounds only, so an empty track passes.
                FUZZ_CHECK(card.track1.size() <= 79 && card.track2.size() <= 40 &&
                           card.track3.size() <= 107);
            }
            break;
        }
        case kPinEntry:
            // An odd b selects getInputPass. The other call therefore gets an even b, and b % 6
            // can only be 0, 2 or 4: b = 10 gives 4.
            rc = b & 1 ? reader.getInputPass(a, b, args.byte(), text)
                       : reader.getInputPassExt(a, b % 6, args.byte(), text);
            checkPin(rc, text, rig.device.lastData);
            break;
        case kPinPoll:
            rc = reader.passGet(text);
            // Has to come before the rc < 0 branch, because here text holds the progress so far
            // and need not equal the sentinel. No key pressed yet, an empty text, passes too.
            if (rc == util::kPinIncomplete) {
                // One asterisk per key pressed so far.
                FUZZ_CHECK(text.find_first_not_of('*') == std::string::npos && text.size() < 128);
            } else if (rc < 0) {
                FUZZ_CHECK(text == sentinelText());
            }
            break;
        case kDisplayText: {
            rc = reader.lcdDispInfo(a, b, args.sizedText());
            if (rc == util::kNotGb2312 || rc == util::kTextTooLong) {
                // Nothing drawable, or more than a frame holds: nothing sent.
                FUZZ_CHECK(rig.device.sent.empty());
            } else {
                // Every other result, a failure reported by the device included, means that
                // exactly one request went out. This check also guards the access to sent[0]
                // below.
                FUZZ_CHECK(rig.device.sent.size() == 1);
                const Sent& s = rig.device.sent[0];
                // Two argument bytes and at least one full 16-byte unit of text, so the valid
                // payload sizes are 18, 34, 50 and so on. The size is checked before the first two
                // bytes are read.
                FUZZ_CHECK(s.code == protocol::rp::kCmdLcdText && s.payload.size() >= 2 + 16);
                FUZZ_CHECK(s.payload[0] == a && s.payload[1] == b);
                FUZZ_CHECK((s.payload.size() - 2) % 16 == 0);
            }
            break;
        }
        default: {
            // Key text that does not convert is refused before anything is sent.
            const std::string key = args.sizedText();
            switch (a % 3) {
                case 0:
                    rc = reader.downLoadMasterKey(b, key);
                    break;
                case 1:
                    rc = reader.mifareLoadKey(b & 1, a, key);
                    break;
                default:
                    rc = reader.mifareAuth(b & 1, a % 40, key);
                    break;
            }
            // Any other failure may come before or after sending, so for those only the limit of
            // one request holds.
            FUZZ_CHECK(rig.device.sent.size() <= 1);
            if (rc == util::kBadParameter || rc == util::kBadLength || rc == util::kBadKeyType) {
                FUZZ_CHECK(rig.device.sent.empty());
            }
            break;
        }
    }
    // Holds for counts, status results and error codes alike: nothing above 16 bits and nothing
    // below the error table.
    FUZZ_CHECK(rc <= 0xFFFF && rc >= util::kLowestErrorCode);
}

}  // namespace
}  // namespace test
}  // namespace qk

// Builds everything afresh for each input, so no state passes from one run to the next and a
// failing input can be replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qk::test;
    FuzzInput in(data, size);
    // With 28 operations a first byte of 30 gives 2, which is kResetExt.
    const Op op = static_cast<Op>(in.byte() % kOps);
    // The rig and runOp share the one input, so the operation byte must be taken before the rig is
    // built, and the rig built before the arguments are read; another order would change what
    // every input means.
    Rig rig(in);
    runOp(op, in, rig);
    return 0;
}
