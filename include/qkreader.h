/*
 * qkreader.h: the C interface of the qkreader library.
 *
 * Three families of functions reach the readers: the primary family (qk...),
 * the second family (qk_dev_..., qk_cpu_..., qk_mifare_..., qk_ext_...) and
 * the legacy family (ic_init, srd_..., sam_..., ...), plus the resident ID
 * card bridge (qkIDCard...). Every function returns 0 or a non-negative count
 * on success and a negative error code on failure; getErrDescription turns a
 * code into its Chinese (GBK) text, qkGetErrEnglish into its English one.
 *
 * Conventions:
 * - A handle is the opaque value that qkDevOpen, qk_dev_openReader or ic_init
 *   gave; a handle that is not an open reader gives -11 (qkDevClose: -4).
 * - Every argument is 32 bits wide on 32-bit Windows. Arguments documented as
 *   "8-bit" use only their low 8 bits, "16-bit" ones their low 16 bits (signed).
 * - Output buffers carry no size. Each function states the most it writes;
 *   a reader reply that would exceed that is refused with -12 and nothing is
 *   written. Outputs are written only on success unless a function says
 *   otherwise. A null pointer where data is read or written gives -8.
 * - Byte inputs longer than 65535 bytes give -12 (no reader frame carries them);
 *   so do hex texts longer than 131070 characters (the conversions and DES),
 *   checked before any of the caller's memory past the limit is read. Two
 *   plain helpers are the exceptions: asc_asc copies any length, and cr_bcc /
 *   ck_bcc use the low 16 bits of theirs (at most 32767 bytes).
 * - Legacy functions return a 16-bit result (short).
 */
#ifndef QKREADER_H
#define QKREADER_H

#include <stdint.h>

/* The library version these headers belong to; the build checks it against
 * the project's own. QKREADER_VERSION_NUMBER is major * 10000 + minor * 100
 * + patch, for #if tests. */
#define QKREADER_VERSION_MAJOR 0
#define QKREADER_VERSION_MINOR 1
#define QKREADER_VERSION_PATCH 0
#define QKREADER_VERSION "0.1.0"
#define QKREADER_VERSION_NUMBER \
    (QKREADER_VERSION_MAJOR * 10000 + QKREADER_VERSION_MINOR * 100 + QKREADER_VERSION_PATCH)

#if defined(_WIN32) && !defined(_WIN64)
#define QK_CALL __stdcall
#else
#define QK_CALL
#endif

#if defined(_WIN32)
#if defined(QKREADER_BUILD)
#define QK_API __declspec(dllexport)
#else
#define QK_API __declspec(dllimport)
#endif
#else
#define QK_API __attribute__((visibility("default")))
#endif

/* Sizes of the caller-side layouts and the largest outputs, in bytes. */
#define QK_USB_LIST_ENTRIES 10
#define QK_USB_LIST_ENTRY_SIZE 50
#define QK_USB_LIST_SIZE 500 /* 10 entries of 50 bytes */
#define QK_MAGCARD_RECORD_SIZE 231
#define QK_ERROR_TEXT_SIZE 38 /* longest error text (37) + NUL */
#define QK_TEXT_MAX 256       /* device texts and PINs: 255 characters + NUL */
#define QK_ATR_MAX 255
#define QK_RESET_EXT_MAX 513 /* lead byte, L1, 255 bytes, L2, 255-byte ATR */
#define QK_REPLY_MAX 65535   /* APDU responses: bounded only by the reader's frame */
#define QK_UID_MAX 20
#define QK_ATS_MAX 254
#define QK_TYPEB_MAX 256
#define QK_MIFARE_BLOCK_SIZE 16
#define QK_T1_BLOCK_MAX 1000 /* T=1 reply blocks of the legacy SAM exchange */
#define QK_SRD_VER_MAX 52    /* largest length argument of srd_ver */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Primary family: device functions ------------------------------------ */

/* Opens "USB", "USBn", "COMn" (paras: baud rate) or "USB" + paras = serial number;
 * on Linux also a serial device by its absolute path, "/dev/ttyUSB0" or a udev link
 * (paras: baud rate); stores the handle in *handle. -8 for a null port or handle pointer. */
QK_API int QK_CALL qkDevOpen(const char* port, const char* paras, void** handle);
/* Closes the reader; -4 when the handle is not an open reader. */
QK_API int QK_CALL qkDevClose(void* handle);
/* Serial numbers of the attached USB readers in host encoding: 10 entries of 50
 * bytes, each NUL-terminated; writes at most 500 bytes. Returns the count, -4 if none. */
QK_API int QK_CALL qkDevGetUsbList(char* list);
/* Version, remark and serial-number texts; write at most 256 bytes; return the length. */
QK_API int QK_CALL qkDevGetHardwareVer(void* handle, char* version);
QK_API int QK_CALL qkDevGetRemark(void* handle, char* remark);
QK_API int QK_CALL qkDevGetSerialNumber(void* handle, char* serial);
#define QK_GENERATION_RP 0 /* also the generation argument of a QkFrameTraceFn */
#define QK_GENERATION_DP 0x100
/* How an open reader's generation numbers its slots. Slots as people count them:
 * 0 the user card, 1 to highestSlot the SAMs. */
typedef struct QkGenerationInfo {
    char name[4];        /* "RP" or "DP", NUL-terminated */
    int32_t highestSlot; /* 5 on RP, 1 on DP */
    /* added to a slot for qkSmartCardReset, ...Apdu and ...PowerDown: 0 on RP, 1 on DP */
    int32_t cardSlotBase;
    int32_t statusSlotBase; /* added to a slot for qkGetCardStatus: 0 on both */
    int32_t maxApdu;        /* the longest command APDU one exchange carries */
    int32_t hasField;       /* 1 when the reader has a contactless field */
} QkGenerationInfo;
/* The reader's generation, QK_GENERATION_RP or QK_GENERATION_DP; fills *info
 * when info is not NULL (writes sizeof(QkGenerationInfo) = 24 bytes). -11 when
 * the handle is not an open reader. */
