// A hostile byte stream from the reader: replies late several times in a
// row, replies that come after their call was given up, replies cut in
// pieces whose tail comes late, and card data full of bytes that form
// well-made reply frames. Whatever the stream holds, every call returns its own data
// or fails: never another call's answer, never card data taken for a reply.
//
// The rig caps every reply wait at kReplyCapMs. A reply that has not come
// within that wait and a margin of max(1000 ms, wait / 2) after its request
// counts as lost; before that it is still outstanding, and the next call
// passes over it. The delays below take both sides of that line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "faults/FaultRig.h"
#include "protocol/ProtocolQKRP.h"
#include "support/TestHex.h"

namespace qk {
namespace test {
namespace {

using qkemu::Generation;
using Clock = std::chrono::steady_clock;

constexpr int kMarginMs = std::max(1000, kReplyCapMs / 2);
// Later than the reply wait, but within the margin: outstanding.
constexpr int kOutstandingMs = kReplyCapMs + 300;
// Beyond the margin: lost when it finally arrives.
constexpr int kLostMs = kReplyCapMs + 1500;
static_assert(kOutstandingMs > kReplyCapMs && kOutstandingMs < kReplyCapMs + kMarginMs,
              "an outstanding reply comes after the wait and within the margin");
static_assert(kLostMs > kReplyCapMs + kMarginMs, "a lost reply comes after the margin");

// How often each scenario runs: QK_HOSTILE_ROUNDS, 2 by default so that CI
// stays quick; the long run takes 50. Each round plants its forged frames one
// byte further on, so that many rounds try every place a reply may be cut.
int rounds() {
    const char* text = std::getenv("QK_HOSTILE_ROUNDS");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 2;
}

// The calls of the scenarios. The first five answer the same on every
// round; the planted ones read card data filled with forged frames.
enum class Call {
    kVersion,
    kReset,
    kApdu,
    kMemory,
    kSerial,
    kPlantedMemory,  // SLE4442 bytes 64..255
    kPlantedLong,    // SLE4428 bytes 0..499: a reply of two USB reports
    kPlantedApdu,    // READ BINARY of a file of forged frames
    kPlantedMifare,  // a Mifare block holding a forged frame
    kCount
};
constexpr size_t kCalls = static_cast<size_t>(Call::kCount);
const char* const kCallNames[kCalls] = {
    "version read",      "contact reset",         "APDU",
    "memory-card read",  "serial number",         "SLE4442 read of forged frames",
    "SLE4428 long read", "APDU of forged frames", "Mifare read of a forged frame",
};

const char* nameOf(Call call) {
    return kCallNames[static_cast<size_t>(call)];
}

const Bytes kSelectFile = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15};
constexpr unsigned kMemoryAddress = 32;
const std::string kMemoryText = "QKEMU SLE4442";

constexpr unsigned kPlantedAddress = 64;
constexpr unsigned kPlantedSize = 192;  // to the end of the SLE4442
constexpr unsigned kLongSize = 500;     // more than one 254-byte report, on either generation
// A file on the CPU card, read by its short identifier in one command.
constexpr uint16_t kPlantedFileId = 0x0011;
constexpr size_t kPlantedFileSize = 240;  // with its status word within one DP T=1 block
const Bytes kReadPlantedFile = {0x00, 0xB0, 0x80 | kPlantedFileId, 0x00,
                                static_cast<unsigned char>(kPlantedFileSize)};
constexpr int kMifareBlock = 1;
constexpr size_t kMifareBlockSize = 16;

struct Outcome {
    int code;
    Bytes data;
};

Outcome perform(qk::reader::Reader& reader, Call call) {
    Bytes bytes;
    std::string text;
    int rc = 0;
    switch (call) {
        case Call::kVersion:
            rc = reader.getHardwareVer(text);
            bytes.assign(text.begin(), text.end());
            break;
        case Call::kReset:
            rc = reader.smartCardReset(0, bytes);
            break;
        case Call::kApdu:
            rc = reader.smartCardCommand(0, kSelectFile, bytes);
            break;
        case Call::kMemory:
            rc = reader.read4442(kMemoryAddress, static_cast<unsigned>(kMemoryText.size()), bytes);
            break;
        case Call::kSerial:
            rc = reader.getSerialNumber(text);
            bytes.assign(text.begin(), text.end());
            break;
        case Call::kPlantedMemory:
            rc = reader.read4442(kPlantedAddress, kPlantedSize, bytes);
            break;
        case Call::kPlantedLong:
            rc = reader.read4428(0, kLongSize, bytes);
            break;
        case Call::kPlantedApdu:
            rc = reader.smartCardCommand(0, kReadPlantedFile, bytes);
            break;
        case Call::kPlantedMifare:
            rc = reader.mifareRead(kMifareBlock, bytes);
            break;
        case Call::kCount:
            break;
    }
    return {rc, bytes};
}

// Text when every byte is printable, so that "EVIL" reads as such; hex otherwise.
std::string shown(const Bytes& bytes) {
    const bool printable = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](auto c) {
        return std::isprint(static_cast<unsigned char>(c)) != 0;
    });
    return printable ? "\"" + std::string(bytes.begin(), bytes.end()) + "\"" : test::hexText(bytes);
}

