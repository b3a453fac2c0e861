"""The library's result codes as Python exceptions."""
import ctypes

from ._capi import CONSTANTS
from ._lib import lib

_INT32_MIN = -2 ** 31
_INT32_MAX = 2 ** 31 - 1


def _code_argument(code):
    # ctypes would wrap a code beyond 32 bits silently into another code.
    if isinstance(code, bool) or not isinstance(code, int):
        raise TypeError("code must be int, not %s" % type(code).__name__)
    if not _INT32_MIN <= code <= _INT32_MAX:
        raise ValueError("code must be a 32-bit value (%d..%d), not %d"
                         % (_INT32_MIN, _INT32_MAX, code))
    return code


def english_text(code):
    """English text of a result code: the table's, a DP reader's device
    status named (-134 "no card (DP status 0x86)"), else "unknown error"."""
    return lib.qkGetErrEnglish(_code_argument(code)).decode("utf-8")


def chinese_text(code):
    """The library's Chinese text of a result code, decoded from GBK, unpadded."""
    buffer = ctypes.create_string_buffer(CONSTANTS["QK_ERROR_TEXT_SIZE"])
    lib.getErrDescription(_code_argument(code), 0, buffer)
    return buffer.value.decode("gbk", errors="replace").rstrip(" ")


class QkError(Exception):
    """A negative result of the library: .code, .text (English), .chinese,
    .operation, and .detail: for a failed open, the library's report of what
    the open tried (qkGetLastOpenError), else empty."""

    def __init__(self, code, operation="", detail=""):
        self.code = code
        self.text = english_text(code)
        self.chinese = chinese_text(code)
        self.operation = operation
        self.detail = detail
        where = operation + ": " if operation else ""
        message = "%s%d %s" % (where, code, self.text)
        if detail:
            message += "\n" + detail
        super().__init__(message)


def check(result, operation):
    """Returns a non-negative result, raises QkError for a negative one."""
    if result < 0:
        raise QkError(result, operation)
    return result