QK_API int QK_CALL qkDevGetGeneration(void* handle, QkGenerationInfo* info);
/* Stores a 16-character serial number in the reader; -12 for any other length. */
QK_API int QK_CALL qkDevSetSerialNumber(void* handle, const char* serial);
/* Not supported: always -23, without looking at its arguments. */
QK_API int QK_CALL qkDevSetRemark(void* handle, const char* remark);
QK_API int QK_CALL qkDevSetBaud(void* handle, int baud);
QK_API int QK_CALL qkDevLed(void* handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
QK_API int QK_CALL qkDevBeep(void* handle, uint32_t first, uint32_t second, uint32_t third);
/* Reads the configuration area; writes at most length bytes (also on failure, the bytes
 * read so far); returns the operation's result. */
QK_API int QK_CALL qkDevReadConfig(void* handle, uint32_t offset, uint32_t length,
                                   unsigned char* data);
QK_API int QK_CALL qkDevWriteConfig(void* handle, uint32_t offset, uint32_t length,
                                    const unsigned char* data);
/* Encrypted transfer mode on (non-zero) or off; returns the previous mode. */
QK_API int QK_CALL qkDevSetTransferMode(void* handle, uint32_t mode);
QK_API int QK_CALL qkDevRFControl(void* handle, uint32_t value);
/* slot counts alike on both generations: 0 the user card, 1 to highestSlot the SAMs
 * (QkGenerationInfo.statusSlotBase is 0). */
QK_API int QK_CALL qkGetCardStatus(void* handle, uint32_t slot, int32_t* status);

/* ---- Primary family: conversions and error texts -------------------------- */

/* Writes 2 * length hex characters + NUL; returns 2 * length, -12 for length 0. */
QK_API int QK_CALL BinToHex(const unsigned char* bin, char* hex, int length);
/* Reads length characters (0: up to the NUL); writes length / 2 bytes; returns the
 * number of bytes converted. */
QK_API int QK_CALL HexToBin(const char* hex, unsigned char* bin, int length);
/* Text of an error code. Table 0: the Chinese (GBK) text, space-padded, or "未知错误"
 * for a code outside 0..-60. Any other table: the historical second table, which holds
 * no texts: an empty text for a code in 0..-60 and "unknown" outside; kept unchanged
 * because callers test for it. Writes at most 38 bytes with the NUL. */
QK_API void QK_CALL getErrDescription(int code, int table, char* text);
/* English text of an error code, for people (logs, tools): UTF-8 (plain ASCII), never
 * NULL, never padded. The table's codes 0..-60 and the DP readers' device statuses
 * (codes below -60, such as "no card (DP status 0x86)") have their meaning; any other
 * code reads "unknown error". The text is static: the caller must not free or change
 * it. */
QK_API const char* QK_CALL qkGetErrEnglish(int code);

/* ---- Primary family: contact CPU cards and SAMs --------------------------- */

/* slot, in every reset, APDU and power-down function of this family and of qk_cpu_*,
 * is the generation's own number, not the slot as people count it:
 *   RP: 0 the user card, 1 to 5 the SAMs;
 *   DP: 0 and 1 both the user card, 2 the SAM.
 * So slot 1 is a SAM on RP and the user card on DP. Add
 * QkGenerationInfo.cardSlotBase (qkDevGetGeneration) to a slot as people count it
 * (0 user card, 1.. SAMs) to get this number on either generation. */

/* ATR: writes at most 255 bytes (hex form: 511 with the NUL); returns its length. */
QK_API int QK_CALL qkSmartCardReset(void* handle, uint32_t slot, unsigned char* atr);
QK_API int QK_CALL qkSmartCardReset_HEX(void* handle, uint32_t slot, char* atr);
/* Extended reset record: writes at most 513 bytes (hex form: 1027). */
QK_API int QK_CALL qkSmartCardReset_EXT(void* handle, uint32_t slot, unsigned char* record);
QK_API int QK_CALL qkSmartCardReset_HEXEXT(void* handle, uint32_t slot, char* record);
/* APDU exchange: writes at most 65535 bytes (hex forms: 131071); returns the response
 * length. The _EXT forms follow 61xx and 6Cxx automatically. */
QK_API int QK_CALL qkSmartCardCommand(void* handle, uint32_t slot, const unsigned char* apdu,
                                      int length, unsigned char* response);
QK_API int QK_CALL qkSmartCardCommand_HEX(void* handle, uint32_t slot, const char* apdu,
                                          char* response);
QK_API int QK_CALL qkSmartCardCommand_EXT(void* handle, uint32_t slot, const unsigned char* apdu,
                                          int length, unsigned char* response);
QK_API int QK_CALL qkSmartCardCommand_HEXEXT(void* handle, uint32_t slot, const char* apdu,
                                             char* response);
/* qkSmartCardCommand for an APDU that carries a secret (a PIN): no trace shows its
 * command data, and the library wipes its copy of the APDU after the exchange. */
QK_API int QK_CALL qkSmartCardCommandSecret(void* handle, uint32_t slot, const unsigned char* apdu,
                                            int length, unsigned char* response);
QK_API int QK_CALL qkSmartCardPowerDown(void* handle, uint32_t slot);
QK_API int QK_CALL qkSelectMemoryCard(void* handle, uint32_t type);

/* ---- Primary family: contactless type B ---------------------------------- */

/* Write at most 256 bytes; return the operation's result. */
QK_API int QK_CALL qkRequestTypeB(void* handle, uint32_t first, uint32_t second, uint32_t third,
                                  unsigned char* atqb);
/* Reads the 4-byte card identifier. */
QK_API int QK_CALL qkTypeBAttrib(void* handle, const unsigned char* pupi, unsigned char* answer);
QK_API int QK_CALL qkHaltTypeB(void* handle);

/* ---- Primary family: contactless type A and Mifare Classic ---------------- */

/* UID: writes at most 20 bytes; returns its length. */
QK_API int QK_CALL qkOpenCard(void* handle, uint32_t mode, unsigned char* uid);
QK_API int QK_CALL qkOpenCard_EXT(void* handle, uint32_t mode, unsigned char* uid, uint16_t* atqa,
                                  unsigned char* sak);
/* The UID as a little-endian number (first byte least significant). */
QK_API int QK_CALL qkOpenCardDecimal(void* handle, uint32_t mode, uint64_t* number);
QK_API int QK_CALL qkRequest(void* handle, uint32_t mode, uint16_t* atqa);
/* UID: writes at most 20 bytes; returns its length. */
QK_API int QK_CALL qkAnticoll(void* handle, unsigned char* uid);
QK_API int QK_CALL qkSelect(void* handle, const unsigned char* uid, int length, unsigned char* sak);
/* ATS: writes at most 254 bytes; returns its length. */
QK_API int QK_CALL qkRats(void* handle, unsigned char* ats);
QK_API int QK_CALL qkHalt(void* handle);
/* Key types 0 (A) and 1 (B) read a 6-byte key; -12 when it is null. */
QK_API int QK_CALL qkMifareAuth(void* handle, uint32_t keyType, uint32_t sector,
                                const unsigned char* key);
/* Key as 12 hex characters. */
QK_API int QK_CALL qkMifareAuthHex(void* handle, uint32_t keyType, uint32_t sector,
                                   const char* key);
QK_API int QK_CALL qkMifareAuthLoad(void* handle, uint32_t keyType, uint32_t sector);
QK_API int QK_CALL qkMifareLoadKey(void* handle, uint32_t keyType, uint32_t sector,
                                   const unsigned char* key);
/* Writes at most 16 bytes; returns the count. */
QK_API int QK_CALL qkMifareRead(void* handle, uint32_t block, unsigned char* data);
/* Reads 16 bytes. */
QK_API int QK_CALL qkMifareWrite(void* handle, uint32_t block, const unsigned char* data);
QK_API int QK_CALL qkMifareReadVal(void* handle, uint32_t block, uint32_t* value);
QK_API int QK_CALL qkMifareInitVal(void* handle, uint32_t block, uint32_t value);
QK_API int QK_CALL qkMifareIncrement(void* handle, uint32_t block, uint32_t value);
QK_API int QK_CALL qkMifareDecrement(void* handle, uint32_t block, uint32_t value);
QK_API int QK_CALL qkMifareRestore(void* handle, uint32_t block);
QK_API int QK_CALL qkMifareTransfer(void* handle, uint32_t block);
/* First block of a sector: 4 * s below 32, 16 * (s - 24) up to 39, else -19. */
QK_API int QK_CALL qkMifareBlockAbs(uint32_t sector);

/* ---- Primary family: memory cards ---------------------------------------- */

/* Reads write at most length bytes (qkPReadData4428: 2 * length) and return the count. */
QK_API int QK_CALL qkRead4442(void* handle, uint32_t offset, uint32_t length, unsigned char* data);
QK_API int QK_CALL qkWrite4442(void* handle, uint32_t offset, uint32_t length,
                               const unsigned char* data);
/* The 32 protection bits, one byte (0 or 1) each: writes at most 32 bytes. */
QK_API int QK_CALL qkPRead4442(void* handle, uint32_t offset, uint32_t length, unsigned char* bits);
QK_API int QK_CALL qkPWrite4442(void* handle, uint32_t offset, uint32_t length,
                                const unsigned char* data);
/* Passwords: 3 bytes for SLE4442, 2 bytes for SLE4428 (read and written). */
QK_API int QK_CALL qkVerifyPassword4442(void* handle, const unsigned char* password);
QK_API int QK_CALL qkReadPassword4442(void* handle, unsigned char* password);
QK_API int QK_CALL qkChangePassword4442(void* handle, const unsigned char* password);
QK_API int QK_CALL qkGetErrorCounter4442(void* handle, int* counter);
QK_API int QK_CALL qkRead4428(void* handle, uint32_t offset, uint32_t length, unsigned char* data);
QK_API int QK_CALL qkWrite4428(void* handle, uint32_t offset, uint32_t length,
                               const unsigned char* data);
QK_API int QK_CALL qkPReadData4428(void* handle, uint32_t offset, uint32_t length,
                                   unsigned char* data);
QK_API int QK_CALL qkPWrite4428(void* handle, uint32_t offset, uint32_t length,
                                const unsigned char* data);
QK_API int QK_CALL qkPWriteData4428(void* handle, uint32_t offset, uint32_t length,
                                    const unsigned char* data);
QK_API int QK_CALL qkVerifyPassword4428(void* handle, const unsigned char* password);
QK_API int QK_CALL qkReadPassword4428(void* handle, unsigned char* password);
QK_API int QK_CALL qkChangePassword4428(void* handle, const unsigned char* password);
QK_API int QK_CALL qkGetErrorCounter4428(void* handle, int* counter);
QK_API int QK_CALL qkRead24CXX(void* handle, uint32_t offset, uint32_t length, uint32_t type,
                               unsigned char* data);
QK_API int QK_CALL qkWrite24CXX(void* handle, uint32_t offset, uint32_t length, uint32_t type,
                                const unsigned char* data);

/* ---- Primary family: PIN pad --------------------------------------------- */

/* The Asc forms read (keyLength & 0xFF) raw key bytes; the others take hex text. */
QK_API int QK_CALL qkKeyPadDownLoadMasterKeyAsc(void* handle, uint32_t number, uint32_t keyLength,
                                                const unsigned char* key);
QK_API int QK_CALL qkKeyPadDownLoadMasterKey(void* handle, uint32_t number, const char* key);
QK_API int QK_CALL qkKeyPadDownLoadWorkkeyAsc(void* handle, uint32_t first, uint32_t second,
                                              uint32_t keyLength, const unsigned char* key);
QK_API int QK_CALL qkKeyPadDownLoadWorkkey(void* handle, uint32_t first, uint32_t second,
                                           const char* key);
QK_API int QK_CALL qkKeyPadActiveKey(void* handle, uint32_t first, uint32_t second);
/* PIN texts: write at most 256 bytes. qkPassGetInputExt returns the length, qkPassGetInput
 * the operation's result; qkPassGet writes its text also on failure (-52: the asterisks). */
QK_API int QK_CALL qkPassGetInputExt(void* handle, uint32_t timeout, uint32_t prompt,
                                     uint32_t length, char* pin);
QK_API int QK_CALL qkPassGetInput(void* handle, uint32_t timeout, uint32_t second, uint32_t length,
                                  char* pin);
QK_API int QK_CALL qkPassIn(void* handle, uint32_t first, uint32_t second, uint32_t third);
QK_API int QK_CALL qkPassGet(void* handle, char* pin);
QK_API int QK_CALL qkPassCancel(void* handle);

/* ---- Primary family: display, voice, magnetic stripe ---------------------- */

/* Line and column count from 1; the text is in the host encoding (GBK on a
   Chinese Windows; on Linux the locale's, usually UTF-8). */
QK_API int QK_CALL qkLcdDispInfo(void* handle, uint32_t line, uint32_t column, const char* text);
QK_API int QK_CALL qkLcdDispFixedInfo(void* handle, uint32_t line, uint32_t column,
                                      uint32_t message);
QK_API int QK_CALL qkLcdClear(void* handle, uint32_t area);
QK_API int QK_CALL qkLcdCtlBackLight(void* handle, uint32_t mode);
QK_API int QK_CALL qkVoiceControl(void* handle, uint32_t prompt);
/* Writes the lengths and tracks into the 231-byte record (offsets 0-2, 3, 83, 124). */
QK_API int QK_CALL qkReadMagCard(void* handle, uint32_t seconds, unsigned char* record);

/* ---- Primary family: DES ------------------------------------------------- */

/* Types 0/1 DES decrypt/encrypt (8-byte key), 16/17 triple DES (16 or 24 bytes), ECB;
 * writes dataLength bytes (hex form: twice as many characters + NUL). */
QK_API int QK_CALL qkEntrdes(uint32_t type, const unsigned char* key, int keyLength,
                             const unsigned char* data, int dataLength, unsigned char* out);
QK_API int QK_CALL qkEntrdes_HEX(uint32_t type, const char* key, const char* data, char* out);
/* Compute nothing and write nothing: always 0. */
QK_API int QK_CALL qkCalMac(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
QK_API int QK_CALL qkCalMac_HEX(intptr_t a, intptr_t b, intptr_t c, intptr_t d);

/* ---- Second family ------------------------------------------------------- */

/* COM ports take the baud rate, USB ports ignore it; -8 for any other port text. */
QK_API int QK_CALL qk_dev_openReader(const char* port, void** handle, int baud, intptr_t unused);
QK_API int QK_CALL qk_dev_closeReader(void* handle); /* = qkDevClose */
QK_API int QK_CALL qk_dev_reset(intptr_t unused);    /* always 0 */
/* Four LED values from the bits of leds (each masked with 0x11). */
QK_API int QK_CALL qk_dev_led(void* handle, uint32_t leds);
QK_API int QK_CALL qk_dev_beep(void* handle, uint32_t first, uint32_t second,
                               uint32_t third); /* = qkDevBeep */
QK_API int QK_CALL qk_dev_selectAntenna(void* handle, uint32_t antenna);
/* Write at most 256 bytes; return 0. */
QK_API int QK_CALL qk_dev_readVer(void* handle, char* version);
QK_API int QK_CALL qk_dev_readSn(void* handle, char* serial);
QK_API int QK_CALL qk_dev_writeSn(intptr_t a, intptr_t b); /* always 0 */
/* Status of slot 1, low 8 bits. */
QK_API int QK_CALL qk_dev_getCardStatus(void* handle, intptr_t unused, unsigned char* status);
/* ATR: writes at most 255 bytes and its length. slot: as for qkSmartCardReset (RP: 0 user
 * card, 1-5 SAMs; DP: 0 and 1 user card, 2 SAM). */
QK_API int QK_CALL qk_cpu_reset(void* handle, uint32_t slot, unsigned char* atr,
                                unsigned char* atrLength);
/* Response: writes at most 65535 bytes and its length. slot: as for qk_cpu_reset. */
QK_API int QK_CALL qk_cpu_apdu(void* handle, uint32_t slot, const unsigned char* apdu, int length,
                               unsigned char* response, int* responseLength);
QK_API int QK_CALL qk_cpu_powerDown(void* handle, uint32_t slot); /* = qkSmartCardPowerDown */
/* UID as hex without NUL: writes at most 40 characters. */
QK_API int QK_CALL qk_mifare_openCard(void* handle, uint32_t mode, char* uid);
QK_API int QK_CALL qk_mifare_closeCard(void* handle);
QK_API int QK_CALL qk_mifare_anticoll(void* handle, char* uid);
/* UID as hex text of at most 40 characters; -8 for an odd length, -12 for a longer text. */
QK_API int QK_CALL qk_mifare_select(void* handle, const char* uid, int* sak);
QK_API int QK_CALL qk_mifare_requestCard(void* handle, uint32_t mode,
                                         uint16_t* atqa); /* = qkRequest */
QK_API int QK_CALL qk_mifare_halt(void* handle);          /* = qkHalt */
/* -19 for a sector above 39, before the handle is looked at. */
QK_API int QK_CALL qk_mifare_authentication(void* handle, uint32_t keyType, uint32_t sector,
                                            const char* key);
/* Writes at most 16 bytes. */
QK_API int QK_CALL qk_mifare_read(void* handle, uint32_t block, unsigned char* data);
QK_API int QK_CALL qk_mifare_write(void* handle, uint32_t block, const unsigned char* data);
QK_API int QK_CALL qk_mifare_readVal(void* handle, uint32_t block, uint32_t* value);
QK_API int QK_CALL qk_mifare_initVal(void* handle, uint32_t block, uint32_t value);
QK_API int QK_CALL qk_mifare_increment(void* handle, uint32_t block, uint32_t value);
QK_API int QK_CALL qk_mifare_decrement(void* handle, uint32_t block, uint32_t value);
QK_API int QK_CALL qk_mifare_restore(void* handle, uint32_t block);
QK_API int QK_CALL qk_mifare_transfer(void* handle, uint32_t block);
/* Hex text (length characters, 0: up to the NUL) to bytes: writes at most length / 2. */
QK_API int QK_CALL qk_ext_ascToHex(const char* hex, int length, unsigned char* bin);
/* Bytes to 2 * length hex characters, no NUL. */
QK_API int QK_CALL qk_ext_hexToAsc(const unsigned char* bin, uint32_t length, char* hex);
/* ATS: writes at most 254 bytes; returns its length. */
QK_API int QK_CALL qk_custom_rfRats(void* handle, intptr_t unused, unsigned char* ats);

/* ---- Legacy family ------------------------------------------------------- */

/* Port 100 opens the first USB reader; returns the handle or a negative code. */
QK_API intptr_t QK_CALL ic_init(int32_t port, int32_t baud);
QK_API intptr_t QK_CALL auto_init(int32_t port, int32_t baud);
QK_API int QK_CALL ic_exit(void* handle); /* = qkDevClose */
/* Copies length (0 to 52) bytes of the version and a NUL: at most 53 bytes. */
QK_API short QK_CALL srd_ver(void* handle, int32_t length, char* version);
/* Writes at most 256 bytes. */
QK_API short QK_CALL srd_snr(void* handle, int32_t unused, char* serial);
QK_API short QK_CALL swr_snr(void* handle, int32_t length, const char* serial);
/* Writes "Q&K READER V2.2.0.15" and a NUL (21 bytes). */
QK_API short QK_CALL lib_ver(char* version);
QK_API short QK_CALL dv_beep(void* handle, uint32_t duration);
/* Configuration area; offsets and lengths 16-bit; writes at most length bytes. */
QK_API short QK_CALL srd_eeprom(void* handle, int32_t offset, int32_t length, unsigned char* data);
QK_API short QK_CALL swr_eeprom(void* handle, int32_t offset, int32_t length,
                                const unsigned char* data);
QK_API short QK_CALL get_status(void* handle, int16_t* status);
QK_API short QK_CALL get_status0(void* handle, int16_t* status);
QK_API short QK_CALL turn_on(void* handle);
QK_API short QK_CALL turn_off(void* handle);
QK_API short QK_CALL auto_pull(intptr_t unused); /* always 0 */
/* Line and column count from 0. */
QK_API short QK_CALL lcd_display_string(void* handle, uint32_t line, uint32_t column,
                                        intptr_t unused, const char* text);
QK_API short QK_CALL lcd_clear(void* handle);
QK_API int QK_CALL voice_display(void* handle, uint32_t prompt); /* = qkVoiceControl */
/* Keypad input of at most maxLength keys; writes at most 256 bytes. */
QK_API short QK_CALL get_keyboard_input(void* handle, int32_t maxLength, uint32_t timeout,
                                        uint32_t encrypt, const unsigned char* key, char* input);
/* The 231-byte record of qkReadMagCard. */
QK_API short QK_CALL read_magnetic_card(void* handle, uint32_t seconds, unsigned char* record);

/* Contact cards: ATRs write at most 255 bytes, APDU responses at most 65535, T=1 reply
 * blocks at most 1000. */
QK_API short QK_CALL cpu_reset(void* handle, unsigned char* atr);
QK_API short QK_CALL cpu_protocol(void* handle, int32_t length, const unsigned char* block,
                                  unsigned char* reply);
QK_API short QK_CALL cpu_comres(void* handle, int32_t length, const unsigned char* block,
                                unsigned char* reply);
QK_API short QK_CALL sam_power_on(void* handle);
QK_API short QK_CALL sam_power_down(void* handle);
QK_API short QK_CALL sam_reset(void* handle, int16_t* atrLength, unsigned char* atr);
QK_API short QK_CALL sam_protocol(void* handle, int32_t length, const unsigned char* block,
                                  unsigned char* reply);
QK_API short QK_CALL sam_comres(void* handle, int32_t length, const unsigned char* block,
                                unsigned char* reply);
/* Exchanges one T=1 block (NAD, PCB, LEN, INF, LRC); -12 for a block under 4 bytes. */
QK_API short QK_CALL sam_protocol_ext(void* handle, uint32_t slot, int32_t length,
                                      const unsigned char* block, int16_t* replyLength,
                                      unsigned char* reply);
/* slot of the sam_slt_* functions and sam_protocol_ext: on RP 0 to 5 all reach the
 * first SAM (the primary family's slot 1) and any other number the user card; on DP
 * the primary family's number as it stands (0 and 1 the user card, 2 the SAM). */
QK_API short QK_CALL sam_slt_power_on(void* handle, uint32_t slot);
QK_API short QK_CALL sam_slt_power_down(void* handle, uint32_t slot);
QK_API short QK_CALL sam_slt_reset(void* handle, uint32_t slot, int16_t* atrLength,
                                   unsigned char* atr);
QK_API short QK_CALL sam_slt_protocol(void* handle, uint32_t slot, int32_t length,
                                      const unsigned char* apdu, int16_t* responseLength,
                                      unsigned char* response);

/* Memory cards: offsets and lengths 16-bit; reads write at most length bytes
 * (rdwpb_4428: 2 * length) and return the count. */
#define QK_LEGACY_24C_PAIR(suffix)                                                  \
    QK_API short QK_CALL srd_##suffix(void* handle, int32_t offset, int32_t length, \
                                      unsigned char* data);                         \
    QK_API short QK_CALL swr_##suffix(void* handle, int32_t offset, int32_t length, \
                                      const unsigned char* data);
