// What every function does with a handle that is not an open reader, the
// names that only answer -23, and the aliases.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <qkreader.h>

namespace qk {
namespace test {

namespace {

// An address the registry never handed out.
void* const kBogus = reinterpret_cast<void*>(static_cast<intptr_t>(0x1000));

// One row of the table below: the call is stored as a closure and runs only when the loop reaches
// it, and the name identifies it in a failure message.
struct HandleCase {
    const char* name;
    std::function<int()> call;
};

class CapiInvalidHandle : public ::testing::Test {
  protected:
    unsigned char bytes[64] = {};
    char text[64] = "untouched";
    uint16_t u16 = 7;
    int16_t s16 = 7;
    int32_t i32 = 7;
    uint32_t u32 = 7;
    uint64_t u64 = 7;
    unsigned char u8 = 7;
    int len = 7;
    QkGenerationInfo generation = {"xx", 7, 7, 7, 7, 7};
};

TEST_F(CapiInvalidHandle, EveryFunctionAnswersMinusElevenAndWritesNothing) {
    const std::vector<HandleCase> cases = {
        {"qkDevGetHardwareVer", [&] { return qkDevGetHardwareVer(kBogus, text); }},
        {"qkDevGetRemark", [&] { return qkDevGetRemark(kBogus, text); }},
        {"qkDevGetSerialNumber", [&] { return qkDevGetSerialNumber(kBogus, text); }},
        {"qkDevGetGeneration", [&] { return qkDevGetGeneration(kBogus, &generation); }},
        {"qkDevSetSerialNumber", [&] { return qkDevSetSerialNumber(kBogus, "0123456789ABCDEF"); }},
        {"qkDevSetBaud", [&] { return qkDevSetBaud(kBogus, 9600); }},
        {"qkDevLed", [&] { return qkDevLed(kBogus, 1, 1, 1, 1); }},
        {"qkDevBeep", [&] { return qkDevBeep(kBogus, 1, 1, 1); }},
        {"qkDevReadConfig", [&] { return qkDevReadConfig(kBogus, 0, 4, bytes); }},
        {"qkDevWriteConfig", [&] { return qkDevWriteConfig(kBogus, 0, 4, bytes); }},
        {"qkDevSetTransferMode", [&] { return qkDevSetTransferMode(kBogus, 1); }},
        {"qkDevRFControl", [&] { return qkDevRFControl(kBogus, 1); }},
        {"qkGetCardStatus", [&] { return qkGetCardStatus(kBogus, 0, &i32); }},
        {"qkSmartCardReset", [&] { return qkSmartCardReset(kBogus, 0, bytes); }},
        {"qkSmartCardReset_HEX", [&] { return qkSmartCardReset_HEX(kBogus, 0, text); }},
        {"qkSmartCardCommand", [&] { return qkSmartCardCommand(kBogus, 0, bytes, 5, bytes); }},
        {"qkSmartCardCommand_HEXEXT",
         [&] { return qkSmartCardCommand_HEXEXT(kBogus, 0, "00A40000", text); }},
        {"qkSmartCardCommandSecret",
         [&] { return qkSmartCardCommandSecret(kBogus, 0, bytes, 5, bytes); }},
        {"qkSmartCardPowerDown", [&] { return qkSmartCardPowerDown(kBogus, 0); }},
        {"qkRequestTypeB", [&] { return qkRequestTypeB(kBogus, 0, 0, 0, bytes); }},
        {"qkOpenCard_EXT", [&] { return qkOpenCard_EXT(kBogus, 0, bytes, &u16, &u8); }},
        {"qkOpenCardDecimal", [&] { return qkOpenCardDecimal(kBogus, 0, &u64); }},
        {"qkSelect", [&] { return qkSelect(kBogus, bytes, 4, &u8); }},
        {"qkMifareAuth", [&] { return qkMifareAuth(kBogus, 0, 1, bytes); }},
        {"qkMifareRead", [&] { return qkMifareRead(kBogus, 4, bytes); }},
        {"qkMifareReadVal", [&] { return qkMifareReadVal(kBogus, 4, &u32); }},
        {"qkRead4442", [&] { return qkRead4442(kBogus, 0, 4, bytes); }},
        {"qkGetErrorCounter4428", [&] { return qkGetErrorCounter4428(kBogus, &len); }},
        {"qkRead24CXX", [&] { return qkRead24CXX(kBogus, 0, 4, 1, bytes); }},
        {"qkPassGet", [&] { return qkPassGet(kBogus, text); }},
        {"qkLcdDispInfo", [&] { return qkLcdDispInfo(kBogus, 1, 1, "hi"); }},
        {"qkReadMagCard", [&] { return qkReadMagCard(kBogus, 1, bytes); }},
        {"qk_dev_readVer", [&] { return qk_dev_readVer(kBogus, text); }},
        {"qk_dev_led", [&] { return qk_dev_led(kBogus, 0xFF); }},
        {"qk_cpu_reset", [&] { return qk_cpu_reset(kBogus, 0, bytes, &u8); }},
        {"qk_cpu_apdu", [&] { return qk_cpu_apdu(kBogus, 0, bytes, 5, bytes, &len); }},
        {"qk_mifare_openCard", [&] { return qk_mifare_openCard(kBogus, 0, text); }},
        {"qk_mifare_select", [&] { return qk_mifare_select(kBogus, "11223344", &len); }},
        {"qk_mifare_authentication",
         [&] { return qk_mifare_authentication(kBogus, 0, 1, "FFFFFFFFFFFF"); }},
        {"qk_custom_rfRats", [&] { return qk_custom_rfRats(kBogus, 0, bytes); }},
        {"srd_ver", [&] { return static_cast<int>(srd_ver(kBogus, 10, text)); }},
        {"swr_snr", [&] { return static_cast<int>(swr_snr(kBogus, 16, "0123456789ABCDEF")); }},
        {"get_status", [&] { return static_cast<int>(get_status(kBogus, &s16)); }},
        {"turn_off", [&] { return static_cast<int>(turn_off(kBogus)); }},
        {"get_keyboard_input",
         [&] { return static_cast<int>(get_keyboard_input(kBogus, 6, 10, 0, nullptr, text)); }},
        {"sam_protocol_ext",
         [&] { return static_cast<int>(sam_protocol_ext(kBogus, 0, 8, bytes, &s16, bytes)); }},
        {"sam_slt_reset", [&] { return static_cast<int>(sam_slt_reset(kBogus, 0, &s16, bytes)); }},
        {"srd_24c32", [&] { return static_cast<int>(srd_24c32(kBogus, 0, 4, bytes)); }},
        {"rsct_4428", [&] { return static_cast<int>(rsct_4428(kBogus, &s16)); }},
        {"chk_4428", [&] { return static_cast<int>(chk_4428(kBogus)); }},
        {"chk_card", [&] { return static_cast<int>(chk_card(kBogus)); }},
        {"read_magnetic_card",
         [&] { return static_cast<int>(read_magnetic_card(kBogus, 1, bytes)); }},
    };
    for (const HandleCase& c : cases) {
        EXPECT_EQ(c.call(), -11) << c.name;
    }
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(u16, 7);
    EXPECT_EQ(s16, 7);
    EXPECT_EQ(i32, 7);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(u64, 7u);
    EXPECT_EQ(u8, 7);
    EXPECT_EQ(len, 7);
    EXPECT_STREQ(generation.name, "xx");
    EXPECT_EQ(generation.highestSlot, 7);
    EXPECT_EQ(generation.hasField, 7);
    for (unsigned char b : bytes) {
        ASSERT_EQ(b, 0);
    }
}

// Closing has its own code: -4 where the other functions answer -11. A null handle and an address
// that was never handed out are treated alike.
TEST_F(CapiInvalidHandle, CloseAnswersMinusFourUnderEveryName) {
    EXPECT_EQ(qkDevClose(kBogus), -4);
    EXPECT_EQ(qk_dev_closeReader(kBogus), -4);
    EXPECT_EQ(ic_exit(nullptr), -4);
}

// When both the handle and another argument are bad, these functions report the argument. Callers
// can see that order, so moving the handle lookup to the front would change the results here.
TEST_F(CapiInvalidHandle, ArgumentChecksThatComeBeforeTheHandle) {
    // Sector 40 is one past the last sector, 39. The same call with sector 1 answers -11 in the
    // table above, so the range check runs first.
    EXPECT_EQ(qk_mifare_authentication(kBogus, 0, 40, "FFFFFFFFFFFF"), -19);
    // Only the missing output buffer differs from the call in the table above, which answers -11.
    EXPECT_EQ(get_keyboard_input(kBogus, 6, 10, 0, nullptr, nullptr), -8);
    // Starts as a recognisable value, because an open that fails must not store anything in the
    // caller's handle, not even null.
    void* handle = kBogus;
    EXPECT_EQ(qkDevOpen(nullptr, "", &handle), -8);
    EXPECT_EQ(handle, kBogus);
    EXPECT_EQ(qk_dev_openReader(nullptr, &handle, 9600, 0), -8);
    EXPECT_EQ(qk_dev_openReader("Com3", &handle, 9600, 0), -8);
    EXPECT_EQ(qk_dev_openReader("LPT1", &handle, 9600, 0), -8);
    // With no place to store the handle the call is refused, although the port text is not one of
    // the rejected ones above.
    EXPECT_EQ(qk_dev_openReader("USB1", nullptr, 9600, 0), -8);
    EXPECT_EQ(handle, kBogus);
    EXPECT_EQ(qkDevGetUsbList(nullptr), -8);
}

TEST(CapiOpen, PortTextsTheReaderRejects) {
    // Any legacy port number but 100 names no port at all.
    EXPECT_LT(ic_init(1, 9600), 0);
    // Only the sign is checked for the two legacy openers, so their exact error code is not fixed
    // here.
    EXPECT_LT(auto_init(3, 9600), 0);
    void* handle = kBogus;
    // 9601 is one off a usual rate. The answer is the bad argument code -8, so the baud text is
    // not rounded to a near rate.
    EXPECT_EQ(qkDevOpen("COM3", "9601", &handle), -8);
    EXPECT_EQ(handle, kBogus);
}

// The list macro from the header drives this test, so a name added there is called here without
// further work, but the expected total below has to be changed with it.
TEST(CapiUnsupported, EveryNameAnswersMinusTwentyThreeWithoutAHandle) {
    // Counts the expansions, so a name that drops out of the header's list fails the test instead
    // of going unnoticed.
    int count = 0;
// One wrapper for each argument count in use. The values are arbitrary small integers. There is no
// wrapper for six arguments, so a list entry with six would not compile until one is added.
#define QK_CALL_UNSUPPORTED_1(name) name(1)
#define QK_CALL_UNSUPPORTED_2(name) name(1, 2)
#define QK_CALL_UNSUPPORTED_3(name) name(1, 2, 3)
#define QK_CALL_UNSUPPORTED_4(name) name(1, 2, 3, 4)
#define QK_CALL_UNSUPPORTED_5(name) name(1, 2, 3, 4, 5)
#define QK_CALL_UNSUPPORTED_7(name) name(1, 2, 3, 4, 5, 6, 7)
// Pastes the argument count onto the wrapper's name: an entry (name, 3) becomes name(1, 2, 3). The
// count must therefore be a plain number in the list. The macro ends in its own semicolon, so the
// expansions can follow each other directly.
#define QK_CHECK_UNSUPPORTED(name, args)                       \
    EXPECT_EQ(QK_CALL_UNSUPPORTED_##args(name), -23) << #name; \
    ++count;
    QK_UNSUPPORTED_FUNCTIONS(QK_CHECK_UNSUPPORTED)
#undef QK_CHECK_UNSUPPORTED
    EXPECT_EQ(count, 196);
    // Called by hand because it takes a handle and a text, which the integer wrappers cannot pass.
    // It is not part of the count. Neither a bogus handle nor null pointers change the answer.
    EXPECT_EQ(qkDevSetRemark(kBogus, "remark"), -23);
    EXPECT_EQ(qkDevSetRemark(nullptr, nullptr), -23);
}

// Compares addresses, not behaviour: an alias must be the very same function as its target, so a
// separate wrapper that merely forwards the call would fail. Changing a target changes each of its
// aliases.
TEST(CapiAliases, ShareOneImplementation) {
    const struct {
        const char* name;
        // The functions have different signatures, so their addresses are cast to one common
        // pointer type to fit in a single table.
        const void* alias;
        const void* target;
    } pairs[] = {
        {"qk_dev_closeReader", reinterpret_cast<const void*>(&qk_dev_closeReader),
         reinterpret_cast<const void*>(&qkDevClose)},
        {"ic_exit", reinterpret_cast<const void*>(&ic_exit),
         reinterpret_cast<const void*>(&qkDevClose)},
        {"qk_dev_beep", reinterpret_cast<const void*>(&qk_dev_beep),
         reinterpret_cast<const void*>(&qkDevBeep)},
        {"qk_cpu_powerDown", reinterpret_cast<const void*>(&qk_cpu_powerDown),
         reinterpret_cast<const void*>(&qkSmartCardPowerDown)},
        {"qk_mifare_halt", reinterpret_cast<const void*>(&qk_mifare_halt),
         reinterpret_cast<const void*>(&qkHalt)},
        {"qk_mifare_requestCard", reinterpret_cast<const void*>(&qk_mifare_requestCard),
         reinterpret_cast<const void*>(&qkRequest)},
        {"qk_mifare_readVal", reinterpret_cast<const void*>(&qk_mifare_readVal),
         reinterpret_cast<const void*>(&qkMifareReadVal)},
        {"qk_mifare_decrement", reinterpret_cast<const void*>(&qk_mifare_decrement),
         reinterpret_cast<const void*>(&qkMifareDecrement)},
        {"qk_mifare_initVal", reinterpret_cast<const void*>(&qk_mifare_initVal),
         reinterpret_cast<const void*>(&qkMifareInitVal)},
        {"qk_mifare_increment", reinterpret_cast<const void*>(&qk_mifare_increment),
         reinterpret_cast<const void*>(&qkMifareIncrement)},
        {"qk_mifare_restore", reinterpret_cast<const void*>(&qk_mifare_restore),
         reinterpret_cast<const void*>(&qkMifareRestore)},
        {"qk_mifare_transfer", reinterpret_cast<const void*>(&qk_mifare_transfer),
         reinterpret_cast<const void*>(&qkMifareTransfer)},
        {"voice_display", reinterpret_cast<const void*>(&voice_display),
         reinterpret_cast<const void*>(&qkVoiceControl)},
        {"get_status0", reinterpret_cast<const void*>(&get_status0),
         reinterpret_cast<const void*>(&get_status)},
        {"turn_off", reinterpret_cast<const void*>(&turn_off),
         reinterpret_cast<const void*>(&turn_on)},
        {"cpu_comres", reinterpret_cast<const void*>(&cpu_comres),
         reinterpret_cast<const void*>(&cpu_protocol)},
        {"sam_comres", reinterpret_cast<const void*>(&sam_comres),
         reinterpret_cast<const void*>(&sam_protocol)},
        {"uchar_float", reinterpret_cast<const void*>(&uchar_float),
         reinterpret_cast<const void*>(&uchar_long)},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(p.alias, p.target) << p.name;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk
