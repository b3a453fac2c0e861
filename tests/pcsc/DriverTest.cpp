// The driver against emulated readers of both generations, called the way
// pcscd calls it.

#include <gtest/gtest.h>

#include <qkreader.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "DriverRig.h"

namespace qk {
namespace test {
namespace {

using qkemu::Generation;

// Calls the loaded driver the way a PC/SC daemon does and checks its return codes, the bytes it
// gives back and the power state of the emulated cards behind it. DriverFixture owns the port
// directory, the driver and one reader, and opens two slots around each test body; the
// per-generation and per-slot suites build on it, while DriverChannels leaves opening and closing
// to its tests. A test changes cards or faults directly in the emulator, then looks at what the
// next driver call reports. The driver remembers cards between calls, so the order of presence,
// power and transmit calls is part of what is tested, and an extra call can change the result.
constexpr int kPort = 3;
// A Lun holds the reader number in its upper 16 bits and the slot in the lower ones: 0x00001 is
// slot 1 of reader 0, and 0x10000 is slot 0 of reader 1.
constexpr DWORD kReader = 0x00000;
constexpr DWORD kUserSlot = kReader | 0;
constexpr DWORD kSamSlot = kReader | 1;
constexpr DWORD kProtocolT0 = 0;  // as TransmitToICC counts
// Long enough for the driver's pause between reconnection attempts and a
// reopen; far below a hang.
constexpr auto kReconnectBound = std::chrono::seconds(5);

// The status word of a command that succeeded; expected answers are built as data followed by
// these two bytes.
const Bytes kSw9000 = {0x90, 0x00};

std::string nameOf(Generation generation) {
    return generation == Generation::kRP ? "RP" : "DP";
}

// Takes the head by value, so shared constants passed in stay unchanged while the copy grows.
Bytes join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The demo card of a slot: its ATR and the file it holds.
struct Card {
    int slot;
    Bytes atr;
    uint8_t fid;
    Bytes content;
};

// Slot 0 gives the CPU card; any other number gives the SAM card with its slot set to 1, so
// callers pass only 0 or 1.
Card cardIn(int slot) {
    return slot == 0
               ? Card{0, qkemu::kDemoCpuAtr, qkemu::kDemoFileId, qkemu::kDemoFileContent}
               : Card{1, qkemu::kDemoSamAtr, qkemu::kDemoSamFileId, qkemu::kDemoSamFileContent};
}

class DriverFixture {
  protected:
    // The reader begins serving in its own constructor, so the port directory has to exist by
    // then. The order of the members below ensures that, not the order written here.
    explicit DriverFixture(Generation generation) : reader_(generation, ports_.path(), kPort) {}

    // A failed ASSERT returns from this helper with open_ still false. Called from SetUp, it also
    // makes the test framework skip the test body, though TearDown still runs.
    void start() {
        ASSERT_TRUE(driver_.ok()) << ::dlerror();
        ASSERT_TRUE(reader_.ok());
        // Both slots name the same device, and the driver is expected to share one open port
        // between them.
        ASSERT_EQ(driver_.open(kUserSlot, reader_.deviceName()), IFD_SUCCESS);
        ASSERT_EQ(driver_.open(kSamSlot, reader_.deviceName()), IFD_SUCCESS);
        open_ = true;
    }
    // Runs after failed tests too, so it closes only what start() finished opening. Both closes
    // are checked, which means a test using this fixture must leave both slots open.
    void stop() {
        if (open_) {
            EXPECT_EQ(driver_.close(kSamSlot), IFD_SUCCESS);
            EXPECT_EQ(driver_.close(kUserSlot), IFD_SUCCESS);
        }
    }
    // A failed power-up is recorded but does not stop the test; the caller gets the ATR, or
    // whatever length the driver reported, to compare.
    Bytes powerUp(DWORD lun) {
        Bytes atr;
        EXPECT_EQ(driver_.power(lun, IFD_POWER_UP, atr), IFD_SUCCESS);
        return atr;
    }
    // The card's answer to one APDU, expected to succeed.
    Bytes answer(DWORD lun, const Bytes& apdu) {
        // Uses the defaults of transmit: room for 65538 bytes, which is 65536 of data and a status
        // word, and protocol 0.
        Bytes response;
        EXPECT_EQ(driver_.transmit(lun, apdu, response), IFD_SUCCESS);
        return response;
    }
    // Polls presence until the reader answers again.
    RESPONSECODE awaitReader(DWORD lun) {
        // A steady clock keeps the bound valid if the system time is changed during the wait.
        const auto deadline = std::chrono::steady_clock::now() + kReconnectBound;
        RESPONSECODE rc = driver_.presence(lun);
        // Only IFD_NO_SUCH_DEVICE is polled again. Any other code ends the wait at once, which
        // matters because the driver reports an empty slot a single time after a reconnect, and
        // one more poll here would swallow it. At the deadline the last code is returned and the
        // caller's comparison fails.
        while (rc == IFD_NO_SUCH_DEVICE && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            rc = driver_.presence(lun);
        }
        return rc;
    }