QK_LEGACY_24C_PAIR(24c01a)
QK_LEGACY_24C_PAIR(24c02)
QK_LEGACY_24C_PAIR(24c04)
QK_LEGACY_24C_PAIR(24c08)
QK_LEGACY_24C_PAIR(24c16)
QK_LEGACY_24C_PAIR(24c32)
QK_LEGACY_24C_PAIR(24c64)
QK_LEGACY_24C_PAIR(4428)
#undef QK_LEGACY_24C_PAIR
QK_API short QK_CALL rdwpb_4428(void* handle, int32_t offset, int32_t length, unsigned char* data);
QK_API short QK_CALL wrwpb_4428(void* handle, int32_t offset, int32_t length,
                                const unsigned char* data);
QK_API short QK_CALL pwr_4428(void* handle, int32_t offset, int32_t length,
                              const unsigned char* data);
/* 2-byte passwords. */
QK_API short QK_CALL csc_4428(void* handle, int32_t unused, const unsigned char* password);
QK_API short QK_CALL wsc_4428(void* handle, int32_t unused, const unsigned char* password);
QK_API short QK_CALL rsc_4428(void* handle, int32_t unused, unsigned char* password);
QK_API short QK_CALL rsct_4428(void* handle, int16_t* counter);
/* 4 when an SLE4428 answers with its identification bytes, else -40. */
QK_API short QK_CALL chk_4428(void* handle);
/* 31 when an SLE4428 card is found, else -26. */
QK_API short QK_CALL chk_card(void* handle);

