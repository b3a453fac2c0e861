/* qkreader.dll on Windows (run under Wine by scripts/windows-test).
 *
 *   win32_test serial RP-PORT DP-PORT HIGH-PORT
 *       emulated readers: RP on RP-PORT and HIGH-PORT (COM10 or above, so
 *       that the \\.\COMn device path is used), DP on DP-PORT; no HID device.
 *   win32_test idcard-absent | idcard-present PHOTO-COPY
 *       the ID card bridge without / with cardapi3.dll beside the program.
 *
 * Exits 0 when every check holds and prints "N passed, N failed". */

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <qkreader.h>

static int passed = 0;
static int failed = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (cond) {                                                                  \
            ++passed;                                                                \
        } else {                                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failed;                                                                \
        }                                                                            \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        const long long a_ = (long long)(actual), e_ = (long long)(expected);                      \
        if (a_ == e_) {                                                                            \
            ++passed;                                                                              \
        } else {                                                                                   \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, a_, \
                    e_);                                                                           \
            ++failed;                                                                              \
        }                                                                                          \
    } while (0)

/* Error codes the checks expect. */
enum {
    kNotConnected = -4,
    kInvalidHandle = -11,
    kNotSupported = -23,
    kNoGb2312Form = -46,
    kIdCardLibraryMissing = 30
};

/* What the emulator's demo cards hold (emulator/cards/DemoCards.cpp). */
static const unsigned char kDemoAtr[] = {0x3B, 0x68, 0x00, 0x00, 'Q', 'K',
                                         'E',  'M',  'U',  'C',  'P', 'U'};
static const unsigned char kDemoUid[] = {0xC0, 0xFF, 0xEE, 0x01};
static const char kDemoMifareText[] = "QKEMU MIFARE 1K ";
static const char kDemoSle4442Text[] = "QKEMU SLE4442";
static const char kDemoTrack2[] = "6222020200000001=30121010000000000";

#define MAG_TRACK2_LENGTH 1
#define MAG_TRACK2_DATA 83

