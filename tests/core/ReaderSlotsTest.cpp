#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <qkreader/Reader.h>

#include "support/TestEnv.h"

namespace qk {
namespace test {
namespace {

using Bytes = reader::Reader::Bytes;

// The vtable index a pointer to a virtual member function designates, read
// from its Itanium C++ ABI representation (ARM keeps the virtual flag in the
// adjustment instead). Host programs compiled against Reader call through
// exactly these indices.
template <typename MemberFunction>
long vtableIndex(MemberFunction function) {
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    };
    static_assert(sizeof(MemberFunction) == sizeof(Representation), "Itanium member pointers");
    Representation rep;
    std::memcpy(&rep, &function, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
    return (rep.adjustment & 1) != 0 ? static_cast<long>(rep.pointer / sizeof(void*)) : -1;
#else
    return (rep.pointer & 1) != 0 ? static_cast<long>((rep.pointer - 1) / sizeof(void*)) : -1;
#endif
}

// The destructor takes two vtable entries (complete and deleting object), so
// operation slot n sits at index n + 1.
constexpr long kDestructorEntries = 2;

struct SlotRow {
    long index;
    int slot;
    const char* name;
};

TEST(ReaderSlots, EveryOperationKeepsItsSlot) {
    const SlotRow rows[] = {
        {vtableIndex(static_cast<int (reader::Reader::*)()>(&reader::Reader::open)), 1, "open"},
        {vtableIndex(static_cast<int (reader::Reader::*)()>(&reader::Reader::close)), 2, "close"},
        {vtableIndex(static_cast<int (reader::Reader::*)()>(&reader::Reader::isOpen)), 3, "isOpen"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char)>(&reader::Reader::controlRfid)),
         4, "controlRfid"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char)>(&reader::Reader::controlVoice)),
         5, "controlVoice"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, const std::string&)>(
                 &reader::Reader::lcdDispInfo)),
         6, "lcdDispInfo"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, unsigned char)>(
                 &reader::Reader::lcdDispFixedInfo)),
         7, "lcdDispFixedInfo"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char)>(&reader::Reader::lcdClear)),
         8, "lcdClear"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char)>(
             &reader::Reader::controlBackLight)),
         9, "controlBackLight"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(std::string&)>(&reader::Reader::getHardwareVer)),
         10, "getHardwareVer"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(std::string&)>(&reader::Reader::getRemark)),
         11, "getRemark"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(std::string&)>(&reader::Reader::getSerialNumber)),
         12, "getSerialNumber"},
        {vtableIndex(static_cast<int (reader::Reader::*)(int)>(&reader::Reader::setBaud)), 13,
         "setBaud"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, const reader::Reader::Bytes&)>(
                 &reader::Reader::downLoadMasterKey)),
         14, "downLoadMasterKey"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, const std::string&)>(
             &reader::Reader::downLoadMasterKey)),
         15, "downLoadMasterKey"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, unsigned char,
                                                         const reader::Reader::Bytes&)>(
             &reader::Reader::downLoadWorkkey)),
         16, "downLoadWorkkey"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, const std::string&)>(
                 &reader::Reader::downLoadWorkkey)),
         17, "downLoadWorkkey"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, unsigned char)>(
             &reader::Reader::activeKey)),
         18, "activeKey"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, unsigned char,
                                                 std::string&)>(&reader::Reader::getInputPassExt)),
         19, "getInputPassExt"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, unsigned char,
                                                 std::string&)>(&reader::Reader::getInputPass)),
         20, "getInputPass"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, unsigned char)>(
                 &reader::Reader::enterPassGet)),
         21, "enterPassGet"},
        {vtableIndex(static_cast<int (reader::Reader::*)(std::string&)>(&reader::Reader::passGet)),
         22, "passGet"},
        {vtableIndex(static_cast<int (reader::Reader::*)()>(&reader::Reader::quitPassGet)), 23,
         "quitPassGet"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, int&)>(
             &reader::Reader::getCardStatus)),
         24, "getCardStatus"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, unsigned char)>(
                 &reader::Reader::beep)),
         25, "beep"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned char, unsigned char,
                                                 unsigned char)>(&reader::Reader::led)),
         26, "led"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(
                 unsigned int, unsigned int, reader::Reader::Bytes&)>(&reader::Reader::readConfig)),
         27, "readConfig"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&)>(
                 &reader::Reader::writeConfig)),
         28, "writeConfig"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char)>(&reader::Reader::setTransMode)),
         29, "setTransMode"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, reader::MagCard&)>(
             &reader::Reader::readMagCard)),
         30, "readMagCard"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, std::string&)>(
             &reader::Reader::smartCardReset)),
         31, "smartCardReset"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, reader::Reader::Bytes&)>(
             &reader::Reader::smartCardReset)),
         32, "smartCardReset"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, std::string&)>(
             &reader::Reader::smartCardResetExt)),
         33, "smartCardResetExt"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, reader::Reader::Bytes&)>(
             &reader::Reader::smartCardResetExt)),
         34, "smartCardResetExt"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, const std::string&, std::string&)>(
                 &reader::Reader::smartCardCommand)),
         35, "smartCardCommand"},
        {vtableIndex(static_cast<int (reader::Reader::*)(
                         unsigned char, const reader::Reader::Bytes&, reader::Reader::Bytes&)>(
             &reader::Reader::smartCardCommand)),
         36, "smartCardCommand"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, const std::string&, std::string&)>(
                 &reader::Reader::smartCardCommandExt)),
         37, "smartCardCommandExt"},
        {vtableIndex(static_cast<int (reader::Reader::*)(
                         unsigned char, const reader::Reader::Bytes&, reader::Reader::Bytes&)>(
             &reader::Reader::smartCardCommandExt)),
         38, "smartCardCommandExt"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char)>(
             &reader::Reader::smartCardPowerDown)),
         39, "smartCardPowerDown"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, unsigned char,
                                                         unsigned char, reader::Reader::Bytes&)>(
             &reader::Reader::requestTypeB)),
         40, "requestTypeB"},
        {vtableIndex(static_cast<int (reader::Reader::*)(const reader::Reader::Bytes&,
                                                         reader::Reader::Bytes&)>(
             &reader::Reader::getTypeBAttrib)),
         41, "getTypeBAttrib"},
        {vtableIndex(static_cast<int (reader::Reader::*)()>(&reader::Reader::haltTypeB)), 42,
         "haltTypeB"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, reader::Reader::Bytes&,
                                                         unsigned short&, unsigned char&)>(
             &reader::Reader::openCard)),
         43, "openCard"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, reader::Reader::Bytes&)>(
             &reader::Reader::openCard)),
         44, "openCard"},
        {vtableIndex(static_cast<int (reader::Reader::*)()>(&reader::Reader::halt)), 45, "halt"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, unsigned short&)>(
             &reader::Reader::request)),
         46, "request"},
        {vtableIndex(static_cast<int (reader::Reader::*)(reader::Reader::Bytes&)>(
             &reader::Reader::anticoll)),
         47, "anticoll"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(const reader::Reader::Bytes&, unsigned char&)>(
                 &reader::Reader::select)),
         48, "select"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(reader::Reader::Bytes&)>(&reader::Reader::rats)),
         49, "rats"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned int, const std::string&)>(
                 &reader::Reader::mifareAuth)),
         50, "mifareAuth"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, unsigned int,
                                                         const reader::Reader::Bytes&)>(
             &reader::Reader::mifareAuth)),
         51, "mifareAuth"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned int, reader::Reader::Bytes&)>(
             &reader::Reader::mifareRead)),
         52, "mifareRead"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&)>(
                 &reader::Reader::mifareWrite)),
         53, "mifareWrite"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned int, unsigned int)>(
             &reader::Reader::mifareInitVal)),
         54, "mifareInitVal"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned int, unsigned int&)>(
             &reader::Reader::mifareReadVal)),
         55, "mifareReadVal"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned int, unsigned int)>(
             &reader::Reader::mifareIncrement)),
         56, "mifareIncrement"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned int, unsigned int)>(
             &reader::Reader::mifareDecrement)),
         57, "mifareDecrement"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int)>(&reader::Reader::mifareRestore)),
         58, "mifareRestore"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int)>(&reader::Reader::mifareTransfer)),
         59, "mifareTransfer"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned char, unsigned int, const std::string&)>(
                 &reader::Reader::mifareLoadKey)),
         60, "mifareLoadKey"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, unsigned int,
                                                         const reader::Reader::Bytes&)>(
             &reader::Reader::mifareLoadKey)),
         61, "mifareLoadKey"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char, unsigned int)>(
             &reader::Reader::mifareAuthLoad)),
         62, "mifareAuthLoad"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned char)>(
             &reader::Reader::selectMemoryCard)),
         63, "selectMemoryCard"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(
                 unsigned int, unsigned int, reader::Reader::Bytes&)>(&reader::Reader::read4442)),
         64, "read4442"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&)>(
                 &reader::Reader::write4442)),
         65, "write4442"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(
                 unsigned int, unsigned int, reader::Reader::Bytes&)>(&reader::Reader::pRead4442)),
         66, "pRead4442"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&)>(
                 &reader::Reader::pWrite4442)),
         67, "pWrite4442"},
        {vtableIndex(static_cast<int (reader::Reader::*)(const reader::Reader::Bytes&)>(
             &reader::Reader::verifyPassword4442)),
         68, "verifyPassword4442"},
        {vtableIndex(static_cast<int (reader::Reader::*)(reader::Reader::Bytes&)>(
             &reader::Reader::readPassword4442)),
         69, "readPassword4442"},
        {vtableIndex(static_cast<int (reader::Reader::*)(const reader::Reader::Bytes&)>(
             &reader::Reader::changePassword4442)),
         70, "changePassword4442"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(int&)>(&reader::Reader::getErrorCounter4442)),
         71, "getErrorCounter4442"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(
                 unsigned int, unsigned int, reader::Reader::Bytes&)>(&reader::Reader::read4428)),
         72, "read4428"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&)>(
                 &reader::Reader::write4428)),
         73, "write4428"},
        {vtableIndex(static_cast<int (reader::Reader::*)(unsigned int, unsigned int,
                                                         reader::Reader::Bytes&)>(
             &reader::Reader::pReadData4428)),
         74, "pReadData4428"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&)>(
                 &reader::Reader::pWrite4428)),
         75, "pWrite4428"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&)>(
                 &reader::Reader::pWriteData4428)),
         76, "pWriteData4428"},
        {vtableIndex(static_cast<int (reader::Reader::*)(const reader::Reader::Bytes&)>(
             &reader::Reader::verifyPassword4428)),
         77, "verifyPassword4428"},
        {vtableIndex(static_cast<int (reader::Reader::*)(reader::Reader::Bytes&)>(
             &reader::Reader::readPassword4428)),
         78, "readPassword4428"},
        {vtableIndex(static_cast<int (reader::Reader::*)(const reader::Reader::Bytes&)>(
             &reader::Reader::changePassword4428)),
         79, "changePassword4428"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(int&)>(&reader::Reader::getErrorCounter4428)),
         80, "getErrorCounter4428"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, unsigned int, reader::Reader::Bytes&,
                                                 unsigned char)>(&reader::Reader::read24CXX)),
         81, "read24CXX"},
        {vtableIndex(
             static_cast<int (reader::Reader::*)(unsigned int, const reader::Reader::Bytes&,
                                                 unsigned char)>(&reader::Reader::write24CXX)),
         82, "write24CXX"},
        {vtableIndex(static_cast<int (reader::Reader::*)(reader::command::Command*)>(
             &reader::Reader::runCommand)),
         83, "runCommand"},
    };
    ASSERT_EQ(sizeof rows / sizeof rows[0], 83u);
    for (const SlotRow& row : rows) {
        EXPECT_EQ(row.index, row.slot - 1 + kDestructorEntries)
            << row.name << " moved from slot " << row.slot;
    }
}