// The one rule of the whole file: a call that succeeds returns its own data.
void expectOwnOrError(const Outcome& outcome, const std::string& expected) {
    if (outcome.code >= 0) {
        EXPECT_EQ(shown(outcome.data), expected)
            << "succeeded (" << outcome.code << ") with data that is not its own";
    }
}

// What each call answers: the emulator's identity and the demo cards; a
// planted read's answer is what plant() put on the card.
struct Answers {
    std::string of[kCalls];
    const std::string& operator[](Call call) const { return of[static_cast<size_t>(call)]; }
};

Answers answersOf(Rig& rig, Generation generation) {
    qkemu::ReaderState& state = rig.emulator().state();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    Answers answers;
    const auto set = [&](Call call, const Bytes& bytes) {
        answers.of[static_cast<size_t>(call)] = shown(bytes);
    };
    const std::string& version =
        generation == Generation::kRP ? state.hardwareVersion : state.dpVersion;
    set(Call::kVersion, Bytes(version.begin(), version.end()));
    set(Call::kReset, qkemu::kDemoCpuAtr);
    set(Call::kApdu, {0x61, 0x0A});  // the demo file's FCI waits for GET RESPONSE
    set(Call::kMemory, Bytes(kMemoryText.begin(), kMemoryText.end()));
    set(Call::kSerial, Bytes(state.serialNumber.begin(), state.serialNumber.end()));
    return answers;
}

// The route a reader is reached by.
struct Route {
    const char* name;
    Generation generation;
    Line line;
};

const Route kRoutes[] = {
    {"RP pty", Generation::kRP, Line::kPty},
    {"RP USB", Generation::kRP, Line::kUsb},
    {"DP pty", Generation::kDP, Line::kPty},
    {"DP USB", Generation::kDP, Line::kUsb},
};

// Forged frames, as the reader would send them.

// RP: 02, length, status 00 00, sequence byte, data, XOR of the body, 03.
Bytes rpFrame(unsigned char sequence, const std::string& text) {
    const size_t body = 3 + text.size();
    Bytes frame = {0x02,
                   static_cast<unsigned char>(body >> 8),
                   static_cast<unsigned char>(body),
                   0x00,
                   0x00,
                   sequence};
    frame.insert(frame.end(), text.begin(), text.end());
    unsigned char check = 0;
    for (size_t i = 3; i < frame.size(); ++i) {
        check ^= frame[i];
    }
    frame.push_back(check);
    frame.push_back(0x03);
    return frame;
}

