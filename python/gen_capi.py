#!/usr/bin/env python3
"""Writes qkreader/_capi.py, the ctypes prototypes of every exported C function
and the layouts of the records they take, from include/qkreader.h, and checks
that the header's functions are exactly the C names the shared library exports
(src/qkreader.map). From the same reading it writes the declarations for host
programs in other languages (capi_languages.py): bindings/csharp/QkReader.cs
(C# P/Invoke) and bindings/pascal/qkreader.pas (Delphi and Free Pascal).

    gen_capi.py [--check] [--cc COMPILER]

--check compares instead of writing and fails when a committed file is out
of date, so a changed header cannot leave the module or the declarations behind.
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HEADER = os.path.join(ROOT, "include", "qkreader.h")
MAP = os.path.join(ROOT, "src", "qkreader.map")
OUTPUT = os.path.join(HERE, "qkreader", "_capi.py")
CSHARP = os.path.join(ROOT, "bindings", "csharp", "QkReader.cs")
PASCAL = os.path.join(ROOT, "bindings", "pascal", "qkreader.pas")

sys.path.insert(0, HERE)
import capi_languages  # noqa: E402  (beside this file)

# The C types the header uses, in the spelling the module's loader knows.
KNOWN_TYPES = {
    "void", "int", "short", "unsigned char", "float", "uint32_t", "int32_t", "intptr_t",
    "void*", "void**", "char*", "const char*", "unsigned char*", "const unsigned char*",
    "int*", "int16_t*", "int32_t*", "uint16_t*", "uint32_t*", "uint64_t*", "float*",
    "QkFrameTraceFn", "QkFrameTraceTextFn", "unsigned",
}

DECLARATION = re.compile(r"^(?P<ret>.*?[\s*])(?P<name>[A-Za-z_]\w*)\s*\((?P<args>[^()]*)\)$")

# The records the header passes by pointer ("typedef struct X {...} X;"), and
# the field types the module's loader can lay out.
STRUCTURE = re.compile(r"typedef struct (?P<tag>\w+) \{(?P<body>[^{}]*)\} (?P<name>\w+);")
FIELD = re.compile(r"^(?P<type>[A-Za-z_]\w*) (?P<name>[A-Za-z_]\w*)(?:\[(?P<count>\d+)\])?$")
FIELD_TYPES = {"char", "int32_t"}


def normalise(c_type):
    c_type = re.sub(r"\s+", " ", c_type.strip())
    return re.sub(r"\s*\*", "*", c_type)


def parameter_type(parameter, known):
    parameter = normalise(parameter)
    # Drop the parameter's name; what stays is its type.
    match = re.match(r"^(.*?[\s*])([A-Za-z_]\w*)$", parameter)
    if match and normalise(match.group(1)) in known:
        return normalise(match.group(1))
    return parameter


def preprocess(cc):
    # Preprocessed as the library is built, so every macro-made name appears.
    return subprocess.run([cc, "-E", "-P", "-DQKREADER_BUILD", "-x", "c", HEADER],
                          check=True, capture_output=True, text=True).stdout


def structures(preprocessed):
    """Each record: its name -> ((field, type, array length or 0), ...) in order."""
    found = {}
    for match in STRUCTURE.finditer(re.sub(r"\s+", " ", preprocessed)):
        if match.group("tag") != match.group("name"):
            sys.exit("gen_capi: struct %s is typedef'd as %s" % (match.group("tag"),
                                                                 match.group("name")))
        fields = []
        for declaration in match.group("body").split(";"):
            declaration = normalise(declaration)
            if not declaration:
                continue
            field = FIELD.match(declaration)
            if not field or field.group("type") not in FIELD_TYPES:
                sys.exit("gen_capi: %s has a field the module cannot lay out: %s"
                         % (match.group("name"), declaration))
            fields.append((field.group("name"), field.group("type"),
                           int(field.group("count") or 0)))
        found[match.group("name")] = tuple(fields)
    return found


def prototypes(preprocessed, records):
    known = KNOWN_TYPES | records
    marker = '__attribute__((visibility("default")))'
    found = {}
    for statement in preprocessed.replace("\n", " ").split(";"):
        if marker not in statement:
            continue
        statement = statement.replace(marker, " ").strip()
        match = DECLARATION.match(statement)
        if not match:
            sys.exit("gen_capi: cannot read the declaration: " + statement)
        args = match.group("args").strip()
        arg_types = ([] if args in ("", "void")
                     else [parameter_type(a, known) for a in args.split(",")])
        result = normalise(match.group("ret"))
        for c_type in [result] + arg_types:
            if c_type not in known:
                sys.exit("gen_capi: %s uses the unknown type %r" % (match.group("name"), c_type))
        found[match.group("name")] = (result, tuple(arg_types))
    return found


def parameter_names(preprocessed, found):
    """Each function's parameter names, in order; a0, a1, ... where the header
    gives none (the macro-made declarations)."""
    marker = '__attribute__((visibility("default")))'
    names = {}
    for statement in preprocessed.replace("\n", " ").split(";"):
        if marker not in statement:
            continue
        match = DECLARATION.match(statement.replace(marker, " ").strip())
        name = match.group("name")
        args = match.group("args").strip()
        parts = [] if args in ("", "void") else args.split(",")
        result = []
        for index, (part, c_type) in enumerate(zip(parts, found[name][1])):
            part = normalise(part)
            given = part[len(c_type):].strip() if part.startswith(c_type) else ""
            result.append(given if re.match(r"^[A-Za-z_]\w*$", given) else "a%d" % index)
        names[name] = tuple(result)
    return names


def exported_names():
    text = open(MAP, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'extern "C\+\+"\s*\{[^}]*\};', "", text)
    text = text.split("global:", 1)[1].split("local:", 1)[0]
    return set(re.findall(r"([A-Za-z_]\w*)\s*;", text))


def constants():
    header = open(HEADER, encoding="utf-8").read()
    values = {m.group(1): int(m.group(2), 0)
              for m in re.finditer(r"^#define (QK_[A-Z0-9_]+) (0x[0-9A-Fa-f]+|\d+)\b", header,
                                   re.M)}
    version = re.search(r'^#define QKREADER_VERSION "([^"]+)"', header, re.M).group(1)
    return values, version


def render(found, records, values, version):
    lines = [
        "# Generated by python/gen_capi.py from include/qkreader.h: do not edit.",
        "# Every exported C function: name -> (result type, parameter types).",
        "",
        "VERSION = %r" % version,
        "",
        "CONSTANTS = {",
    ]
    lines += ["    %r: %d," % (k, values[k]) for k in sorted(values)]
    lines += ["}", "",
              "# Every record passed by pointer: name -> ((field, type, array length or 0), ...).",
              "STRUCTURES = {"]
    lines += ["    %r: %r," % (name, records[name]) for name in sorted(records)]
    lines += ["}", "", "PROTOTYPES = {"]
    for name in sorted(found):
        result, args = found[name]
        lines.append("    %r: (%r, %r)," % (name, result, args))
    lines += ["}", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    options = parser.parse_args()

    preprocessed = preprocess(options.cc)
    records = structures(preprocessed)
    found = prototypes(preprocessed, {name + "*" for name in records})
    exported = exported_names()
    if set(found) != exported:
        sys.exit("gen_capi: header and export list differ; only in the header: %s; "
                 "only exported: %s" % (sorted(set(found) - exported),
                                        sorted(exported - set(found))))
    values, version = constants()
    names = parameter_names(preprocessed, found)
    calls = capi_languages.callbacks(preprocessed)
    notes = capi_languages.comments(open(HEADER, encoding="utf-8").read())
    outputs = {
        OUTPUT: render(found, records, values, version),
        CSHARP: capi_languages.render_csharp(found, names, records, calls, notes, values, version),
        PASCAL: capi_languages.render_pascal(found, names, records, calls, notes, values, version),
    }
    if options.check:
        for path, text in outputs.items():
            current = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
            if current != text:
                sys.exit("gen_capi: %s is out of date; run python/gen_capi.py" % path)
        print("gen_capi: %d prototypes match the header and the export list, in Python, C#"
              " and Pascal" % len(found))
        return
    for path, text in outputs.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
    print("gen_capi: wrote %d prototypes in Python, C# and Pascal" % len(found))


if __name__ == "__main__":
    main()
