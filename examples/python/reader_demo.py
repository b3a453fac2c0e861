#!/usr/bin/env python3
"""Opens a reader, resets the contact card, sends one APDU and closes.

    reader_demo.py [PORT [PARAM]]      e.g. reader_demo.py COM1 115200
"""
import sys

import qkreader


def main():
    port = sys.argv[1] if len(sys.argv) > 1 else "USB"
    param = sys.argv[2] if len(sys.argv) > 2 else ""
    try:
        with qkreader.Reader(port, param) as reader:
            print("ATR:", reader.reset().hex(" ").upper())
            response = reader.apdu(bytes.fromhex("00A40000023F00"))
            print("SW:", response[-2:].hex().upper())
            reader.power_down()
    except qkreader.QkError as error:
        print("failed:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
