#!/usr/bin/python3
"""The driver under a private pcscd, checked by clients no one here wrote.

Serves an RP and a DP reader from qkreader-emu, runs pcscd in a mount
namespace of its own (a tmpfs on /run, this test's directory bound on
/run/pcscd, so the system's pcscd is never touched), and checks pcsc_scan,
opensc-tool and pyscard against it: raw 61xx and 6Cxx, card removal and
reinsertion, the lines unplugged and replugged, the emulator killed and
restarted, a card swapped and a line dropped within one poll (each with a
handle opened before). Every process it starts is stopped by its pid. Exit 77 (skipped) where mount namespaces are not allowed.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
# Bounds for waits on pcscd's polling (every 400 ms) and the driver's
# reconnection; far below a hang.
WAIT_S = 15
STOP_S = 5

READERS = {
    # reader: (emulator port, DEVICENAME form, slots, slot suffix, generation)
    "QK RP": ("COM1", "number", 7, "", "rp"),  # six contact slots and the RF field
    # pcscd serves 16 slots: two more RP readers fit when they name fewer.
    "QK R2": ("COM3", "number", 2, "@user.field", "rp"),
    # pcscd takes a DEVICENAME with no colon for a file that must exist: a
    # device path with a suffix names its rate too.
    "QK R3": ("COM4", "path", 3, ":115200@field.sam1.user", "rp"),
    "QK DP": ("COM2", "path", 2, "", "dp"),
}
CPU_ATR = bytes([0x3B, 0x68, 0x00, 0x00]) + b"QKEMUCPU"
SAM_ATR = bytes([0x3B, 0x68, 0x00, 0x00]) + b"QKEMUSAM"
# The emulator's T=1 card ("cput1"): T=1 alone, the CPU card's file.
T1_ATR = bytes([0x3B, 0x88, 0x01]) + b"QKEMUT=1" + bytes([0x96])
CARDS = {  # slot: (ATR, file id, content)
    0: (CPU_ATR, 0x15, b"QKEMU CPU CARD FILE 0015 DATA.01"),
    1: (SAM_ATR, 0x16, b"QKEMU SAM FILE16"),
}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def wait_until(probe, what):
    deadline = time.monotonic() + WAIT_S
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


class Started:
    """The processes this test started, stopped by pid."""

    def __init__(self):
        self.procs = []

    def start(self, argv, log, env=None):
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env)
        self.procs.append(proc)
        return proc

    def stop(self, proc, sig=signal.SIGTERM):
        if proc.poll() is None:
            os.kill(proc.pid, sig)
            try:
                proc.wait(STOP_S)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
        if proc in self.procs:
            self.procs.remove(proc)

    def stop_all(self):
        for proc in reversed(list(self.procs)):
            self.stop(proc)


def run(argv, env):
    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    return out.returncode, out.stdout + out.stderr


def namespaces_allowed():
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    return probe.returncode == 0, probe.stderr.strip()


class Emulator:
    def __init__(self, started, program, work, readers=None):
        self.started, self.program, self.work = started, program, work
        self.readers = readers or READERS
        self.ports = os.path.join(work, "ports")
        self.control_path = os.path.join(work, "control")
        self.proc = None

    def start(self):
        argv = [self.program, "--dir", self.ports, "--control", self.control_path]
        for port, _, _, _, generation in self.readers.values():
            argv += ["--port", port, "--generation", generation]
        with open(os.path.join(self.work, "emulator.log"), "a") as log:
            self.proc = self.started.start(argv, log)
        wait_until(lambda: os.path.exists(self.control_path), "the emulator's control socket")
        # The demo memory cards share the user slot; the PC/SC readers here
        # serve the CPU card, so they go.
        for port, _, _, _, _ in self.readers.values():
            self.control("remove %s memory" % port)

    def kill(self):
        self.started.stop(self.proc, signal.SIGKILL)
        # A killed emulator leaves its socket behind.
        if os.path.exists(self.control_path):
            os.unlink(self.control_path)

    def control(self, *commands):
        """Sends the commands on one connection, each after the answer to the
        one before (a swap within a millisecond); the last answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.control_path)
            answers = s.makefile()
            for command in commands:
                s.sendall((command + "\n").encode())
                reply = answers.readline().strip()
                if not reply.startswith("ok"):
                    raise Failure("emulator control '%s': %s" % (command, reply))
        return reply


def write_config(conf, driver, ports, readers=None):
    lines = []
    for name, (port, form, _, suffix, _) in (readers or READERS).items():
        number = port[3:]
        device = port + ":115200" if form == "number" else os.path.join(ports, "com" + number)
        device += suffix
        lines += ['FRIENDLYNAME "%s"' % name, "DEVICENAME   " + device, "LIBPATH      " + driver, ""]
    os.makedirs(conf)
    with open(os.path.join(conf, "qkreader"), "w") as f:
        f.write("\n".join(lines))


def start_pcscd(started, work, run_dir, extra_env):
    """pcscd in a mount namespace of its own, with the readers of
    work/conf; returns once its socket is there."""
    pcscd = ("mount -t tmpfs tmpfs /run && mkdir -p /run/pcscd && "
             "mount --bind \"$1\" /run/pcscd && exec pcscd --foreground --debug -c \"$2\"")
    with open(os.path.join(work, "pcscd.log"), "w") as log:
        proc = started.start(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", pcscd, "sh",
             run_dir, os.path.join(work, "conf")], log, env=dict(os.environ, **extra_env))
    wait_until(lambda: os.path.exists(os.path.join(run_dir, "pcscd.comm")), "pcscd's socket")
    return proc


def slot_names():
    names = []
    for index, (name, (_, _, slots, _, _)) in enumerate(READERS.items()):
        names += ["%s %02X %02X" % (name, index, slot) for slot in range(slots)]
    return names


def report_failure(failure, work):
    """Says what failed, with the last lines of pcscd's and the emulator's logs; 1."""
    print("FAILED:", failure)
    for log in ("pcscd.log", "emulator.log"):
        path = os.path.join(work, log)
        if os.path.exists(path):
            print("---- last lines of", log)
            with open(path, errors="replace") as f:
                print("".join(f.readlines()[-40:]))
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--workdir", default=tempfile.gettempdir())
    args = parser.parse_args()
    args.driver, args.emulator = os.path.abspath(args.driver), os.path.abspath(args.emulator)
    args.tool = os.path.abspath(args.tool)

    allowed, reason = namespaces_allowed()
    if not allowed:
        print("skipped: a private mount namespace for pcscd is not allowed here (%s)" % reason)
        return SKIPPED
    for tool in ("pcscd", "pcsc_scan", "opensc-tool", "scriptor"):
        if shutil.which(tool) is None:
            raise Failure(tool + " is missing: scripts/bootstrap installs it")

    work = tempfile.mkdtemp(prefix="pcsc-e2e-", dir=args.workdir)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    env = dict(os.environ, PCSCLITE_CSOCK_NAME=os.path.join(run_dir, "pcscd.comm"))
    os.environ.update(env)
    # pyscard reads the socket name when it first talks to pcscd.
    from smartcard import scard

    started = Started()
    emulator = Emulator(started, args.emulator, work)
    try:
        emulator.start()
        write_config(os.path.join(work, "conf"), args.driver, emulator.ports)
        trace = os.path.join(work, "frames.trace")
        pcscd_proc = start_pcscd(started, work, run_dir, dict(QK_PORT_DIR=emulator.ports,
                                                              QKREADER_TRACE=trace))

        names = slot_names()
        listing = wait_until(lambda: (lambda rc, out: out if rc == 0 and all(
            n in out for n in names) else None)(*run(["pcsc_scan", "-r"], env)),
            "pcsc_scan -r to list every slot")
        check(True, "pcsc_scan -r lists " + ", ".join(names))

        check_opensc(env, names)
        check_slot_choices(scard, names)
        check_raw_status_words(scard, names)
        check_removal(scard, emulator, names)
        check_t1(scard, emulator, names)
        check_quick_changes(scard, emulator, names, env)
        check_outages(scard, emulator, names, env)
        field = names[READERS["QK RP"][2] - 1]
        seen = check_field(scard, emulator, field, env)
        # The tool reads the card once pcscd has let the port go.
        started.stop(pcscd_proc)
        check_tool_reads_the_same(args.tool, emulator.ports, seen)
        check_trace_masks_keys(trace)
        return 0
    except Failure as failure:
        return report_failure(failure, work)
    finally:
        started.stop_all()
        shutil.rmtree(work, ignore_errors=True)


