"""The Reader class: one open reader, closed when the `with` block ends."""
import ctypes
import locale
import sys

from ._capi import CONSTANTS
from ._errors import QkError, check
from ._lib import lib, records

_KEY_TYPES = {"A": 0, "B": 1}


def _text_argument(value, name):
    """Port and parameter texts: plain ASCII names, str or bytes. A NUL would
    end the text early in C, so that "COM1\\0/../x" opened COM1: refused."""
    if isinstance(value, str):
        try:
            data = value.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError("%s must be plain ASCII: %r" % (name, value)) from None
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (name, type(value).__name__))
    if b"\0" in data:
        raise ValueError("%s must not contain NUL: %r" % (name, value))
    return data


def _is_serial_port(port):
    text = port.decode("ascii", errors="replace") if isinstance(port, bytes) else port
    return (len(text) > 3 and text[:3] in ("COM", "com")) or text.startswith("/")


def _apdu_argument(value, name="apdu"):
    """An APDU as bytes-like or a list of ints 0..255 (as pyscard takes it)."""
    if isinstance(value, (list, tuple)):
        for item in value:
            if isinstance(item, bool) or not isinstance(item, int) or not 0 <= item <= 255:
                raise ValueError("%s must hold ints 0..255, not %r" % (name, item))
        value = bytes(value)
    if isinstance(value, str) or not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("%s must be bytes-like or a list of ints, not %s"
                        % (name, type(value).__name__))
    if len(value) < 4:
        raise ValueError("%s has at least 4 bytes (CLA INS P1 P2), not %d" % (name, len(value)))
    return bytes(value)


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


_MEMORY_SELECT = {"4442": 1, "4428": 2}
_MEMORY_CODE_SIZE = {"4442": 3, "4428": 2}
_MAG_TRACKS = ((0, 3, 80), (1, 83, 41), (2, 124, 107))  # length offset, data offset, room
_NOT_SUPPORTED = -23


def _open_report():
    buffer = ctypes.create_string_buffer(CONSTANTS["QK_OPEN_ERROR_SIZE"])
    length = lib.qkGetLastOpenError(buffer, len(buffer))
    return buffer.raw[:length].decode("utf-8", errors="replace") if length > 0 else ""