    // Declaration order matters: the reader's constructor uses the path of ports_, and destruction
    // in reverse stops the reader before the driver is unloaded and the directory object goes.
    PortDir ports_;
    Driver driver_;
    EmulatedReader reader_;
    bool open_ = false;
};

class DriverTest : public DriverFixture, public ::testing::TestWithParam<Generation> {
  protected:
    // GetParam is static, so it can be read here although the TestWithParam base is constructed
    // after DriverFixture.
    DriverTest() : DriverFixture(GetParam()) {}
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
    // The RP count includes the RF field as its last slot; the DP count covers contact slots
    // alone.
    int slots() const { return GetParam() == Generation::kRP ? 7 : 2; }
};

// Nothing has been powered when this runs, which is why the ATR capability is expected to succeed
// with zero bytes rather than fail.
TEST_P(DriverTest, Capabilities) {
    struct Case {
        const char* what;
        DWORD tag;
        DWORD room;
        RESPONSECODE rc;
        Bytes value;
    };
    const Case cases[] = {
        {"readers per driver", TAG_IFD_SIMULTANEOUS_ACCESS, 1, IFD_SUCCESS, {16}},
        {"readers in parallel", TAG_IFD_THREAD_SAFE, 1, IFD_SUCCESS, {1}},
        {"slots one at a time", TAG_IFD_SLOT_THREAD_SAFE, 1, IFD_SUCCESS, {0}},
        {"contact slots and the field",
         TAG_IFD_SLOTS_NUMBER,
         1,
         IFD_SUCCESS,
         {static_cast<UCHAR>(slots())}},
        {"no room", TAG_IFD_SLOTS_NUMBER, 0, IFD_ERROR_INSUFFICIENT_BUFFER, {}},
        {"no ATR before power", TAG_IFD_ATR, 33, IFD_SUCCESS, {}},
        {"unknown tag", 0x1234, 8, IFD_ERROR_TAG, {}},
    };
    for (const Case& c : cases) {
        // The rig empties the value on any error, so failing cases expect an empty vector next to
        // their return code.
        Bytes value;
        EXPECT_EQ(driver_.capability(kUserSlot, c.tag, value, c.room), c.rc) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    // Writing a tag that can be read is refused as not supported, a different code from the tag
    // error that reading an unknown tag gives.
    UCHAR none = 0;
    EXPECT_EQ(driver_.setCapabilities(kUserSlot, TAG_IFD_SLOTS_NUMBER, 1, &none),
              IFD_NOT_SUPPORTED);

    // SetProtocolParameters counts T=0 as 1 and T=1 as 2.
    EXPECT_EQ(driver_.setProtocol(kUserSlot, 1, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(driver_.setProtocol(kUserSlot, 2, 0, 0, 0, 0), IFD_SUCCESS);
    // The argument is a bit value: 1 and 2 are accepted, and the next bit, 4, stands for neither
    // protocol.
    EXPECT_EQ(driver_.setProtocol(kUserSlot, 4, 0, 0, 0, 0), IFD_PROTOCOL_NOT_SUPPORTED);

    UCHAR features[64];
    // Preset to a value no correct call returns, so a driver that leaves the length untouched
    // fails the check.
    DWORD returned = 99;
    EXPECT_EQ(driver_.control(kUserSlot, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, features,
                              sizeof features, &returned),
              IFD_SUCCESS);
    EXPECT_EQ(returned, 24u) << "four features of six bytes each";
    // Preset again because a refused control code must still write the length, as 0.
    returned = 99;
    EXPECT_EQ(driver_.control(kUserSlot, SCARD_CTL_CODE(1), nullptr, 0, features, sizeof features,
                              &returned),
              IFD_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(returned, 0u);
}

TEST_P(DriverTest, ErrorsLeaveTheReaderUsable) {
    // GET CHALLENGE asking for 8 random bytes; with the status word the answer is 10 bytes long,
    // the size checked throughout these tests. It needs no selected file, so it works on a freshly
    // powered card.
    const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
    Bytes response;
    // The card is present but this driver has never powered it, so there is no known card to power
    // up again and the APDU fails. A card that was powered and then powered down is treated
    // differently, as a later test shows.
    EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response), IFD_COMMUNICATION_ERROR)
        << "unpowered";
    EXPECT_TRUE(response.empty());
    powerUp(kUserSlot);

    // One byte short of the 10 byte answer: the call fails and reports length 0 instead of cutting
    // the answer. The next call has exactly 10 bytes of room and succeeds.
    EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response, 9), IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response, 10), IFD_SUCCESS);
    EXPECT_EQ(response.size(), 10u);

    // The longest APDU differs by generation, and the test sends one byte more: 65533 bytes to an
    // RP, 255 to a DP.
    const size_t longest = GetParam() == Generation::kRP ? 65532 : 254;
    Bytes tooLong(longest + 1, 0x00);
    EXPECT_EQ(driver_.transmit(kUserSlot, tooLong, response), IFD_NOT_SUPPORTED);
    EXPECT_TRUE(response.empty());
    // Here protocols count from 0, so 1 is T=1 and 2 is out of range, whereas
    // SetProtocolParameters takes 2 for T=1. Mixing up the two numberings would break one of these
    // tests.
    EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response, 64, 2), IFD_PROTOCOL_NOT_SUPPORTED);
    EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response, 64, 1), IFD_SUCCESS) << "T=1";
    // An ordinary exchange after all the refusals shows that none of them left the reader or the
    // card in a bad state.
    EXPECT_EQ(answer(kUserSlot, challenge).size(), 10u);
}

