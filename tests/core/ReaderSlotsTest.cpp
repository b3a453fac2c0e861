#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <qkreader/Reader.h>

#include "support/TestEnv.h"

namespace qk {
namespace reader {
namespace {

using Bytes = Reader::Bytes;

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
        {vtableIndex(static_cast<int (Reader::*)()>(&Reader::open)), 1, "open"},
        {vtableIndex(static_cast<int (Reader::*)()>(&Reader::close)), 2, "close"},
        {vtableIndex(static_cast<int (Reader::*)()>(&Reader::isOpen)), 3, "isOpen"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char)>(&Reader::controlRfid)), 4,
         "controlRfid"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char)>(&Reader::controlVoice)), 5,
         "controlVoice"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, const std::string&)>(
             &Reader::lcdDispInfo)),
         6, "lcdDispInfo"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, unsigned char)>(
             &Reader::lcdDispFixedInfo)),
         7, "lcdDispFixedInfo"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char)>(&Reader::lcdClear)), 8,
         "lcdClear"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char)>(&Reader::controlBackLight)), 9,
         "controlBackLight"},
        {vtableIndex(static_cast<int (Reader::*)(std::string&)>(&Reader::getHardwareVer)), 10,
         "getHardwareVer"},
        {vtableIndex(static_cast<int (Reader::*)(std::string&)>(&Reader::getRemark)), 11,
         "getRemark"},
        {vtableIndex(static_cast<int (Reader::*)(std::string&)>(&Reader::getSerialNumber)), 12,
         "getSerialNumber"},
        {vtableIndex(static_cast<int (Reader::*)(int)>(&Reader::setBaud)), 13, "setBaud"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, const Reader::Bytes&)>(
             &Reader::downLoadMasterKey)),
         14, "downLoadMasterKey"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, const std::string&)>(
             &Reader::downLoadMasterKey)),
         15, "downLoadMasterKey"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, unsigned char, const Reader::Bytes&)>(
                 &Reader::downLoadWorkkey)),
         16, "downLoadWorkkey"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, const std::string&)>(
             &Reader::downLoadWorkkey)),
         17, "downLoadWorkkey"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, unsigned char)>(&Reader::activeKey)),
         18, "activeKey"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, unsigned char,
                                                 std::string&)>(&Reader::getInputPassExt)),
         19, "getInputPassExt"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, unsigned char,
                                                 std::string&)>(&Reader::getInputPass)),
         20, "getInputPass"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, unsigned char)>(
             &Reader::enterPassGet)),
         21, "enterPassGet"},
        {vtableIndex(static_cast<int (Reader::*)(std::string&)>(&Reader::passGet)), 22, "passGet"},
        {vtableIndex(static_cast<int (Reader::*)()>(&Reader::quitPassGet)), 23, "quitPassGet"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, int&)>(&Reader::getCardStatus)), 24,
         "getCardStatus"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, unsigned char)>(
             &Reader::beep)),
         25, "beep"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, unsigned char,
                                                 unsigned char)>(&Reader::led)),
         26, "led"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, unsigned int, Reader::Bytes&)>(
             &Reader::readConfig)),
         27, "readConfig"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&)>(
             &Reader::writeConfig)),
         28, "writeConfig"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char)>(&Reader::setTransMode)), 29,
         "setTransMode"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, MagCard&)>(&Reader::readMagCard)),
         30, "readMagCard"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, std::string&)>(&Reader::smartCardReset)),
         31, "smartCardReset"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, Reader::Bytes&)>(&Reader::smartCardReset)),
         32, "smartCardReset"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, std::string&)>(&Reader::smartCardResetExt)),
         33, "smartCardResetExt"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, Reader::Bytes&)>(
             &Reader::smartCardResetExt)),
         34, "smartCardResetExt"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, const std::string&, std::string&)>(
             &Reader::smartCardCommand)),
         35, "smartCardCommand"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, const Reader::Bytes&, Reader::Bytes&)>(
                 &Reader::smartCardCommand)),
         36, "smartCardCommand"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, const std::string&, std::string&)>(
             &Reader::smartCardCommandExt)),
         37, "smartCardCommandExt"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, const Reader::Bytes&, Reader::Bytes&)>(
                 &Reader::smartCardCommandExt)),
         38, "smartCardCommandExt"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char)>(&Reader::smartCardPowerDown)), 39,
         "smartCardPowerDown"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned char, unsigned char,
                                                 Reader::Bytes&)>(&Reader::requestTypeB)),
         40, "requestTypeB"},
        {vtableIndex(static_cast<int (Reader::*)(const Reader::Bytes&, Reader::Bytes&)>(
             &Reader::getTypeBAttrib)),
         41, "getTypeBAttrib"},
        {vtableIndex(static_cast<int (Reader::*)()>(&Reader::haltTypeB)), 42, "haltTypeB"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, Reader::Bytes&, unsigned short&,
                                                 unsigned char&)>(&Reader::openCard)),
         43, "openCard"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, Reader::Bytes&)>(&Reader::openCard)),
         44, "openCard"},
        {vtableIndex(static_cast<int (Reader::*)()>(&Reader::halt)), 45, "halt"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, unsigned short&)>(&Reader::request)),
         46, "request"},
        {vtableIndex(static_cast<int (Reader::*)(Reader::Bytes&)>(&Reader::anticoll)), 47,
         "anticoll"},
        {vtableIndex(
             static_cast<int (Reader::*)(const Reader::Bytes&, unsigned char&)>(&Reader::select)),
         48, "select"},
        {vtableIndex(static_cast<int (Reader::*)(Reader::Bytes&)>(&Reader::rats)), 49, "rats"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned int, const std::string&)>(
             &Reader::mifareAuth)),
         50, "mifareAuth"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, unsigned int, const Reader::Bytes&)>(
                 &Reader::mifareAuth)),
         51, "mifareAuth"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, Reader::Bytes&)>(&Reader::mifareRead)),
         52, "mifareRead"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&)>(
             &Reader::mifareWrite)),
         53, "mifareWrite"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, unsigned int)>(&Reader::mifareInitVal)),
         54, "mifareInitVal"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, unsigned int&)>(&Reader::mifareReadVal)),
         55, "mifareReadVal"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, unsigned int)>(&Reader::mifareIncrement)),
         56, "mifareIncrement"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, unsigned int)>(&Reader::mifareDecrement)),
         57, "mifareDecrement"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int)>(&Reader::mifareRestore)), 58,
         "mifareRestore"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int)>(&Reader::mifareTransfer)), 59,
         "mifareTransfer"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char, unsigned int, const std::string&)>(
             &Reader::mifareLoadKey)),
         60, "mifareLoadKey"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, unsigned int, const Reader::Bytes&)>(
                 &Reader::mifareLoadKey)),
         61, "mifareLoadKey"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned char, unsigned int)>(&Reader::mifareAuthLoad)),
         62, "mifareAuthLoad"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned char)>(&Reader::selectMemoryCard)), 63,
         "selectMemoryCard"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, unsigned int, Reader::Bytes&)>(
             &Reader::read4442)),
         64, "read4442"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&)>(&Reader::write4442)),
         65, "write4442"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, unsigned int, Reader::Bytes&)>(
             &Reader::pRead4442)),
         66, "pRead4442"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&)>(&Reader::pWrite4442)),
         67, "pWrite4442"},
        {vtableIndex(
             static_cast<int (Reader::*)(const Reader::Bytes&)>(&Reader::verifyPassword4442)),
         68, "verifyPassword4442"},
        {vtableIndex(static_cast<int (Reader::*)(Reader::Bytes&)>(&Reader::readPassword4442)), 69,
         "readPassword4442"},
        {vtableIndex(
             static_cast<int (Reader::*)(const Reader::Bytes&)>(&Reader::changePassword4442)),
         70, "changePassword4442"},
        {vtableIndex(static_cast<int (Reader::*)(int&)>(&Reader::getErrorCounter4442)), 71,
         "getErrorCounter4442"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, unsigned int, Reader::Bytes&)>(
             &Reader::read4428)),
         72, "read4428"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&)>(&Reader::write4428)),
         73, "write4428"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, unsigned int, Reader::Bytes&)>(
             &Reader::pReadData4428)),
         74, "pReadData4428"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&)>(&Reader::pWrite4428)),
         75, "pWrite4428"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&)>(
             &Reader::pWriteData4428)),
         76, "pWriteData4428"},
        {vtableIndex(
             static_cast<int (Reader::*)(const Reader::Bytes&)>(&Reader::verifyPassword4428)),
         77, "verifyPassword4428"},
        {vtableIndex(static_cast<int (Reader::*)(Reader::Bytes&)>(&Reader::readPassword4428)), 78,
         "readPassword4428"},
        {vtableIndex(
             static_cast<int (Reader::*)(const Reader::Bytes&)>(&Reader::changePassword4428)),
         79, "changePassword4428"},
        {vtableIndex(static_cast<int (Reader::*)(int&)>(&Reader::getErrorCounter4428)), 80,
         "getErrorCounter4428"},
        {vtableIndex(static_cast<int (Reader::*)(unsigned int, unsigned int, Reader::Bytes&,
                                                 unsigned char)>(&Reader::read24CXX)),
         81, "read24CXX"},
        {vtableIndex(
             static_cast<int (Reader::*)(unsigned int, const Reader::Bytes&, unsigned char)>(
                 &Reader::write24CXX)),
         82, "write24CXX"},
        {vtableIndex(static_cast<int (Reader::*)(command::Command*)>(&Reader::runCommand)), 83,
         "runCommand"},
    };
    ASSERT_EQ(sizeof rows / sizeof rows[0], 83u);
    for (const SlotRow& row : rows) {
        EXPECT_EQ(row.index, row.slot - 1 + kDestructorEntries)
            << row.name << " moved from slot " << row.slot;
    }
}