class Reader:
    """An open reader.

    port is "USB" (the first USB reader), "USB2" ..., or "COM3" ... (a serial
    line). param is a COM port's baud rate (default "115200", as the tool's) or
    a USB reader's serial number. Slots count alike on both generations: 0 is
    the user card, 1 to highest_slot the SAMs. Every method raises QkError on
    failure."""

    _APDU_MAX = CONSTANTS["QK_REPLY_MAX"]

    def __init__(self, port="USB", param=""):
        port_text = _text_argument(port, "port")
        param_text = _text_argument(param, "param")
        if not param_text and _is_serial_port(port_text):
            param_text = b"115200"
        handle = ctypes.c_void_p()
        result = lib.qkDevOpen(port_text, param_text, ctypes.byref(handle))
        if result < 0:
            raise QkError(result, "open " + port_text.decode("ascii"), detail=_open_report())
        self._handle = handle
        # The slots as people count them, on both generations: 0 the user
        # card, 1 to highestSlot the SAMs. The library says how its calls
        # number them on this reader's generation.
        self._plan = records["QkGenerationInfo"]()
        check(lib.qkDevGetGeneration(handle, ctypes.byref(self._plan)), "generation")
        self._generation = self._plan.name.decode("ascii")
        self._memory_card = None  # the memory card type the reader was last readied for

    # -- lifetime ---------------------------------------------------------
    def close(self):
        """Closes the reader; closing twice is harmless."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            check(lib.qkDevClose(handle), "close")

    @property
    def closed(self):
        """True once close() ran (or the `with` block ended)."""
        return self._handle is None

    @property
    def generation(self):
        """The reader's firmware generation: "RP" (newer) or "DP" (older)."""
        return self._generation

    @property
    def highest_slot(self):
        """The last SAM slot, as the library's table gives it for the reader's generation."""
        return self._plan.highestSlot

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

    def _slot(self, slot):
        """Checks a slot as people count it."""
        return _index(slot, "slot", self.highest_slot)

    def _card_slot(self, slot):
        """The C interface's number for a slot of the reset, APDU and power calls."""
        return self._slot(slot) + self._plan.cardSlotBase

    def _text(self, function, operation):
        buffer = ctypes.create_string_buffer(CONSTANTS["QK_TEXT_MAX"])
        check(function(self._h(), buffer), operation)
        return _decode(buffer)

    # -- device -----------------------------------------------------------
    def hardware_version(self):
        """The reader's version text."""
        return self._text(lib.qkDevGetHardwareVer, "hardware version")

    def serial_number(self):
        """The reader's serial number (16 characters)."""
        return self._text(lib.qkDevGetSerialNumber, "serial number")

    def remark(self):
        """The reader's remark text (RP readers; DP raises QkError -23)."""
        return self._text(lib.qkDevGetRemark, "remark")

    def beep(self, first=1, second=1, third=1):
        """Sounds the buzzer; the three values are passed to the reader as they are."""
        check(lib.qkDevBeep(self._h(), _index(first, "first", 255), _index(second, "second", 255),
                            _index(third, "third", 255)), "beep")

    def card_status(self, slot=0):
        """The status of a contact slot: 0 when it is empty. RP readers give
        their own status byte, DP readers 1 (present) or 2 (powered)."""
        status = ctypes.c_int32()
        check(lib.qkGetCardStatus(self._h(), self._slot(slot) + self._plan.statusSlotBase,
                                  ctypes.byref(status)),
              "card status")
        return status.value

    def card_present(self, slot=0):
        """True when a card is in the slot."""
        return self.card_status(slot) != 0

    def wait_for_card(self, slot=0, timeout=None, present=True, interval=0.2):
        """Waits until a card is in the slot (or, with present=False, has
        left it); timeout in seconds, None for no limit. Raises QkError -56
        when the time runs out."""
        import time
        self._slot(slot)
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.card_present(slot) != present:
            if deadline is not None and time.monotonic() >= deadline:
                raise QkError(-56, "waiting for the card")
            time.sleep(interval)

    # -- contact cards ----------------------------------------------------
    def reset(self, slot=0):
        """Powers and resets the card in a slot; returns its ATR."""
        atr = (ctypes.c_ubyte * CONSTANTS["QK_ATR_MAX"])()
        length = check(lib.qkSmartCardReset(self._h(), self._card_slot(slot), atr), "reset")
        if slot == 0:
            self._memory_card = None  # a memory card beside it starts over too
        return bytes(atr[:length])

    def apdu(self, command, slot=0, follow=True):
        """Sends one APDU (bytes, at least 4); returns the response with its
        status word. With follow (the default) the library answers 61xx with
        GET RESPONSE and 6Cxx with the corrected Le, on both generations."""
        if isinstance(command, (bytes, bytearray, memoryview)) and len(command) < 4:
            raise ValueError("an APDU has at least 4 bytes (CLA INS P1 P2), not %d"
                             % len(command))
        data, length = _byte_argument(command, "command", limit=self._APDU_MAX)
        response = (ctypes.c_ubyte * self._APDU_MAX)()
        function = lib.qkSmartCardCommand_EXT if follow else lib.qkSmartCardCommand
        count = check(function(self._h(), self._card_slot(slot), data, length, response), "apdu")
        return bytes(response[:count])

    def transmit(self, apdu, slot=0, follow=True):
        """Sends one APDU, as bytes or a list of ints like pyscard's
        transmit; returns (data, sw1, sw2) with data as a list of ints."""
        response = self.apdu(_apdu_argument(apdu), slot=slot, follow=follow)
        if len(response) < 2:
            raise QkError(-55, "transmit: the answer has no status word")
        return list(response[:-2]), response[-2], response[-1]

    def power_down(self, slot=0):
        """Powers the card in a slot down."""
        check(lib.qkSmartCardPowerDown(self._h(), self._card_slot(slot)), "power down")
        if slot == 0:
            self._memory_card = None

    # -- contactless type A and Mifare Classic ----------------------------
    def open_card(self, mode=0x52):
        """Activates a type A card (request mode passed through); returns its UID."""
        uid = (ctypes.c_ubyte * CONSTANTS["QK_UID_MAX"])()
        length = check(lib.qkOpenCard(self._h(), _index(mode, "mode", 255), uid), "open card")
        return bytes(uid[:length])

    def halt(self):
        """Halts the activated type A card."""
        check(lib.qkHalt(self._h()), "halt")

    def mifare_auth(self, sector, key, key_type="A"):
        """Authenticates a Mifare Classic sector with a 6-byte key of type "A" or "B"."""
        if key_type not in _KEY_TYPES:
            raise ValueError("key_type must be 'A' or 'B', not %r" % (key_type,))
        data, _ = _byte_argument(key, "key", exact=6)
        check(lib.qkMifareAuth(self._h(), _KEY_TYPES[key_type], _index(sector, "sector"), data),
              "mifare auth")

    def mifare_read(self, block):
        """Reads one 16-byte block of an authenticated sector."""
        size = CONSTANTS["QK_MIFARE_BLOCK_SIZE"]
        data = (ctypes.c_ubyte * size)()
        count = check(lib.qkMifareRead(self._h(), _index(block, "block"), data), "mifare read")
        return bytes(data[:count])

    def mifare_write(self, block, data):
        """Writes one 16-byte block of an authenticated sector."""
        # The library reads exactly one block from the pointer: never pass it less.
        array, _ = _byte_argument(data, "data", exact=CONSTANTS["QK_MIFARE_BLOCK_SIZE"])
        check(lib.qkMifareWrite(self._h(), _index(block, "block"), array), "mifare write")

    # -- memory cards (SLE4442, SLE4428) ------------------------------------
    def _memory(self, card):
        """Readies the reader for one card type. The card starts afresh (its
        code not presented) the first time, and again when the type changes:
        RP readers by their select, DP readers, which have none, by powering
        the contact slot down. So a code presented through this Reader holds
        for every later call on the same card, on both generations."""
        if card not in _MEMORY_SELECT:
            raise ValueError("card must be '4442' or '4428', not %r" % (card,))
        if self._memory_card == card:
            return
        result = lib.qkSelectMemoryCard(self._h(), _MEMORY_SELECT[card])
        if result == _NOT_SUPPORTED:
            # The older generation's commands name the card themselves; a slot
            # with no card to power answers an error that changes nothing here.
            lib.qkSmartCardPowerDown(self._h(), self._card_slot(0))
        elif result < 0:
            raise QkError(result, "select memory card")
        self._memory_card = card

    def memory_read(self, address, length, card="4442"):
        """Reads length bytes at address of an SLE4442 or SLE4428 card."""
        self._memory(card)
        limit = 256 if card == "4442" else 1024
        _index(address, "address", limit - 1)
        _index(length, "length", limit - address)
        data = (ctypes.c_ubyte * max(length, 1))()
        function = lib.qkRead4442 if card == "4442" else lib.qkRead4428
        check(function(self._h(), address, length, data), "memory read")
        return bytes(data[:length])

    def memory_write(self, address, data, card="4442"):
        """Writes bytes at address (verify the code first)."""
        self._memory(card)
        array, length = _byte_argument(data, "data", limit=1024)
        function = lib.qkWrite4442 if card == "4442" else lib.qkWrite4428
        check(function(self._h(), _index(address, "address", 1023), length, array),
              "memory write")

    def memory_verify(self, code, card="4442"):
        """Presents the security code (3 bytes for SLE4442, 2 for SLE4428).
        A wrong code raises QkError and costs the card one attempt."""
        self._memory(card)
        array, _ = _byte_argument(code, "code", exact=_MEMORY_CODE_SIZE[card])
        function = lib.qkVerifyPassword4442 if card == "4442" else lib.qkVerifyPassword4428
        check(function(self._h(), array), "memory verify")

    def memory_protect(self, address, data, card="4442"):
        """Protects bytes for good (after a successful verify). The card takes
        it only when data repeats what the bytes hold; SLE4442 cards protect
        bytes 0 to 31 alone."""
        self._memory(card)
        array, length = _byte_argument(data, "data", limit=1024)
        function = lib.qkPWrite4442 if card == "4442" else lib.qkPWrite4428
        check(function(self._h(), _index(address, "address", 1023), length, array),
              "memory protect")

    def memory_writable(self, card="4442"):
        """Which of bytes 0 to 31 of an SLE4442 card can still be written: a
        list of 32 bools."""
        if card != "4442":
            raise ValueError("only SLE4442 cards have protection bits to read, not %r" % (card,))
        self._memory(card)
        bits = (ctypes.c_ubyte * 32)()
        check(lib.qkPRead4442(self._h(), 0, 32, bits), "memory protection bits")
        return [bit != 0 for bit in bits]

    def memory_attempts_left(self, card="4442"):
        """The card's error counter: the wrong codes it still takes before it locks."""
        self._memory(card)
        counter = ctypes.c_int()
        function = lib.qkGetErrorCounter4442 if card == "4442" else lib.qkGetErrorCounter4428
        check(function(self._h(), ctypes.byref(counter)), "memory error counter")
        return counter.value

    def memory_change_code(self, code, card="4442"):
        """Changes the security code (after a successful verify)."""
        self._memory(card)
        array, _ = _byte_argument(code, "code", exact=_MEMORY_CODE_SIZE[card])
        function = lib.qkChangePassword4442 if card == "4442" else lib.qkChangePassword4428
        check(function(self._h(), array), "memory change code")

    # -- magnetic stripe, PIN pad -----------------------------------------
    def read_magstripe(self, seconds=10):
        """Waits up to seconds for a swipe; returns the three tracks as bytes
        (empty for a track the card does not have). RP readers only."""
        record = (ctypes.c_ubyte * CONSTANTS["QK_MAGCARD_RECORD_SIZE"])()
        check(lib.qkReadMagCard(self._h(), _index(seconds, "seconds", 255), record),
              "read magstripe")
        raw = bytes(record)
        return tuple(raw[data:data + min(raw[length], room)]
                     for length, data, room in _MAG_TRACKS)

    def read_pin(self, timeout=30, prompt=1, length=6):
        """Asks the cardholder for a PIN on the reader's keypad (prompt type
        1 to 4, at most length digits, timeout in seconds); returns the keys
        typed as str."""
        pin = ctypes.create_string_buffer(CONSTANTS["QK_TEXT_MAX"])
        count = check(lib.qkPassGetInputExt(self._h(), _index(timeout, "timeout", 255),
                                            _index(prompt, "prompt", 255),
                                            _index(length, "length", 12), pin), "read PIN")
        return pin.raw[:count].decode("ascii", errors="replace")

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
        """Clears the LCD (area 0: all of it)."""
        check(lib.qkLcdClear(self._h(), _index(area, "area", 255)), "lcd clear")
