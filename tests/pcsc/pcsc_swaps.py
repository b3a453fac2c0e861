#!/usr/bin/python3
"""Every change of card through a private pcscd, as its clients see it.

One RP reader (user slot and field) and one DP reader (user slot) from
qkreader-emu, pcscd in a mount namespace of its own (as pcsc_end_to_end.py
starts it). Each row of the table swaps the card of a slot, fast (the
emulator's remove and insert back to back on one control connection, well
within a millisecond) or slow (the slot seen empty in between), and shows:
what a pcsc_scan-like watcher saw (the reader's event count and state from
SCardGetStatusChange, which is what pcsc_scan prints from), what a fresh
connect gives, what a handle opened before the swap gives, and what that
handle gives after SCardReconnect with each disposition. Exit 77 (skipped)
where mount namespaces are not allowed.
"""

import argparse
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcsc_end_to_end as e2e  # noqa: E402

READERS = {
    "QK RP": ("COM1", "number", 2, "@user.field", "rp"),
    "QK DP": ("COM2", "number", 1, "@user", "dp"),
}
CHALLENGE = [0x00, 0x84, 0x00, 0x00, 0x08]
GET_UID = [0xFF, 0xCA, 0x00, 0x00, 0x00]
LOAD_KEY = [0xFF, 0x82, 0x00, 0x00, 0x06] + [0xFF] * 6
AUTHENTICATE = [0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00]
# pcscd powers an idle card down a few hundred milliseconds after its last
# use; a reconnect after this pause finds the card as pcscd left it.
IDLE_S = 0.6

# slot, card before, card after, whether a program holds the card before,
# whether the card after is mute, whether a fast swap is another card.
SWAPS = (
    ("user", "4442", "cpu", False, False, True, "memory card to CPU card"),
    ("user", "cpu", "4442", True, True, True, "CPU card (held) to memory card"),
    ("user", "cpu", "cput1", False, False, True, "unpowered CPU card to another"),
    ("user", "cpu", "cput1", True, False, True, "CPU card (held) to another"),
    ("rf", "mifare1k", "typea", True, False, True, "Mifare 1K (authenticated) to another UID"),
    # A card in the field is known by its UID and SAK: the same card back
    # within one poll is the same card, and its handle goes on.
    ("rf", "mifare1k", "mifare1k", True, False, False, "Mifare 1K (authenticated) out and back"),
)


def name_of(scard, rc):
    return "SCARD_S_SUCCESS" if rc == 0 else scard.SCardGetErrorMessage(rc).strip()


def flags_of(scard, state):
    names = [n for n, bit in (("PRESENT", scard.SCARD_STATE_PRESENT),
                              ("MUTE", scard.SCARD_STATE_MUTE),
                              ("EMPTY", scard.SCARD_STATE_EMPTY),
                              ("INUSE", scard.SCARD_STATE_INUSE)) if state & bit]
    return "|".join(names) or "-"


class Rig:
    def __init__(self, scard, emulator):
        self.scard, self.emulator = scard, emulator
        self.context = e2e.context_of(scard)

    def state(self, name):
        rc, states = self.scard.SCardGetStatusChange(
            self.context, 0, [(name, self.scard.SCARD_STATE_UNAWARE)])
        return (states[0][1], bytes(states[0][2])) if rc == 0 else (0, b"")

    def wait_state(self, name, wanted, what):
        return e2e.wait_until(lambda: self.state(name)[0] & wanted, "%s: %s" % (name, what))

    def apdu_of(self, slot):
        return GET_UID if slot == "rf" else CHALLENGE

    def exchange(self, card, protocol, slot):
        rc, response = e2e.transmit(self.scard, card, protocol, self.apdu_of(slot))
        return rc if rc != 0 or response[-2:] == b"\x90\x00" else -1

    def row(self, name, port, swap, fast):
        scard = self.scard
        slot, before, after, held, mute_after, visible, what = swap
        visible = visible or not fast
        # The card before, as pcscd shows it.
        self.emulator.control("remove %s %s" % (port, slot))
        self.wait_state(name, scard.SCARD_STATE_EMPTY, "empty before " + what)
        self.emulator.control("insert %s %s %s" % (port, slot, before))
        wanted = scard.SCARD_STATE_MUTE if before == "4442" else scard.SCARD_STATE_PRESENT
        self.wait_state(name, wanted, "%s shown before %s" % (before, what))
        mute = "-"
        if before == "4442":
            mute = name_of(scard, e2e.connect(scard, self.context, name)[0])
        old = None
        if held:
            rc, card, protocol = e2e.connect(scard, self.context, name)
            e2e.check(rc == 0 and self.exchange(card, protocol, slot) == 0,
                      "%s: a handle to the %s answers" % (name, before))
            if slot == "rf":
                for apdu in (LOAD_KEY, AUTHENTICATE):
                    e2e.check(e2e.transmit(scard, card, protocol, apdu)[1] == b"\x90\x00",
                              "%s: the handle authenticates" % name)
            old = (card, protocol)
        else:
            time.sleep(IDLE_S)  # unheld: pcscd has powered the card down
        events = self.state(name)[0] >> 16
        # The swap.
        if fast:
            self.emulator.control("remove %s %s" % (port, slot),
                                  "insert %s %s %s" % (port, slot, after))
        else:
            self.emulator.control("remove %s %s" % (port, slot))
            self.wait_state(name, scard.SCARD_STATE_EMPTY, "empty in a slow swap")
            self.emulator.control("insert %s %s %s" % (port, slot, after))
        settled = scard.SCARD_STATE_MUTE if mute_after else scard.SCARD_STATE_PRESENT
        if visible:
            e2e.wait_until(lambda: (self.state(name)[0] >> 16) >= events + 2
                           and self.state(name)[0] & settled, "%s: %s seen" % (name, what))
        else:
            time.sleep(IDLE_S)  # a poll or more
        state, atr = self.state(name)
        change = (state >> 16) - events
        seen = "%s, %s%s" % ("removed+inserted" if change >= 2 else "%d events" % change,
                             flags_of(scard, state),
                             "" if mute_after else " ATR " + atr.hex()[:16])
        rc, card, protocol = e2e.connect(scard, self.context, name)
        fresh = name_of(scard, rc if rc != 0 else self.exchange(card, protocol, slot))
        if rc == 0:
            scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
        result = {"seen": seen, "fresh": fresh, "old": "-", "leave": "-", "reset": "-",
                  "unpower": "-", "mute": mute}
        if old:
            card, protocol = old
            result["old"] = name_of(scard, self.exchange(card, protocol, slot))
            time.sleep(IDLE_S)  # pcscd powers the new card down meanwhile
            for disposition in ("leave", "reset", "unpower"):
                rc, protocol = scard.SCardReconnect(
                    card, scard.SCARD_SHARE_SHARED,
                    scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1,
                    getattr(scard, "SCARD_%s_CARD" % disposition.upper()))
                result[disposition] = name_of(
                    scard, rc if rc != 0 else self.exchange(card, protocol, slot))
            scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
        if mute_after:
            result["mute"] = name_of(scard, e2e.connect(scard, self.context, name)[0])
        return result