// Calls land where a host program compiled against the header expects them:
// through the raw table entry, on the operation recorded for that slot.
class SlotRecorder : public reader::Reader {
  public:
    int open() override { return 1; }
    int isOpen() override { return 3; }
    int beep(unsigned char, unsigned char, unsigned char) override { return 25; }
    int smartCardReset(unsigned char, Bytes&) override { return 32; }
    int write24CXX(unsigned int, const Bytes&, unsigned char) override { return 82; }
    int runCommand(reader::command::Command*) override { return 83; }
};

template <typename Function>
Function entry(reader::Reader& reader, int slot) {
    void* const* const table = *reinterpret_cast<void* const* const*>(&reader);
    return reinterpret_cast<Function>(table[slot - 1 + kDestructorEntries]);
}

TEST(ReaderSlots, RawTableCallsReachTheSlotsOperation) {
    const test::PrivateLockDir locks;
    SlotRecorder recorder;
    reader::Reader& r = recorder;
    Bytes bytes;
    EXPECT_EQ(entry<int (*)(reader::Reader*)>(r, 1)(&r), 1);
    EXPECT_EQ(entry<int (*)(reader::Reader*)>(r, 3)(&r), 3);
    EXPECT_EQ((entry<int (*)(reader::Reader*, unsigned char, unsigned char, unsigned char)>(r, 25)(
                  &r, 0, 0, 0)),
              25);
    EXPECT_EQ((entry<int (*)(reader::Reader*, unsigned char, Bytes&)>(r, 32)(&r, 0, bytes)), 32);
    EXPECT_EQ((entry<int (*)(reader::Reader*, unsigned int, const Bytes&, unsigned char)>(r, 82)(
                  &r, 0, bytes, 0)),
              82);
    EXPECT_EQ((entry<int (*)(reader::Reader*, reader::command::Command*)>(r, 83)(&r, nullptr)), 83);
}

}  // namespace
}  // namespace test
}  // namespace qk