TEST_P(DriverTest, AnAtrLongerThanPcscKeepsIsRefused) {
    Bytes atr;
    // 33 bytes is the most PC/SC keeps for an ATR, so the pair tests both sides of the limit: 33
    // is returned whole, 34 is refused.
    for (const size_t length : {33u, 34u}) {
        // Replaces whatever card is in the slot with an unpowered one whose ATR is the byte 0x3B
        // repeated to the wanted length.
        reader_.insert(0, Bytes(length, 0x3B));
        const RESPONSECODE rc = driver_.power(kUserSlot, IFD_POWER_UP, atr);
        if (length == 33) {
            EXPECT_EQ(rc, IFD_SUCCESS);
            EXPECT_EQ(atr, Bytes(33, 0x3B));
            continue;
        }
        EXPECT_EQ(rc, IFD_ERROR_POWER_ACTION);
        EXPECT_TRUE(atr.empty()) << "never truncated";
        EXPECT_FALSE(reader_.powered(0)) << "the card is left powered down";
        // The pass before this one powered a card with a 33 byte ATR; after the refusal the driver
        // must not go on reporting that earlier ATR.
        Bytes cached;
        EXPECT_EQ(driver_.capability(kUserSlot, TAG_IFD_ATR, cached), IFD_SUCCESS);
        EXPECT_TRUE(cached.empty());
    }
}

TEST_P(DriverTest, FaultsGiveAnErrorThenTheNextCallWorks) {
    powerUp(kUserSlot);
    const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(qkemu::Faults&);
    };
    const Case cases[] = {
        {"bad check byte", [](qkemu::Faults& f) { f.badCheck = true; }},
        {"bad start byte", [](qkemu::Faults& f) { f.badStart = true; }},
        // Not 0x87: a DP host takes that for a block the card refused and
        // recovers, where this fault has the command carried out.
        {"reader status", [](qkemu::Faults& f) { f.status = 0x88; }},
    };
    for (const Case& c : cases) {
        // Each fault is tried once on an APDU and once on a presence poll, since both have to turn
        // a spoiled exchange into an error.
        for (const bool onPresence : {false, true}) {
            // Starting from default faults keeps the flag of the previous case from adding to this
            // one. One remaining use means the spoiled call consumes the fault and the calls after
            // it meet a healthy reader.
            reader_.faults([&](qkemu::Faults& f) {
                f = qkemu::Faults{};
                c.spoil(f);
                f.remaining = 1;
            });
            Bytes response;
            const RESPONSECODE spoiled = onPresence
                                             ? driver_.presence(kUserSlot)
                                             : driver_.transmit(kUserSlot, challenge, response);
            EXPECT_EQ(spoiled, IFD_COMMUNICATION_ERROR)
                << c.what << (onPresence ? " presence" : "");
            // The slot must read present at once, not empty for one poll: a failed exchange is not
            // a change of card. The APDU that follows works without a new power-up, so the card's
            // power has to survive the fault as well.
            EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << c.what;
            EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response), IFD_SUCCESS) << c.what;
            EXPECT_EQ(response.size(), 10u) << c.what;
        }
    }
}

TEST_P(DriverTest, ReconnectsWhenThePortComesBack) {
    powerUp(kUserSlot);
    reader_.unplug();
    // An unplugged port gives a different code from a spoiled answer: the device is gone for every
    // call, on both slots, until the port is served again.
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_NO_SUCH_DEVICE);
    Bytes response;
    EXPECT_EQ(driver_.transmit(kUserSlot, {0x00, 0x84, 0x00, 0x00, 0x08}, response),
              IFD_NO_SUCH_DEVICE);
    EXPECT_EQ(driver_.presence(kSamSlot), IFD_NO_SUCH_DEVICE);

    ASSERT_TRUE(reader_.replug());
    // pcscd may hold the cards it knew from before: each slot reads empty
    // once, so that pcscd ends their handles, then shows the card again.
    EXPECT_EQ(awaitReader(kUserSlot), IFD_ICC_NOT_PRESENT);
    // Each slot owes its own empty reading. The wait above used up the one for the user slot, and
    // this call uses up the one for the SAM slot, although that card was never powered.
    EXPECT_EQ(driver_.presence(kSamSlot), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    EXPECT_EQ(driver_.presence(kSamSlot), IFD_ICC_PRESENT);
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    EXPECT_EQ(powerUp(kUserSlot), qkemu::kDemoCpuAtr);
    EXPECT_EQ(answer(kUserSlot, {0x00, 0x84, 0x00, 0x00, 0x08}).size(), 10u);
}

