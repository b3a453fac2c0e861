#!/usr/bin/python3
"""A local attacker (uid 65534, through setpriv) plants, and root is not fooled.

Each case: the other user sets a trap, root runs the tool or the emulator as a
user would, and the run must be refused with a message that says why, while
the trap (the other user's pty, their file, their directory) receives nothing.
Every process started here is stopped by its pid. Exit 77 (skipped) when not
root or without setpriv, since another user's files cannot be made then.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
NOBODY = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
KEY = "A1B2C3D4E5F6"
WAIT_S = 10

# Run as the other user: opens a pty of their own, links it into the port
# directory, prints "ready", then counts the bytes that reach it until its
# standard input closes, and prints the count.
PTY_TRAP = r"""
import os, select, sys
master, slave = os.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
print("ready", flush=True)
got = 0
while True:
    ready, _, _ = select.select([master, sys.stdin], [], [])
    if master in ready:
        got += len(os.read(master, 4096))
    if sys.stdin in ready and not sys.stdin.read(1):
        break
print(got, flush=True)
"""

failures = []
passed = []


def check(condition, what, detail=""):
    print(("ok: " if condition else "FAILED: ") + what + ("" if condition else "\n" + detail),
          flush=True)
    (passed if condition else failures).append(what)


def run(argv, env=None):
    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60,
                         stdin=subprocess.DEVNULL)
    return out.returncode, out.stdout + out.stderr


def as_nobody(argv):
    rc, out = run(AS_NOBODY + argv)
    if rc != 0:
        raise RuntimeError("as uid %d: %s: %s" % (NOBODY, " ".join(argv), out))


def shared_sticky(path):
    """A directory like /tmp: root's, sticky, everyone may write."""
    os.mkdir(path)
    os.chmod(path, 0o1777)
    return path


def link_in_the_port_directory(work, tool):
    ports = shared_sticky(os.path.join(work, "ports"))
    trap = subprocess.Popen(AS_NOBODY + ["/usr/bin/python3", "-c", PTY_TRAP,
                                         os.path.join(ports, "com7")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(trap.stdout.readline().strip() == "ready", "the other user planted com7")
        rc, out = run([tool, "--port", "COM7", "mifare", "read", "4", "--key", KEY],
                      dict(os.environ, QK_PORT_DIR=ports))
        check(rc != 0 and "com7, a symbolic link of user %d" % NOBODY in out
              and "not followed" in out,
              "root's qkreader --port COM7 refuses the other user's link and says why", out)
    finally:
        trap.stdin.close()
        got = trap.stdout.readline().strip()
        trap.wait(WAIT_S)
    check(got == "0", "nothing reached the other user's pty (got %s bytes)" % got)


def hard_link_at_the_trace_path(work, tool, emulator):
    ports = os.path.join(work, "emulated")
    emu = subprocess.Popen([emulator, "--dir", ports, "--port", "COM1"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        check("COM1" in emu.stdout.readline(), "root's emulator serves COM1")
        theirs = os.path.join(work, "theirs")
        os.mkdir(theirs)
        os.chown(theirs, NOBODY, NOBODY)
        planted = os.path.join(theirs, "keep.txt")
        trace = os.path.join(theirs, "trace.log")
        as_nobody(["sh", "-c", "echo their own file > %s && ln %s %s" % (planted, planted,
                                                                         trace)])
        rc, out = run([tool, "--port", "COM1", "mifare", "read", "4", "--key", KEY],
                      dict(os.environ, QK_PORT_DIR=ports, QKREADER_TRACE=trace))
        check("hard link" in out and "not written through" in out,
              "a trace path hard-linked to another file is refused, with the reason", out)
        with open(planted) as f:
            kept = f.read()
        check(kept == "their own file\n", "nothing was written into the linked file", kept)
    finally:
        emu.send_signal(signal.SIGTERM)
        emu.wait(WAIT_S)


def world_writable_emulator_directory(work, emulator):
    theirs = os.path.join(work, "everyone")
    os.mkdir(theirs)
    os.chown(theirs, NOBODY, NOBODY)
    as_nobody(["chmod", "0777", theirs])
    rc, out = run([emulator, "--dir", theirs, "--port", "COM1"])
    check(rc != 0 and "belongs to user %d" % NOBODY in out and "others may write to it" in out,
          "the emulator refuses a directory of another user that everyone may write to", out)
    check(os.listdir(theirs) == [], "nothing was published into it", str(os.listdir(theirs)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("skipped: needs root and setpriv to act as uid %d" % NOBODY)
        return SKIPPED
    work = tempfile.mkdtemp(prefix="qk-planted-")
    os.chmod(work, 0o755)  # the other user reaches the directories made in it
    try:
        link_in_the_port_directory(work, os.path.abspath(args.tool))
        hard_link_at_the_trace_path(work, os.path.abspath(args.tool),
                                    os.path.abspath(args.emulator))
        world_writable_emulator_directory(work, os.path.abspath(args.emulator))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
