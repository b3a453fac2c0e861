"""qkreader: Python access to Q&K smart-card readers through libqkreader.

    import qkreader
    with qkreader.Reader("COM1") as reader:      # 115200 baud by default
        atr = reader.reset()
        data, sw1, sw2 = reader.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00])

Every failure raises QkError, which carries the library's code and its texts.
Byte data goes in and comes out as bytes; the reader's texts come out as str,
decoded from GBK. For the functions this module does not wrap, `capi` is the
library itself with every prototype set; its functions check argument types
but not buffer sizes, so they take the care the C header asks for.
"""
from ._capi import CONSTANTS, VERSION
from ._errors import QkError, english_text, chinese_text
from ._lib import lib as capi
from ._reader import Reader, usb_readers

__version__ = VERSION
__all__ = ["Reader", "QkError", "usb_readers", "english_text", "chinese_text", "capi",
           "CONSTANTS"]
