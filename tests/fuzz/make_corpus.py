#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: a handful of small valid and
almost-valid inputs in each target's input layout (see the target's source).
The files are committed; run this again after changing a layout.

    python3 tests/fuzz/make_corpus.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
LINK_KEY = b"QKLINK01"


def h(text):
    return bytes.fromhex(text)


def xor(data):
    x = 0
    for b in data:
        x ^= b
    return x


def rp_reply(status, seq, data):
    body = struct.pack(">HB", status, seq) + data
    return b"\x02" + struct.pack(">H", len(body)) + body + bytes([xor(body), 0x03])


def dp_reply(start, status, data):
    frame = bytes([start, status]) + struct.pack(">H", len(data)) + data
    return frame + bytes([xor(frame)])


def word(v):
    return struct.pack(">H", v)


def sized(data):
    return bytes([len(data)]) + data


def reader_script(status_width, replies):
    """Scripted replies for a reader target: (status, data) or None for silence.
    The status is `status_width` bytes wide, as on the reader's wire."""
    out = b""
    for r in replies:
        if r is None:
            out += b"\x80"
            continue
        status, data = r
        control = (0x40 if status else 0) | (0x20 if len(data) > 255 else 0)
        out += bytes([control])
        if status:
            out += status.to_bytes(status_width, "big")
        out += word(len(data)) if len(data) > 255 else bytes([len(data)])
        out += data
    return out


def rp_script(*replies):
    return reader_script(2, replies)


def dp_script(*replies):
    return reader_script(1, replies)


