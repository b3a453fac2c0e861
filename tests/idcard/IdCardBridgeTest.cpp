// The ID card bridge against a stand-in outside library loaded by path.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <qkreader.h>

#include "idcard/IdCardBridge.h"
#include "idcard/PersonRecord.h"

namespace qk {
namespace test {

namespace {

using qk::idcard::IdCardBridge;
using qk::idcard::PersonRecord;
using qk::idcard::RecordField;

constexpr char kMissingLibrary[] = "libcardapi3-not-installed.so";

// Writes UTF-16 with the low byte first and stops at the end of the text or the field, whichever
// comes first. In a 4-byte field "ab" becomes 61 00 62 00, and a third character would need 2 * 2
// + 1 < 4, so it is dropped. No NUL is written, so the record has to be zeroed beforehand.
void putField(PersonRecord& record, const RecordField& field, const std::u16string& text) {
    for (std::size_t i = 0; i < text.size() && 2 * i + 1 < field.size; ++i) {
        record[field.offset + 2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
        record[field.offset + 2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
}

PersonRecord sampleRecord(const std::u16string& validTo) {
    // Zeroing it here is what ends each text that is shorter than its field.
    PersonRecord record{};
    putField(record, qk::idcard::kName, u"\u5F20\u4E09");  // 张三
    putField(record, qk::idcard::kSex, u"\u7537");         // 男
    putField(record, qk::idcard::kNation, u"\u6C49");      // 汉
    putField(record, qk::idcard::kBirth, u"19900102");
    putField(record, qk::idcard::kAddress, u"Beijing 1");
    putField(record, qk::idcard::kNumber, u"110101199001020011");
    putField(record, qk::idcard::kDepartment, u"Police");
    putField(record, qk::idcard::kValidFrom, u"20200301");
    putField(record, qk::idcard::kValidTo, validTo);
    return record;
}

// The stand-in's own controls, reached through the same loaded copy.
class FakeLibrary {
  public:
    // dlopen on a file that is already loaded returns the same copy with its reference count
    // raised, so the globals set here are those the bridge reads. A failed load leaves a null
    // handle, so loaded() has to be checked before any control is used.
    explicit FakeLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW)) {}
    ~FakeLibrary() {
        if (handle_ != nullptr) {
            // Gives back only this object's reference; a bridge that still holds the library keeps
            // it loaded.
            dlclose(handle_);
        }
    }
    bool loaded() const { return handle_ != nullptr; }
    void setRecord(const PersonRecord& record) {
        call<void (*)(const unsigned char*)>("FakeCardApi_setRecord")(record.data());
    }
    void setReadResult(int result) { call<void (*)(int)>("FakeCardApi_setReadResult")(result); }
    void setPhoto(const char* content) {
        call<void (*)(const char*)>("FakeCardApi_setPhoto")(content);
    }
    // Points into the library's own array, so it shows the latest open and is valid only while the
    // library stays loaded.
    const int* openArgs() { return call<const int* (*)()>("FakeCardApi_openArgs")(); }

  private:
    template <typename Fn>
    Fn call(const char* name) {
        // The compiler cannot check Fn against the library, so each caller's type must match the
        // signature of the control it names.
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    void* handle_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class IdCardBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Host text is UTF-8 here, whatever locale the test runner has.
        setenv("LC_ALL", "C.UTF-8", 1);
        ASSERT_TRUE(fake.loaded());
        // The library's globals can outlive a test, for example the 0x91 that the failed-read test
        // sets, so the result and record are put back each time. The photo is not reset; a test
        // that depends on it sets its own.
        fake.setReadResult(0);
        fake.setRecord(sampleRecord(u"20400301"));
    }

    // Built anew for each test and destroyed after the test body, so it outlives a bridge declared
    // there.
    FakeLibrary fake{QK_FAKE_CARDAPI};
};

// The answers differ by kind: 30 from open, read and close, a null pointer from the text queries,
// 0 from copyPhoto, where 0 means that nothing was copied, and 0 from clear, where it means
// success.
TEST_F(IdCardBridgeTest, WithoutTheLibraryEverythingAnswersMissing) {
    IdCardBridge bridge(kMissingLibrary);
    EXPECT_EQ(bridge.open(), 30);
    EXPECT_EQ(bridge.read(), 30);
    EXPECT_EQ(bridge.close(), 30);
    EXPECT_EQ(bridge.name(), nullptr);
    EXPECT_EQ(bridge.validity(), nullptr);
    EXPECT_EQ(bridge.errorText(), nullptr);
    EXPECT_EQ(bridge.copyPhoto("/dev/null"), 0);
    EXPECT_EQ(bridge.clear(), 0);
}

TEST_F(IdCardBridgeTest, ReadHandsOutTheFieldsAsHostText) {
    IdCardBridge bridge(QK_FAKE_CARDAPI);
    EXPECT_EQ(bridge.name(), nullptr) << "nothing is held before a read";
    ASSERT_EQ(bridge.open(), 0);
    // These are the port, kind and baud arguments as they reached the library; the test itself
    // passes nothing to open().
    EXPECT_EQ(fake.openArgs()[0], 0);
    EXPECT_EQ(fake.openArgs()[1], 2);
    EXPECT_EQ(fake.openArgs()[2], 115200);
    ASSERT_EQ(bridge.read(), 0);
    EXPECT_STREQ(bridge.name(), "\xE5\xBC\xA0\xE4\xB8\x89");  // 张三
    EXPECT_STREQ(bridge.sex(), "\xE7\x94\xB7");
    EXPECT_STREQ(bridge.nation(), "\xE6\xB1\x89");
    // The literal is split because a hex escape takes in all hex digits that follow: "\xB4"
    // directly before "01" would be read as one oversized escape.
    EXPECT_STREQ(bridge.birth(),
                 "1990\xE5\xB9\xB4"
                 "01\xE6\x9C\x88"
                 "02\xE6\x97\xA5");
    EXPECT_STREQ(bridge.address(), "Beijing 1");
    EXPECT_STREQ(bridge.number(), "110101199001020011");
    EXPECT_STREQ(bridge.department(), "Police");
    EXPECT_STREQ(bridge.validity(), "2020.03.01-2040.03.01");
    // The library's own message, converted to UTF-8; it is held after a successful read too.
    EXPECT_STREQ(bridge.errorText(), "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F");
}

TEST_F(IdCardBridgeTest, FailedReadIsPassedThroughAndHoldsNothing) {
    IdCardBridge bridge(QK_FAKE_CARDAPI);
    ASSERT_EQ(bridge.open(), 0);
    fake.setReadResult(0x91);
    EXPECT_EQ(bridge.read(), 0x91);
    EXPECT_EQ(bridge.name(), nullptr);
    EXPECT_EQ(bridge.errorText(), nullptr);
}

TEST_F(IdCardBridgeTest, CloseAndClearDropTheHeldData) {
    IdCardBridge bridge(QK_FAKE_CARDAPI);
    ASSERT_EQ(bridge.open(), 0);
    ASSERT_EQ(bridge.read(), 0);
    EXPECT_EQ(bridge.clear(), 0);
    EXPECT_EQ(bridge.name(), nullptr);
    EXPECT_EQ(bridge.birth(), nullptr);
    // Clearing twice is allowed: with nothing held the answer is still 0.
    EXPECT_EQ(bridge.clear(), 0);

    // No new open is needed, since clear() drops the data but not the connection to the library.
    ASSERT_EQ(bridge.read(), 0);
    EXPECT_EQ(bridge.close(), 7);
    EXPECT_EQ(bridge.number(), nullptr);
}

TEST_F(IdCardBridgeTest, CloseClearsEvenWithoutItsEntryPoint) {
    FakeLibrary partial(QK_FAKE_CARDAPI_NOCLOSE);
    ASSERT_TRUE(partial.loaded());
    // This library is a separate file with its own globals, so the record that SetUp put into the
    // other one does not reach it.
    partial.setRecord(sampleRecord(u"20400301"));
    IdCardBridge bridge(QK_FAKE_CARDAPI_NOCLOSE);
    ASSERT_EQ(bridge.open(), 0);
    ASSERT_EQ(bridge.read(), 0);
    // 30 also reports a single missing entry point, here CloseCardReader, and the held data must
    // go all the same.
    EXPECT_EQ(bridge.close(), 30);
    EXPECT_EQ(bridge.name(), nullptr);
}

TEST_F(IdCardBridgeTest, PhotoGoesToAPrivateDirectoryAndIsCopiedOverAFile) {
    IdCardBridge bridge(QK_FAKE_CARDAPI);
    ASSERT_EQ(bridge.open(), 0);
    fake.setPhoto("BM first");
    ASSERT_EQ(bridge.read(), 0);

    const std::string photo = bridge.photoPath();
    const std::string directory = photo.substr(0, photo.rfind('/'));
    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(photo.substr(photo.rfind('/') + 1), "image.bmp");

    // A copy the bridge creates is readable by its user only, even where
    // the umask would let everyone read it.
    const std::string created = directory + "/created.bmp";
    // With a umask of 0 the file gets exactly the mode the bridge asks for. The umask belongs to
    // the whole process, so it is restored before anything is checked.
    const mode_t umaskBefore = umask(0);
    const int copied = bridge.copyPhoto(created.c_str());
    umask(umaskBefore);
    // copyPhoto reports success as nonzero, the reverse of open() and read().
    EXPECT_NE(copied, 0);
    ASSERT_EQ(stat(created.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::remove(created.c_str());

    const std::string target = directory + "/copy.bmp";
    // Longer than "BM first" on purpose: a copy that did not truncate the file would leave the old
    // tail behind. The temporary stream closes at the end of the statement, so the text is on disk
    // before the copy.
    std::ofstream(target) << "an older and much longer file content";
    EXPECT_NE(bridge.copyPhoto(target.c_str()), 0);
    EXPECT_EQ(readFile(target), "BM first");

    // a second read replaces the photo in place
    fake.setPhoto("BM second");
    ASSERT_EQ(bridge.read(), 0);
    EXPECT_EQ(bridge.photoPath(), photo);
    EXPECT_NE(bridge.copyPhoto(target.c_str()), 0);
    EXPECT_EQ(readFile(target), "BM second");
    EXPECT_EQ(bridge.copyPhoto((directory + "/no/such/dir/x.bmp").c_str()), 0);
    std::remove(target.c_str());
}

TEST_F(IdCardBridgeTest, ExportedFunctionsUseTheProcessBridge) {
    // Nothing loaded yet: the library is looked for under its default name.
    qk::idcard::setIdCardLibraryName(kMissingLibrary);
    // Even a read without an open before it answers 30 here.
    EXPECT_EQ(qkIDCardRead(), 30);
    EXPECT_EQ(qkIDCardOpen(), 30);
    EXPECT_EQ(qkIDCardQueryName(), nullptr);
    EXPECT_EQ(qkIDCardGetErrorText(), nullptr);
    EXPECT_EQ(qkIDCardQueryPhotoFile("/dev/null"), 0);

    // The failed attempts above must not stick: after the name changes, the next open has to look
    // for the library again.
    qk::idcard::setIdCardLibraryName(QK_FAKE_CARDAPI);
    fake.setRecord(sampleRecord(u"\u957F\u671F"));  // 长期
    ASSERT_EQ(qkIDCardOpen(), 0);
    ASSERT_EQ(qkIDCardRead(), 0);
    // Despite its name the function hands out the whole period, start date included.
    EXPECT_STREQ(qkIDCardQueryExpireDay(), "2020.03.01-\xE9\x95\xBF\xE6\x9C\x9F");
    EXPECT_STREQ(qkIDCardQueryNumber(), "110101199001020011");
    EXPECT_EQ(qkIDCardClearData(), 0);
    EXPECT_EQ(qkIDCardQueryExpireDay(), nullptr);
    EXPECT_EQ(qkIDCardClose(), 7);
}

struct ValidityCase {
    std::u16string from, to;
    std::u16string expected;
};

// Positions 0-3, 4-5 and 6-7 of a date are joined with dots. The start "2020" has nothing after
// its year, which leaves "2020.." and no end date.
TEST(IdCardDates, ValidityPeriodForms) {
    const std::u16string longTerm = u"\u957F\u671F";
    const ValidityCase cases[] = {
        {u"20200301", u"20400301", u"2020.03.01-2040.03.01"},
        {u"20200301", longTerm, u"2020.03.01-" + longTerm},
        // a long-term start leaves its NUL before the separator
        {longTerm, u"20400301", longTerm},
        // a short start date ends the text before the separator as well
        {u"2020", u"20400301", u"2020.."},
    };
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(qk::idcard::formatValidity(c.from, c.to), c.expected);
    }
}

TEST(IdCardDates, BirthDateIsNeverTakenForLongTerm) {
    EXPECT_EQ(qk::idcard::formatBirth(u"19900102"), u"1990\u5E7401\u670802\u65E5");
    // Birth dates are cut by position without a special case: both characters land in the year
    // part, and month and day stay empty before their signs.
    EXPECT_EQ(qk::idcard::formatBirth(u"\u957F\u671F"), u"\u957F\u671F\u5E74\u6708\u65E5");
}

TEST(IdCardRecord, FieldsEndAtTheirNulOrTheirPlace) {
    PersonRecord record{};
    // Covers the field that ends by its size alone; reading on for a NUL would run into the nation
    // field's "n".
    putField(record, qk::idcard::kSex, u"ab");  // fills its 4 bytes, no NUL inside
    putField(record, qk::idcard::kNation, u"n");
    EXPECT_EQ(qk::idcard::fieldText(record, qk::idcard::kSex), u"ab");
    EXPECT_EQ(qk::idcard::fieldText(record, qk::idcard::kNation), u"n");
    EXPECT_EQ(qk::idcard::fieldText(record, qk::idcard::kName), u"");
}

}  // namespace

}  // namespace test
}  // namespace qk
