#!/usr/bin/env python3
"""Opens a reader, resets the contact card, sends one APDU and closes.

    reader_demo.py [PORT [PARAM]]
    PORT   USB (the first USB reader, the default), USBn, or COMn for a serial line
    PARAM  a COM port's baud rate (default 115200), or a USB reader's serial number

Works alike on both reader generations (RP and DP).
"""
import argparse
import sys

import qkreader


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", nargs="?", default="USB",
                        help="USB (default), USBn or COMn")
    parser.add_argument("param", nargs="?", default="",
                        help="a COM port's baud rate (default 115200) or a USB serial number")
    args = parser.parse_args()
    try:
        with qkreader.Reader(args.port, args.param) as reader:
            print("reader:", reader.generation, reader.hardware_version())
            print("ATR:", reader.reset().hex(" ").upper())
            # SELECT the master file 3F00; 61xx and 6Cxx are followed up by the library.
            data, sw1, sw2 = reader.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00])
            print("SW: %02X%02X" % (sw1, sw2))
            reader.power_down()
    except qkreader.QkError as error:
        print("failed:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