// A card taken out and another put in between two of pcscd's polls: the
// slot reads occupied both times, so the driver tells the cards apart by
// what it knows of the one it powered.
TEST_P(DriverTest, ACardSwappedBetweenPollsIsReportedGoneOnce) {
    const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
    // A well-formed short ATR: the second byte, 0x02, announces no interface bytes and two
    // historical bytes, which follow. It differs from the demo card's, so a power-up shows which
    // card answered.
    const Bytes otherAtr = {0x3B, 0x02, 0x14, 0x50};
    const struct {
        const char* what;
        void (*swap)(EmulatedReader&, const Bytes&);
        Bytes atrAfter;
    } cases[] = {
        {"the same card back, unpowered",
         [](EmulatedReader& r, const Bytes&) {
             // Pulling switches the card off, so the very same card comes back unpowered. That
             // lost power is what gives the swap away, since its ATR is unchanged.
             r.pull(0);
             r.putBack(0);
         },
         qkemu::kDemoCpuAtr},
        {"another card", [](EmulatedReader& r, const Bytes& atr) { r.insert(0, atr); }, otherAtr},
    };
    for (const auto& c : cases) {
        // Brings every case to the same start. The poll of the empty slot lets the driver drop the
        // card of the previous case, so the card inserted next reads present at once.
        reader_.pull(0);
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_NOT_PRESENT) << c.what;
        reader_.insert(0, qkemu::kDemoCpuAtr);
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << c.what;
        powerUp(kUserSlot);
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << c.what;
        // From here no poll sees the slot empty in the emulator; the single empty reading expected
        // next is made by the driver.
        c.swap(reader_, otherAtr);
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_NOT_PRESENT) << c.what;
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << c.what;
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << c.what << ": once only";
        EXPECT_EQ(powerUp(kUserSlot), c.atrAfter) << c.what;
        Bytes response;
        EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response), IFD_SUCCESS) << c.what;
    }

    // A reset of a powered slot that answers another ATR: another card, in a
    // slot that read powered all along.
    const Bytes thirdAtr = {0x3B, 0x02, 0x14, 0x51};
    // Inserted already powered, so the slot's power state gives no hint of the swap. Only the ATR
    // does, and it differs from the previous card's in the last byte alone: 0x51 instead of 0x50.
    reader_.insert(0, thirdAtr, true);
    Bytes atr;
    EXPECT_EQ(driver_.power(kUserSlot, IFD_RESET, atr), IFD_SUCCESS);
    EXPECT_EQ(atr, thirdAtr);
    // The reset itself succeeds and returns the new ATR; the change is reported by the next
    // presence poll, once.
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_NOT_PRESENT) << "the ATR changed";
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    EXPECT_EQ(driver_.power(kUserSlot, IFD_RESET, atr), IFD_SUCCESS);
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << "the same ATR again";

    // Powered down on purpose (a program disconnected with SCARD_UNPOWER_CARD):
    // the card stays, unpowered, and is not reset behind pcscd's back.
    EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_DOWN, atr), IFD_SUCCESS);
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    EXPECT_FALSE(reader_.powered(0));
}

// A card that speaks T=1 alone: its ATR says so, and its answers come
// without the T=0 follow-ups, over the same exchange.
TEST_P(DriverTest, AT1CardAnswersThroughTheSameExchange) {
    constexpr DWORD kProtocolT1 = 1;  // as TransmitToICC counts
    // Done before the first poll of this test, so the driver has no earlier card to compare with
    // and no empty reading is due.
    reader_.insert(0, qkemu::makeDemoT1Card());
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    EXPECT_EQ(powerUp(kUserSlot), qkemu::kDemoT1Atr);
    // SCARD_PROTOCOL_T1 is 2, the numbering of this entry point; the transmit calls below pass 1
    // for the same protocol.
    EXPECT_EQ(driver_.setProtocol(kUserSlot, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
    const size_t size = qkemu::kDemoFileContent.size();
    // A template of 8 bytes: four for the file identifier and four for the file size. The high
    // byte of the size is fixed at 0, so the demo content must stay below 256 bytes.
    const Bytes fci = {0x62, 0x08,
                       0x83, 0x02,
                       0x00, qkemu::kDemoFileId,
                       0x80, 0x02,
                       0x00, static_cast<uint8_t>(size)};
    const struct {
        const char* what;
        Bytes apdu;
        Bytes response;
    } exchanges[] = {
        {"select with its FCI at once",
         {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, qkemu::kDemoFileId, 0x00},
         join(fci, kSw9000)},
        {"read binary, Le 00",
         {0x00, 0xB0, 0x00, 0x00, 0x00},
         join(qkemu::kDemoFileContent, kSw9000)},
        {"read binary past the end",
         {0x00, 0xB0, 0x00, static_cast<uint8_t>(size - 2), 0x10},
         join(Bytes(qkemu::kDemoFileContent.end() - 2, qkemu::kDemoFileContent.end()),
              {0x62, 0x82})},
    };
    // The order counts: the reads act on the file chosen by the select. The last one starts 2
    // bytes before the end and asks for 16, so it gets those 2 bytes and the warning 62 82, where
    // the T=0 card answers 6C with the right length.
    for (const auto& e : exchanges) {
        Bytes response;
        EXPECT_EQ(driver_.transmit(kUserSlot, e.apdu, response, 65538, kProtocolT1), IFD_SUCCESS)
            << e.what;
        EXPECT_EQ(response, e.response) << e.what;
    }
}

// A card the reader sees but no reset reaches, such as a memory card in the
// user slot, is present and mute: pcscd's power-up fails, as it does for any
// card that does not answer, and its clients are told so.
TEST_P(DriverTest, ACardNoResetReachesIsPresentAndMute) {
    // The CPU card is kept by the rig for putBack, leaving the memory card as the only thing that
    // makes the slot read occupied.
    reader_.pull(0);
    reader_.insertMemoryCard();
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    Bytes atr;
    EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_UP, atr), IFD_ERROR_POWER_ACTION);
    EXPECT_TRUE(atr.empty());
    // A failed power-up must not count as a change of card; otherwise a mute card would seem to
    // leave and return after each attempt.
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << "the same mute card";
    reader_.removeMemoryCard();
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_NOT_PRESENT);
    reader_.putBack(0);
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    EXPECT_EQ(powerUp(kUserSlot), qkemu::kDemoCpuAtr);
}