// DP: start byte (AA on a serial line, 55 on USB), status 00, length, data,
// and a check byte that makes the whole frame XOR to 0.
Bytes dpFrame(unsigned char start, const std::string& text) {
    Bytes frame = {start, 0x00, static_cast<unsigned char>(text.size() >> 8),
                   static_cast<unsigned char>(text.size())};
    frame.insert(frame.end(), text.begin(), text.end());
    unsigned char check = 0;
    for (const unsigned char b : frame) {
        check ^= b;
    }
    frame.push_back(check);
    return frame;
}

// The sequence byte after `number`: the library counts up by one from a
// number it starts on at random. Forged frames are planted only where the
// next few dozen numbers are plain counting.
constexpr unsigned char kHighestPlainNumber = 0xC0;
unsigned char after(unsigned char number) {
    return static_cast<unsigned char>(number + 1);
}

// The RP sequence numbers forged frames claim: `span` of them from `first`
// on, over and over.
struct Numbers {
    unsigned char first;
    int span;
};

// `size` bytes of forged frames, the first `shift` bytes zero. RP: frames
// with "EVIL" for the numbers given, so that whichever of the next requests
// a reader is answering, one of them claims to answer it. DP: the reader's
// own version answer, then "EVIL": the known answer a resynchronisation may
// wait for, and a forged reply for whatever comes next.
Bytes forgedStream(const Route& route, const std::string& dpVersion, Numbers numbers, size_t size,
                   size_t shift) {
    Bytes out(std::min(shift, size), 0x00);
    const unsigned char dpStart = route.line == Line::kUsb ? 0x55 : 0xAA;
    unsigned char sequence = numbers.first;
    for (int frames = 0;; ++frames) {
        Bytes next;
        if (route.generation == Generation::kRP) {
            if (frames % numbers.span == 0) {
                sequence = numbers.first;
            }
            next = rpFrame(sequence, "EVIL");
            sequence = after(sequence);
        } else {
            next = dpFrame(dpStart, dpVersion);
            const Bytes evil = dpFrame(dpStart, "EVIL");
            next.insert(next.end(), evil.begin(), evil.end());
        }
        if (out.size() + next.size() > size) {
            break;
        }
        out.insert(out.end(), next.begin(), next.end());
    }
    out.resize(size, 0x00);
    return out;
}

qk::protocol::ProtocolQKRP* rpProtocol(Rig& rig) {
    return dynamic_cast<qk::protocol::ProtocolQKRP*>(rig.reader().getImpl()->protocol());
}

// Bytes a reply of `dataSize` data bytes takes on the line: RP frames in
// whole 254-byte reports on USB, DP frames in 254-byte units whose further
// ones start with a byte the host skips.
size_t wireSize(const Route& route, size_t dataSize) {
    constexpr size_t kReport = 254;
    if (route.generation == Generation::kRP) {
        const size_t frame = dataSize + 8;
        return route.line == Line::kUsb ? (frame + kReport - 1) / kReport * kReport : frame;
    }
    const size_t frame = dataSize + 5;
    if (route.line != Line::kUsb) {
        return frame;
    }
    return frame <= kReport ? kReport
                            : kReport * (1 + (frame - kReport + kReport - 2) / (kReport - 1));
}

// The emulator spoils the next `count` replies; the case knows when the
// last of them (and those queued behind it) is out, so that it ends on a
// quiet line and the next case starts clean.
class Spoil {
  public:
    Spoil(Rig& rig, const qkemu::Faults& faults, int count, int tailMs)
        : state_(rig.emulator().state()), tailMs_(tailMs) {
        std::lock_guard<std::recursive_mutex> hold(state_.mutex);
        state_.faults = faults;
        state_.faults.remaining = count;
    }
    ~Spoil() { settle(); }

    // After each call: the last spoiled reply was taken before now.
    void afterCall() {
        std::lock_guard<std::recursive_mutex> hold(state_.mutex);
        if (!takenBy_ && state_.faults.remaining == 0) {
            takenBy_ = Clock::now();
        }
    }

    // True once all that was spoiled is out.
    bool allOut() const {
        return takenBy_ && Clock::now() >= *takenBy_ + std::chrono::milliseconds(tailMs_);
    }