/* Conversions (no handle). */
/* Exactly length hex characters to length / 2 bytes; returns the bytes converted. */
QK_API short QK_CALL asc_hex(const char* hex, unsigned char* bin, int32_t length);
/* length bytes to 2 * length hex characters + NUL. */
QK_API short QK_CALL hex_asc(const unsigned char* bin, char* hex, int32_t length);
QK_API short QK_CALL asc_asc(const unsigned char* source, unsigned char* destination,
                             int32_t length);
/* Little-endian: 2 or 4 bytes. */
QK_API short QK_CALL short_uchar(int32_t value, unsigned char* bytes);
QK_API short QK_CALL uchar_short(const unsigned char* bytes, int16_t* value);
QK_API short QK_CALL long_uchar(int32_t value, unsigned char* bytes);
QK_API short QK_CALL float_uchar(float value, unsigned char* bytes);
QK_API short QK_CALL uchar_long(const unsigned char* bytes, int32_t* value);
QK_API short QK_CALL uchar_float(const unsigned char* bytes, float* value);
/* XOR of length bytes. */
QK_API unsigned char QK_CALL cr_bcc(int32_t length, const unsigned char* data);
/* 0 when the XOR of length bytes is 0, else 0xC9. */
QK_API unsigned char QK_CALL ck_bcc(int32_t length, const unsigned char* data);
QK_API unsigned char QK_CALL comm_bcc(intptr_t a, intptr_t b); /* always 0xE9 */

