"""Loads the shared library and gives every exported function its prototype.

The prototypes come from _capi.py, which gen_capi.py writes from the C header,
so ctypes checks each argument's type: a wrong one raises ctypes.ArgumentError
instead of reaching the library as garbage.
"""
import ctypes
import os
import sys

from ._capi import PROTOTYPES, STRUCTURES

_TYPES = {
    "void": None,
    "int": ctypes.c_int,
    "unsigned": ctypes.c_uint,
    "short": ctypes.c_short,
    "unsigned char": ctypes.c_ubyte,
    "float": ctypes.c_float,
    "uint32_t": ctypes.c_uint32,
    "int32_t": ctypes.c_int32,
    "intptr_t": ctypes.c_ssize_t,
    "void*": ctypes.c_void_p,
    "void**": ctypes.POINTER(ctypes.c_void_p),
    "char*": ctypes.c_char_p,
    "const char*": ctypes.c_char_p,
    "unsigned char*": ctypes.POINTER(ctypes.c_ubyte),
    "const unsigned char*": ctypes.POINTER(ctypes.c_ubyte),
    "int*": ctypes.POINTER(ctypes.c_int),
    "int16_t*": ctypes.POINTER(ctypes.c_int16),
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "uint16_t*": ctypes.POINTER(ctypes.c_uint16),
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "uint64_t*": ctypes.POINTER(ctypes.c_uint64),
    "float*": ctypes.POINTER(ctypes.c_float),
    # The frame-trace sinks; the module does not offer them, so only None fits.
    "QkFrameTraceFn": ctypes.c_void_p,
    "QkFrameTraceTextFn": ctypes.c_void_p,
}

_FIELD_TYPES = {"char": ctypes.c_char, "int32_t": ctypes.c_int32}


def _structure(name, fields):
    """The ctypes layout of one of the header's records."""
    members = [(field, _FIELD_TYPES[c_type] * count if count else _FIELD_TYPES[c_type])
               for field, c_type, count in fields]
    return type(name, (ctypes.Structure,), {"_fields_": members})


# The header's records by name, e.g. records["QkGenerationInfo"]().
records = {name: _structure(name, fields) for name, fields in STRUCTURES.items()}
_TYPES.update({name + "*": ctypes.POINTER(record) for name, record in records.items()})


def _library_name():
    # QKREADER_LIBRARY picks a library that is not installed, a build tree's.
    chosen = os.environ.get("QKREADER_LIBRARY")
    if chosen:
        return chosen
    if sys.platform == "win32":
        return "qkreader.dll"
    if sys.platform == "darwin":
        return "libqkreader.0.dylib"
    return "libqkreader.so.0"


def _load():
    name = _library_name()
    # 32-bit Windows exports stdcall functions; everywhere else it is the C convention.
    is_win32_stdcall = sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4
    loader = ctypes.WinDLL if is_win32_stdcall else ctypes.CDLL
    try:
        library = loader(name)
    except OSError as error:
        raise ImportError("qkreader: cannot load the library %s (%s); set QKREADER_LIBRARY "
                          "to its path" % (name, error)) from error
    for function_name, (result, parameters) in PROTOTYPES.items():
        function = getattr(library, function_name)
        function.restype = _TYPES[result]
        function.argtypes = [_TYPES[p] for p in parameters]
    return library


lib = _load()
