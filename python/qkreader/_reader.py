"""The Reader class: one open reader, closed when the `with` block ends."""
import ctypes
import locale
import sys

from ._capi import CONSTANTS
from ._errors import QkError, check
from ._lib import lib

_KEY_TYPES = {"A": 0, "B": 1}


def _text_argument(value, name):
    # Port and parameter texts are plain ASCII names; str or bytes is accepted.
    if isinstance(value, str):
        return value.encode("ascii")
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    raise TypeError("%s must be str or bytes, not %s" % (name, type(value).__name__))


def _byte_argument(value, name, limit=None, exact=None):
    """Copies bytes-like input into a C array, refusing what the library cannot take."""
    if isinstance(value, str) or not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("%s must be bytes-like, not %s" % (name, type(value).__name__))
    data = bytes(value)
    if exact is not None and len(data) != exact:
        raise ValueError("%s must be exactly %d bytes, not %d" % (name, exact, len(data)))
    if limit is not None and len(data) > limit:
        raise ValueError("%s is %d bytes, more than the %d a reader frame carries"
                         % (name, len(data), limit))
    # One spare byte, so an empty input still has an address.
    array = (ctypes.c_ubyte * max(len(data), 1)).from_buffer_copy(data or b"\0")
    return array, len(data)


def _index(value, name, limit=0xFFFFFFFF):
    # bool is an int subclass, but True as a block number is a mistake.
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be int, not %s" % (name, type(value).__name__))
    if value < 0 or value > limit:
        raise ValueError("%s must be in 0..%d, not %d" % (name, limit, value))
    return value


def _host_encoding():
    """The multibyte encoding the library converts from: the locale's (its
    ANSI code page on Windows), whatever Python's own UTF-8 mode says."""
    if sys.platform == "win32":
        return "mbcs"
    getencoding = getattr(locale, "getencoding", None)  # Python 3.11
    return getencoding() if getencoding else locale.getpreferredencoding(False)


def _decode(buffer):
    return buffer.value.decode("gbk", errors="replace")


def usb_readers():
    """Serial numbers of the attached USB readers (an empty list when none)."""
    listing = ctypes.create_string_buffer(CONSTANTS["QK_USB_LIST_SIZE"])
    count = lib.qkDevGetUsbList(listing)
    if count < 0:
        return []
    size = CONSTANTS["QK_USB_LIST_ENTRY_SIZE"]
    entries = []
    for i in range(min(count, CONSTANTS["QK_USB_LIST_ENTRIES"])):
        entry = listing.raw[i * size:(i + 1) * size].split(b"\0", 1)[0]
        entries.append(entry.decode(_host_encoding(), errors="replace"))
    return entries


