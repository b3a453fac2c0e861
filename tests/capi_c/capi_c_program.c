/* The C interface used from C: one emulated RP reader on COM3 and one DP
 * reader on COM4 (served by the launcher). argv[1] is the CPU card's ATR in
 * hex, argv[2] the Mifare card's UID in hex. Exits 0 when every check holds. */

#include <stdio.h>
#include <string.h>

#include <qkreader.h>

/* Exercises the C interface end to end, counting failed checks here instead of stopping, so one
   run reports every failure it reaches. main runs the group that needs no reader first, then opens
   both readers and passes each handle to its groups. Within a group the order matters, because
   card selection, power and authentication carry over from one call to the next. The RP handle is
   closed last and then reused on purpose, to see it refused. */
static int failures = 0;

/* The do/while wrapper makes the macro a single statement, so it also works as the body of an if
   without braces. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Each argument is evaluated once into a long long, so a reader command passed here is sent once,
   and size_t, int and char results compare without sign surprises. */
#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        long long a_ = (long long)(actual), e_ = (long long)(expected);                            \
        if (a_ != e_) {                                                                            \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, a_, \
                    e_);                                                                           \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* XOR of a block's bytes gives its check byte; over a block that already ends in its check byte
   the result is 0. */
static unsigned char xor_of(const unsigned char* bytes, int count) {
    unsigned char x = 0;
    int i;
    for (i = 0; i < count; ++i) {
        x ^= bytes[i];
    }
    return x;
}

static void device_group(void* rp, const char* atr_hex) {
    char text[QK_TEXT_MAX];
    /* Two hex digits for each ATR byte, plus the terminator. */
    char atr_text[2 * QK_ATR_MAX + 1];
    char version[QK_SRD_VER_MAX + 8];
    int length = qkDevGetHardwareVer(rp, text);
    CHECK(length > 0);
    CHECK_EQ(strlen(text), length);
    CHECK_EQ(qk_dev_readVer(rp, text), 0);

    /* The filler shows how far the call writes: five characters, a terminator at index 5, and
       index 6 still 'x'. */
    memset(version, 'x', sizeof version);
    CHECK_EQ(srd_ver(rp, 5, version), 0);
    CHECK(strncmp(version, text, 5) == 0);
    CHECK_EQ(version[5], '\0');
    CHECK_EQ(version[6], 'x');
    CHECK_EQ(srd_ver(rp, QK_SRD_VER_MAX + 1, version), -12);

    CHECK_EQ(qkDevGetSerialNumber(rp, text), 16);
    /* Fifteen characters, one short of the 16 that the read above returns. */
    CHECK_EQ(qkDevSetSerialNumber(rp, "123456789012345"), -12);
    CHECK_EQ(qkDevBeep(rp, 1, 1, 1), 0);

    CHECK_EQ(qkSmartCardReset_HEX(rp, 0, atr_text), (int)strlen(atr_hex));
    CHECK(strcmp(atr_text, atr_hex) == 0);
}

static void contact_group(void* rp) {
    /* SELECT the demo file 0015, then READ BINARY of its 32 bytes */
    const unsigned char select[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15};
    const unsigned char read[] = {0x00, 0xB0, 0x00, 0x00, 0x20};
    unsigned char response[300];
    int length = qkSmartCardCommand_EXT(rp, 0, select, sizeof select, response);
    CHECK(length >= 2);
    if (length >= 2) {
        CHECK_EQ(response[length - 2], 0x90);
    }
    /* The filler makes a write past the response visible at index 34. */
    memset(response, 0xEE, sizeof response);
    length = qkSmartCardCommand(rp, 0, read, sizeof read, response);
    /* 32 data bytes and the two status bytes. */
    CHECK_EQ(length, 34);
    CHECK(memcmp(response, "QKEMU CPU CARD", 14) == 0);
    CHECK_EQ(response[34], 0xEE); /* exactly the response is written */

    /* the legacy T=1 exchange on the SAM: GET CHALLENGE of 8 bytes */
    {
        /* Three header bytes, the third being the length 5 of the command that follows. The last
           byte is a placeholder for the check byte, here 05 ^ 84 ^ 08 = 89. */
        unsigned char block[9] = {0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08, 0x00};
        unsigned char reply[QK_T1_BLOCK_MAX];
        short reply_length = 0;
        const unsigned char short_block[3] = {0, 0, 0};
        block[8] = xor_of(block, 8);
        CHECK_EQ(sam_slt_power_on(rp, 1), 0);
        CHECK_EQ(sam_protocol_ext(rp, 1, sizeof block, block, &reply_length, reply), 0);
        /* Eight challenge bytes, two status bytes, and four for the block's header and check byte.
           The length byte checked next counts only the first ten. */
        CHECK_EQ(reply_length, 8 + 2 + 4);
        CHECK_EQ(reply[2], 10);
        CHECK_EQ(xor_of(reply, reply_length), 0);
        /* Three bytes cannot hold even an empty block, which needs a header and a check byte. */
        CHECK_EQ(sam_protocol_ext(rp, 1, 3, short_block, &reply_length, reply), -12);
    }
}

