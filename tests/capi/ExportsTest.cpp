// The shared library exports exactly the API: every C name of the three
// families and the ID card bridge, and C++ symbols of namespace qk::reader
// only.

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <qkreader.h>

namespace qk {
namespace test {

namespace {

// Every C name the library defines, besides the -23 table of the header.
const char* const kCNames[] = {
    // primary family
    "qkDevOpen",
    "qkDevClose",
    "qkDevGetUsbList",
    "qkDevGetHardwareVer",
    "qkDevGetRemark",
    "qkDevGetSerialNumber",
    "qkDevGetGeneration",
    "qkDevSetSerialNumber",
    "qkDevSetRemark",
    "qkDevSetBaud",
    "qkDevLed",
    "qkDevBeep",
    "qkDevReadConfig",
    "qkDevWriteConfig",
    "qkDevSetTransferMode",
    "qkDevRFControl",
    "qkGetCardStatus",
    "BinToHex",
    "HexToBin",
    "getErrDescription",
    "qkGetErrEnglish",
    "qkSmartCardReset",
    "qkSmartCardReset_HEX",
    "qkSmartCardReset_EXT",
    "qkSmartCardReset_HEXEXT",
    "qkSmartCardCommand",
    "qkSmartCardCommand_HEX",
    "qkSmartCardCommand_EXT",
    "qkSmartCardCommand_HEXEXT",
    "qkSmartCardCommandSecret",
    "qkSmartCardPowerDown",
    "qkSelectMemoryCard",
    "qkRequestTypeB",
    "qkTypeBAttrib",
    "qkHaltTypeB",
    "qkOpenCard",
    "qkOpenCard_EXT",
    "qkOpenCardDecimal",
    "qkRequest",
    "qkAnticoll",
    "qkSelect",
    "qkRats",
    "qkHalt",
    "qkMifareAuth",
    "qkMifareAuthHex",
    "qkMifareAuthLoad",
    "qkMifareLoadKey",
    "qkMifareRead",
    "qkMifareWrite",
    "qkMifareReadVal",
    "qkMifareInitVal",
    "qkMifareIncrement",
    "qkMifareDecrement",
    "qkMifareRestore",
    "qkMifareTransfer",
    "qkMifareBlockAbs",
    "qkRead4442",
    "qkWrite4442",
    "qkPRead4442",
    "qkPWrite4442",
    "qkVerifyPassword4442",
    "qkReadPassword4442",
    "qkChangePassword4442",
    "qkGetErrorCounter4442",
    "qkRead4428",
    "qkWrite4428",
    "qkPReadData4428",
    "qkPWrite4428",
    "qkPWriteData4428",
    "qkVerifyPassword4428",
    "qkReadPassword4428",
    "qkChangePassword4428",
    "qkGetErrorCounter4428",
    "qkRead24CXX",
    "qkWrite24CXX",
    "qkKeyPadDownLoadMasterKeyAsc",
    "qkKeyPadDownLoadMasterKey",
    "qkKeyPadDownLoadWorkkeyAsc",
    "qkKeyPadDownLoadWorkkey",
    "qkKeyPadActiveKey",
    "qkPassGetInputExt",
    "qkPassGetInput",
    "qkPassIn",
    "qkPassGet",
    "qkPassCancel",
    "qkLcdDispInfo",
    "qkLcdDispFixedInfo",
    "qkLcdClear",
    "qkLcdCtlBackLight",
    "qkVoiceControl",
    "qkReadMagCard",
    "qkEntrdes",
    "qkEntrdes_HEX",
    "qkCalMac",
    "qkCalMac_HEX",
    // diagnostics for the command-line tool
    "qkSetFrameTrace",
    "qkSetFrameTraceText",
    "qkLcdRenderText",
    "qkGetLastOpenError",
    // second family
    "qk_dev_openReader",
    "qk_dev_closeReader",
    "qk_dev_reset",
    "qk_dev_led",
    "qk_dev_beep",
    "qk_dev_selectAntenna",
    "qk_dev_readVer",
    "qk_dev_readSn",
    "qk_dev_writeSn",
    "qk_dev_getCardStatus",
    "qk_cpu_reset",
    "qk_cpu_apdu",
    "qk_cpu_powerDown",
    "qk_mifare_openCard",
    "qk_mifare_closeCard",
    "qk_mifare_anticoll",
    "qk_mifare_select",
    "qk_mifare_requestCard",
    "qk_mifare_halt",
    "qk_mifare_authentication",
    "qk_mifare_read",
    "qk_mifare_write",
    "qk_mifare_readVal",
    "qk_mifare_initVal",
    "qk_mifare_increment",
    "qk_mifare_decrement",
    "qk_mifare_restore",
    "qk_mifare_transfer",
    "qk_ext_ascToHex",
    "qk_ext_hexToAsc",
    "qk_custom_rfRats",
    // legacy family
    "ic_init",
    "auto_init",
    "ic_exit",
    "srd_ver",
    "srd_snr",
    "swr_snr",
    "lib_ver",
    "dv_beep",
    "srd_eeprom",
    "swr_eeprom",
    "get_status",
    "get_status0",
    "turn_on",
    "turn_off",
    "auto_pull",
    "lcd_display_string",
    "lcd_clear",
    "voice_display",
    "get_keyboard_input",
    "read_magnetic_card",
    "cpu_reset",
    "cpu_protocol",
    "cpu_comres",
    "sam_power_on",
    "sam_power_down",
    "sam_reset",
    "sam_protocol",
    "sam_comres",
    "sam_protocol_ext",
    "sam_slt_power_on",
    "sam_slt_power_down",
    "sam_slt_reset",
    "sam_slt_protocol",
    "srd_24c01a",
    "srd_24c02",
    "srd_24c04",
    "srd_24c08",
    "srd_24c16",
    "srd_24c32",
    "srd_24c64",
    "swr_24c01a",
    "swr_24c02",
    "swr_24c04",
    "swr_24c08",
    "swr_24c16",
    "swr_24c32",
    "swr_24c64",
    "srd_4428",
    "swr_4428",
    "rdwpb_4428",
    "wrwpb_4428",
    "pwr_4428",
    "csc_4428",
    "wsc_4428",
    "rsc_4428",
    "rsct_4428",
    "chk_4428",
    "chk_card",
    "asc_hex",
    "hex_asc",
    "asc_asc",
    "short_uchar",
    "uchar_short",
    "long_uchar",
    "float_uchar",
    "uchar_long",
    "uchar_float",
    "cr_bcc",
    "ck_bcc",
    "comm_bcc",
    "DES_Encrypt",
    "DES_Decrypt",
    "ic_encrypt",
    "ic_decrypt",
    "Authenticate",
    "SetInit",
    // ID card bridge
    "qkIDCardOpen",
    "qkIDCardClose",
    "qkIDCardRead",
    "qkIDCardQueryName",
    "qkIDCardQuerySex",
    "qkIDCardQueryNation",
    "qkIDCardQueryBirth",
    "qkIDCardQueryAddress",
    "qkIDCardQueryNumber",
    "qkIDCardQueryDepartment",
    "qkIDCardQueryExpireDay",
    "qkIDCardQueryPhotoFile",
    "qkIDCardClearData",
    "qkIDCardGetErrorText",
};

// Merges the names listed above with those of the header's table of unsupported functions. The
// result is a set, so a name entered twice, in one list or across both, counts once.
std::set<std::string> expectedCNames() {
    std::set<std::string> names(std::begin(kCNames), std::end(kCNames));
// The header's table applies this macro to its entries, and each one becomes a complete insert
// statement, semicolon included. Only the name is used, turned into a string by #; the count is
// accepted because the table passes it.
#define QK_EXPECT_NAME(name, count) names.insert(#name);
    QK_UNSUPPORTED_FUNCTIONS(QK_EXPECT_NAME)
#undef QK_EXPECT_NAME
    return names;
}

// Asks the dynamic linker which loaded file holds the address of qkDevOpen, so the test inspects
// the library this process really runs with and needs no configured path. An empty string means
// that the lookup failed; the test stops on it.
std::string libraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qkDevOpen), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

// Returns the readable form of a mangled C++ name, or the symbol unchanged when it cannot be
// demangled. An unchanged name fails the namespace test that follows, so it ends up reported as a
// stray instead of being passed over.
std::string demangle(const std::string& symbol) {
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so it has to be released with free and not with
    // delete.
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : symbol;
}

// A demangled name that belongs to namespace qk::reader: the entity itself,
// or its virtual table or type information.
bool inReaderNamespace(const std::string& demangled) {
    // Other forms the demangler can produce, such as "VTT for" or "guard variable for", are not in
    // this list, so exporting one of them makes the test fail until its prefix is added.
    for (const char* prefix : {"qk::reader::", "vtable for qk::reader::",
                               "typeinfo for qk::reader::", "typeinfo name for qk::reader::"}) {
        // rfind with position 0 matches at the start only. A function outside the namespace that
        // merely takes a qk::reader type as a parameter has that text further along and is not
        // accepted.
        if (demangled.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Compares the two sides by elimination: each exported symbol strikes its name off the expected
// set, is accepted as a C++ symbol of the reader namespace, or is kept as a stray. What remains in
// the expected set at the end was not exported.
TEST(CapiExports, ExactlyTheApiLeavesTheLibrary) {
    const std::string path = libraryPath();
    ASSERT_FALSE(path.empty());
    // -D reads the dynamic symbol table, which is what other programs can link to, and
    // --defined-only leaves out the symbols the library itself imports. The quotes keep a path
    // with spaces in one piece. Error output is discarded, but a failing nm cannot pass unnoticed:
    // with no lines read, the expected names all stay missing.
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    // pclose runs on every way out of the test, including a failed assertion; unique_ptr does not
    // call it when popen returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);

    std::set<std::string> missing = expectedCNames();
    // Pins the number of distinct names, so adding or removing an API function means changing this
    // figure too. A duplicate entry, which the set would otherwise hide, shows up here as a lower
    // count.
    ASSERT_EQ(missing.size(), 416u);
    std::set<std::string> strays;
    char line[4096];
    int symbols = 0;
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line has the form "address type name", for example "0000000000012340 T qkDevOpen".
        // Defined symbols carry an address, so the three fields line up.
        fields >> address >> type >> name;
        if (type == "A") {
            continue;  // the version node
        }
        ++symbols;
        // nm appends the symbol version after an @, so "qkDevOpen@@V" becomes "qkDevOpen". Without
        // an @, find gives npos and substr keeps the whole name.
        name = name.substr(0, name.find('@'));
        // The name is gone after its first match, so the same C name exported a second time, say
        // under another version, falls through to the strays.
        if (missing.erase(name) > 0) {
            continue;
        }
        // Mangled names start with _Z. An unexpected C name stops at this first condition and is
        // never handed to the demangler.
        if (name.rfind("_Z", 0) == 0 && inReaderNamespace(demangle(name))) {
            continue;
        }
        strays.insert(name);
    }
    // Catches an empty or cut-short listing. A complete one gives at least 416, because one line
    // can strike off one expected name at most.
    EXPECT_GT(symbols, 411);
    // Both results are EXPECT checks, so a single run prints the missing names and the strays
    // together.
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(strays.empty()) << "exported but not API: " << ::testing::PrintToString(strays);
}

}  // namespace

}  // namespace test
}  // namespace qk