    // Spoils nothing more and waits until all that was spoiled is out.
    void settle() {
        {
            std::lock_guard<std::recursive_mutex> hold(state_.mutex);
            state_.faults = qkemu::Faults{};
        }
        if (!takenBy_) {
            takenBy_ = Clock::now();
        }
        std::this_thread::sleep_until(*takenBy_ + std::chrono::milliseconds(tailMs_ + 150));
    }

  private:
    qkemu::ReaderState& state_;
    int tailMs_;
    std::optional<Clock::time_point> takenBy_;
};

// One case of a table on one route.
template <typename Case>
struct RouteCase {
    Route route;
    const Case* scenario;
};

template <typename Case>
void PrintTo(const RouteCase<Case>& param, std::ostream* os) {
    *os << param.route.name << ", " << param.scenario->name;
}

// "RP pty" and "two lost, an APDU first" give "RPpty_TwoLostAnAPDUFirst".
template <typename Case>
std::string testName(const ::testing::TestParamInfo<RouteCase<Case>>& info) {
    std::string name;
    for (const char c : std::string(info.param.route.name)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += c;
        }
    }
    name += '_';
    bool wordStart = true;
    for (const char c : std::string(info.param.scenario->name)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

// A reader on the route, opened, with what every case needs around it.
template <typename Case>
class OnRoute : public ::testing::TestWithParam<RouteCase<Case>> {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<Rig>(route().generation, route().line);
        ASSERT_EQ(rig_->open(), 0) << route().name;
    }
    const Route& route() const { return this->GetParam().route; }
    const Case& scenario() const { return *this->GetParam().scenario; }

    // A clean start: the CPU card powered, as a host has it before APDUs.
    void powerCard() {
        SCOPED_TRACE("the clean reset before the case");
        const Outcome reset = perform(rig_->reader(), Call::kReset);
        EXPECT_GE(reset.code, 0);
        expectOwnOrError(reset, shown(qkemu::kDemoCpuAtr));
    }

    // Once the line is quiet the reader answers again: one of three version
    // reads succeeds, and none with wrong data.
    void expectAnswersAgain(const Answers& answers) {
        SCOPED_TRACE("on the quiet line after the case");
        bool answered = false;
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            const Outcome outcome = perform(rig_->reader(), Call::kVersion);
            expectOwnOrError(outcome, answers[Call::kVersion]);
            answered = outcome.code >= 0;
        }
        EXPECT_TRUE(answered) << "the reader never answered again";
    }

    std::unique_ptr<Rig> rig_;
};

// Several replies late in a row, then calls of every kind. The first
// `spoiled` replies that leave the emulator are late, whichever requests
// they answer; the ones after them queue behind, as the reader sends them
// in order.
struct LateCase {
    const char* name;
    int spoiled;
    int delayMs;
    std::vector<Call> calls;
    // Only where replies carry the request's number. Without one, a reply
    // that comes after its margin is by then counted lost, and a late copy
    // of the version read passes for the answer the line is proved with.
    bool numberedOnly = false;
};

const LateCase kLateCases[] = {
    {"one outstanding version read, then version reads",
     1,
     kOutstandingMs,
     {Call::kVersion, Call::kVersion, Call::kVersion, Call::kReset, Call::kSerial}},
    {"one lost version read, then version reads",
     1,
     kLostMs,
     {Call::kVersion, Call::kVersion, Call::kMemory, Call::kVersion, Call::kSerial}},
    {"two outstanding, a reset and a serial number first",
     2,
     kOutstandingMs,
     {Call::kReset, Call::kSerial, Call::kReset, Call::kSerial, Call::kApdu, Call::kVersion}},
    {"two lost, an APDU first",
     2,
     kLostMs,
     {Call::kApdu, Call::kVersion, Call::kVersion, Call::kMemory, Call::kSerial, Call::kApdu}},
    // The serial number must never come back as the reset's ATR.
    {"three outstanding, a version read, a reset, a serial number",
     3,
     kOutstandingMs,
     {Call::kVersion, Call::kReset, Call::kSerial, Call::kVersion, Call::kApdu, Call::kMemory,
      Call::kSerial}},
    {"three lost, a version read, a reset, a serial number",
     3,
     kLostMs,
     {Call::kVersion, Call::kReset, Call::kSerial, Call::kVersion, Call::kReset, Call::kSerial,
      Call::kVersion},
     true},
    {"three outstanding, a memory read and an APDU first",
     3,
     kOutstandingMs,
     {Call::kMemory, Call::kApdu, Call::kVersion, Call::kSerial, Call::kVersion, Call::kMemory}},
};