def opensc_index(env, name):
    _, out = run(["opensc-tool", "-l"], env)
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0].isdigit() and line.rstrip().endswith(name):
            return fields[0]
    raise Failure("opensc-tool -l does not list " + name + ":\n" + out)


def dumped_bytes(out):
    """The bytes of opensc-tool's hex dump lines ("51 4B 45 ... QKE...")."""
    data = bytearray()
    for line in out.splitlines():
        for token in line.split()[:16]:
            if len(token) != 2 or any(c not in "0123456789ABCDEF" for c in token):
                break
            data.append(int(token, 16))
    return bytes(data)


def check_opensc(env, names):
    for name in (names[0], names[-1]):
        slot = int(name[-2:], 16)
        atr, fid, content = CARDS[slot]
        rc, out = run(["opensc-tool", "-r", opensc_index(env, name), "-a",
                       "-s", "00:A4:00:00:02:00:%02X" % fid,
                       "-s", "00:B0:00:00:%02X" % len(content)], env)
        check(rc == 0 and atr.hex(":") in out.lower(), "opensc-tool -a on %s gives the ATR" % name)
        check(content in dumped_bytes(out), "opensc-tool -s on %s reads the file" % name)


def connect(scard, context, name):
    rc, card, protocol = scard.SCardConnect(context, name, scard.SCARD_SHARE_SHARED,
                                            scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
    return rc, card, protocol


def transmit(scard, card, protocol, apdu):
    rc, response = scard.SCardTransmit(card, protocol, list(apdu))
    return rc, bytes(response)


def context_of(scard):
    rc, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if rc != scard.SCARD_S_SUCCESS:
        raise Failure("SCardEstablishContext: " + scard.SCardGetErrorMessage(rc))
    return context


def user_and_sam_slots(names):
    return [n for n in names if n[:5] in ("QK RP", "QK DP") and (n.endswith(" 00") or n.endswith(" 01"))]


def check_slot_choices(scard, names):
    """The readers that name their slots show those, in the reader's order."""
    context = context_of(scard)
    expected = {"QK R2": (CPU_ATR, storage_atr(0x01)), "QK R3": (CPU_ATR, SAM_ATR, storage_atr(0x01))}
    for reader, atrs in expected.items():
        slots = [n for n in names if n.startswith(reader + " ")]
        check(len(slots) == len(atrs), "%s shows %d slots" % (reader, len(atrs)))
        for name, atr in zip(slots, atrs):
            rc, card, _ = connect(scard, context, name)
            rc2, _, _, _, card_atr = scard.SCardStatus(card) if rc == 0 else (rc, 0, 0, 0, [])
            check(rc == rc2 == scard.SCARD_S_SUCCESS and bytes(card_atr) == atr,
                  "%s holds the card of ATR %s" % (name, atr.hex()))
            scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(context)


def check_raw_status_words(scard, names):
    context = context_of(scard)
    for name in user_and_sam_slots(names):
        atr, fid, content = CARDS[int(name[-2:], 16)]
        rc, card, protocol = connect(scard, context, name)
        check(rc == scard.SCARD_S_SUCCESS, "pyscard connects to " + name)
        size = len(content)
        fci = bytes([0x62, 0x08, 0x83, 0x02, 0x00, fid, 0x80, 0x02, 0x00, size])
        for what, apdu, expected in (
                ("61 0A", [0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, fid], b"\x61\x0A"),
                ("GET RESPONSE", [0x00, 0xC0, 0x00, 0x00, 0x0A], fci + b"\x90\x00"),
                ("6C %02X" % size, [0x00, 0xB0, 0x00, 0x00, 0xFF], bytes([0x6C, size])),
                ("6C 08", [0x00, 0xB0, 0x00, size - 8, 0x10], b"\x6C\x08")):
            rc, response = transmit(scard, card, protocol, apdu)
            check(rc == scard.SCARD_S_SUCCESS and response == expected,
                  "%s answers %s raw (got %s)" % (name, what, response.hex()))
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(context)


def state_of(scard, context, name):
    rc, states = scard.SCardGetStatusChange(context, 0, [(name, scard.SCARD_STATE_UNAWARE)])
    return states[0][1] if rc == scard.SCARD_S_SUCCESS else 0


def check_removal(scard, emulator, names):
    context = context_of(scard)
    challenge = [0x00, 0x84, 0x00, 0x00, 0x08]
    for name in (names[0], names[-1]):
        port = READERS[name[:5]][0]
        slot = "user" if name.endswith(" 00") else "sam1"
        rc, card, protocol = connect(scard, context, name)
        check(rc == scard.SCARD_S_SUCCESS, "pyscard connects to " + name)
        emulator.control("remove %s %s" % (port, slot))
        wait_until(lambda: state_of(scard, context, name) & scard.SCARD_STATE_EMPTY,
                   name + " to show an empty slot")
        rc, _ = transmit(scard, card, protocol, challenge)
        check(rc == scard.SCARD_W_REMOVED_CARD,
              "%s: an APDU after removal gives SCARD_W_REMOVED_CARD (got %s)"
              % (name, scard.SCardGetErrorMessage(rc)))
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
        emulator.control("insert %s %s" % (port, slot))
        wait_until(lambda: state_of(scard, context, name) & scard.SCARD_STATE_PRESENT,
                   name + " to show the card again")
        rc, card, protocol = connect(scard, context, name)
        rc2, response = transmit(scard, card, protocol, challenge)
        check(rc == rc2 == scard.SCARD_S_SUCCESS and len(response) == 10,
              name + ": the reinserted card answers")
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(context)


CHALLENGE = [0x00, 0x84, 0x00, 0x00, 0x08]


def check_t1(scard, emulator, names):
    """A card that speaks T=1 alone: pcscd reads that from its ATR and
    negotiates T=1; its answers carry data at once, with no 61xx."""
    context = context_of(scard)
    _, fid, content = CARDS[0]
    fci = bytes([0x62, 0x08, 0x83, 0x02, 0x00, fid, 0x80, 0x02, 0x00, len(content)])
    for name in (n for n in names if n[:5] in ("QK RP", "QK DP") and n.endswith(" 00")):
        port = READERS[name[:5]][0]
        for card_kind in ("cput1", "cpu"):
            # Taken out, then the other card put in: a card pcscd has powered
            # down after its last handle closed reads the same unpowered
            # before and after a swap, so the slot is seen empty between.
            emulator.control("remove %s user" % port)
            wait_until(lambda: state_of(scard, context, name) & scard.SCARD_STATE_EMPTY,
                       name + " to show an empty slot")
            emulator.control("insert %s user %s" % (port, card_kind))
            wait_until(lambda: state_of(scard, context, name) & scard.SCARD_STATE_PRESENT,
                       "%s to show the %s card" % (name, card_kind))
            if card_kind == "cpu":
                continue
            rc, card, protocol = connect(scard, context, name)
            check(rc == scard.SCARD_S_SUCCESS and protocol == scard.SCARD_PROTOCOL_T1,
                  "%s: pcscd negotiates T=1 with the T=1 card" % name)
            rc, _, _, _, atr = scard.SCardStatus(card)
            check(bytes(atr) == T1_ATR, "%s: the T=1 card's ATR" % name)
            for what, apdu, expected in (
                    ("SELECT gives its FCI at once", [0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, fid, 0x00],
                     fci + b"\x90\x00"),
                    ("READ BINARY", [0x00, 0xB0, 0x00, 0x00, len(content)], content + b"\x90\x00")):
                rc, response = transmit(scard, card, protocol, apdu)
                check(rc == scard.SCARD_S_SUCCESS and response == expected,
                      "%s over T=1: %s (got %s)" % (name, what, response.hex()))
            scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
            rc, _, _ = scard.SCardConnect(context, name, scard.SCARD_SHARE_SHARED,
                                          scard.SCARD_PROTOCOL_T0)
            check(rc == scard.SCARD_E_PROTO_MISMATCH,
                  "%s: a T=0 connect to the T=1 card is refused (got %s)"
                  % (name, scard.SCardGetErrorMessage(rc)))
    scard.SCardReleaseContext(context)


def events_of(scard, context, name):
    """pcscd's event count for a reader (the high half of its state) and the state."""
    state = state_of(scard, context, name)
    return state >> 16, state


def answers(scard, context, name):
    rc, card, protocol = connect(scard, context, name)
    if rc != scard.SCARD_S_SUCCESS:
        return False
    rc, response = transmit(scard, card, protocol, CHALLENGE)
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    return rc == scard.SCARD_S_SUCCESS and len(response) == 10


def another_program_answers(env, name):
    rc, out = run(["opensc-tool", "-r", opensc_index(env, name), "-s", "00:84:00:00:08"], env)
    return rc == 0 and "SW1=0x90, SW2=0x00" in out


def check_after_change(scard, context, env, name, card, protocol, what):
    """Once a card pcscd knew went, a handle opened before gets
    SCARD_W_REMOVED_CARD, and both a fresh connect and another program work."""
    rc, _ = transmit(scard, card, protocol, CHALLENGE)
    check(rc == scard.SCARD_W_REMOVED_CARD,
          "%s after %s: the old handle gets SCARD_W_REMOVED_CARD (got %s)"
          % (name, what, scard.SCardGetErrorMessage(rc)))
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    check(answers(scard, context, name), "%s after %s: a fresh connect answers" % (name, what))
    check(another_program_answers(env, name),
          "%s after %s: another program's APDU answers" % (name, what))


def check_quick_changes(scard, emulator, names, env):
    """A card swapped, or the line dropped, within one of pcscd's polls: the
    slot reads occupied at both polls, yet the card pcscd knew is gone."""
    context = context_of(scard)
    for name in (names[0], names[-1]):
        port = READERS[name[:5]][0]
        slot = "user" if name.endswith(" 00") else "sam1"
        for what, change in (
                ("a swap within one poll", ("remove %s %s" % (port, slot),
                                            "insert %s %s" % (port, slot))),
                ("a drop within one poll", ("unplug " + port, "replug " + port))):
            rc, card, protocol = connect(scard, context, name)
            check(rc == scard.SCARD_S_SUCCESS and transmit(scard, card, protocol, CHALLENGE)[0]
                  == scard.SCARD_S_SUCCESS, "%s answers before %s" % (name, what))
            before, _ = events_of(scard, context, name)
            for command in change:
                emulator.control(command)
            # pcscd's removal, then its insertion.
            wait_until(lambda: (lambda count, state: count >= before + 2 and
                                state & scard.SCARD_STATE_PRESENT)(*events_of(scard, context,
                                                                              name)),
                       "%s to show the card gone and back after %s" % (name, what))
            check_after_change(scard, context, env, name, card, protocol, what)
    scard.SCardReleaseContext(context)


def check_outages(scard, emulator, names, env):
    """Readers that go away come back by themselves: the lines unplugged and
    replugged while the emulator runs on (its cards keep their state), then
    the emulator killed and started afresh. A handle opened before each
    outage learns that its card went."""
    context = context_of(scard)
    readers = (names[0], names[-1])
    ports = [READERS[name[:5]][0] for name in readers]

    outages = (
        ("its line is unplugged", lambda: [emulator.control("unplug " + p) for p in ports],
         "its line is replugged", lambda: [emulator.control("replug " + p) for p in ports]),
        ("the emulator is killed", emulator.kill, "the emulator is restarted", emulator.start),
    )
    for gone, take_down, back, bring_back in outages:
        handles = {}
        for name in readers:
            check(answers(scard, context, name), "%s answers before %s" % (name, gone))
            rc, card, protocol = connect(scard, context, name)
            check(rc == scard.SCARD_S_SUCCESS, "%s: a handle opened before %s" % (name, gone))
            handles[name] = (card, protocol)
        take_down()
        for name in readers:
            wait_until(lambda: connect(scard, context, name)[0]
                       == scard.SCARD_E_READER_UNAVAILABLE, name + " to become unavailable")
            check(True, "%s is unavailable once %s" % (name, gone))
            rc, _ = transmit(scard, *handles[name], CHALLENGE)
            check(rc in (scard.SCARD_E_READER_UNAVAILABLE, scard.SCARD_W_REMOVED_CARD),
                  "%s: the old handle fails while the reader is away (got %s)"
                  % (name, scard.SCardGetErrorMessage(rc)))
        bring_back()
        for name in readers:
            wait_until(lambda: answers(scard, context, name), name + " to come back")
            check(True, "%s is back once %s" % (name, back))
            check_after_change(scard, context, env, name, *handles[name], back)
    scard.SCardReleaseContext(context)


TRANSPORT_KEY = bytes([0xFF] * 6)
WRONG_KEY = bytes([0x01, 0x02, 0x03, 0x04, 0x05, 0x06])
# A new key A for sector 1, written through a trailer, so the traces can be
# searched for it.
NEW_KEY = bytes([0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6])
TRANSPORT_ACCESS = bytes([0xFF, 0x07, 0x80, 0x69])
OK = b"\x90\x00"


def storage_atr(name):
    body = bytes([0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03,
                  0x00, name, 0x00, 0x00, 0x00, 0x00])
    check_byte = 0
    for b in body:
        check_byte ^= b
    return bytes([0x3B]) + body + bytes([check_byte])


def load_keys(location, key):
    return bytes([0xFF, 0x82, 0x00, location, 0x06]) + key


def authenticate(block, key_type, location):
    return bytes([0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, key_type, location])


def read_binary(block):
    return bytes([0xFF, 0xB0, 0x00, block, 0x10])


def update_binary(block, data):
    return bytes([0xFF, 0xD6, 0x00, block, 0x10]) + data


def field_card(scard, context, field, atr, what):
    rc, card, protocol = connect(scard, context, field)
    check(rc == scard.SCARD_S_SUCCESS, "pyscard connects to the %s in %s" % (what, field))
    rc, _, _, _, card_atr = scard.SCardStatus(card)
    check(rc == scard.SCARD_S_SUCCESS and bytes(card_atr) == atr,
          "%s: the %s's ATR is the storage-card ATR (got %s)" % (field, what,
                                                                  bytes(card_atr).hex()))
    return card, protocol


def exchange_all(scard, card, protocol, field, steps):
    for what, apdu, expected in steps:
        rc, response = transmit(scard, card, protocol, apdu)
        check(rc == scard.SCARD_S_SUCCESS and response == expected,
              "%s: %s answers %s (got %s)" % (field, what, expected.hex(), response.hex()))


def wait_for_events(scard, context, name, before, present, what):
    wanted = scard.SCARD_STATE_PRESENT if present else scard.SCARD_STATE_EMPTY
    wait_until(lambda: (lambda count, state: count > before and state & wanted)(
        *events_of(scard, context, name)), what)
    check(True, what)


def check_field(scard, emulator, field, env):
    """A Mifare 4K and a 1K in the RP reader's field through the pseudo-APDUs;
    the card leaving and coming back; opensc-tool and scriptor. Returns the
    blocks of the 1K card read here, for the tool to read again."""
    context = context_of(scard)
    before, _ = events_of(scard, context, field)
    emulator.control("insert COM1 rf mifare4k")
    wait_for_events(scard, context, field, before, True, field + " shows the Mifare 4K")
    card, protocol = field_card(scard, context, field, storage_atr(0x02), "Mifare 4K")
    data4k = b"PCSC 4K BLOCK130"
    exchange_all(scard, card, protocol, field, (
        ("LOAD KEYS (transport key)", load_keys(0, TRANSPORT_KEY), OK),
        ("GENERAL AUTHENTICATE of a large sector", authenticate(128, 0x60, 0), OK),
        ("UPDATE BINARY of block 130", update_binary(130, data4k), OK),
        ("READ BINARY of block 130", read_binary(130), data4k + OK),
        ("READ BINARY of another sector", read_binary(144), b"\x69\x82")))
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)

    # The card leaves the field and a 1K comes in.
    before, _ = events_of(scard, context, field)
    emulator.control("remove COM1 rf")
    wait_for_events(scard, context, field, before, False, field + " shows the card leaving")
    before, _ = events_of(scard, context, field)
    emulator.control("insert COM1 rf mifare1k")
    wait_for_events(scard, context, field, before, True, field + " shows the Mifare 1K coming")

    card, protocol = field_card(scard, context, field, storage_atr(0x01), "Mifare 1K")
    rc, uid = transmit(scard, card, protocol, [0xFF, 0xCA, 0x00, 0x00, 0x00])
    check(rc == scard.SCARD_S_SUCCESS and len(uid) == 6 and uid.endswith(OK),
          "%s: GET DATA gives the UID %s" % (field, uid[:-2].hex()))
    written = b"WRITTEN BY PCSC!"
    trailer = NEW_KEY + TRANSPORT_ACCESS + TRANSPORT_KEY
    exchange_all(scard, card, protocol, field, (
        ("LOAD KEYS (a wrong key)", load_keys(1, WRONG_KEY), OK),
        ("GENERAL AUTHENTICATE with the wrong key", authenticate(4, 0x60, 1), b"\x63\x00"),
        ("READ BINARY unauthenticated", read_binary(4), b"\x69\x82"),
        ("LOAD KEYS (transport key)", load_keys(0, TRANSPORT_KEY), OK),
        ("GENERAL AUTHENTICATE of sector 1", authenticate(4, 0x60, 0), OK),
        ("UPDATE BINARY of block 5", update_binary(5, written), OK),
        ("READ BINARY of block 5", read_binary(5), written + OK),
        ("UPDATE BINARY of the trailer (a new key A)", update_binary(7, trailer), OK),
        ("LOAD KEYS (the new key)", load_keys(2, NEW_KEY), OK),
        ("GENERAL AUTHENTICATE with the new key", authenticate(4, 0x60, 2), OK)))
    seen = {"uid": uid[:-2]}
    for block in (4, 5, 6):
        rc, response = transmit(scard, card, protocol, read_binary(block))
        check(rc == scard.SCARD_S_SUCCESS and len(response) == 18 and response.endswith(OK),
              "%s: READ BINARY of block %d" % (field, block))
        seen[block] = response[:-2]
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(context)

    # Programs that are not ours send the same APDUs.
    steps = [load_keys(0, NEW_KEY), authenticate(4, 0x60, 0), read_binary(5)]
    rc, out = run(["opensc-tool", "-r", opensc_index(env, field)]
                  + sum((["-s", apdu.hex(":")] for apdu in steps), []), env)
    check(rc == 0 and written in dumped_bytes(out) and "SW1=0x63" not in out,
          "opensc-tool authenticates and reads block 5 in " + field)
    script = "\n".join(" ".join("%02X" % b for b in apdu) for apdu in steps) + "\n"
    out = subprocess.run(["scriptor", "-r", field], env=env, input=script, capture_output=True,
                         text=True, timeout=60)
    answer = " ".join("%02X" % b for b in written) + " 90 00"
    check(out.returncode == 0 and answer in " ".join(out.stdout.split()),
          "scriptor authenticates and reads block 5 in " + field)
    return seen


def check_tool_reads_the_same(tool, ports, seen):
    env = dict(os.environ, QK_PORT_DIR=ports)
    for block in (4, 5, 6):
        rc, out = run([tool, "--json", "--port", "COM1", "mifare", "read", str(block),
                       "--key", NEW_KEY.hex()], env)
        check(rc == 0 and '"uid":"%s"' % seen["uid"].hex().upper() in out
              and '"data":"%s"' % seen[block].hex().upper() in out,
              "qkreader mifare read %d shows what pyscard read (%s)" % (block, out.strip()))


def check_trace_masks_keys(trace):
    with open(trace, errors="replace") as f:
        text = f.read().upper()
    check("C15F" in text and "C147" in text, "the frame trace holds the authentications and writes")
    for key in (NEW_KEY, WRONG_KEY):
        for form in (key.hex(" ").upper(), key.hex().upper()):
            check(form not in text, "the frame trace never shows the key " + form)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAILED:", failure)
        sys.exit(1)