// The status byte reads the same for every unpowered card, and for a
// memory card: a card taken out and another put in between two polls is
// told apart by a fresh reset, and pcscd sees the slot empty once.
TEST_P(DriverTest, EveryChangeOfCardIsSeenAtTheNextPoll) {
    const Bytes otherAtr = {0x3B, 0x02, 0x14, 0x50};
    // The state the driver knows the first card in when the swap happens: reset without an answer,
    // powered up and then down, or still powered.
    enum class Held { kMute, kUnpowered, kPowered };
    const struct {
        const char* what;
        Held before;
        void (*swap)(EmulatedReader&, const Bytes&);
        RESPONSECODE powerAfter;
    } cases[] = {
        {"memory card to CPU card", Held::kMute,
         [](EmulatedReader& r, const Bytes&) {
             r.removeMemoryCard();
             r.insert(0, qkemu::kDemoCpuAtr);
         },
         IFD_SUCCESS},
        {"unpowered CPU card to memory card", Held::kUnpowered,
         [](EmulatedReader& r, const Bytes&) {
             r.pull(0);
             r.insertMemoryCard();
         },
         IFD_ERROR_POWER_ACTION},
        {"powered CPU card to memory card", Held::kPowered,
         [](EmulatedReader& r, const Bytes&) {
             r.pull(0);
             r.insertMemoryCard();
         },
         IFD_ERROR_POWER_ACTION},
        {"unpowered CPU card to another unpowered one", Held::kUnpowered,
         [](EmulatedReader& r, const Bytes& atr) { r.insert(0, atr); }, IFD_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both kinds of card are removed, since a memory card left by the previous case would keep
        // the slot occupied. The empty poll then clears what the driver knew.
        reader_.pull(0);
        reader_.removeMemoryCard();
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_NOT_PRESENT);
        Bytes atr;
        if (c.before == Held::kMute) {
            reader_.insertMemoryCard();
            EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
            EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_UP, atr), IFD_ERROR_POWER_ACTION);
        } else {
            reader_.insert(0, qkemu::kDemoCpuAtr);
            EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
            powerUp(kUserSlot);
            // Even the unpowered case is powered up first, so the driver has learned an ATR it can
            // later compare with.
            if (c.before == Held::kUnpowered) {
                EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_DOWN, atr), IFD_SUCCESS);
            }
        }
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << "unchanged";
        // Telling unpowered cards apart takes a reset, so this checks that the poll did not leave
        // the card switched on. A mute slot holds no CPU card and also reads as not powered.
        EXPECT_EQ(reader_.powered(0), c.before == Held::kPowered) << "left as pcscd had it";
        c.swap(reader_, otherAtr);
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_NOT_PRESENT) << "gone once";
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
        EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_UP, atr), c.powerAfter);
        // After a swap to a memory card the power-up above fails, and still no second empty
        // reading may follow.
        EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << "once only";
    }
}

// pcscd powers an idle card down; a program that reconnects with
// SCARD_LEAVE_CARD then sends its APDU to an unpowered card. The driver
// powers the card it knew up again, and refuses when another took its place.
TEST_P(DriverTest, AnApduPowersUpTheCardPcscdLeftUnpowered) {
    const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    powerUp(kUserSlot);
    Bytes atr;
    EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_DOWN, atr), IFD_SUCCESS);
    // No power-up is asked for in between: the driver finds the card off, powers it, recognises it
    // and then sends the APDU.
    EXPECT_EQ(answer(kUserSlot, challenge).size(), 10u);
    EXPECT_TRUE(reader_.powered(0));
    EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_UP, atr), IFD_SUCCESS);
    EXPECT_EQ(atr, qkemu::kDemoCpuAtr) << "pcscd's own power-up finds the card as it is";

    EXPECT_EQ(driver_.power(kUserSlot, IFD_POWER_DOWN, atr), IFD_SUCCESS);
    // Swapped while the slot is unpowered, so the driver can notice only when the APDU makes it
    // power the card up and another ATR comes back.
    reader_.insert(0, Bytes{0x3B, 0x02, 0x14, 0x50});
    Bytes response;
    EXPECT_EQ(driver_.transmit(kUserSlot, challenge, response), IFD_ICC_NOT_PRESENT)
        << "another card is not the handle's";
    EXPECT_FALSE(reader_.powered(0));
    // The refused APDU does not use up the empty reading: the next poll still reports the slot
    // empty once, then shows the new card.
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
}