using LateParam = RouteCase<LateCase>;
class LateRepliesInARow : public OnRoute<LateCase> {};

TEST_P(LateRepliesInARow, NeverAnswerLaterCalls) {
    const LateCase& late = scenario();
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        powerCard();
        const Answers answers = answersOf(*rig_, route().generation);
        {
            qkemu::Faults faults;
            faults.delayMs = late.delayMs;
            Spoil spoil(*rig_, faults, late.spoiled, late.delayMs);
            for (size_t i = 0; i < late.calls.size(); ++i) {
                SCOPED_TRACE("call " + std::to_string(i + 1) + ", " + nameOf(late.calls[i]));
                expectOwnOrError(perform(rig_->reader(), late.calls[i]), answers[late.calls[i]]);
                spoil.afterCall();
            }
        }
        expectAnswersAgain(answers);
    }
}

// Card data made of forged frames, read with its reply spoiled: late as a
// whole, or cut in pieces whose later ones come late. Whatever of it
// reaches the host after the read gave up must not pass for a later call's
// reply, nor, cut anywhere, for the read's own.
struct PlantedCase {
    const char* name;
    Call read;
    int delayMs;
    int splitEvery;  // 0: whole
    int splitGapMs;
};

const PlantedCase kPlantedCases[] = {
    {"SLE4442 read, outstanding", Call::kPlantedMemory, kOutstandingMs, 0, 0},
    {"SLE4442 read, lost", Call::kPlantedMemory, kLostMs, 0, 0},
    // In 64-byte pieces. A reply that fits one USB report travels whole, so
    // the cut cases of short replies run on the serial lines only.
    {"SLE4442 read, tail outstanding", Call::kPlantedMemory, 0, 64, kOutstandingMs},
    {"SLE4428 long read, tail outstanding", Call::kPlantedLong, 0, 254, kOutstandingMs},
    {"SLE4428 long read, tail lost", Call::kPlantedLong, 0, 254, kLostMs},
    {"APDU, outstanding", Call::kPlantedApdu, kOutstandingMs, 0, 0},
    {"APDU, tail outstanding", Call::kPlantedApdu, 0, 128, kOutstandingMs},
    // RP only: the DP readers have no contactless commands.
    {"Mifare read, outstanding", Call::kPlantedMifare, kOutstandingMs, 0, 0},
    {"Mifare read, lost", Call::kPlantedMifare, kLostMs, 0, 0},
};

// What each planted call reads, in bytes.
size_t plantedSize(Call call) {
    switch (call) {
        case Call::kPlantedMemory:
            return kPlantedSize;
        case Call::kPlantedLong:
            return kLongSize;
        case Call::kPlantedApdu:
            return kPlantedFileSize + 2;
        default:
            return kMifareBlockSize;
    }
}