def expected(scard, swap, fast):
    _, before, _, held, mute_after, visible, _ = swap
    works = "SCARD_S_SUCCESS"
    unresponsive = name_of(scard, scard.SCARD_W_UNRESPONSIVE_CARD)
    after = unresponsive if mute_after else works
    old = name_of(scard, scard.SCARD_W_REMOVED_CARD) if visible or not fast else works
    # pcscd answers a connect to a card its power-up failed on with
    # SCARD_W_UNPOWERED_CARD (1.9: "Card Not Powered"), a reconnect with
    # SCARD_W_UNRESPONSIVE_CARD; newer ones may say unresponsive to both.
    mute = (name_of(scard, scard.SCARD_W_UNPOWERED_CARD), unresponsive)
    return {"fresh": mute if mute_after else after, "old": old if held else "-",
            "mute": mute if mute_after or before == "4442" else "-",
            "leave": after if held else "-", "reset": after if held else "-",
            "unpower": after if held else "-"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--workdir", default=tempfile.gettempdir())
    args = parser.parse_args()
    allowed, reason = e2e.namespaces_allowed()
    if not allowed:
        print("skipped: a private mount namespace for pcscd is not allowed here (%s)" % reason)
        return e2e.SKIPPED
    if shutil.which("pcscd") is None:
        raise e2e.Failure("pcscd is missing: scripts/bootstrap installs it")
    work = tempfile.mkdtemp(prefix="pcsc-swaps-", dir=args.workdir)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    os.environ["PCSCLITE_CSOCK_NAME"] = os.path.join(run_dir, "pcscd.comm")
    from smartcard import scard

    started = e2e.Started()
    emulator = e2e.Emulator(started, os.path.abspath(args.emulator), work, READERS)
    failures = 0
    try:
        emulator.start()
        e2e.write_config(os.path.join(work, "conf"), os.path.abspath(args.driver),
                         emulator.ports, READERS)
        e2e.start_pcscd(started, work, run_dir, dict(QK_PORT_DIR=emulator.ports))
        rows = {}
        errors = []

        def run_reader(index, reader, port, slots):
            rig = Rig(scard, emulator)
            mine = rows.setdefault(reader, [])
            try:
                for swap in SWAPS:
                    if swap[0] == "rf" and reader != "QK RP":
                        continue
                    name = "%s %02X %02X" % (reader, index, 0 if swap[0] == "user" else slots - 1)
                    e2e.wait_until(lambda: rig.state(name)[0] != 0, name + " to be listed")
                    for fast in (True, False):
                        got = rig.row(name, port, swap, fast)
                        want = expected(scard, swap, fast)
                        bad = [k for k in want if got[k] not in
                               (want[k] if isinstance(want[k], tuple) else (want[k],))]
                        mine.append((reader, swap[-1], "fast" if fast else "slow", got, bad))
            except e2e.Failure as failure:
                errors.append(failure)

        # Each reader's rows run beside the other's, as pcscd polls them.
        threads = [threading.Thread(target=run_reader, args=(index, reader, port, slots))
                   for index, (reader, (port, _, slots, _, _)) in enumerate(READERS.items())]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if errors:
            raise errors[0]
        rows = [row for reader in READERS for row in rows.get(reader, [])]
        failures = sum(1 for row in rows if row[4])
        line = "%-5s | %-40s | %-4s | %-52s | %-21s | %-21s | %-21s | %-21s | %-21s | %-21s%s"
        print(line % ("", "swap", "", "pcsc_scan sees", "fresh connect", "old handle",
                      "reconnect leave", "reconnect reset", "reconnect unpower",
                      "connect, mute card", ""))
        for reader, what, speed, got, bad in rows:
            print(line % (reader, what, speed, got["seen"], got["fresh"], got["old"],
                          got["leave"], got["reset"], got["unpower"], got["mute"],
                          "   <- WRONG: " + ", ".join(bad) if bad else ""))
        print("%d passed, %d failed" % (len(rows) - failures, failures))
        return 1 if failures else 0
    except e2e.Failure as failure:
        print("FAILED:", failure)
        path = os.path.join(work, "pcscd.log")
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                print("---- last lines of pcscd.log\n" + "".join(f.readlines()[-40:]))
        return 1
    finally:
        started.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except e2e.Failure as failure:
        print("FAILED:", failure)
        sys.exit(1)