static void contactless_group(void* rp, const char* uid_hex) {
    char uid[QK_UID_MAX * 2 + 4];
    uint32_t value = 0;
    unsigned char block[QK_MIFARE_BLOCK_SIZE + 1];
    memset(uid, 'x', sizeof uid);
    /* The card must be opened and sector 1 authenticated before block 4, the first block of that
       sector, can be read. */
    CHECK_EQ(qk_mifare_openCard(rp, 0x52, uid), 0);
    CHECK(strncmp(uid, uid_hex, strlen(uid_hex)) == 0);
    CHECK_EQ(uid[strlen(uid_hex)], 'x'); /* no terminator */
    CHECK_EQ(qk_mifare_authentication(rp, 0, 1, "FFFFFFFFFFFF"), 0);
    /* The return value is the size of the block read; the stored number comes back through the
       pointer. */
    CHECK_EQ(qkMifareReadVal(rp, 4, &value), 16);
    CHECK_EQ(value, 1000);
    memset(block, 0xEE, sizeof block);
    CHECK_EQ(qkMifareRead(rp, 4, block), 16);
    CHECK_EQ(block[16], 0xEE);
    /* Sectors are numbered from 0 to 39 on the largest card, so 40 is the first one out of range. */
    CHECK_EQ(qk_mifare_authentication(rp, 0, 40, "FFFFFFFFFFFF"), -19);
}

static void memory_group(void* rp) {
    const unsigned char data[4] = {'Q', 'K', 'C', '!'};
    unsigned char back[8];
    int counter = -1;
    memset(back, 0xEE, sizeof back);
    /* Four bytes are written at address 16 and read back. The write returns 0 but the read returns
       its byte count, and back[4] shows that no fifth byte was stored. */
    CHECK_EQ(swr_24c64(rp, 16, 4, data), 0);
    CHECK_EQ(srd_24c64(rp, 16, 4, back), 4);
    CHECK(memcmp(back, data, 4) == 0);
    CHECK_EQ(back[4], 0xEE);
    CHECK_EQ(qkGetErrorCounter4428(rp, &counter), 0);
    CHECK(counter > 0);
}

static void dp_group(void* dp) {
    short status = -1;
    char text[QK_TEXT_MAX];
    CHECK(qkDevGetHardwareVer(dp, text) > 0);
    CHECK_EQ(get_status(dp, &status), 0);
    CHECK(status >= 0);
    /* Any status that is not negative counts as success here. */
    CHECK(turn_on(dp) >= 0);
    CHECK_EQ(swr_snr(dp, 15, "123456789012345"), -12);
    /* the DP generation has no contactless interface */
    CHECK_EQ(qkRats(dp, (unsigned char*)text), -23);
}

static void pure_group(void) {
    char text[QK_ERROR_TEXT_SIZE];
    unsigned char bytes[4];
    getErrDescription(5, 1, text);
    CHECK(strcmp(text, "unknown") == 0);
    /* The separator is skipped and both letter cases are accepted, giving the bytes 0A and BC. */
    CHECK_EQ(HexToBin("0a:Bc", bytes, 0), 2);
    CHECK_EQ(bytes[1], 0xBC);
    /* Sectors 0 to 31 have 4 blocks and later ones 16, so sector 39 starts at 32 * 4 + 7 * 16 =
       240. */
    CHECK_EQ(qkMifareBlockAbs(39), 240);
    CHECK_EQ(rf_card(1, 2, 3, 4), -23);
}

int main(int argc, char** argv) {
    void* rp = NULL;
    void* dp = NULL;
    char text[QK_TEXT_MAX];
    if (argc != 3) {
        fprintf(stderr, "usage: capi_c_program ATR-HEX UID-HEX\n");
        return 2;
    }
    pure_group();
    CHECK_EQ(qkDevOpen("COM3", "115200", &rp), 0);
    CHECK_EQ(qk_dev_openReader("COM4", &dp, 115200, 0), 0);
    /* Two readers open at once must have separate handles. */
    CHECK(rp != NULL && dp != NULL && rp != dp);
    if (rp != NULL) {
        device_group(rp, argv[1]);
        contact_group(rp);
        contactless_group(rp, argv[2]);
        memory_group(rp);
        /* handle rules: a closed reader's handle is refused */
        CHECK_EQ(qkDevClose(rp), 0);
        /* Using a closed handle gives -11, while closing it again gives -4, through either close
           function. */
        CHECK_EQ(qkDevGetHardwareVer(rp, text), -11);
        CHECK_EQ(qkDevClose(rp), -4);
        CHECK_EQ(ic_exit(rp), -4);
    }
    if (dp != NULL) {
        dp_group(dp);
        CHECK_EQ(qk_dev_closeReader(dp), 0);
        /* Even with a null output pointer the answer is the one for a closed handle. */
        CHECK_EQ(get_status(dp, NULL), -11);
    }
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("capi_c: all checks passed\n");
    return 0;
}
