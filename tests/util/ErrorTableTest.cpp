/*
 * Pins the exact bytes that Reader::getErrDescription delivers for a status code and a table
 * selector. For selector 0 the expected text is built from a table of UTF-8 rows, which iconv
 * turns into GBK and the test pads with spaces to the stored length. A second test proves that the
 * rows run from 0 to -60 without a gap, so the comparison covers that whole range. The remaining
 * tests use literal bytes and lengths for padding edges, for codes outside the range and for the
 * other selectors.
 */
#include <qkreader/Reader.h>

#include <iconv.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace qk {
namespace test {

namespace {

using qk::reader::Reader;

// The string starts with other content to show that the call replaces it and doesn't append. The
// expected return is 0 for every code, including unknown ones, so callers can't detect an unknown
// code by the return value.
std::string describe(int code, unsigned int table) {
    std::string text = "previous content";
    EXPECT_EQ(Reader::getErrDescription(code, table, text), 0);
    return text;
}

// Converts the UTF-8 text of a row to GBK with the C library's converter, so
// the expected bytes come from an encoder other than the one that produced
// the table. Empty when this system has no GBK converter.
std::string toGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // iconv_open reports failure as -1 cast to its handle type, not as null.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    std::string in = utf8;
    // Twice the input is ample: a Chinese character shrinks from three bytes in UTF-8 to two in
    // GBK, and ASCII stays at one.
    std::string out(utf8.size() * 2, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    // Moves both pointers forward and counts both lengths down, which is why they are separate
    // variables and the strings themselves keep their starts.
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) {
        return {};
    }
    // Cuts off the unused tail. For the text of code 0, 12 input bytes give a buffer of 24, of
    // which 16 are left over, so 8 remain.
    out.resize(out.size() - outLeft);
    return out;
}

// The stored length counts GBK bytes, not characters, and includes the trailing spaces.
struct Row {
    int code;
    const char* utf8;
    std::size_t storedLength;
};

// The texts host programs show: code, text without padding, stored length.
// clang-format off
const Row kRows[] = {
        {0, u8"操作成功", 18},
        {-1, u8"初始化通信端口失败", 18},
        {-2, u8"关闭通信端口失败", 18},
        {-3, u8"指定的端口未打开", 18},
        {-4, u8"设备未连接", 18},
        {-5, u8"端口通讯发生错误", 18},
        {-6, u8"设备模块无响应", 18},
        {-7, u8"设置端口属性失败", 18},
        {-8, u8"参数错误", 18},
        {-9, u8"通讯模式错误，暂时只支持COM/USB口通讯", 37},
        {-10, u8"不支持的串口波特率", 18},
        {-11, u8"无效的句柄", 18},
        {-12, u8"数据长度错误", 18},
        {-13, u8"加解密失败", 18},
        {-14, u8"非法的密码类型", 18},
        {-15, u8"不支持的卡座编号", 18},
        {-16, u8"不支持的卡片类型", 18},
        {-17, u8"寻卡模式不合法", 18},
        {-18, u8"块号不合法", 18},
        {-19, u8"扇区号不合法", 18},
        {-20, u8"非值存储区域", 18},
        {-21, u8"地址越界", 18},
        {-22, u8"缓冲区溢出", 18},
        {-23, u8"命令不支持", 18},
        {-24, u8"CPU卡复位出错", 21},
        {-25, u8"CPU卡APDU失败", 21},
        {-26, u8"未检测到卡片", 21},
        {-27, u8"卡座有卡未上电", 21},
        {-28, u8"无卡", 21},
        {-29, u8"验证失败", 21},
        {-30, u8"卡片尚未被认证", 21},
        {-31, u8"值溢出错误", 21},
        {-32, u8"调用restore函数出错", 21},
        {-33, u8"调用transfer函数出错", 21},
        {-34, u8"调用read函数出错", 21},
        {-35, u8"调用write函数出错", 21},
        {-36, u8"调用increment函数出错", 21},
        {-37, u8"调用decrement函数出错", 21},
        {-38, u8"调用LOADKEY函数出错", 21},
        {-39, u8"防冲突失败", 21},
        {-40, u8"选卡失败", 21},
        {-41, u8"存储卡错误计数等于0", 21},
        {-42, u8"存储卡密码错误", 21},
        {-43, u8"存储卡读失败", 21},
        {-44, u8"存储卡写失败", 21},
        {-45, u8"存储卡地址溢出", 21},
        {-46, u8"非GB2312字符", 21},
        {-47, u8"主机不支持GB2312编码", 21},
        {-48, u8"显示的信息太长", 21},
        {-49, u8"用户取消密码输入", 37},
        {-50, u8"用户密码输入操作超时", 37},
        {-51, u8"未处于密码输入状态", 37},
        {-52, u8"输入密码还未完成，返回按键个数、*号串", 37},
        {-53, u8"写配置信息失败", 14},
        {-54, u8"读卡器未知错误", 14},
        {-55, u8"通讯数据格式错误", 16},
        {-56, u8"操作超时", 8},
        {-57, u8"值操作失败", 10},
        {-58, u8"缺少密钥", 8},
        {-59, u8"磁条卡数据错误", 14},
        {-60, u8"通信协议不支持", 14},
};
// clang-format on

TEST(ErrorDescription, ChineseTextsAreTheGbkBytesPaddedToTheirStoredLength) {
    // Stops early when there is no converter. Otherwise toGbk would return empty strings, the loop
    // would pad them to nothing but spaces, and every row would look like a wrong table entry.
    ASSERT_FALSE(toGbk(u8"操作成功").empty()) << "no GBK converter on this system";
    for (const Row& row : kRows) {
        const std::string gbk = toGbk(row.utf8);
        // Must come before the subtraction below: both sizes are unsigned, so a text longer than
        // its stored length would wrap round to a huge padding count.
        ASSERT_LE(gbk.size(), row.storedLength) << "code " << row.code;
        const std::string expected = gbk + std::string(row.storedLength - gbk.size(), ' ');
        EXPECT_EQ(describe(row.code, 0), expected) << "code " << row.code;
    }
}

TEST(ErrorDescription, EveryCodeOfTheRangeHasARow) {
    // Has to be an ASSERT, because the loop below indexes 61 rows and would run past a shorter
    // table.
    ASSERT_EQ(std::size(kRows), 61u);
    for (int i = 0; i < 61; ++i) {
        EXPECT_EQ(kRows[i].code, -i);
    }
}

TEST(ErrorDescription, BandEdgesAndUnpaddedTexts) {
    // Code 0: four characters and ten spaces.
    EXPECT_EQ(describe(0, 0),
              std::string("\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6") + std::string(10, ' '));

    // Fifteen two-byte characters and the seven ASCII characters of COM/USB make 37 bytes, exactly
    // the stored length, so no space follows.
    const std::string commMode = describe(-9, 0);
    EXPECT_EQ(commMode.size(), 37u);
    EXPECT_NE(commMode.find("COM/USB"), std::string::npos);
    EXPECT_NE(commMode.back(), ' ');

    // This text fills its band exactly.
    const std::string increment = describe(-36, 0);
    // Six two-byte characters and the nine letters of the function name make 21.
    EXPECT_EQ(increment.size(), 21u);
    EXPECT_NE(increment.back(), ' ');

    EXPECT_EQ(describe(-52, 0).size(), 37u);
    // Four characters in a stored length of 8, so here the text ends without padding.
    EXPECT_EQ(describe(-56, 0), "\xb2\xd9\xd7\xf7\xb3\xac\xca\xb1");
}

TEST(ErrorDescription, CodesOutsideTheTableGetTheFallbackText) {
    const std::string unknownChinese = "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3";
    // 1 and -61 are the nearest neighbours of the range. INT_MIN has no positive counterpart, so a
    // lookup that negated the code before checking its range would overflow.
    for (const int code : {1, 5, -61, -80, -168, INT_MAX, INT_MIN}) {
        EXPECT_EQ(describe(code, 0), unknownChinese) << "code " << code;
    }
}

TEST(ErrorDescription, AnyOtherSelectorPicksTheEnglishTable) {
    struct Case {
        int code;
        unsigned int table;
        const char* expected;
    };
    // With a selector other than 0, the codes tried inside the range give an empty text and those
    // outside give "unknown". An empty result therefore doesn't mean that the call failed. The
    // selectors 2, 7 and 0xFFFFFFFF behave just like 1.
    const Case cases[] = {
        {0, 1, ""},
        {-4, 1, ""},
        {-60, 2, ""},
        {-30, 0xFFFFFFFFu, ""},
        {5, 1, "unknown"},
        {-61, 1, "unknown"},
        {INT_MIN, 7, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(c.code, c.table), c.expected) << c.code << " / " << c.table;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk
