#!/usr/bin/python3
"""Secure PIN entry and the reader's identity through a private pcscd.

Serves an RP and a DP reader from qkreader-emu, runs pcscd in a mount
namespace of its own (as pcsc_end_to_end.py does), scripts the cardholder's
keys and the card's PIN through the emulator's control channel, and checks
pyscard's SCardControl with FEATURE_VERIFY_PIN_DIRECT and
FEATURE_MODIFY_PIN_DIRECT on the user and SAM slots, SCardGetAttrib, and the
CCID project's example client scardcontrol (Debian's ccid source package,
fetched with apt-get source into the build directory and built there once).
pcscd's debug log and the library's trace must hold none of the PIN's digits.
Then, with pcscd gone, the tool's pin and mag commands run ten times in a row
against the same emulator. Every process it starts is stopped by its pid.
Exit 77 (skipped) where mount namespaces are not allowed.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcsc_end_to_end as e2e  # noqa: E402
from pcsc_end_to_end import Failure, check, run, wait_until  # noqa: E402

e2e.READERS = {
    "QK RP": ("COM1", "number", 7, "", "rp"),
    "QK DP": ("COM2", "number", 2, "", "dp"),
}
PIN = "739146"
NEW_PIN = "582063"
OK = b"\x90\x00"

# pcsc-lite's reader.h
CM_IOCTL_GET_FEATURE_REQUEST = 0x42000000 + 3400
FEATURE_VERIFY_PIN_DIRECT = 0x06
FEATURE_MODIFY_PIN_DIRECT = 0x07
FEATURE_IFD_PIN_PROPERTIES = 0x0A
FEATURE_GET_TLV_PROPERTIES = 0x12
SCARD_ATTR_VENDOR_NAME = 0x00010100
SCARD_ATTR_VENDOR_IFD_SERIAL_NO = 0x00010103


def features_of(response):
    features, at = {}, 0
    while at + 6 <= len(response):
        features[response[at]] = int.from_bytes(bytes(response[at + 2:at + 6]), "big")
        at += 6
    return features


def verify_structure(timeout):
    apdu = bytes([0x00, 0x20, 0x00, 0x81, 0x08]) + b"\xff" * 8
    # bTimerOut, bTimerOut2, bmFormatString (ASCII, bytes), bmPINBlockString,
    # bmPINLengthFormat, wPINMaxExtraDigit, bEntryValidationCondition,
    # bNumberMessage, wLangId, bMsgIndex, bTeoPrologue, ulDataLength
    return list(struct.pack("<BBBBBHBBHB3sI", timeout, 0, 0x82, 0x08, 0, 0x0408, 0x02, 1,
                            0x0409, 0, b"\0\0\0", len(apdu)) + apdu)


def modify_structure():
    apdu = bytes([0x00, 0x24, 0x00, 0x81, 0x10]) + b"\xff" * 16
    return list(struct.pack("<BBBBBBBHBBBHBBB3sI", 2, 0, 0x82, 0x08, 0, 0, 8, 0x0408, 0x03,
                            0x02, 0xFF, 0x0409, 0, 1, 2, b"\0\0\0", len(apdu)) + apdu)


def pin_forms(pin):
    data = pin.encode()
    return sorted({pin, data.hex().upper(), data.hex(" ").upper(), data.hex(":").upper()})


def check_pyscard(scard, emulator, name, port, slot):
    context = e2e.context_of(scard)
    rc, card, _ = scard.SCardConnect(context, name, scard.SCARD_SHARE_SHARED,
                                     scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
    check(rc == scard.SCARD_S_SUCCESS, name + ": connected")
    rc, response = scard.SCardControl(card, CM_IOCTL_GET_FEATURE_REQUEST, [])
    features = features_of(response)
    check(rc == scard.SCARD_S_SUCCESS and all(f in features for f in (
        FEATURE_VERIFY_PIN_DIRECT, FEATURE_MODIFY_PIN_DIRECT, FEATURE_IFD_PIN_PROPERTIES,
        FEATURE_GET_TLV_PROPERTIES)), name + ": the feature request lists the four features")
    verify, modify = features[FEATURE_VERIFY_PIN_DIRECT], features[FEATURE_MODIFY_PIN_DIRECT]
    cases = [
        ("the right PIN", "pin %s %s %s" % (port, slot, PIN), "keys %s %sE" % (port, PIN), 2, OK),
        ("a wrong PIN", "pin %s %s %s" % (port, slot, PIN), "keys %s 111111 enter" % port, 2,
         b"\x63\xc2"),
        ("a pause, then cancel", "pin %s %s %s" % (port, slot, PIN),
         "keys %s 73 pause 300 cancel" % port, 2, b"\x64\x01"),
        ("no keys", "pin %s %s %s" % (port, slot, PIN), "keys %s none" % port, 1, b"\x64\x00"),
        ("a blocked card", "pin %s %s %s blocked" % (port, slot, PIN), "keys %s %sE" % (port, PIN),
         2, b"\x69\x83"),
    ]
    for what, pin, keys, timeout, expected in cases:
        emulator.control(pin)
        emulator.control(keys)
        rc, response = scard.SCardControl(card, verify, verify_structure(timeout))
        check(rc == scard.SCARD_S_SUCCESS and bytes(response) == expected,
              "%s: VERIFY PIN DIRECT, %s: %s (got %s)" % (name, what, expected.hex(),
                                                          bytes(response).hex()))
    emulator.control("pin %s %s %s" % (port, slot, PIN))
    emulator.control("keys %s %sE / %sE / %sE" % (port, PIN, NEW_PIN, NEW_PIN))
    rc, response = scard.SCardControl(card, modify, modify_structure())
    check(rc == scard.SCARD_S_SUCCESS and bytes(response) == OK,
          "%s: MODIFY PIN DIRECT changes the PIN (got %s)" % (name, bytes(response).hex()))
    emulator.control("keys %s %sE" % (port, NEW_PIN))
    rc, response = scard.SCardControl(card, verify, verify_structure(2))
    check(rc == scard.SCARD_S_SUCCESS and bytes(response) == OK, name + ": the new PIN verifies")
    for attribute, want in ((SCARD_ATTR_VENDOR_NAME, b"Torvane\0"),
                            (SCARD_ATTR_VENDOR_IFD_SERIAL_NO, b"QKEMU00000000001\0")):
        rc, value = scard.SCardGetAttrib(card, attribute)
        check(rc == scard.SCARD_S_SUCCESS and bytes(value) == want,
              "%s: attribute %08X is %r" % (name, attribute, want))
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(context)


def apt_source_entry():
    """A deb-src entry for the mirror and suites apt already uses, from
    apt's own configuration."""
    out = subprocess.run(["apt-config", "dump"], capture_output=True, text=True).stdout
    parts = [line.split('"')[1] for line in out.splitlines()
             if line.startswith("Dir::Etc::sourceparts ")]
    folder = os.path.join("/etc/apt", parts[0] if parts else "sources.list.d")
    for entry in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not entry.endswith(".sources"):
            continue
        with open(os.path.join(folder, entry)) as f:
            for stanza in f.read().split("\n\n"):
                fields = dict(line.split(":", 1) for line in stanza.splitlines()
                              if ":" in line and not line.startswith("#"))
                fields = {k.strip(): v.strip() for k, v in fields.items()}
                if "deb" in fields.get("Types", "").split() and "main" in fields.get(
                        "Components", ""):
                    return "\n".join("%s: %s" % (k, v if k != "Types" else "deb-src")
                                     for k, v in fields.items()) + "\n"
    listing = "/etc/apt/sources.list"
    if os.path.exists(listing):
        with open(listing) as f:
            for line in f:
                if line.startswith("deb "):
                    return "deb-src" + line[3:]
    return None


def scardcontrol_program(cache):
    """scardcontrol built from Debian's ccid source, kept under `cache`."""
    program = os.path.join(cache, "scardcontrol")
    if os.path.exists(program):
        return program, None
    entry = apt_source_entry()
    if entry is None:
        return None, "apt's configuration names no Debian source to take ccid from"
    os.makedirs(cache, exist_ok=True)
    state = os.path.join(cache, "apt")
    os.makedirs(os.path.join(state, "lists", "partial"), exist_ok=True)
    parts = os.path.join(state, "sources.list.d")
    os.makedirs(parts, exist_ok=True)
    name = "ccid-src.sources" if entry.startswith("Types:") else "ccid-src.list"
    with open(os.path.join(parts, name), "w") as f:
        f.write(entry)
    # A private apt state: the system's lists and sources stay as they are.
    options = ["-o", "Dir::Etc::SourceList=/dev/null", "-o", "Dir::Etc::SourceParts=" + parts,
               "-o", "Dir::State::Lists=" + os.path.join(state, "lists"),
               "-o", "Dir::Cache=" + os.path.join(state, "cache")]
    os.makedirs(os.path.join(state, "cache", "archives", "partial"), exist_ok=True)
    update = subprocess.run(["apt-get", "-q"] + options + ["update"], capture_output=True,
                            text=True, timeout=240)
    if update.returncode != 0:
        raise Failure("apt-get update for ccid's source: " + update.stderr[-400:])
    fetch = subprocess.run(["apt-get", "-q"] + options + ["source", "--download-only", "ccid"],
                           cwd=cache, capture_output=True, text=True, timeout=240)
    if fetch.returncode != 0:
        raise Failure("apt-get source ccid: " + fetch.stderr[-400:])
    dsc = [n for n in os.listdir(cache) if n.endswith(".dsc")]
    shutil.rmtree(os.path.join(cache, "ccid-src"), ignore_errors=True)
    subprocess.run(["dpkg-source", "-x", "--no-check", dsc[0], "ccid-src"], cwd=cache,
                   capture_output=True, check=True, timeout=120)
    source = os.path.join(cache, "ccid-src", "examples", "scardcontrol.c")
    cflags = subprocess.run(["pkg-config", "--cflags", "--libs", "libpcsclite"],
                            capture_output=True, text=True, check=True).stdout.split()
    include = os.path.join(cache, "ccid-src", "src")
    part10 = os.path.join(cache, "ccid-src", "examples", "PCSCv2part10.c")
    build = subprocess.run(["cc", "-o", program, source, part10, "-I", include,
                            "-I", os.path.join(cache, "ccid-src")] + cflags,
                           capture_output=True, text=True)
    if build.returncode != 0:
        raise Failure("building scardcontrol: " + build.stderr[-600:])
    return program, None


def check_scardcontrol(program, emulator, env):
    # Its card must hold the test applet it selects first.
    emulator.control("pin COM1 user 1234 aid A000000018FF")
    emulator.control("keys COM1 1234E / 1234E / 5678E / 5678E")
    out = subprocess.run([program, "0"], env=env, capture_output=True, text=True, timeout=120,
                         input="\n")
    text = out.stdout + out.stderr
    check("FEATURE_VERIFY_PIN_DIRECT" in text and "FEATURE_MODIFY_PIN_DIRECT" in text
          and "FEATURE_GET_TLV_PROPERTIES" in text,
          "scardcontrol lists the features:\n" + "\n".join(
              l for l in text.splitlines() if "FEATURE" in l or "Tag" in l))
    check("card response [2 bytes]: 90 00" in text,
          "scardcontrol's secure PIN verification answers 90 00")
    return text


def check_no_digits(path, what, holds):
    with open(path, errors="replace") as f:
        text = f.read().upper()
    check(holds in text, "%s holds %s" % (what, holds))
    for pin in (PIN, NEW_PIN):
        for form in pin_forms(pin):
            check(form not in text, "%s holds no form %s of a PIN" % (what, form))


def check_tool_ten_times(tool, emulator, ports):
    env = dict(os.environ, QK_PORT_DIR=ports)
    for round_ in range(10):
        emulator.control("keys COM1 %sE" % PIN)
        rc, out = run([tool, "--port", "COM1", "pin", "--timeout", "3", "--show"], env)
        if rc != 0 or PIN not in out:
            raise Failure("qkreader pin, round %d: %s" % (round_ + 1, out.strip()))
        track2 = "6221%012d=2512" % round_
        emulator.control("swipe COM1 - %s -" % track2)
        rc, out = run([tool, "--port", "COM1", "mag", "--timeout", "3"], env)
        if rc != 0 or track2 not in out:
            raise Failure("qkreader mag, round %d: %s" % (round_ + 1, out.strip()))
    check(True, "qkreader pin and mag work ten times in a row against one emulator")
    emulator.control("swipe COM1 bad")
    rc, out = run([tool, "--port", "COM1", "mag", "--timeout", "3"], env)
    check(rc != 0, "a bad swipe is an error: " + out.strip().splitlines()[-1])
    emulator.control("keys COM2 %sE" % PIN)
    rc, out = run([tool, "--port", "COM2", "pin", "--timeout", "3", "--show"], env)
    check(rc == 0 and PIN in out, "qkreader pin on the DP reader")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--workdir", default=tempfile.gettempdir())
    parser.add_argument("--cache", required=True)
    args = parser.parse_args()
    allowed, reason = e2e.namespaces_allowed()
    if not allowed:
        print("skipped: a private mount namespace for pcscd is not allowed here (%s)" % reason)
        return e2e.SKIPPED
    program, why = scardcontrol_program(os.path.abspath(args.cache))

    work = tempfile.mkdtemp(prefix="pcsc-pin-", dir=args.workdir)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    env = dict(os.environ, PCSCLITE_CSOCK_NAME=os.path.join(run_dir, "pcscd.comm"))
    os.environ.update(env)
    from smartcard import scard

    started = e2e.Started()
    emulator = e2e.Emulator(started, os.path.abspath(args.emulator), work)
    try:
        emulator.start()
        e2e.write_config(os.path.join(work, "conf"), os.path.abspath(args.driver), emulator.ports)
        pcscd = ("mount -t tmpfs tmpfs /run && mkdir -p /run/pcscd && "
                 "mount --bind \"$1\" /run/pcscd && exec pcscd --foreground --debug -c \"$2\"")
        trace = os.path.join(work, "frames.trace")
        log_path = os.path.join(work, "pcscd.log")
        with open(log_path, "w") as log:
            pcscd_proc = started.start(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c", pcscd, "sh",
                 run_dir, os.path.join(work, "conf")], log,
                env=dict(os.environ, QK_PORT_DIR=emulator.ports, QKREADER_TRACE=trace))
        wait_until(lambda: os.path.exists(env["PCSCLITE_CSOCK_NAME"]), "pcscd's socket")
        names = e2e.slot_names()
        wait_until(lambda: (lambda rc, out: all(n in out for n in names))(
            *run(["pcsc_scan", "-r"], env)), "pcsc_scan -r to list every slot")
        for name, port, slot in ((names[0], "COM1", "user"), (names[1], "COM1", "sam1"),
                                 (names[7], "COM2", "user"), (names[8], "COM2", "sam1")):
            check_pyscard(scard, emulator, name, port, slot)
        if program is None:
            print("skipped: scardcontrol:", why)
        else:
            check_scardcontrol(program, emulator, env)
        started.stop(pcscd_proc)
        check_no_digits(log_path, "pcscd -d's log", "SCARDCONTROL()")
        # C031: the RP reader's APDU exchange, which carried the VERIFY.
        check_no_digits(trace, "the library's trace", "C031")
        check_tool_ten_times(os.path.abspath(args.tool), emulator, emulator.ports)
        return 0
    except Failure as failure:
        return e2e.report_failure(failure, work)
    finally:
        started.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAILED:", failure)
        sys.exit(1)