// The names returned here become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Generations, DriverTest,
                         ::testing::Values(Generation::kRP, Generation::kDP),
                         [](const auto& info) { return nameOf(info.param); });

// The user slot and a SAM slot of each generation: each PC/SC slot reaches
// its own card for power, APDUs and presence.
class DriverSlotTest : public DriverFixture,
                       public ::testing::TestWithParam<std::tuple<Generation, int>> {
  protected:
    // The fixture needs only the generation; the slot number is read in the test body.
    DriverSlotTest() : DriverFixture(std::get<0>(GetParam())) {}
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

TEST_P(DriverSlotTest, PowerApdusAndPresenceReachTheSlotsOwnCard) {
    const Card card = cardIn(std::get<1>(GetParam()));
    // Maps 0 to 1 and 1 to 0, so each run can check that the slot it does not use stays untouched.
    const int other = 1 - card.slot;
    const DWORD lun = kReader | static_cast<DWORD>(card.slot);
    const DWORD otherLun = kReader | static_cast<DWORD>(other);

    EXPECT_EQ(driver_.presence(lun), IFD_ICC_PRESENT);
    EXPECT_EQ(powerUp(lun), card.atr);
    EXPECT_TRUE(reader_.powered(card.slot));
    EXPECT_FALSE(reader_.powered(other)) << "the other slot's card is left alone";
    Bytes cached;
    EXPECT_EQ(driver_.capability(lun, TAG_IFD_ATR, cached), IFD_SUCCESS);
    EXPECT_EQ(cached, card.atr);
    // Four bytes are too few for this ATR: the driver refuses rather than return a part of it.
    EXPECT_EQ(driver_.capability(lun, TAG_IFD_ATR, cached, 4), IFD_ERROR_INSUFFICIENT_BUFFER);

    // Status words come back raw: 61xx and 6Cxx are the application's to follow.
    const size_t size = card.content.size();
    // Eight bytes of content after a two byte header make 10, the number that the select's answer
    // 61 0A announces and GET RESPONSE then asks for.
    const Bytes fci = {0x62,     0x08, 0x83, 0x02, 0x00,
                       card.fid, 0x80, 0x02, 0x00, static_cast<uint8_t>(size)};
    // The rows depend on each other: GET RESPONSE fetches what the select left waiting, and the
    // reads use the selected file. With 8 bytes left and 16 asked for, the card answers 6C 08 and
    // no data.
    const struct {
        const char* what;
        Bytes apdu;
        Bytes response;
    } exchanges[] = {
        {"select", {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, card.fid}, {0x61, 0x0A}},
        {"get response", {0x00, 0xC0, 0x00, 0x00, 0x0A}, join(fci, kSw9000)},
        {"Le too long", {0x00, 0xB0, 0x00, 0x00, 0xFF}, {0x6C, static_cast<uint8_t>(size)}},
        {"8 bytes left", {0x00, 0xB0, 0x00, static_cast<uint8_t>(size - 8), 0x10}, {0x6C, 0x08}},
        {"read binary",
         {0x00, 0xB0, 0x00, 0x00, static_cast<uint8_t>(size)},
         join(card.content, kSw9000)},
    };
    // Each APDU is one request frame: no GET RESPONSE or corrected Le follows.
    int requests = 0;
    // The callback receives the address of requests and adds one for each outgoing frame, so
    // answers are not counted.
    qkSetFrameTrace([](int outgoing, int, unsigned, const unsigned char*, int,
                       void* user) { *static_cast<int*>(user) += outgoing ? 1 : 0; },
                    &requests);
    for (const auto& e : exchanges) {
        requests = 0;
        EXPECT_EQ(answer(lun, e.apdu), e.response) << e.what;
        EXPECT_EQ(requests, 1) << e.what;
    }
    // Removed while requests is still in scope, because the trace holds its address. The loop uses
    // EXPECT rather than ASSERT, so a failure cannot return past this line.
    qkSetFrameTrace(nullptr, nullptr);

    Bytes atr;
    EXPECT_EQ(driver_.power(lun, IFD_RESET, atr), IFD_SUCCESS);
    EXPECT_EQ(atr, card.atr);
    EXPECT_EQ(driver_.power(lun, IFD_POWER_DOWN, atr), IFD_SUCCESS);
    EXPECT_TRUE(atr.empty());
    EXPECT_FALSE(reader_.powered(card.slot));
    // A power-down also clears the ATR the driver keeps; the call succeeds with no bytes, as it
    // does before the first power-up.
    EXPECT_EQ(driver_.capability(lun, TAG_IFD_ATR, cached), IFD_SUCCESS);
    EXPECT_TRUE(cached.empty());
    EXPECT_EQ(driver_.power(lun, 999, atr), IFD_NOT_SUPPORTED);

    reader_.pull(card.slot);
    EXPECT_EQ(driver_.presence(lun), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(driver_.presence(otherLun), IFD_ICC_PRESENT);
    // With the slot empty the power-up fails with the same code as for a mute card; presence is
    // what tells the two apart.
    EXPECT_EQ(driver_.power(lun, IFD_POWER_UP, atr), IFD_ERROR_POWER_ACTION);
    reader_.putBack(card.slot);
    EXPECT_EQ(driver_.presence(lun), IFD_ICC_PRESENT);
    EXPECT_EQ(powerUp(lun), card.atr);
}

// Two generations times two slots give four runs of each test.
INSTANTIATE_TEST_SUITE_P(GenerationsAndSlots, DriverSlotTest,
                         ::testing::Combine(::testing::Values(Generation::kRP, Generation::kDP),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return nameOf(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 0 ? "UserSlot" : "SamSlot");
                         });

// Loads the driver without opening a channel, so each test controls every open and close. The
// readers are locals of the tests and are gone before the driver and the port directory.
class DriverChannels : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(driver_.ok()) << ::dlerror(); }

    PortDir ports_;
    Driver driver_;
};

