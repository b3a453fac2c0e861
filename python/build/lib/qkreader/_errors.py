"""The library's result codes as Python exceptions."""
import ctypes

from ._capi import CONSTANTS
from ._lib import lib


def english_text(code):
    """English text of a result code; "unknown error" outside the table."""
    return lib.qkGetErrEnglish(int(code)).decode("utf-8")


def chinese_text(code):
    """The library's Chinese text of a result code, decoded from GBK, unpadded."""
    buffer = ctypes.create_string_buffer(CONSTANTS["QK_ERROR_TEXT_SIZE"])
    lib.getErrDescription(int(code), 0, buffer)
    return buffer.value.decode("gbk", errors="replace").rstrip(" ")


class QkError(Exception):
    """A negative result of the library: .code, .text (English), .chinese."""

    def __init__(self, code, operation=""):
        self.code = code
        self.text = english_text(code)
        self.chinese = chinese_text(code)
        self.operation = operation
        where = operation + ": " if operation else ""
        super().__init__("%s%d %s" % (where, code, self.text))


def check(result, operation):
    """Returns a non-negative result, raises QkError for a negative one."""
    if result < 0:
        raise QkError(result, operation)
    return result