SEEDS = {
    "fuzz_hex": {
        "hex_upper": b"\x00" + b"00AB5F",
        "hex_odd": b"\x00" + b"abc",
        "hex_separators": b"\x00" + b"0a:Bc",
        "hex_spaces": b"\x00" + b"12 34 5",
        "hex_none": b"\x00" + b"xyz",
        "hex_empty": b"\x00",
        "bin": b"\x01" + h("00AB5FFF10"),
        "des_single": b"\x02\x01" + sized(b"0123456789ABCDEF") + b"4E6F772069732074",
        "des_triple": b"\x02\x03" + sized(b"0123456789ABCDEF23456789ABCDEF01") + b"0011223344556677",
        "des_bad_key": b"\x02\x00" + sized(b"0123") + b"0011223344556677",
    },
    "fuzz_rp_frame": {
        "reply_ok": b"\x00" + h("02 00 05 00 00 5A 31 32 59 03"),
        "reply_empty": b"\x00" + h("02 00 03 00 00 5A 5A 03"),
        "reply_bad_check": b"\x00" + h("02 00 03 00 00 5A 5B 03"),
        "reply_bad_end": b"\x00" + h("02 00 03 00 00 5A 5A 04"),
        "reply_short_body": b"\x00" + h("02 00 02 00 00 00 03"),
        "envelope_ok": b"\x01" + h("00 05 00 00 5A 90 00 00"),
        "envelope_long": b"\x01" + h("00 20 00 00 5A 90 00 00"),
        "request": b"\x02" + h("0000 0001 5A"),
        "request_data": b"\x02" + h("0000 C14E 07 00A4040002"),
        "envelope_request": b"\x03" + h("0031 11 00112233"),
    },
    "fuzz_dp_frame": {
        "reply_serial": b"\x00\x00" + dp_reply(0xAA, 0x00, h("3132")),
        "reply_usb": b"\x00\x01" + dp_reply(0x55, 0x86, h("01")),
        "reply_bad_check": b"\x00\x00" + h("AA 00 00 00 AB"),
        "request_block": b"\x01\x01\x00" + h("11 00 00 00 00 00 00 05 00 A4 04 00 00 A5"),
        "request_block_toggle": b"\x01\x01\x01" + h("11 00 00 00 00 00 00 03 11 22 33 00"),
        "request_plain": b"\x01\x00\xB9\x00" + h("80 00 00 00 00"),
        "usb_one_unit": b"\x02" + bytes(range(254)),
        "usb_two_units": b"\x02" + bytes(i & 0xFF for i in range(255)),
        "usb_append": b"\x03" + word(300) + sized(bytes(250)) + b"\xBB" + bytes(range(60)),
        # mode, pass-through flag, the request data, then the card's block
        "numbering_iblock": b"\x04\x01"
        + sized(h("20 00 00 00 00 00 00 04 00 A4 04 00 A4"))
        + h("00 00 02 90 00 92"),
        "numbering_rblock": b"\x04\x01"
        + sized(h("20 00 00 00 00 00 00 04 00 A4 04 00 A4"))
        + h("00 92 00 92"),
        "numbering_resynch": b"\x04\x01" + sized(h("20 00 00 00 00 00 C0 00 C0")) + h("00 E0 00 E0"),
    },
    "fuzz_rp_protocol": {
        # flags, sequence number, envelope-code flag, code, data, then replies
        "raw_ok": h("01 5A 00 0001 00") + rp_reply(0, 0x5A, b""),
        "raw_status": h("01 5A 00 0001 00") + rp_reply(0x1004, 0x5A, b""),
        "raw_wrong_sequence": h("01 5A 00 0001 00") + rp_reply(0, 0x5B, b""),
        "raw_truncated": h("01 5A 00 0001 00") + h("02 00 05 00 00"),
        "framed_ok": h("05 FF 00 C031 05 00A4040000") + h("00 02 9000"),
        "framed_corrupt": h("05 10 00 0001 00") + h("10 0004 01 02 3132"),
        "framed_status": h("05 10 00 0001 00") + h("40 3001 00"),
        "envelope_ok": h("07 20 00 0001 02 AABB")
        + h("00 08 0123456789ABCDEF")
        + h("04 00 02 9000"),
        "envelope_status": h("07 20 00 0001 00")
        + h("00 08 0123456789ABCDEF")
        + h("04 01 1004 00"),
        "envelope_short_key": h("07 20 00 0001 00") + h("00 07 01234567890ABC"),
        "envelope_bad_length": h("07 20 00 0001 00")
        + h("00 08 0123456789ABCDEF")
        + h("06 00 0100 02 9000"),
    },
    "fuzz_dp_protocol": {
        # flags, then per exchange: code (0x21 flag or word+byte), data, reply
        "serial_ok": h("02 00 0000 B9 05 8000000000") + h("00 00 01 40"),
        "serial_block_twice": h("02 01 0D 1100000000 00 00 04 00112233 37")
        + h("00 00 03 009000")
        + h("01 0D 1100000000 00 00 04 00112233 37")
        + h("00 00 03 009000"),
        "serial_status": h("02 00 0000 B9 00") + h("00 01 86 01 00"),
        "serial_corrupt": h("02 00 0000 01 00") + h("01 00 02 3132 0003 01"),
        "usb_ok": h("03 00 0000 01 00") + h("00 00 04 44503031"),
        "usb_long": h("03 00 0000 01 00") + h("04 00 0110") + bytes(range(256)) + bytes(16),
        "raw_serial": h("00 00 0000 01 00 0006") + dp_reply(0xAA, 0, h("31")),
        "raw_usb": h("01 00 0000 01 00 00FE") + dp_reply(0x55, 0, h("31")) + bytes(248),
        # Found by the fuzzer: a version read, then a reply that says just
        # what it said, to another command.
        "found_reply_like_the_known_answer": bytes.fromhex(
            "0302f900b007aa0080000000000012060a3a40b900008f000000060a3a40b9000005bcffca9a000000a7"
            "000000003b01000000040011223337001120"
        ),
        # Found by the fuzzer: a version read whose last unit was spoiled, still
        # learnt, then a reply that says what it said.
        "found_spoiled_version_learnt": bytes.fromhex(
            "0302f900b000010408080808080808080808080808080808080808080808080808006c08080808080808"
            "08080808080808080808080302f900b00000080808080808080808080808080808f900b0000001000160"
            "00860300000001b9080808080808080808080000e215e201"
        ),
    },
    "fuzz_text": {
        "ascii": b"\x00" + b"Hello, 1",
        "gb2312": b"\x00" + h("B0A1") + b"A",
        "gb_lone_lead": b"\x00" + b"A" + h("B0"),
        "gb_tab": b"\x00" + b"A\tB",
        "gb_beyond_rows": b"\x00" + h("F8A1"),
        "host_utf8": b"\x01" + "请插卡 A1".encode("utf-8"),
        "host_nul": b"\x01" + b"AB\x00\xff",
        "fixed_5": b"\x02" + struct.pack(">I", 5),
        "fixed_large": b"\x02" + struct.pack(">I", 1000),
    },
    "fuzz_rp_reader": {
        # op, two argument bytes, op arguments, then the device's script
        "version": bytes([0, 0, 0]) + rp_script((0, b"QK-RP V1.2")),
        "card_status": bytes([1, 0, 0]) + rp_script((0, h("01"))),
        "reset": bytes([3, 0, 0]) + rp_script((0, h("00 01 AA 04 3B 02 14 50"))),
        "reset_short": bytes([3, 0, 0]) + rp_script((0, h("00 05 AA"))),
        "apdu_ext": bytes([6, 0, 0])
        + sized(h("00B0000010"))
        + rp_script((0, h("6110")), (0, h("6C08")), (0, h("0102039000"))),
        "open_card_full": bytes([9, 0x52, 0]) + rp_script((0, h("08 0004 11223344"))),
        "mifare_value": bytes([14, 4, 0])
        + rp_script((0, h("78563412 87A9CBED 78563412 04FB04FB"))),
        "protection": bytes([17, 0, 0]) + word(0) + word(4) + rp_script((0, h("FFFF0000"))),
        "read_config": bytes([20, 0, 0])
        + word(0x100 + 16)
        + word(64)
        + word(0)
        + word(20)
        + rp_script((0, bytes(8)), (0, bytes(8)), (0, bytes(4))),
        "open_then_config": bytes([21, 0, 0])
        + rp_script((0, h("157C 0020 0040 0000 0000 000000000000")))
        + word(0)
        + word(40)
        + rp_script((0, bytes(24)), None),
        "magstripe": bytes([23, 5, 0])
        + rp_script((0, bytes([2, 3, 0]) + b"AB" + bytes(77) + b"123" + bytes(37) + bytes(107))),
        "pin_plain": bytes([24, 10, 1, 6]) + rp_script((0, b"\x04" + b"1234")),
        "pin_raw": bytes([24, 10, 1, 6]) + rp_script((0, h("80 12345678"))),
        "pin_poll": bytes([25, 0, 0]) + rp_script((0x1009, h("03"))),
        "display": bytes([26, 1, 0]) + sized(b"1") + rp_script((0, b"")),
        "key_text": bytes([27, 0, 1]) + sized(b"0123456789ABCDEF") + rp_script((0, b"")),
    },
    "fuzz_dp_reader": {
        # op, two argument bytes, op arguments, then the device's script
        "version": bytes([0, 0, 0]) + dp_script((0, b"DP-V2.1")),
        "serial": bytes([0, 1, 0]) + dp_script((0, b"0123456789ABCDEF")),
        "status": bytes([1, 0, 0]) + dp_script((0, h("11"))),
        "card_status_no_card": bytes([1, 1, 0]) + dp_script((0x86, h("00"))),
        "sam_reset": bytes([2, 0, 0]) + dp_script((0, h("3B021450"))),
        "sam_ext": bytes([3, 0, 0])
        + sized(h("0084000008"))
        + dp_script((0, h("00 00 0A 0102030405060708 9000 00"))),
        "sam_ext_short": bytes([3, 0, 0]) + sized(h("0084000008")) + dp_script((0, h("0000"))),
        # A whole I-block; the card asks for another number, then answers
        # the resynchronisation, or answers it otherwise.
        "sam_block": bytes([4, 0, 0])
        + sized(h("00 00 05 0084000008 89"))
        + dp_script((0, h("00 00 02 9000 92"))),
        "sam_block_resynched": bytes([4, 0, 0])
        + sized(h("00 00 05 0084000008 89"))
        + dp_script((0, h("00 82 00 82")), (0, h("00 E0 00 E0")), (0, h("00 00 02 9000 92"))),
        "sam_block_resynch_refused": bytes([4, 0, 0])
        + sized(h("00 00 05 0084000008 89"))
        + dp_script((0, h("00 82 00 82")), (0, b"")),
        "apdu_hex": bytes([5, 0, 0]) + sized(b"0084000008") + dp_script((0, h("00 00 02 9000 92"))),
        "memory_read": bytes([6, 1, 0]) + word(0x20) + word(4) + dp_script((0, h("A2131091"))),
        "protection": bytes([7, 0, 0]) + dp_script((0, h("FF00FF00"))),
        "pin_counter": bytes([8, 2, 0]) + dp_script((0, h("03"))),
        "pin_reader": bytes([9, 10, 1]) + dp_script((0, h("31323334 0D"))),
        "pin_reader_unmapped": bytes([9, 10, 1]) + dp_script((0x04, b"")),
        "keyboard_plain": bytes([11, 0, 10, 6])
        + bytes(8)
        + dp_script((0, b""), (0, b""), (0, h("0000 313233"))),
        "keyboard_encrypted": bytes([11, 1, 10, 6])
        + bytes(8)
        + dp_script((0, b""), (0, b""), (0, b""), (0, h("FF00 8CA64DE9C1B123A7"))),
        "lcd_string": bytes([12, 0, 0]) + sized(b"Q&K") + dp_script((0, b"")),
        "lcd_info_zero_line": bytes([13, 0, 1]) + sized(b"A"),
        "pin_ext_host": bytes([14, 10, 1, 6])
        + dp_script((0, b"V1"))
        + dp_script(*[(0, b"")] * 5)
        + dp_script((0, h("0000 3132333435 36"))),
        "pin_ext_reader": bytes([14, 10, 1, 6]) + dp_script((0, b"DP01"), (0x82, b""), (0, b"123456")),
        "fixed": bytes([15, 1, 1, 5]) + dp_script((0, b"")),
    },
}