static int finish(void) {
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

/* Nothing on the HID bus under Wine: the list and the USB ports say so. */
static void usb_without_devices(void) {
    char list[QK_USB_LIST_SIZE];
    void* handle = (void*)&handle;
    CHECK_EQ(qkDevGetUsbList(list), kNotConnected);
    CHECK_EQ(qkDevOpen("USB1", "", &handle), kNotConnected);
    CHECK(handle == (void*)&handle); /* untouched on failure */
    CHECK_EQ(qkDevOpen("USB", "0123456789ABCDEF", &handle), kNotConnected);
}

/* The text renderer goes through the code-page conversions. */
static void lcd_rendering(void) {
    unsigned char strip[256];
    CHECK_EQ(qkLcdRenderText("QK", strip, sizeof strip), 2 * 8 * 2);
    /* U+4E02 is in GBK (0x81 0x40) but not in GB2312: the font has no glyph */
    if (GetACP() == 936) {
        CHECK_EQ(qkLcdRenderText("\xD6\xD0"
                                 "A",
                                 strip, sizeof strip),
                 16 * 2 + 8 * 2);
        CHECK_EQ(qkLcdRenderText("\x81\x40", strip, sizeof strip), kNoGb2312Form);
    } else {
        fprintf(stderr, "note: code page %u, Chinese rendering not checked\n", GetACP());
    }
}

static void contact_card(void* rp) {
    const unsigned char select[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15};
    const unsigned char read[] = {0x00, 0xB0, 0x00, 0x00, 0x20};
    unsigned char atr[QK_ATR_MAX];
    unsigned char response[300];
    int length = qkSmartCardReset(rp, 0, atr);
    CHECK_EQ(length, sizeof kDemoAtr);
    CHECK(length == (int)sizeof kDemoAtr && memcmp(atr, kDemoAtr, sizeof kDemoAtr) == 0);
    length = qkSmartCardCommand_EXT(rp, 0, select, sizeof select, response);
    CHECK(length >= 2 && response[length - 2] == 0x90 && response[length - 1] == 0x00);
    memset(response, 0xEE, sizeof response);
    length = qkSmartCardCommand(rp, 0, read, sizeof read, response);
    CHECK_EQ(length, 32 + 2);
    CHECK(memcmp(response, "QKEMU CPU CARD", 14) == 0);
    CHECK_EQ(response[34], 0xEE); /* exactly the response is written */
}

static void mifare_card(void* rp) {
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char uid[QK_UID_MAX];
    unsigned char block[QK_MIFARE_BLOCK_SIZE];
    CHECK_EQ(qkOpenCard(rp, 0x52, uid), sizeof kDemoUid);
    CHECK(memcmp(uid, kDemoUid, sizeof kDemoUid) == 0);
    CHECK_EQ(qkMifareAuth(rp, 0, 0, key), 0);
    CHECK_EQ(qkMifareRead(rp, 1, block), QK_MIFARE_BLOCK_SIZE);
    CHECK(memcmp(block, kDemoMifareText, QK_MIFARE_BLOCK_SIZE) == 0);
}

static void memory_card(void* rp) {
    const size_t length = strlen(kDemoSle4442Text);
    unsigned char data[64];
    memset(data, 0xEE, sizeof data);
    CHECK_EQ(qkRead4442(rp, 32, (uint32_t)length, data), length);
    CHECK(memcmp(data, kDemoSle4442Text, length) == 0);
    CHECK_EQ(data[length], 0xEE);
}

static void display_and_stripe(void* rp) {
    unsigned char record[QK_MAGCARD_RECORD_SIZE];
    CHECK_EQ(qkLcdClear(rp, 0), 0);
    CHECK_EQ(qkLcdDispInfo(rp, 1, 1, "QK WINE"), 0);
    if (GetACP() == 936) {
        CHECK_EQ(qkLcdDispInfo(rp, 2, 1, "\xD6\xD0\xCE\xC4"), 0); /* two Chinese characters */
    }
    /* the emulator swipes the demo card a moment after the read starts */
    memset(record, 0, sizeof record);
    CHECK_EQ(qkReadMagCard(rp, 5, record), 0);
    CHECK_EQ(record[MAG_TRACK2_LENGTH], strlen(kDemoTrack2));
    CHECK(memcmp(record + MAG_TRACK2_DATA, kDemoTrack2, strlen(kDemoTrack2)) == 0);
}

static void handle_rules(void* rp, const char* port) {
    char text[QK_TEXT_MAX];
    void* again = NULL;
    int bogus = 0;
    CHECK_EQ(qkDevGetHardwareVer(&bogus, text), kInvalidHandle);
    CHECK_EQ(qkDevClose(&bogus), kNotConnected);
    CHECK_EQ(qkDevSetRemark(&bogus, "x"), kNotSupported);
    CHECK_EQ(qkDevClose(rp), 0);
    CHECK_EQ(qkDevGetHardwareVer(rp, text), kInvalidHandle);
    CHECK_EQ(qkDevClose(rp), kNotConnected);
    CHECK_EQ(ic_exit(rp), kNotConnected); /* an alias of qkDevClose */
    /* the port is free again; reopening it may hand back the same handle, as
     * the registry reuses a port's closed reader */
    CHECK_EQ(qkDevOpen(port, "115200", &again), 0);
    CHECK(again != NULL);
    CHECK(qkDevGetHardwareVer(again, text) > 0);
    CHECK_EQ(qk_dev_closeReader(again), 0);
}

static void rp_reader(const char* port) {
    void* rp = NULL;
    char text[QK_TEXT_MAX];
    CHECK_EQ(qkDevOpen(port, "115200", &rp), 0);
    if (rp == NULL) {
        return;
    }
    CHECK(qkDevGetHardwareVer(rp, text) > 0);
    CHECK_EQ(qkDevGetSerialNumber(rp, text), 16);
    contact_card(rp);
    mifare_card(rp);
    memory_card(rp);
    display_and_stripe(rp);
    handle_rules(rp, port);
}

/* The DP reader does not take the RP handshake; the open falls back to DP,
 * which has no contactless interface. */
static void dp_reader(const char* port) {
    void* dp = NULL;
    char text[QK_TEXT_MAX];
    unsigned char ats[QK_ATS_MAX];
    CHECK_EQ(qkDevOpen(port, "115200", &dp), 0);
    if (dp == NULL) {
        return;
    }
    CHECK(qkDevGetHardwareVer(dp, text) > 0);
    CHECK_EQ(qkRats(dp, ats), kNotSupported);
    CHECK_EQ(qkDevClose(dp), 0);
}

/* COM10 and above are reached through the \\.\COMn device path. */
static void high_port(const char* port) {
    void* rp = NULL;
    char text[QK_TEXT_MAX];
    CHECK_EQ(qkDevOpen(port, "115200", &rp), 0);
    if (rp != NULL) {
        CHECK(qkDevGetHardwareVer(rp, text) > 0);
        CHECK_EQ(qkDevClose(rp), 0);
    }
}

static int serial_mode(const char* rpPort, const char* dpPort, const char* highPort) {
    usb_without_devices();
    lcd_rendering();
    rp_reader(rpPort);
    dp_reader(dpPort);
    high_port(highPort);
    return finish();
}

static int idcard_absent(void) {
    CHECK_EQ(qkIDCardOpen(), kIdCardLibraryMissing);
    CHECK_EQ(qkIDCardRead(), kIdCardLibraryMissing);
    CHECK(qkIDCardQueryName() == NULL);
    CHECK_EQ(qkIDCardQueryPhotoFile("never.bmp"), 0);
    return finish();
}

static int file_holds(const char* path, const char* expected) {
    char content[64] = {0};
    size_t got;
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    got = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    return got == strlen(expected) && memcmp(content, expected, got) == 0;
}

/* Whether the file's DACL lets no one in but the current user. Wine keeps no
 * DACL of its own: it derives one from the file's mode, with an entry for
 * LocalSystem beside the owner, and an entry for Everyone when others may
 * read; so LocalSystem is let pass, and the protection flag is not asked. */
static int private_to_me(const char* path) {
    unsigned char descriptor[1024];
    unsigned char user[256];
    unsigned char system[SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    DWORD systemSize = sizeof system;
    HANDLE token = NULL;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = NULL;
    PSID me;
    int mine = 0;
    int others = 0;
    WORD i;
    if (!GetFileSecurityA(path, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor, &size) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present ||
        acl == NULL) {
        fprintf(stderr, "%s: no DACL could be read\n", path);
        return 0;
    }
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return 0;
    }
    size = 0;
    if (!GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
        !CreateWellKnownSid(WinLocalSystemSid, NULL, system, &systemSize)) {
        CloseHandle(token);
        return 0;
    }
    CloseHandle(token);
    me = ((TOKEN_USER*)user)->User.Sid;
    for (i = 0; i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = NULL;
        if (!GetAce(acl, i, (void**)&ace) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        if (EqualSid((PSID)&ace->SidStart, me)) {
            mine = 1;
        } else if (!EqualSid((PSID)&ace->SidStart, (PSID)system)) {
            others = 1;
        }
    }
    if (!mine || others) {
        fprintf(stderr, "%s: %u entries, %s\n", path, (unsigned)acl->AceCount,
                others ? "others are let in" : "the current user is not let in");
    }
    return mine && !others;
}

static int idcard_present(const char* photoCopy) {
    const char* name;
    char fresh[MAX_PATH];
    FILE* stale = fopen(photoCopy, "wb");
    if (stale != NULL) {
        fputs("an older and longer photo file", stale);
        fclose(stale);
    }
    CHECK_EQ(qkIDCardOpen(), 7); /* the outside library's own answer */
    CHECK_EQ(qkIDCardRead(), 0);
    name = qkIDCardQueryName();
    CHECK(name != NULL && strcmp(name, "QK TEST") == 0);
    name = qkIDCardQueryNumber();
    CHECK(name != NULL && strcmp(name, "110101199001021234") == 0);
    CHECK(qkIDCardQueryPhotoFile(photoCopy) != 0);
    CHECK(file_holds(photoCopy, "QKPHOTO")); /* overwritten, not appended */
    /* A copy the library makes is the current user's alone. */
    snprintf(fresh, sizeof fresh, "%s.new.bmp", photoCopy);
    DeleteFileA(fresh);
    CHECK(qkIDCardQueryPhotoFile(fresh) != 0);
    CHECK(file_holds(fresh, "QKPHOTO"));
    CHECK(private_to_me(fresh));
    DeleteFileA(fresh);
    CHECK_EQ(qkIDCardClose(), 8);
    CHECK(qkIDCardQueryName() == NULL);
    return finish();
}

int main(int argc, char** argv) {
    /* Output goes to a pipe under the test script: keep it in order. */
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc == 5 && strcmp(argv[1], "serial") == 0) {
        return serial_mode(argv[2], argv[3], argv[4]);
    }
    if (argc == 2 && strcmp(argv[1], "idcard-absent") == 0) {
        return idcard_absent();
    }
    if (argc == 3 && strcmp(argv[1], "idcard-present") == 0) {
        return idcard_present(argv[2]);
    }
    fprintf(stderr,
            "usage: win32_test serial RP-PORT DP-PORT HIGH-PORT\n"
            "       win32_test idcard-absent | idcard-present PHOTO-COPY\n");
    return 2;
}
