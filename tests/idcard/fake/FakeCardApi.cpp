// A stand-in for the outside resident ID card library: the same entry points,
// answering from what the test put in through its FakeCardApi_* controls.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kRecordSize = 344;
unsigned char g_record[kRecordSize];
int g_readResult = 0;
int g_openArgs[3] = {-1, -1, -1};
std::u16string g_photoPath;
std::string g_photo = "BM fake photo";
std::u16string g_errorText = u"\u8BFB\u5361\u6210\u529F";  // 读卡成功

// The photo path is UTF-16 on the way in; the fake handles ASCII paths only.
std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace

FAKE_EXPORT int OpenCardReader(int port, int kind, int baud) {
    g_openArgs[0] = port;
    g_openArgs[1] = kind;
    g_openArgs[2] = baud;
    return 0;
}

#ifndef FAKE_WITHOUT_CLOSE
FAKE_EXPORT int CloseCardReader() {
    return 7;
}
#endif

FAKE_EXPORT int GetPersonMsgW(unsigned char* record, char16_t* photoPath) {
    g_photoPath = photoPath;
    if (g_readResult != 0) {
        return g_readResult;
    }
    std::memcpy(record, g_record, kRecordSize);
    if (FILE* file = std::fopen(narrow(g_photoPath).c_str(), "wb")) {
        std::fwrite(g_photo.data(), 1, g_photo.size(), file);
        std::fclose(file);
    }
    return 0;
}

FAKE_EXPORT int GetErrorTextW(char16_t* buffer, int size) {
    const std::size_t count = std::min<std::size_t>(g_errorText.size(), size - 1);
    std::memcpy(buffer, g_errorText.data(), count * sizeof(char16_t));
    buffer[count] = u'\0';
    return 0;
}

// Controls for the tests.
FAKE_EXPORT void FakeCardApi_setRecord(const unsigned char* record) {
    std::memcpy(g_record, record, kRecordSize);
}
FAKE_EXPORT void FakeCardApi_setReadResult(int result) {
    g_readResult = result;
}
FAKE_EXPORT void FakeCardApi_setPhoto(const char* content) {
    g_photo = content;
}
FAKE_EXPORT const int* FakeCardApi_openArgs() {
    return g_openArgs;
}