def trace_frame(head, frame):
    return bytes([head]) + sized(frame)


# Trace masking: a header byte (bit 7 outgoing, bit 6 DP, low bits the command
# index of FrameTraceFuzz.cpp), then a sized frame; several frames a run.
SEEDS["fuzz_frame_trace"] = {
    "master_key": trace_frame(0x80 | 4, h("02 00 07 00 95 10 01 02 AB CD 77 03")),
    "trailer_write": trace_frame(
        0x80 | 7, h("02 00 14 C1 47 10 07 FFFFFFFFFFFF FF078069 A0A1A2A3A4A5 00 03")
    ),
    "trailer_read": trace_frame(0x80 | 6, h("02 00 04 C1 46 10 3B 00 03"))
    + trace_frame(6, h("02 00 13 00 00 10 000000000000 FF078069 A0A1A2A3A4A5 00 03")),
    "dp_keypad_reply": trace_frame(0x40 | 22, h("55 00 00 04 00 00 31 32 00")),
    "short_pin": trace_frame(1, h("02 31 32")),
}


# Reply streams (ReplyStreamFuzz.cpp): flags (0x01 DP, 0x02 USB, 0x04 RP
# sequence check, 0x08 RP envelope, 0x10 no handshake first, bits 5-6 the
# time-out: 35, 200, 1000 or 5500 ms, 0x80 the line not just opened), the
# first RP sequence number, the calls, then one reply plan per request the
# device receives, in order.
def rs_call(code, data=b"", pause=0, known=False):
    kind = (0x01 if known else 0x00) | (0x02 if len(data) > 255 else 0x00)
    length = word(len(data)) if len(data) > 255 else bytes([len(data)])
    return bytes([kind, code]) + length + data + bytes([pause])


def rs_plan(delay=0, silent=False, cuts=(), flip=None, lose=None, garbage=None, forged=(),
            embedded=(), bulk=None):
    """One reply: cuts are (position in 256ths, pause byte), flip and lose a
    position, forged frames (kind, offset, data), embedded (kind, pad, data)."""
    control = (0x01 if silent else 0) | (0x02 if delay > 255 else 0)
    control |= (0x04 if cuts else 0) | (0x08 if flip is not None or lose is not None else 0)
    control |= (0x10 if garbage else 0) | (0x20 if forged else 0) | (0x40 if embedded else 0)
    control |= 0x80 if bulk is not None else 0
    out = bytes([control]) + (word(delay) if delay > 255 else bytes([delay]))
    if cuts:
        out += bytes([len(cuts) - 1]) + b"".join(bytes([at, pause]) for at, pause in cuts)
    if flip is not None:
        out += b"\x00" + word(flip) + b"\x40"
    elif lose is not None:
        out += b"\x01" + word(lose) + b"\x01"
    if garbage:
        out += bytes([len(garbage) - 1]) + garbage
    if forged:
        out += bytes([len(forged) - 1])
        out += b"".join(bytes([kind, offset]) + sized(data) for kind, offset, data in forged)
    if embedded:
        out += bytes([len(embedded) - 1])
        out += b"".join(bytes([kind, pad]) + sized(data) for kind, pad, data in embedded)
    if bulk is not None:
        out += word(bulk)
    return out