// Calls land where a host program compiled against the header expects them:
// through the raw table entry, on the operation recorded for that slot.
class SlotRecorder : public Reader {
  public:
    int open() override { return 1; }
    int isOpen() override { return 3; }
    int beep(unsigned char, unsigned char, unsigned char) override { return 25; }
    int smartCardReset(unsigned char, Bytes&) override { return 32; }
    int write24CXX(unsigned int, const Bytes&, unsigned char) override { return 82; }
    int runCommand(command::Command*) override { return 83; }
};

template <typename Function>
Function entry(Reader& reader, int slot) {
    void* const* const table = *reinterpret_cast<void* const* const*>(&reader);
    return reinterpret_cast<Function>(table[slot - 1 + kDestructorEntries]);
}

TEST(ReaderSlots, RawTableCallsReachTheSlotsOperation) {
    const test::PrivateLockDir locks;
    SlotRecorder recorder;
    Reader& r = recorder;
    Bytes bytes;
    EXPECT_EQ(entry<int (*)(Reader*)>(r, 1)(&r), 1);
    EXPECT_EQ(entry<int (*)(Reader*)>(r, 3)(&r), 3);
    EXPECT_EQ(
        (entry<int (*)(Reader*, unsigned char, unsigned char, unsigned char)>(r, 25)(&r, 0, 0, 0)),
        25);
    EXPECT_EQ((entry<int (*)(Reader*, unsigned char, Bytes&)>(r, 32)(&r, 0, bytes)), 32);
    EXPECT_EQ((entry<int (*)(Reader*, unsigned int, const Bytes&, unsigned char)>(r, 82)(&r, 0,
                                                                                         bytes, 0)),
              82);
    EXPECT_EQ((entry<int (*)(Reader*, command::Command*)>(r, 83)(&r, nullptr)), 83);
}

}  // namespace
}  // namespace reader
}  // namespace qk
