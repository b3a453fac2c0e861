"""The declarations of the C interface for Windows host programs in other
languages, rendered by gen_capi.py from what it reads in include/qkreader.h:

- C# (P/Invoke): one static class of extern methods, stdcall on 32-bit
  Windows (the one convention elsewhere); strings in, byte arrays for every
  buffer the library fills, out parameters for single values;
- Pascal: one unit for Delphi and Free Pascal, stdcall on Windows and cdecl
  elsewhere.

Each function carries the header's comment on it, which gives its buffer
rules (how much it writes at most). The comments come from the header's
text as written; the types and names from the preprocessed header.
"""
import re

# Single values a function writes through a pointer.
_CS_OUT = {
    "int*": "int", "int32_t*": "int", "int16_t*": "short", "uint16_t*": "ushort",
    "uint32_t*": "uint", "uint64_t*": "ulong", "float*": "float", "void**": "IntPtr",
}
_CS_VALUE = {
    "void": "void", "int": "int", "int32_t": "int", "short": "short", "unsigned char": "byte",
    "float": "float", "uint32_t": "uint", "unsigned": "uint", "intptr_t": "IntPtr",
    "void*": "IntPtr",
}
_CS_FIELD = {"int32_t": "int"}
_CS_RESERVED = {"out", "in", "ref", "string", "object", "base", "params", "lock", "fixed",
                "event", "operator", "checked", "default", "delegate", "internal", "is", "as"}

_PAS_TYPES = {
    "void*": "Pointer", "void**": "PPointer", "int": "LongInt", "int32_t": "LongInt",
    "short": "SmallInt", "unsigned char": "Byte", "float": "Single", "uint32_t": "LongWord",
    "unsigned": "LongWord", "intptr_t": "NativeInt", "char*": "PAnsiChar",
    "const char*": "PAnsiChar", "unsigned char*": "PByte", "const unsigned char*": "PByte",
    "int*": "PLongInt", "int32_t*": "PLongInt", "int16_t*": "PSmallInt", "uint16_t*": "PWord",
    "uint32_t*": "PLongWord", "uint64_t*": "PQkUInt64", "float*": "PSingle",
}
_PAS_FIELD = {"int32_t": "LongInt", "char": "AnsiChar"}
_PAS_RESERVED = {
    "and", "array", "as", "begin", "case", "class", "const", "div", "do", "downto", "else", "end",
    "except", "file", "finally", "for", "function", "goto", "if", "implementation", "in",
    "inherited", "inline", "interface", "is", "label", "mod", "nil", "not", "object", "of", "on",
    "operator", "or", "out", "packed", "procedure", "program", "property", "raise", "record",
    "repeat", "result", "set", "shl", "shr", "string", "then", "to", "try", "type", "unit",
    "until", "uses", "var", "while", "with", "xor",
}
_PAS_CALL = "{$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}"


def comments(header_text):
    """Function name -> the comment lines the header gives it: the comment
    just above its declaration, and one at the end of its line. A comment
    above several declarations may speak of all of them or of the first only,
    so the others get it as the comment of the group that starts there."""
    found = {}
    current = []
    first = None
    lines = header_text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        if line.startswith("/*"):
            block = [line]
            while "*/" not in block[-1] and i + 1 < len(lines):
                i += 1
                # A continuation line's leading "*" is the comment's margin.
                block.append(re.sub(r"^\*(?!/)\s?", "", lines[i].strip()))
            text = " ".join(block)
            text = re.sub(r"^/\*+|\*/$", "", text)
            current = [re.sub(r"\s+", " ", text).strip()]
            first = None
        elif not line or line.startswith("#"):
            current = []
        elif line.startswith("QK_API"):
            statement = line
            while ";" not in statement and i + 1 < len(lines):
                i += 1
                statement += " " + lines[i].strip()
            name = re.search(r"([A-Za-z_]\w*)\s*\(", statement.replace("QK_CALL", ""))
            trailing = re.search(r";\s*/\*(.*?)\*/", statement)
            if name and current and first is None:
                first = name.group(1)
                notes = list(current)
            elif name and current:
                notes = ["The comment on the group from %s: %s" % (first, current[0])]
            else:
                notes = []
            if trailing:
                notes.append(trailing.group(1).strip())
            if name and notes:
                found[name.group(1)] = notes
        i += 1
    return found