/* Single DES, ECB, 8-byte key; write dataLength bytes. */
QK_API int QK_CALL DES_Encrypt(const unsigned char* key, int32_t keyLength,
                               const unsigned char* data, int dataLength, unsigned char* out);
QK_API int QK_CALL DES_Decrypt(const unsigned char* key, int32_t keyLength,
                               const unsigned char* data, int dataLength, unsigned char* out);
QK_API int QK_CALL ic_encrypt(const unsigned char* key, const unsigned char* data, uint32_t length,
                              unsigned char* out);
QK_API int QK_CALL ic_decrypt(const unsigned char* key, const unsigned char* data, uint32_t length,
                              unsigned char* out);
/* Do nothing; return 0. */
QK_API short QK_CALL Authenticate(intptr_t a, intptr_t b);
QK_API short QK_CALL SetInit(intptr_t a, intptr_t b, intptr_t c);

/* Legacy names that only answer -23 (command not supported), without reading their
 * arguments: X(name, number of arguments). */
/* clang-format off */
#define QK_UNSUPPORTED_FUNCTIONS(X)                                                       \
    X(chk_102, 1) X(chk_153, 1) X(chk_1604, 1) X(chk_1604b, 1) X(chk_1608, 1)             \
    X(chk_24c01a, 1) X(chk_24c02, 1) X(chk_24c04, 1) X(chk_24c08, 1) X(chk_24c16, 1)      \
    X(chk_24c32, 1) X(chk_24c64, 1) X(chk_4404, 1) X(chk_4406, 1) X(chk_4418, 1)          \
    X(chk_4432, 1) X(chk_4442, 1) X(chk_45d041, 1) X(chk_93c46, 1) X(chk_93c46a, 1)       \
    X(chk_93c57, 1) X(chk_93c66, 1) X(chk_baud, 1) X(chk_ssf1101, 1) X(chk_up57, 1)       \
    X(close_card, 1) X(clrpr_4404, 1) X(clrrd_4404, 1) X(eral_93c46, 1)                   \
    X(eral_93c46a, 1) X(eral_93c57, 1) X(eral_93c66, 1) X(eral_ssf1101, 1)                \
    X(psnl_102, 1) X(psnl_153, 1) X(psnl_1604, 1) X(psnl_1604b, 1) X(psnl_1608, 1)        \
    X(psnl_4404, 1) X(psnl_4406, 1) X(rf_reset, 1) X(usb_set_timeouts, 1)                 \
    X(wral_93c57, 1) X(wral_93c66, 1) X(clrpr_102, 2) X(clrpr_1604, 2) X(clrpr_1604b, 2)  \
    X(clrrd_102, 2) X(clrrd_1604, 2) X(clrrd_1604b, 2) X(eswc_4406, 2) X(fakefus_102, 2)  \
    X(fakefus_1604, 2) X(fakefus_1604b, 2) X(fakefus_4404, 2) X(rdstrg_45d041, 2)         \
    X(resct_4404, 2) X(rf_enable_AutoATS, 2) X(rf_restore, 2) X(rf_transfer, 2)           \
    X(rsct_102, 2) X(rsct_4404, 2) X(rsct_4406, 2) X(rsct_4442, 2) X(sam_select, 2)       \
    X(set_baud, 2) X(setsc_md, 2) X(swfus_153, 2) X(val_dec, 2) X(val_inc, 2)             \
    X(val_read, 2) X(val_set, 2) X(GetGeneralStatus, 3) X(cesc_4404, 3) X(cmp_dvsc, 3)    \
    X(csc_102, 3) X(csc_4404, 3) X(csc_4406, 3) X(csc_4442, 3) X(exp_dis, 3)              \
    X(init_auth_153, 3) X(init_auth_1608, 3) X(prd_4432, 3) X(prd_4442, 3)                \
    X(rautht_153, 3) X(rdcr_153, 3) X(resc_4404, 3) X(resct_102, 3) X(resct_1604, 3)      \
    X(resct_1604b, 3) X(reset_153, 3) X(reset_1608, 3) X(rf_CardProperty, 3)              \
    X(rf_decrement, 3) X(rf_increment, 3) X(rf_initval, 3) X(rf_pps, 3) X(rf_read, 3)     \
    X(rf_readval, 3) X(rf_write, 3) X(rf_write_4_bytes, 3) X(rsc_102, 3) X(rsc_4404, 3)   \
    X(rsc_4406, 3) X(rsc_4442, 3) X(rsct_1604, 3) X(rsct_1604b, 3) X(ser_4404, 3)         \
    X(set_card_baud, 3) X(srd_dvsc, 3) X(srfus_153, 3) X(srfus_1608, 3) X(swr_dvsc, 3)    \
    X(wdcr_153, 3) X(wesc_4404, 3) X(wsc_102, 3) X(wsc_4404, 3) X(wsc_4406, 3)            \
    X(wsc_4442, 3) X(cesc_102, 4) X(cesc_1604, 4) X(cesc_1604b, 4) X(csc_1604, 4)         \
    X(csc_1604b, 4) X(pwr_4418, 4) X(pwr_4432, 4) X(pwr_4442, 4) X(rac_153, 4)            \
    X(rac_1608, 4) X(rdwpb_4418, 4) X(resc_102, 4) X(resc_1604, 4) X(resc_1604b, 4)       \
    X(rf_authentication_key, 4) X(rf_card, 4) X(rf_configuration, 4) X(rsc_1604, 4)       \
    X(rsc_1604b, 4) X(ser_102, 4) X(ser_1604, 4) X(ser_1604b, 4) X(set_code, 4)           \
    X(srd_4404, 4) X(srd_4406, 4) X(srd_4418, 4) X(srd_4432, 4) X(srd_4442, 4)            \
    X(srd_93c46, 4) X(srd_93c46a, 4) X(srd_93c57, 4) X(srd_93c66, 4) X(srdconfig_153, 4)  \
    X(srdconfig_1608, 4) X(swr_4404, 4) X(swr_4406, 4) X(swr_4418, 4) X(swr_4432, 4)      \
    X(swr_4442, 4) X(swr_93c46, 4) X(swr_93c46a, 4) X(swr_93c57, 4) X(swr_93c66, 4)       \
    X(swrconfig_153, 4) X(swrconfig_1608, 4) X(wac_153, 4) X(wac_1608, 4) X(wesc_102, 4)  \
    X(wesc_1604, 4) X(wesc_1604b, 4) X(wrwpb_4418, 4) X(wsc_1604, 4) X(wsc_1604b, 4)      \
    X(csc_153, 5) X(csc_1608, 5) X(rf_pro_trn, 5) X(rsc_153, 5) X(rsc_1608, 5)            \
    X(rsct_153, 5) X(rsct_1608, 5) X(srd_102, 5) X(srd_153, 5) X(srd_1604, 5)             \
    X(srd_1604b, 5) X(srd_1608, 5) X(srd_45d041, 5) X(srd_ssf1101, 5) X(swr_102, 5)       \
    X(swr_153, 5) X(swr_1604, 5) X(swr_1604b, 5) X(swr_1608, 5) X(swr_45d041, 5)          \
    X(swr_ssf1101, 5) X(wsc_153, 5) X(wsc_1608, 5) X(get_keyboard_numeric, 7)
