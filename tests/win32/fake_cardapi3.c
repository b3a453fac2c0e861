/* A stand-in for the outside resident ID card library (cardapi3.dll): fixed
 * answers, a person record with a name and an ID number, and a small photo,
 * so that the bridge can be driven on Windows without a card reader. */

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define FAKE_API __declspec(dllexport) int __stdcall

/* Answers the bridge must pass through unchanged. */
#define FAKE_OPEN_RESULT 7
#define FAKE_CLOSE_RESULT 8

#define RECORD_NAME 0
#define RECORD_NUMBER 148

static void put_field(unsigned char* record, size_t offset, const wchar_t* text) {
    size_t i;
    for (i = 0; text[i] != L'\0'; ++i) {
        record[offset + 2 * i] = (unsigned char)(text[i] & 0xFF);
        record[offset + 2 * i + 1] = (unsigned char)(text[i] >> 8);
    }
}

FAKE_API OpenCardReader(int port, int kind, int baud) {
    /* The bridge's fixed arguments, checked so that a wrong call shows. */
    return port == 0 && kind == 2 && baud == 115200 ? FAKE_OPEN_RESULT : -1;
}

FAKE_API CloseCardReader(void) {
    return FAKE_CLOSE_RESULT;
}

FAKE_API GetPersonMsgW(unsigned char* record, const wchar_t* photoPath) {
    FILE* photo = _wfopen(photoPath, L"wb");
    if (photo == NULL) {
        return 2;
    }
    fputs("QKPHOTO", photo);
    fclose(photo);
    memset(record, 0, 344);
    put_field(record, RECORD_NAME, L"QK TEST");
    put_field(record, RECORD_NUMBER, L"110101199001021234");
    return 0;
}

FAKE_API GetErrorTextW(wchar_t* text, int size) {
    if (size > 0) {
        wcsncpy(text, L"fake ok", (size_t)size - 1);
        text[size - 1] = L'\0';
    }
    return 0;
}