TEST_F(DriverChannels, SlotsShareOneOpenAndTheLastCloseFreesThePort) {
    EmulatedReader reader(Generation::kRP, ports_.path(), kPort);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(driver_.open(kUserSlot, reader.deviceName()), IFD_SUCCESS);
    ASSERT_EQ(driver_.open(kSamSlot, reader.deviceName()), IFD_SUCCESS);
    // Slot 2 belongs to a reader that is already open on another device name, so the open is
    // refused. The two slots opened before keep working, as the next lines show.
    EXPECT_EQ(driver_.open(kReader | 2, "COM9:115200"), IFD_COMMUNICATION_ERROR)
        << "one reader, one device";

    EXPECT_EQ(driver_.close(kUserSlot), IFD_SUCCESS);
    EXPECT_EQ(driver_.presence(kSamSlot), IFD_ICC_PRESENT) << "still open for the other slot";
    void* handle = nullptr;
    // Opens the port directly, past the driver, to learn whether it is free; a result of 0 means
    // success.
    EXPECT_NE(qkDevOpen(reader.comPort().c_str(), "115200", &handle), 0) << "the port is held";

    EXPECT_EQ(driver_.close(kSamSlot), IFD_SUCCESS);
    EXPECT_EQ(driver_.presence(kSamSlot), IFD_NO_SUCH_DEVICE);
    EXPECT_EQ(driver_.close(kSamSlot), IFD_COMMUNICATION_ERROR) << "closed twice";
    // Fatal on failure, because the close below needs the handle this call fills in.
    ASSERT_EQ(qkDevOpen(reader.comPort().c_str(), "115200", &handle), 0) << "the port is free";
    EXPECT_EQ(qkDevClose(handle), 0);
}