class Reader:
    """An open reader. Port "USB", "USB2", "COM3" ...; param the baud rate for a
    serial port or a serial number for USB. Every method raises QkError on failure."""

    _APDU_MAX = CONSTANTS["QK_REPLY_MAX"]

    def __init__(self, port="USB", param=""):
        handle = ctypes.c_void_p()
        check(lib.qkDevOpen(_text_argument(port, "port"), _text_argument(param, "param"),
                            ctypes.byref(handle)), "open " + str(port))
        self._handle = handle

    # -- lifetime ---------------------------------------------------------
    def close(self):
        """Closes the reader; closing twice is harmless."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            check(lib.qkDevClose(handle), "close")

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        # A reader dropped without close(); errors cannot be reported here.
        if getattr(self, "_handle", None) is not None:
            try:
                lib.qkDevClose(self._handle)
            except Exception:  # interpreter shutdown may have taken the library
                pass
            self._handle = None

    def _h(self):
        if self._handle is None:
            # The library would answer -11; say so without calling it.
            raise QkError(-11, "reader is closed")
        return self._handle

    def _text(self, function, operation):
        buffer = ctypes.create_string_buffer(CONSTANTS["QK_TEXT_MAX"])
        check(function(self._h(), buffer), operation)
        return _decode(buffer)

    # -- device -----------------------------------------------------------
    def hardware_version(self):
        return self._text(lib.qkDevGetHardwareVer, "hardware version")

    def serial_number(self):
        return self._text(lib.qkDevGetSerialNumber, "serial number")

    def remark(self):
        return self._text(lib.qkDevGetRemark, "remark")

    def beep(self, first=1, second=1, third=1):
        """Sounds the buzzer; the three values are passed to the reader as they are."""
        check(lib.qkDevBeep(self._h(), _index(first, "first", 255), _index(second, "second", 255),
                            _index(third, "third", 255)), "beep")

    def card_status(self, slot=0):
        status = ctypes.c_int32()
        check(lib.qkGetCardStatus(self._h(), _index(slot, "slot", 255), ctypes.byref(status)),
              "card status")
        return status.value

    # -- contact cards ----------------------------------------------------
    def reset(self, slot=0):
        """Powers and resets the card in a slot; returns its ATR."""
        atr = (ctypes.c_ubyte * CONSTANTS["QK_ATR_MAX"])()
        length = check(lib.qkSmartCardReset(self._h(), _index(slot, "slot", 255), atr), "reset")
        return bytes(atr[:length])

    def apdu(self, command, slot=0, follow=True):
        """Sends one APDU; returns the response with its status word. With follow,
        61xx and 6Cxx answers are followed up as the library does for _EXT."""
        data, length = _byte_argument(command, "command", limit=self._APDU_MAX)
        response = (ctypes.c_ubyte * self._APDU_MAX)()
        function = lib.qkSmartCardCommand_EXT if follow else lib.qkSmartCardCommand
        count = check(function(self._h(), _index(slot, "slot", 255), data, length, response),
                      "apdu")
        return bytes(response[:count])

    def power_down(self, slot=0):
        check(lib.qkSmartCardPowerDown(self._h(), _index(slot, "slot", 255)), "power down")

    # -- contactless type A and Mifare Classic ----------------------------
    def open_card(self, mode=0x52):
        """Activates a type A card (request mode passed through); returns its UID."""
        uid = (ctypes.c_ubyte * CONSTANTS["QK_UID_MAX"])()
        length = check(lib.qkOpenCard(self._h(), _index(mode, "mode", 255), uid), "open card")
        return bytes(uid[:length])

    def halt(self):
        check(lib.qkHalt(self._h()), "halt")

    def mifare_auth(self, sector, key, key_type="A"):
        if key_type not in _KEY_TYPES:
            raise ValueError("key_type must be 'A' or 'B', not %r" % (key_type,))
        data, _ = _byte_argument(key, "key", exact=6)
        check(lib.qkMifareAuth(self._h(), _KEY_TYPES[key_type], _index(sector, "sector"), data),
              "mifare auth")

    def mifare_read(self, block):
        size = CONSTANTS["QK_MIFARE_BLOCK_SIZE"]
        data = (ctypes.c_ubyte * size)()
        count = check(lib.qkMifareRead(self._h(), _index(block, "block"), data), "mifare read")
        return bytes(data[:count])

    def mifare_write(self, block, data):
        # The library reads exactly one block from the pointer: never pass it less.
        array, _ = _byte_argument(data, "data", exact=CONSTANTS["QK_MIFARE_BLOCK_SIZE"])
        check(lib.qkMifareWrite(self._h(), _index(block, "block"), array), "mifare write")

    # -- display ----------------------------------------------------------
    def lcd_text(self, text, line=1, column=1):
        """Shows text on the LCD (lines and columns from 1). The library takes
        the host's encoding and draws the GB2312 glyphs itself."""
        if not isinstance(text, str):
            raise TypeError("text must be str, not %s" % type(text).__name__)
        try:
            encoded = text.encode(_host_encoding())
        except UnicodeEncodeError as error:
            raise ValueError("text has characters the reader cannot show: %s" % error) from None
        if b"\0" in encoded:
            raise ValueError("text must not contain NUL")
        check(lib.qkLcdDispInfo(self._h(), _index(line, "line", 255),
                                _index(column, "column", 255), encoded), "lcd text")

    def lcd_clear(self, area=0):
        check(lib.qkLcdClear(self._h(), _index(area, "area", 255)), "lcd clear")