def reply_stream(flags, calls, plans, sequence=0x5A):
    """The plans are those of the calls after the open's handshake, which is
    answered at once: on a line just opened the handshake asks twice where
    replies carry no number (DP, RP over USB without the check), and an
    enveloped one takes a key request first."""
    unnumbered = flags & 0x01 or (flags & 0x06) == 0x02
    enveloped = not flags & 0x01 and flags & 0x08  # a key request, then the envelope
    handshake = [rs_plan()] * (2 if unnumbered or enveloped else 1)
    return (
        bytes([flags, sequence, len(calls) - 1]) + b"".join(calls) + b"".join(handshake + plans)
    )


RP_CHECK, RP_USB_CHECK, RP_ENVELOPE, DP_SERIAL, DP_USB = 0x04, 0x06, 0x0C, 0x01, 0x03
TWO_CALLS = [rs_call(0x11, b"\x01\x02"), rs_call(0x12, b"\x03")]
SEEDS["fuzz_reply_stream"] = {
    "rp_clean": reply_stream(RP_CHECK, TWO_CALLS, []),
    "rp_usb_clean": reply_stream(RP_USB_CHECK, TWO_CALLS, []),
    "rp_check_off_clean": reply_stream(0x00, TWO_CALLS, []),
    "rp_envelope": reply_stream(RP_ENVELOPE, TWO_CALLS, []),
    "dp_clean": reply_stream(DP_SERIAL, TWO_CALLS, []),
    "dp_usb_long": reply_stream(DP_USB, [rs_call(0x11, bytes(300))], [rs_plan(bulk=600)]),
    # The first reply comes after its call gave up, while the next call runs.
    "rp_late": reply_stream(RP_CHECK, TWO_CALLS, [rs_plan(delay=60)]),
    "rp_check_off_late": reply_stream(0x00, TWO_CALLS, [rs_plan(delay=60)]),
    "rp_usb_check_off_late": reply_stream(0x02, TWO_CALLS, [rs_plan(delay=60)]),
    "rp_envelope_late": reply_stream(RP_ENVELOPE, TWO_CALLS, [rs_plan(), rs_plan(delay=60)]),
    "rp_usb_lost_long_ago": reply_stream(
        RP_USB_CHECK, TWO_CALLS + [rs_call(0x13, pause=0xA0)], [rs_plan(delay=3000)]
    ),
    "dp_late": reply_stream(DP_SERIAL, TWO_CALLS, [rs_plan(delay=60)]),
    "dp_usb_late": reply_stream(DP_USB, TWO_CALLS, [rs_plan(delay=1200)]),
    "dp_silent": reply_stream(DP_SERIAL, TWO_CALLS, [rs_plan(silent=True)]),
    # A reply in pieces, the rest after the time-out.
    "rp_pieces": reply_stream(RP_CHECK, TWO_CALLS, [rs_plan(cuts=[(128, 50)])]),
    "dp_pieces": reply_stream(DP_SERIAL, TWO_CALLS, [rs_plan(cuts=[(10, 5), (200, 60)])]),
    "rp_flipped": reply_stream(RP_CHECK, TWO_CALLS, [rs_plan(flip=4)]),
    "dp_lost_byte": reply_stream(DP_SERIAL, TWO_CALLS, [rs_plan(lose=5)]),
    "rp_garbage": reply_stream(RP_CHECK, TWO_CALLS, [rs_plan(garbage=b"\x55\x17\x00")]),
    "dp_usb_garbage": reply_stream(DP_USB, TWO_CALLS, [rs_plan(garbage=b"\xBB\x01")]),
    # Frames nobody asked for: another number, the next request's number,
    # the known answer after the reply.
    "rp_forged": reply_stream(
        RP_CHECK, TWO_CALLS, [rs_plan(forged=[(0x00, 0, b"\x99"), (0x01, 0, b"\x98")])]
    ),
    "dp_forged_known": reply_stream(
        DP_SERIAL, TWO_CALLS, [rs_plan(delay=60, forged=[(0x07, 0, b"")])]
    ),
    # Card data that holds frames: with this request's number, the known answer.
    "rp_embedded": reply_stream(
        RP_CHECK, TWO_CALLS, [rs_plan(flip=2, embedded=[(0x02, 0, b"\x31")])]
    ),
    "dp_embedded_known": reply_stream(
        DP_SERIAL,
        TWO_CALLS,
        [rs_plan(delay=60, embedded=[(0x03, 3, b""), (0x00, 0, b"\x31")])],
    ),
    "rp_usb_embedded_report": reply_stream(
        RP_USB_CHECK, TWO_CALLS, [rs_plan(delay=60, embedded=[(0x02, 243, b"\x31")])]
    ),
    # Inputs the fuzzer found, kept as they were. A reply later than its
    # margin after a loss with no known answer yet (DP over USB, just
    # opened, and not):
    "found_late_without_known_answer": bytes.fromhex("4b110000000000000022092d"),
    "found_late_without_known_answer_open": bytes.fromhex(
        "c3c30000010011020ac3c3c3c3c3c3010202001201bb01"
    ),
    # Junk, then a reply that pauses past the drain; its card data holds a
    # frame numbered as the next request (RP serial, no handshake):
    "found_pause_past_the_drain": bytes.fromhex(
        "747474745902f90001000000000000091101040820008000000000000000000000000000002c00000000"
        "00000440000000000000007100007474745d745902f91c1cdfdfdf7474740800000000003c00001ca0"
        "74747474ff01010101010101010101010101010101010101010101000063ffffffff000000ff"
    ),
    # A junk report taken for the handshake's first answer (DP over USB):
    "found_junk_before_the_handshake": bytes.fromhex(
        "0300000000000016000000001600000002042fff00000000001600000002042fff2f2f2f0002042fff"
        "00000000001600000002042fff2f2f2f2f2f2f2f2f2f2f2fffff652c2e"
    ),
}


def main():
    corpus = os.path.join(HERE, "corpus")
    for target, seeds in SEEDS.items():
        directory = os.path.join(corpus, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
