/* Opens a reader, resets the contact card, sends one APDU and closes.
 *   reader_demo_c [PORT [PARAM]]
 *   PORT   USB (the first USB reader, the default), USBn, or COMn for a serial line
 *   PARAM  a COM port's baud rate (default 115200), or a USB reader's serial number
 *   e.g. reader_demo_c COM1, reader_demo_c COM1 9600, reader_demo_c USB
 * Works alike on both reader generations (RP and DP).
 * Exit status: 0 when every step succeeded, 1 when one failed, 2 for a wrong command line. */
#include <stdio.h>
#include <string.h>

#include <qkreader.h>

static int report(const char* step, int code) {
    if (code < 0) {
        fprintf(stderr, "%s failed: %d %s\n", step, code, qkGetErrEnglish(code));
    }
    return code;
}

int main(int argc, char** argv) {
    const char* port = argc > 1 ? argv[1] : "USB";
    /* The tool's default rate for a serial line. */
    const int serial = strncmp(port, "COM", 3) == 0 || strncmp(port, "com", 3) == 0;
    const char* param = argc > 2 ? argv[2] : (serial ? "115200" : "");
    /* SELECT the master file 3F00 */
    static const unsigned char select_mf[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    static unsigned char response[QK_REPLY_MAX]; /* the largest APDU response */
    unsigned char atr[QK_ATR_MAX];
    void* reader = NULL;
    int length;
    int i;
    int status = 1;

    if (argc > 3 || (argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))) {
        fprintf(stderr,
                "usage: reader_demo_c [PORT [PARAM]]\n"
                "  PORT   USB (default), USBn or COMn\n"
                "  PARAM  a COM port's baud rate (default 115200) or a USB serial number\n");
        return argc > 3 ? 2 : 0;
    }
    printf("qkreader %s\n", QKREADER_VERSION);
    if (report("open", qkDevOpen(port, param, &reader)) < 0) {
        return 1;
    }
    length = report("reset", qkSmartCardReset(reader, 0, atr));
    if (length >= 0) {
        printf("ATR:");
        for (i = 0; i < length; i++) {
            printf(" %02X", atr[i]);
        }
        printf("\n");
        /* The _EXT form follows 61xx and 6Cxx answers for us, on both generations.
         * Slot 0 is the user card. */
        length = report("apdu",
                        qkSmartCardCommand_EXT(reader, 0, select_mf, sizeof select_mf, response));
        if (length >= 2) {
            printf("SW: %02X%02X\n", response[length - 2], response[length - 1]);
            status = 0;
        }
        qkSmartCardPowerDown(reader, 0);
    }
    report("close", qkDevClose(reader));
    return status;
}