TEST_F(DriverChannels, TwoReadersOnOneDriverKeepTheirOwnState) {
    EmulatedReader rp(Generation::kRP, ports_.path(), 1);
    EmulatedReader dp(Generation::kDP, ports_.path(), 2);
    ASSERT_TRUE(rp.ok() && dp.ok());
    const DWORD rpLun = 0x00000;
    // Bit 16 makes this reader 1, slot 0, so both Luns have the same slot number and differ only
    // in the reader.
    const DWORD dpLun = 0x10000;
    ASSERT_EQ(driver_.open(rpLun, rp.deviceName()), IFD_SUCCESS);
    ASSERT_EQ(driver_.open(dpLun, dp.deviceName()), IFD_SUCCESS);
    Bytes slots;
    EXPECT_EQ(driver_.capability(rpLun, TAG_IFD_SLOTS_NUMBER, slots), IFD_SUCCESS);
    EXPECT_EQ(slots, Bytes{7});
    EXPECT_EQ(driver_.capability(dpLun, TAG_IFD_SLOTS_NUMBER, slots), IFD_SUCCESS);
    EXPECT_EQ(slots, Bytes{2});

    Bytes atr;
    EXPECT_EQ(driver_.power(rpLun, IFD_POWER_UP, atr), IFD_SUCCESS);
    EXPECT_TRUE(rp.powered(0));
    EXPECT_FALSE(dp.powered(0));
    Bytes response;
    // This reader's card was never powered, so the APDU must fail even though slot 0 of the other
    // reader has just been powered.
    EXPECT_EQ(driver_.transmit(dpLun, {0x00, 0x84, 0x00, 0x00, 0x08}, response),
              IFD_COMMUNICATION_ERROR)
        << "powering one reader's card powers no other";
    dp.pull(0);
    EXPECT_EQ(driver_.presence(dpLun), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(driver_.presence(rpLun), IFD_ICC_PRESENT);
    EXPECT_EQ(driver_.close(dpLun), IFD_SUCCESS);
    // Closing one reader leaves the other open with its card still powered: this APDU relies on
    // the power-up made before the close.
    EXPECT_EQ(driver_.transmit(rpLun, {0x00, 0x84, 0x00, 0x00, 0x08}, response), IFD_SUCCESS);
    EXPECT_EQ(driver_.close(rpLun), IFD_SUCCESS);
}

// A DEVICENAME suffix picks the slots pcscd sees, in the reader's order.
TEST_F(DriverChannels, ASuffixPicksTheSlotsShown) {
    EmulatedReader rp(Generation::kRP, ports_.path(), 1);
    EmulatedReader dp(Generation::kDP, ports_.path(), 2);
    ASSERT_TRUE(rp.ok() && dp.ok());
    // The first row names the field before the user slot, yet the last slot shown is the field. A
    // DP drops the field from a list, and with nothing else in the list the open fails, as it does
    // for an unknown slot name.
    const struct {
        std::string name;
        RESPONSECODE opened;
        Bytes slots;
        Bytes lastAtr;  // the ATR of the last slot shown
    } cases[] = {
        {rp.deviceName() + "@field.user", IFD_SUCCESS, {2}, {0x3B, 0x8F, 0x80, 0x01, 0x80,
                                                             0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                                             0x03, 0x06, 0x03, 0x00, 0x01,
                                                             0x00, 0x00, 0x00, 0x00, 0x6A}},
        {rp.deviceName() + "@sam1", IFD_SUCCESS, {1}, qkemu::kDemoSamAtr},
        {rp.deviceName(), IFD_SUCCESS, {7}, {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                                             0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00,
                                             0x01, 0x00, 0x00, 0x00, 0x00, 0x6A}},
        {dp.deviceName() + "@user.sam1.field", IFD_SUCCESS, {2}, qkemu::kDemoSamAtr},
        {dp.deviceName() + "@field", IFD_COMMUNICATION_ERROR, {}, {}},
        {rp.deviceName() + "@sam9", IFD_COMMUNICATION_ERROR, {}, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(driver_.open(kUserSlot, c.name), c.opened) << c.name;
        // A refused open leaves nothing to close, so the next case can reuse the same Lun.
        if (c.opened != IFD_SUCCESS) {
            continue;
        }
        Bytes slots;
        EXPECT_EQ(driver_.capability(kUserSlot, TAG_IFD_SLOTS_NUMBER, slots), IFD_SUCCESS);
        EXPECT_EQ(slots, c.slots) << c.name;
        // The slot count minus one is the last slot: 7 gives slot 6. A count of 1 gives slot 0,
        // which is already open, so it is neither opened nor closed a second time.
        const DWORD last = kReader | static_cast<DWORD>(c.slots[0] - 1);
        if (last != kUserSlot) {
            ASSERT_EQ(driver_.open(last, c.name), IFD_SUCCESS) << c.name;
        }
        EXPECT_EQ(driver_.presence(last), IFD_ICC_PRESENT) << c.name;
        Bytes atr;
        EXPECT_EQ(driver_.power(last, IFD_POWER_UP, atr), IFD_SUCCESS) << c.name;
        EXPECT_EQ(atr, c.lastAtr) << c.name;
        // The slot number equal to the count lies just past the end. It reads as empty, not as a
        // missing device, because the reader itself is open.
        EXPECT_EQ(driver_.presence(kReader | c.slots[0]), IFD_ICC_NOT_PRESENT)
            << c.name << ": no slot past the last";
        if (last != kUserSlot) {
            EXPECT_EQ(driver_.close(last), IFD_SUCCESS);
        }
        EXPECT_EQ(driver_.close(kUserSlot), IFD_SUCCESS);
    }
}

// Every DEVICENAME form that names the emulator's line opens it.
TEST_F(DriverChannels, DeviceNameForms) {
    EmulatedReader reader(Generation::kRP, ports_.path(), kPort);
    ASSERT_TRUE(reader.ok());
    const std::string device = reader.emulator().ptyDevice();
    const std::string link = reader.emulator().ptyPath();
    // A speed may be left out or differ from 115200, but one such as 1234 is refused even on a
    // port that exists.
    const struct {
        std::string name;
        RESPONSECODE rc;
    } cases[] = {
        {"COM3:115200", IFD_SUCCESS},
        {"COM3:9600", IFD_SUCCESS},
        {"COM3", IFD_SUCCESS},
        {device, IFD_SUCCESS},
        {link, IFD_SUCCESS},
        {link + ":115200", IFD_SUCCESS},
        {"COM4:115200", IFD_COMMUNICATION_ERROR},
        {"COM3:1234", IFD_COMMUNICATION_ERROR},
        {"LPT1", IFD_COMMUNICATION_ERROR},
        {"", IFD_COMMUNICATION_ERROR},
        {ports_.path() + "/nothing", IFD_COMMUNICATION_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver_.open(kUserSlot, c.name), c.rc) << c.name;
        if (c.rc == IFD_SUCCESS) {
            EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT) << c.name;
            // Closing after each success makes the next name open the port afresh instead of
            // joining a channel that is already open.
            EXPECT_EQ(driver_.close(kUserSlot), IFD_SUCCESS) << c.name;
        }
    }
    // reader.conf's numbered form, CHANNELID 3: COM3.
    EXPECT_EQ(driver_.create(kUserSlot, kPort), IFD_SUCCESS);
    // The refused names at the end of the table used this same Lun, so this also shows that a
    // failed open does not leave it occupied.
    EXPECT_EQ(driver_.presence(kUserSlot), IFD_ICC_PRESENT);
    EXPECT_EQ(driver_.close(kUserSlot), IFD_SUCCESS);
    // Calls the entry point itself, since the rig's open takes a string and cannot pass a null
    // name.
    EXPECT_EQ(driver_.createByName(kUserSlot, nullptr), IFD_COMMUNICATION_ERROR);
}

}  // namespace
}  // namespace test
}  // namespace qk