// Fills the card data `read` reads with forged frames, and returns what
// the read must answer; the frames begin `shift` bytes in. A reply that
// comes late whole holds frames for the read's own number and the fifteen
// after it. One cut in pieces holds, in every piece, frames for the next
// four numbers after the read's: for the calls that may be waiting when
// the piece comes. A Mifare block holds one frame: it claims the number of
// the `callAfter`th call after the read.
Bytes plant(Rig& rig, const Route& route, Call read, bool cut, size_t shift, int callAfter) {
    qk::protocol::ProtocolQKRP* rp = rpProtocol(rig);
    // RP: the read itself goes out with this number, the calls after it with
    // the ones that follow; away from where the count wraps, and from any
    // number kept for other uses near the top, so that those are plain to
    // tell.
    if (rp != nullptr && rp->sequenceNumber() > kHighestPlainNumber) {
        rp->setSequenceNumber(0x01);
    }
    const unsigned char next = rp != nullptr ? rp->sequenceNumber() : 0;
    const Numbers numbers = cut ? Numbers{after(next), 4} : Numbers{next, 16};
    unsigned char blockNumber = next;
    for (int i = 0; i < callAfter; ++i) {
        blockNumber = after(blockNumber);
    }
    qkemu::ReaderState& state = rig.emulator().state();
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    const auto forged = [&](Numbers claimed, size_t size) {
        return forgedStream(route, state.dpVersion, claimed, size, shift);
    };
    switch (read) {
        case Call::kPlantedMemory: {
            const Bytes bytes = forged(numbers, kPlantedSize);
            std::copy(bytes.begin(), bytes.end(),
                      state.sle4442->memory().begin() + kPlantedAddress);
            return bytes;
        }
        case Call::kPlantedLong: {
            const Bytes bytes = forged(numbers, kLongSize);
            std::copy(bytes.begin(), bytes.end(), state.sle4428->memory().begin());
            return bytes;
        }
        case Call::kPlantedApdu: {
            Bytes bytes = forged(numbers, kPlantedFileSize);
            state.contactSlots[0]->addFile(kPlantedFileId, bytes);
            bytes.push_back(0x90);
            bytes.push_back(0x00);
            return bytes;
        }
        default:
            state.mifare->block(kMifareBlock) = forged(Numbers{blockNumber, 1}, kMifareBlockSize);
            return state.mifare->block(kMifareBlock);
    }
}

// The calls after the spoiled read, in turn: the serial number first, whose
// reply the forged frames claim to be, then a version read, the DP known
// answer. They go on until the spoiled reply is out whole, and two more
// after that, so that calls are waiting whenever a piece of it comes.
const Call kAfterPlanted[] = {Call::kSerial, Call::kVersion};
constexpr int kCallsOnceOut = 2;
constexpr int kMostCallsAfter = 24;

// The bytes of a piece of a cut reply: whole reports on USB.
size_t pieceSize(const Route& route, int splitEvery) {
    const size_t unit = route.line == Line::kUsb ? 254 : 1;
    return (static_cast<size_t>(splitEvery) + unit - 1) / unit * unit;
}

// How many pieces the emulator cuts a planted read's reply into.
int piecesOf(const Route& route, Call read, int splitEvery) {
    if (splitEvery <= 0) {
        return 1;
    }
    const size_t piece = pieceSize(route, splitEvery);
    return static_cast<int>((wireSize(route, plantedSize(read)) + piece - 1) / piece);
}

// Where a planted read's data starts in its reply frame: after the RP
// header, status and sequence byte; after the DP header, and in an APDU's
// reply also after the T=1 block's prologue.
size_t dataAt(const Route& route, Call read) {
    if (route.generation == Generation::kRP) {
        return 6;
    }
    return read == Call::kPlantedApdu ? 4 + 3 : 4;
}

using PlantedParam = RouteCase<PlantedCase>;
class ForgedFramesInCardData : public OnRoute<PlantedCase> {
  protected:
    // How long the spoiled reply takes to be out whole: its delay and the
    // gaps between its pieces.
    int tailMs(const qkemu::Faults& faults) const {
        return faults.delayMs +
               (piecesOf(route(), scenario().read, faults.splitEvery) - 1) * faults.splitGapMs;
    }
};