def callbacks(preprocessed):
    """The function-pointer types: name -> (result, ((type, name), ...))."""
    found = {}
    text = re.sub(r"\s+", " ", preprocessed)
    for m in re.finditer(r"typedef (\w[\w ]*?) ?\( ?\* ?(\w+)\) ?\(([^()]*)\);", text):
        params = []
        for p in m.group(3).split(","):
            p = re.sub(r"\s*\*", "*", p.strip())
            t, n = re.match(r"^(.*?[\s*])([A-Za-z_]\w*)$", p).groups()
            params.append((re.sub(r"\s+", " ", t.strip()), n))
        found[m.group(2)] = (m.group(1).strip(), tuple(params))
    return found


def _wrap(prefix, text, width=96):
    """Comment text as lines of at most `width` characters, each after `prefix`."""
    out, line = [], ""
    for word in text.split():
        if line and len(prefix) + len(line) + 1 + len(word) > width:
            out.append(prefix + line)
            line = word
        else:
            line = (line + " " + word) if line else word
    if line:
        out.append(prefix + line)
    return out


def _cs_name(name):
    return "@" + name if name in _CS_RESERVED else name


def _cs_parameter(c_type, name, records, callback_names, record_as_pointer):
    name = _cs_name(name)
    if c_type == "const char*":
        return "[MarshalAs(UnmanagedType.LPStr)] string " + name
    if c_type in ("char*", "unsigned char*"):
        return "[Out] byte[] " + name
    if c_type == "const unsigned char*":
        return "[In] byte[] " + name
    if c_type in _CS_OUT:
        return "out %s %s" % (_CS_OUT[c_type], name)
    if c_type.endswith("*") and c_type[:-1] in records:
        return ("IntPtr " + name) if record_as_pointer else ("out %s %s" % (c_type[:-1], name))
    if c_type in callback_names:
        return "%s %s" % (c_type, name)
    return "%s %s" % (_CS_VALUE[c_type], name)


def _cs_result(c_type):
    # A text the library keeps (never freed by the caller): a pointer, read
    # with Native.Text; marshalled as string, .NET would free it.
    return "IntPtr" if c_type == "const char*" else _CS_VALUE[c_type]


def render_csharp(found, names, records, calls, notes, values, version):
    lines = [
        "// Generated by python/gen_capi.py from include/qkreader.h: do not edit.",
        "// P/Invoke declarations of every exported C function of qkreader.",
        "//",
        "// Strings in are string (the system's code page on Windows, UTF-8 elsewhere);",
        "// every buffer the library fills is a byte[] the caller allocates as large as",
        "// the function's comment says it writes at most (the QK_ sizes below); single",
        "// values come back through out parameters. Native.Text reads a filled buffer",
        "// or a returned text in the host encoding. 32-bit Windows: stdcall, the",
        "// plain names of qkreader.dll; 64 bits and Linux: the one convention.",
        "using System;",
        "using System.Runtime.InteropServices;",
        "",
        "namespace QkReader",
        "{",
    ]
    for name in sorted(records):
        lines += ["    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]",
                  "    public struct %s" % name, "    {"]
        for field, c_type, count in records[name]:
            if c_type == "char" and count:
                lines.append("        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = %d)]"
                             " public string %s;" % (count, field))
            else:
                lines.append("        public %s %s;" % (_CS_FIELD[c_type], field))
        lines += ["    }", ""]
    for name in sorted(calls):
        result, params = calls[name]
        args = []
        for c_type, pname in params:
            cs = {"const unsigned char*": "IntPtr", "const char*": "IntPtr",
                  "void*": "IntPtr"}.get(c_type, _CS_VALUE.get(c_type))
            args.append("%s %s" % (cs, _cs_name(pname)))
        lines += ["    [UnmanagedFunctionPointer(CallingConvention.StdCall)]",
                  "    public delegate %s %s(%s);" % (_CS_VALUE[result], name, ", ".join(args)),
                  ""]
    lines += [
        "    public static class Native",
        "    {",
        '        public const string Library = "qkreader";',
        '        public const string Version = "%s";' % version,
    ]
    lines += ["        public const int %s = %d;" % (k, values[k]) for k in sorted(values)]
    lines += [
        "",
        "        // A NUL-terminated text in the host encoding, from a filled buffer.",
        "        public static string Text(byte[] buffer)",
        "        {",
        "            int length = Array.IndexOf(buffer, (byte)0);",
        "            if (length < 0) length = buffer.Length;",
        "            GCHandle pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);",
        "            try { return Marshal.PtrToStringAnsi(pin.AddrOfPinnedObject(), length); }",
        "            finally { pin.Free(); }",
        "        }",
        "",
        "        // A text the library returned (and keeps): null for a null pointer.",
        "        public static string Text(IntPtr text)",
        "        {",
        "            return text == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(text);",
        "        }",
    ]
    record_names = set(records)
    for fname in sorted(found):
        result, types = found[fname]
        pnames = names[fname]
        variants = [False]
        if any(t.endswith("*") and t[:-1] in record_names for t in types):
            variants.append(True)  # a second form that can pass IntPtr.Zero
        lines.append("")
        for note in notes.get(fname, []):
            lines += _wrap("        // ", note)
        for as_pointer in variants:
            params = [_cs_parameter(t, n, record_names, calls, as_pointer)
                      for t, n in zip(types, pnames)]
            lines += [
                "        [DllImport(Library, EntryPoint = \"%s\", ExactSpelling = true,"
                " CallingConvention = CallingConvention.StdCall)]" % fname,
                "        public static extern %s %s(%s);" % (_cs_result(result), fname,
                                                          ", ".join(params)),
            ]
    lines += ["    }", "}", ""]
    return "\n".join(lines)