/* clang-format on */

/* Their arguments are pointer-sized integers: 32 bits on 32-bit Windows, as the
 * callers push them, and wide enough for a handle on 64-bit hosts. */
#define QK_UNSUPPORTED_PARAMS_1 intptr_t
#define QK_UNSUPPORTED_PARAMS_2 intptr_t, intptr_t
#define QK_UNSUPPORTED_PARAMS_3 intptr_t, intptr_t, intptr_t
#define QK_UNSUPPORTED_PARAMS_4 intptr_t, intptr_t, intptr_t, intptr_t
#define QK_UNSUPPORTED_PARAMS_5 intptr_t, intptr_t, intptr_t, intptr_t, intptr_t
#define QK_UNSUPPORTED_PARAMS_7 intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t
#define QK_DECLARE_UNSUPPORTED(name, count) \
    QK_API short QK_CALL name(QK_UNSUPPORTED_PARAMS_##count);
QK_UNSUPPORTED_FUNCTIONS(QK_DECLARE_UNSUPPORTED)
#undef QK_DECLARE_UNSUPPORTED

/* ---- Diagnostics (additions of this library, not in the original families) - */

/* Called for every complete frame sent to (outgoing non-zero) or received from a
 * reader, on the thread that runs the exchange. generation is 0 for RP readers and
 * 256 for DP readers; command is the command code of the exchange. The frame is
 * valid only during the call.
 * Secrets are masked inside the library before any sink sees a frame: each secret
 * byte is replaced by 0x2A, and so is the check byte of a frame holding one (it
 * would give the secret away). Masked are: keys being downloaded (RP 0x95, 0x96,
 * DP option 0x03) or used for Mifare key loading and authentication (RP 0xC151,
 * 0xC15F); PINs and keypad input in replies (RP 0x0B, 0x0D, DP 0x40, 0xB4, 0xCC);
 * memory-card security codes both ways (RP 0xC045-0xC047, 0xC055-0xC057, DP 0x64-0x66);
 * the session key of the encrypted transfer mode (RP 0x63); and keys A and B of every
 * Mifare sector-trailer block (1K and 4K layouts) written (RP 0xC147) or read back
 * (RP 0xC146). Masked too, whatever command carries them, are the bytes an operation
 * knows to be a secret: an SLE4428's code at addresses 1022-1023, read, written,
 * protected or changed through the plain memory commands (DP 0x60, 0x61, 0x6D-0x6F,
 * RP 0xC050-0xC054). A frame too short for its layout that could hold a secret is
 * masked whole. */
typedef void(QK_CALL* QkFrameTraceFn)(int outgoing, int generation, unsigned command,
                                      const unsigned char* frame, int length, void* user);
/* Installs the process-wide frame sink; null removes it. Once it returns, the
 * previous sink is not running and is not called again. A sink must not call it. */
QK_API void QK_CALL qkSetFrameTrace(QkFrameTraceFn fn, void* user);
/* The same frames as one line of text each, masked alike: direction (">>" sent,
 * "<<" received), generation ("RP" or "DP"), command code in hexadecimal and its
 * name ("0097 device-parameters", "?" for a code the library does not send), then
 * the frame's fields separated by "|", each masked byte shown as "**". No time stamp.
 * The line is valid only during the call. Installed and removed like the frame sink
 * above, independently of it. */
typedef void(QK_CALL* QkFrameTraceTextFn)(const char* line, void* user);
QK_API void QK_CALL qkSetFrameTraceText(QkFrameTraceTextFn fn, void* user);
/* Trace without code: when a reader opens, the library reads the environment variable
 * QKREADER_TRACE. A path appends every frame's masked text line above, after a time
 * stamp (HH:MM:SS.mmm), to that file: created with mode 0600 when new, never through a
 * symbolic link (a link at the path means no trace), and only a regular file, opened
 * without waiting (a FIFO, device or directory means no trace). In a sticky directory
 * others may write to (/tmp), another user's file or a path through another user's
 * symbolic link is refused, unless that user owns the directory, whatever the
 * system's protected_regular and protected_symlinks say. "stderr" writes the lines to
 * standard error. An empty or missing value ends the trace at the next open; a file
 * that cannot be opened is said once on standard error. It runs beside the two hooks
 * above and leaves them alone. */
/* Renders text (host encoding, GBK-capable) as an RP reader's LCD strip: 16 dots
 * high, two bytes per column (rows 0-7 then 8-15, bit 0 topmost), 8 columns per
 * ASCII and 16 per Chinese character. Writes at most size bytes; returns the strip
 * length, -46 for text with no GB2312 form, -22 when size is too small, -8 for
 * null pointers. */
QK_API int QK_CALL qkLcdRenderText(const char* text, unsigned char* strip, int size);

/* The largest report qkGetLastOpenError writes, its terminating zero included. */
#define QK_OPEN_ERROR_SIZE 2048
/* The detail of the calling thread's last failed open (qkDevOpen, qk_dev_openReader,
 * ic_init, ReaderContainer::openDevice): the port text, each step and path tried with
 * the system's error (no such file, permission denied, a dangling link, busy), the
 * USB devices seen, a refused lock directory and why, and the open's result, one
 * finding per line, in the host encoding. Empty after a successful open. Each thread
 * keeps its own. Writes the text and its zero into text (size bytes of room); returns
 * its length, 0 when there is none, -8 for a null text or a size below 1, -22 when
 * size is too small (nothing written; QK_OPEN_ERROR_SIZE is always enough). */
QK_API int QK_CALL qkGetLastOpenError(char* text, int size);

/* ---- Resident ID card bridge --------------------------------------------- */

/* Results of the outside ID card library, or 30 when it or an entry point is missing. */
QK_API int QK_CALL qkIDCardOpen(void);
QK_API int QK_CALL qkIDCardClose(void);
QK_API int QK_CALL qkIDCardRead(void);
/* Fields of the last read in host encoding, or null when no read is held. The text stays
 * valid until the same function runs again or qkIDCardClearData. */
QK_API const char* QK_CALL qkIDCardQueryName(void);
QK_API const char* QK_CALL qkIDCardQuerySex(void);
QK_API const char* QK_CALL qkIDCardQueryNation(void);
/* The birth date as year, month and day joined by the Chinese characters for them. */
QK_API const char* QK_CALL qkIDCardQueryBirth(void);
QK_API const char* QK_CALL qkIDCardQueryAddress(void);
QK_API const char* QK_CALL qkIDCardQueryNumber(void);
QK_API const char* QK_CALL qkIDCardQueryDepartment(void);
/* YYYY.MM.DD-YYYY.MM.DD, the end being the Chinese "long-term" for cards without one. */
QK_API const char* QK_CALL qkIDCardQueryExpireDay(void);
/* Copies the photo of the last read to file (overwriting it): non-zero on success. */
QK_API int QK_CALL qkIDCardQueryPhotoFile(const char* file);
QK_API int QK_CALL qkIDCardClearData(void);
QK_API const char* QK_CALL qkIDCardGetErrorText(void);

#ifdef __cplusplus
}
#endif

#endif /* QKREADER_H */