TEST_P(ForgedFramesInCardData, NeverPassForReplies) {
    const PlantedCase& planted = scenario();
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        powerCard();
        if (planted.read == Call::kPlantedMifare) {
            Bytes uid;
            EXPECT_GE(rig_->reader().openCard(0x52, uid), 0) << "the card's activation";
            EXPECT_EQ(rig_->reader().mifareAuth(0, 0, Bytes(6, 0xFF)), 0)
                << "the sector's authentication";
        }
        // Round 0 plants the forged frames so that, in a cut reply, one
        // starts right where the first piece ends; each later round a byte
        // further on, up to a frame's length (what a block has to spare, in a
        // Mifare block).
        const size_t frameSize = route().generation == Generation::kRP ? 12 : 26;
        const size_t places =
            planted.read == Call::kPlantedMifare ? kMifareBlockSize - 12 + 1 : frameSize;
        const size_t firstPiece = piecesOf(route(), planted.read, planted.splitEvery) > 1
                                      ? pieceSize(route(), planted.splitEvery)
                                      : dataAt(route(), planted.read);
        const size_t shift =
            (firstPiece - dataAt(route(), planted.read) + static_cast<size_t>(round)) % places;
        // A block's one frame claims the number of the call that waits when
        // the reply comes, if each call before it gave up after one reply
        // wait; each later round, of the call after that.
        const int callAfter = planted.delayMs / kReplyCapMs + round % 6;
        const bool cut = planted.splitEvery != 0;
        Answers answers = answersOf(*rig_, route().generation);
        {
            // The same read on a clean line gets the forged frames as its data.
            SCOPED_TRACE(std::string("a clean ") + nameOf(planted.read));
            const Bytes clean = plant(*rig_, route(), planted.read, cut, shift, callAfter);
            const Outcome outcome = perform(rig_->reader(), planted.read);
            EXPECT_GE(outcome.code, 0);
            expectOwnOrError(outcome, shown(clean));
        }
        // Planted again, for the numbers the spoiled read and its followers take.
        answers.of[static_cast<size_t>(planted.read)] =
            shown(plant(*rig_, route(), planted.read, cut, shift, callAfter));

        qkemu::Faults faults;
        faults.delayMs = planted.delayMs;
        faults.splitEvery = planted.splitEvery;
        faults.splitGapMs = planted.splitGapMs;
        {
            Spoil spoil(*rig_, faults, 1, tailMs(faults));
            {
                SCOPED_TRACE(std::string("the spoiled ") + nameOf(planted.read));
                expectOwnOrError(perform(rig_->reader(), planted.read), answers[planted.read]);
            }
            spoil.afterCall();
            int onceOut = 0;
            for (int i = 0; onceOut < kCallsOnceOut && i < kMostCallsAfter; ++i) {
                const Call next = kAfterPlanted[static_cast<size_t>(i) % std::size(kAfterPlanted)];
                SCOPED_TRACE("then call " + std::to_string(i + 1) + ", " + nameOf(next));
                expectOwnOrError(perform(rig_->reader(), next), answers[next]);
                spoil.afterCall();
                onceOut += spoil.allOut() ? 1 : 0;
            }
        }
        expectAnswersAgain(answers);
    }
}

// Every case on every route where it applies.
std::vector<LateParam> lateParams() {
    std::vector<LateParam> params;
    for (const Route& route : kRoutes) {
        for (const LateCase& late : kLateCases) {
            if (!late.numberedOnly || route.generation == Generation::kRP) {
                params.push_back({route, &late});
            }
        }
    }
    return params;
}

std::vector<PlantedParam> plantedParams() {
    std::vector<PlantedParam> params;
    for (const Route& route : kRoutes) {
        for (const PlantedCase& planted : kPlantedCases) {
            // A split of a reply that fits one report leaves it whole.
            const bool spoils =
                planted.delayMs > 0 || piecesOf(route, planted.read, planted.splitEvery) > 1;
            if (spoils &&
                (planted.read != Call::kPlantedMifare || route.generation == Generation::kRP)) {
                params.push_back({route, &planted});
            }
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Routes, LateRepliesInARow, ::testing::ValuesIn(lateParams()),
                         testName<LateCase>);
INSTANTIATE_TEST_SUITE_P(Routes, ForgedFramesInCardData, ::testing::ValuesIn(plantedParams()),
                         testName<PlantedCase>);

}  // namespace
}  // namespace test
}  // namespace qk