def _pas_name(name, taken):
    out = name
    while out.lower() in _PAS_RESERVED or out.lower() in taken:
        out += "_"
    taken.add(out.lower())
    return out


def _pas_type(c_type, records):
    if c_type.endswith("*") and c_type[:-1] in records:
        return "P" + c_type[:-1]
    return _PAS_TYPES.get(c_type, c_type)


def _pas_signature(kind_name, result, params, records, taken):
    args = []
    for c_type, pname in params:
        args.append("%s: %s" % (_pas_name(pname, taken), _pas_type(c_type, records)))
    arglist = "(%s)" % "; ".join(args) if args else ""
    if result == "void":
        return "procedure %s%s" % (kind_name, arglist)
    return "function %s%s: %s" % (kind_name, arglist, _pas_type(result, records))


def render_pascal(found, names, records, calls, notes, values, version):
    lines = [
        "{ Generated by python/gen_capi.py from include/qkreader.h: do not edit.",
        "  The declarations of every exported C function of qkreader, for Delphi and",
        "  Free Pascal. PAnsiChar texts are in the host encoding; every buffer the",
        "  library fills is the caller's, as large as the function's comment says it",
        "  writes at most (the QK_ sizes below). Windows: stdcall, the plain names of",
        "  qkreader.dll; elsewhere the C convention and libqkreader. }",
        "unit qkreader;",
        "",
        "{$IFDEF FPC}{$MODE DELPHI}{$PACKRECORDS C}{$ENDIF}",
        "",
        "interface",
        "",
        "const",
        "  QkLibrary = {$IFDEF MSWINDOWS}'qkreader.dll'{$ELSE}'qkreader'{$ENDIF};",
        "  QKREADER_VERSION = '%s';" % version,
    ]
    lines += ["  %s = %d;" % (k, values[k]) for k in sorted(values)]
    lines += ["", "type", "  PQkUInt64 = ^UInt64;"]
    for name in sorted(records):
        lines.append("  %s = record" % name)
        for field, c_type, count in records[name]:
            if count:
                lines.append("    %s: array[0..%d] of %s;" % (field, count - 1,
                                                            _PAS_FIELD[c_type]))
            else:
                lines.append("    %s: %s;" % (field, _PAS_FIELD[c_type]))
        lines += ["  end;", "  P%s = ^%s;" % (name, name)]
    for name in sorted(calls):
        result, params = calls[name]
        signature = _pas_signature("", result, params, records, {name.lower()})
        lines.append("  %s = %s; %s;" % (name, signature.replace(" (", "("), _PAS_CALL))
    for fname in sorted(found):
        result, types = found[fname]
        lines.append("")
        for note in notes.get(fname, []):
            lines += _wrap("// ", note)
        signature = _pas_signature(fname, result, list(zip(types, names[fname])), records,
                                   {fname.lower()})
        lines.append("%s; %s; external QkLibrary name '%s';" % (signature, _PAS_CALL, fname))
    lines += ["", "implementation", "", "end.", ""]
    return "\n".join(lines)
