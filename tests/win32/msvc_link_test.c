/* qkreader.dll from a program linked the way Visual Studio links one: clang
 * in its MSVC mode and lld-link against qkreader.lib, for 32-bit Windows
 * under /SAFESEH (which Visual Studio's Win32 templates turn on). There are
 * no MSVC headers or C runtime here, so the program is freestanding: it
 * declares the three kernel32 functions it needs and starts at `start`.
 *
 *   msvc_link_test PORT     an emulated RP reader with the demo cards
 *
 * Exits 0 when every check holds and prints "N passed, N failed". */
#include <qkreader.h>

#if defined(_WIN64)
#define QK_WINAPI
#else
#define QK_WINAPI __stdcall
#endif
__declspec(dllimport) void* QK_WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int QK_WINAPI WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void QK_WINAPI ExitProcess(unsigned int code);
__declspec(dllimport) char* QK_WINAPI GetCommandLineA(void);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static int passed;
static int failed;
static unsigned char response[QK_REPLY_MAX];

static unsigned long length_of(const char* text) {
    unsigned long n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

static void print(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length_of(text), &written, 0);
}

static void print_number(int value) {
    char digits[16];
    int at = 15;
    unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        digits[--at] = '-';
    }
    print(digits + at);
}

static int same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void check(int ok, const char* what, int value) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    print("check failed: ");
    print(what);
    print(" (");
    print_number(value);
    print(")\r\n");
}

/* The last word of the command line: the port. */
static const char* port_argument(void) {
    const char* line = GetCommandLineA();
    const char* last = line;
    for (; *line != '\0'; ++line) {
        if (*line == ' ' && line[1] != ' ' && line[1] != '\0') {
            last = line + 1;
        }
    }
    return last;
}

int start(void) {
    static const unsigned char kDemoAtr[] = {0x3B, 0x68, 0x00, 0x00, 'Q', 'K',
                                             'E',  'M',  'U',  'C',  'P', 'U'};
    static const unsigned char select_mf[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    static const unsigned char bytes[] = {0x12, 0xAB};
    static char hex[8];
    static unsigned char atr[QK_ATR_MAX];
    void* reader = 0;
    int length;
    int i;

    /* Functions without a reader: stdcall arguments and results cross intact. */
    check(BinToHex(bytes, hex, 2) == 4 && same_text(hex, "12AB"), "BinToHex", 0);
    check(same_text(qkGetErrEnglish(-11), "invalid handle"), "qkGetErrEnglish", 0);
    check(qkDevClose(0) == -4, "qkDevClose of no reader", 0);

    length = qkDevOpen(port_argument(), "115200", &reader);
    check(length == 0, "qkDevOpen", length);
    if (length == 0) {
        length = qkSmartCardReset(reader, 0, atr);
        check(length == (int)sizeof kDemoAtr, "qkSmartCardReset", length);
        for (i = 0; i < length && i < (int)sizeof kDemoAtr; ++i) {
            check(atr[i] == kDemoAtr[i], "ATR byte", i);
        }
        length = qkSmartCardCommand_EXT(reader, 0, select_mf, sizeof select_mf, response);
        check(length >= 2 && response[length - 2] == 0x90 && response[length - 1] == 0x00,
              "SELECT answers 9000", length);
        check(qkDevClose(reader) == 0, "qkDevClose", 0);
    }

    print_number(passed);
    print(" passed, ");
    print_number(failed);
    print(" failed\r\n");
    ExitProcess(failed == 0 ? 0 : 1);
    return 0;
}
