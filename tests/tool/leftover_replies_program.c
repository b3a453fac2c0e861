/* A host program for the leftover-reply tests, on the C interface: opens the
 * reader on the port named first (QK_PORT_DIR says where COMn lies), then runs
 * the steps named after it in order. It prints "open RESULT", then one line
 * per step, "STEP RESULT" with the bytes the step read in hex after a space:
 *
 *   wait                prints "wait" and reads a line from standard input,
 *                       so that the test sets a fault or times a kill
 *   version, serial     the version text and the serial number
 *   reset               the answer to reset of the contact card in slot 0
 *   select4442          selects the SLE4442 (-23 on the older readers)
 *   verify4442:HEX      presents the 3-byte security code
 *   read4442:ADDR:LEN   reads LEN bytes from ADDR
 *   write4442:ADDR:HEX  writes the bytes at ADDR; for HEX "-" it prints
 *                       "data" and reads them as one hex line from standard
 *                       input
 *   sequence            the sequence byte of the last frame sent to an RP
 *                       reader, as the library's frame trace saw it; result
 *                       -1 when none went out
 *
 * Exits 0 once every step ran, 1 when the open failed, 2 for a bad step. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qkreader.h>

enum { kMemorySize = 256, kLineSize = 2 * kMemorySize + 8, kTextMax = QK_TEXT_MAX };

static int last_sequence = -1;

/* RP frames: 02, two length bytes, two code bytes, the sequence byte, ... */
static void QK_CALL note_sequence(int outgoing, int generation, unsigned command,
                                  const unsigned char* frame, int length, void* user) {
    (void)command;
    (void)user;
    if (outgoing && generation == 0 && length > 5) {
        last_sequence = frame[5];
    }
}

static void print_result(const char* step, int result, const unsigned char* bytes, int count) {
    int i;
    printf("%s %d", step, result);
    if (count > 0) {
        putchar(' ');
        for (i = 0; i < count; ++i) {
            printf("%02X", bytes[i]);
        }
    }
    putchar('\n');
    fflush(stdout);
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

/* The bytes of a hex text ending at its NUL or line end; -1 when it is not
 * an even count of hex digits or longer than `most` bytes. */
static int from_hex(const char* text, unsigned char* bytes, int most) {
    int count = 0;
    while (text[0] != '\0' && text[0] != '\n' && text[0] != '\r') {
        const int high = hex_digit(text[0]);
        const int low = text[1] == '\0' ? -1 : hex_digit(text[1]);
        if (high < 0 || low < 0 || count == most) {
            return -1;
        }
        bytes[count++] = (unsigned char)(high << 4 | low);
        text += 2;
    }
    return count;
}

/* Prints `prompt` and reads the test's answer line. */
static int ask(const char* prompt, char* line) {
    printf("%s\n", prompt);
    fflush(stdout);
    return fgets(line, kLineSize, stdin) != NULL;
}

/* "read4442:ADDR:LEN" gives ADDR and LEN after `name`. */
static int two_numbers(const char* step, const char* name, unsigned* first, unsigned* second) {
    const size_t size = strlen(name);
    return strncmp(step, name, size) == 0 && step[size] == ':' &&
           sscanf(step + size + 1, "%u:%u", first, second) == 2;
}

static int run_step(void* reader, const char* step) {
    unsigned char bytes[kMemorySize];
    char text[kTextMax];
    char line[kLineSize];
    unsigned address = 0, length = 0;
    int result;
    if (strcmp(step, "wait") == 0) {
        ask("wait", line);
    } else if (strcmp(step, "version") == 0 || strcmp(step, "serial") == 0) {
        result =
            step[0] == 'v' ? qkDevGetHardwareVer(reader, text) : qkDevGetSerialNumber(reader, text);
        print_result(step, result, (const unsigned char*)text, result);
    } else if (strcmp(step, "reset") == 0) {
        result = qkSmartCardReset(reader, 0, bytes);
        print_result(step, result, bytes, result);
    } else if (strcmp(step, "select4442") == 0) {
        print_result(step, qkSelectMemoryCard(reader, 1), NULL, 0);
    } else if (strncmp(step, "verify4442:", 11) == 0) {
        if (from_hex(step + 11, bytes, 3) != 3) {
            return 0;
        }
        print_result("verify4442", qkVerifyPassword4442(reader, bytes), NULL, 0);
    } else if (two_numbers(step, "read4442", &address, &length)) {
        if (length > kMemorySize) {
            return 0;
        }
        result = qkRead4442(reader, address, length, bytes);
        print_result("read4442", result, bytes, result);
    } else if (strncmp(step, "write4442:", 10) == 0 && sscanf(step + 10, "%u", &address) == 1) {
        const char* data = strchr(step + 10, ':');
        if (data == NULL) {
            return 0;
        }
        ++data;
        if (strcmp(data, "-") == 0) {
            if (!ask("data", line)) {
                return 0;
            }
            data = line;
        }
        result = from_hex(data, bytes, kMemorySize);
        if (result <= 0) {
            return 0;
        }
        print_result("write4442", qkWrite4442(reader, address, (uint32_t)result, bytes), NULL, 0);
    } else if (strcmp(step, "sequence") == 0) {
        if (last_sequence < 0) {
            print_result(step, -1, NULL, 0);
        } else {
            bytes[0] = (unsigned char)last_sequence;
            print_result(step, 0, bytes, 1);
        }
    } else {
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    void* reader = NULL;
    int i, opened;
    if (argc < 2) {
        fprintf(stderr, "usage: leftover_replies_program PORT STEP...\n");
        return 2;
    }
    qkSetFrameTrace(note_sequence, NULL);
    opened = qkDevOpen(argv[1], "115200", &reader);
    print_result("open", opened, NULL, 0);
    if (opened != 0) {
        return 1;
    }
    for (i = 2; i < argc; ++i) {
        if (!run_step(reader, argv[i])) {
            fprintf(stderr, "leftover_replies_program: bad step '%s'\n", argv[i]);
            return 2;
        }
    }
    qkDevClose(reader);
    qkSetFrameTrace(NULL, NULL);
    return 0;
}
