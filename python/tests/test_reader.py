"""The qkreader module against emulated readers (qkreader-emu on pseudo-terminals).

QK_EMU names the emulator (default: qkreader-emu on PATH); QKREADER_LIBRARY
the library when it is not the installed one.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import qkreader

DEMO_ATR = bytes.fromhex("3B680000") + b"QKEMUCPU"
DEMO_SAM_ATR = bytes.fromhex("3B680000") + b"QKEMUSAM"
# COM1 is an RP reader, COM2 a DP reader.
BOTH = (("COM1", "RP", 5), ("COM2", "DP", 1))
DEMO_UID = bytes.fromhex("C0FFEE01")
DEFAULT_KEY = bytes.fromhex("FFFFFFFFFFFF")


def setUpModule():
    global _emulator, _port_dir
    emulator = os.environ.get("QK_EMU") or shutil.which("qkreader-emu")
    if not emulator:
        raise unittest.SkipTest("no qkreader-emu: set QK_EMU")
    _port_dir = tempfile.mkdtemp(prefix="qkpy-")
    _emulator = subprocess.Popen(
        [emulator, "--dir", _port_dir, "--port", "COM1", "--port", "COM2", "--generation", "dp"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while not all(os.path.islink(os.path.join(_port_dir, p)) for p in ("com1", "com2")):
        if _emulator.poll() is not None or time.monotonic() > deadline:
            tearDownModule()
            raise RuntimeError("the emulator did not publish its ports")
        time.sleep(0.05)
    # The library looks for COMn in this directory.
    os.environ["QK_PORT_DIR"] = _port_dir


def tearDownModule():
    _emulator.terminate()
    try:
        _emulator.wait(timeout=20)
    except subprocess.TimeoutExpired:
        _emulator.kill()
        _emulator.wait()
    shutil.rmtree(_port_dir, ignore_errors=True)


class ReaderTest(unittest.TestCase):
    def test_contact_card_session(self):
        with qkreader.Reader("COM1", "115200") as reader:
            self.assertTrue(reader.hardware_version())
            self.assertEqual(len(reader.serial_number()), 16)
            self.assertEqual(reader.reset(), DEMO_ATR)
            self.assertEqual(reader.apdu(bytes.fromhex("00A40000020015"))[-2:], b"\x90\x00")
            response = reader.apdu(bytearray.fromhex("00B0000020"), follow=False)
            self.assertEqual(len(response), 34)
            self.assertTrue(response.startswith(b"QKEMU CPU CARD"))
            reader.power_down()
        self.assertTrue(reader.closed)
        reader.close()  # a second close is harmless

    def test_mifare_session(self):
        with qkreader.Reader("COM1", "115200") as reader:
            self.assertEqual(reader.open_card(), DEMO_UID)
            reader.mifare_auth(1, DEFAULT_KEY)
            block = reader.mifare_read(4)
            self.assertEqual(len(block), 16)
            reader.mifare_write(5, bytes(range(16)))
            self.assertEqual(reader.mifare_read(5), bytes(range(16)))
            reader.lcd_text(u"欢迎 Hello", line=1)

    def test_older_generation(self):
        with qkreader.Reader("COM2", "115200") as reader:
            self.assertTrue(reader.hardware_version())
            with self.assertRaises(qkreader.QkError) as caught:
                reader.open_card()
            self.assertEqual(caught.exception.code, -23)

    def test_failures_carry_code_and_texts(self):
        # A port link whose target is gone fails to open, never reaching a real port.
        os.symlink(os.path.join(_port_dir, "gone"), os.path.join(_port_dir, "com9"))
        with self.assertRaises(qkreader.QkError) as caught:
            qkreader.Reader("COM9", "115200")
        self.assertEqual(caught.exception.code, -1)
        self.assertEqual(caught.exception.text, qkreader.english_text(-1))
        self.assertEqual(caught.exception.chinese, u"初始化通信端口失败")
        with qkreader.Reader("COM1", "115200") as reader:
            with self.assertRaises(qkreader.QkError) as caught:
                reader.mifare_auth(40, DEFAULT_KEY)
            self.assertEqual(caught.exception.code, -19)
            self.assertIn("-19", str(caught.exception))
        with self.assertRaises(qkreader.QkError) as caught:
            reader.reset()
        self.assertEqual(caught.exception.code, -11)

    def test_bad_arguments_raise_before_the_library(self):
        with qkreader.Reader("COM1", "115200") as reader:
            cases = [
                (TypeError, reader.apdu, ("00A4",)),               # str, not bytes
                (TypeError, reader.apdu, ([0, 0xA4, 0, 0],)),
                (ValueError, reader.apdu, (bytes(65536),)),        # more than a frame carries
                (ValueError, reader.mifare_write, (4, bytes(15))),  # one block, exactly
                (ValueError, reader.mifare_write, (4, bytes(17))),
                (ValueError, reader.mifare_auth, (1, bytes(5))),
                (ValueError, reader.mifare_auth, (1, DEFAULT_KEY, "C")),
                (TypeError, reader.mifare_read, ("4",)),
                (TypeError, reader.mifare_read, (True,)),
                (ValueError, reader.mifare_read, (-1,)),
                (ValueError, reader.reset, (256,)),
                (TypeError, reader.lcd_text, (b"bytes",)),
                (ValueError, reader.lcd_text, (u"\ud800",)),       # no encoded form
                (ValueError, reader.lcd_text, (u"a\0b",)),
            ]
            for error, function, args in cases:
                with self.subTest(function=function.__name__, args=repr(args)[:40]):
                    self.assertRaises(error, function, *args)
            # Encodable, but not a character the reader has a glyph for.
            with self.assertRaises(qkreader.QkError) as caught:
                reader.lcd_text(u"\U0001F600")
            self.assertEqual(caught.exception.code, -46)
            # The reader still works after every refusal.
            self.assertEqual(reader.reset(), DEMO_ATR)
        self.assertRaises(TypeError, qkreader.Reader, 3, "115200")

    def test_raw_functions_check_their_argument_types(self):
        # Every exported function has its prototype: ctypes refuses a wrong type.
        self.assertEqual(len(qkreader._capi.PROTOTYPES), len(set(qkreader._capi.PROTOTYPES)))
        with self.assertRaises(ctypes.ArgumentError):
            qkreader.capi.qkDevOpen("COM1", "115200", None)
        with self.assertRaises(ctypes.ArgumentError):
            qkreader.capi.qkSmartCardReset(None, 0, b"too short")
        self.assertEqual(qkreader.capi.qkDevClose(None), -4)

    def test_error_texts(self):
        self.assertEqual(qkreader.english_text(-11), "invalid handle")
        self.assertEqual(qkreader.english_text(-134), "no card (DP status 0x86)")
        self.assertEqual(qkreader.english_text(-80), "DP reader status 0x50")
        self.assertEqual(qkreader.english_text(-61), "unknown error")
        self.assertEqual(qkreader.chinese_text(0), u"操作成功")
        # Beyond 32 bits ctypes would wrap the code into another one.
        for code in (2 ** 31, -2 ** 31 - 1, 2 ** 32 - 11, 2 ** 64):
            with self.subTest(code=code):
                self.assertRaises(ValueError, qkreader.english_text, code)
                self.assertRaises(ValueError, qkreader.chinese_text, code)
        self.assertEqual(qkreader.english_text(-2 ** 31), "unknown error")
        self.assertRaises(TypeError, qkreader.english_text, "-11")

    def test_dp_status_reads_in_qkerror(self):
        with qkreader.Reader("COM2") as reader:
            with self.assertRaises(qkreader.QkError) as caught:
                reader.memory_verify(b"\x12\x34\x56")
            self.assertEqual(caught.exception.code, -138)
            self.assertIn("wrong memory card code", str(caught.exception))

    def test_texts_with_nul_are_refused_unopened(self):
        for port, param in (("COM1\0/../x", "115200"), (b"COM1\0x", "115200"),
                            ("COM1", "115200\0junk"), ("USB", b"serial\0more")):
            with self.subTest(port=port, param=param):
                self.assertRaises(ValueError, qkreader.Reader, port, param)
        self.assertRaises(ValueError, qkreader.Reader, u"COM\u00e91")

    def test_generations_alike(self):
        for port, generation, highest in BOTH:
            with self.subTest(port=port), qkreader.Reader(port) as reader:  # 115200 by default
                self.assertEqual(reader.generation, generation)
                self.assertEqual(reader.highest_slot, highest)
                # 0 is the user card and 1 the SAM on both.
                self.assertEqual(reader.reset(), DEMO_ATR)
                self.assertEqual(reader.reset(1), DEMO_SAM_ATR)
                self.assertRaises(ValueError, reader.reset, highest + 1)
                self.assertRaises(ValueError, reader.card_status, highest + 1)
                self.assertNotEqual(reader.card_status(1), 0)
                reader.wait_for_card(0, timeout=1)
                # The library's follow-ups answer the 61xx of the SELECT.
                reader.reset()
                self.assertEqual(reader.apdu(bytes.fromhex("00A40000020015"))[-2:], b"\x90\x00")
                data, sw1, sw2 = reader.transmit([0x00, 0xB0, 0x00, 0x00, 0x20])
                self.assertEqual((sw1, sw2), (0x90, 0x00))
                self.assertEqual(bytes(data), b"QKEMU CPU CARD FILE 0015 DATA.01")
                data, sw1, sw2 = reader.transmit(bytes.fromhex("00A40000020015"), follow=False)
                self.assertEqual(sw1, 0x61)
                for short in (b"", b"\x00\xA4\x00", [0, 0xA4]):
                    self.assertRaises(ValueError, reader.transmit, short)
                    self.assertRaises(ValueError, reader.apdu, bytes(short))
                self.assertRaises(ValueError, reader.transmit, [0, 0xA4, 0, 256])
                # Memory cards sit beside the CPU card of the user slot.
                reader.memory_verify(bytes.fromhex("FFFFFF"))
                self.assertEqual(reader.memory_attempts_left(), 3)
                self.assertEqual(len(reader.memory_read(0, 16)), 16)

    def test_magstripe_pin_and_memory_cards(self):
        with qkreader.Reader("COM1") as reader:
            track1, track2, track3 = reader.read_magstripe(5)
            self.assertTrue(track2.startswith(b"6222020200000001="))
            self.assertTrue(track1 and track3)
            self.assertEqual(reader.memory_read(32, 13, card="4428"), b"QKEMU SLE4428")
            self.assertRaises(ValueError, reader.memory_read, 0, 1, card="24c")
            self.assertRaises(ValueError, reader.memory_verify, b"\xff\xff", card="4442")
        for port in ("COM1", "COM2"):
            with self.subTest(port=port), qkreader.Reader(port) as reader:
                self.assertEqual(reader.read_pin(10, 1, 4), "1234")  # the emulator's keypad script

    def test_memory_card_flows(self):
        # Each flow in one Reader, on both generations: the code presented
        # first holds for the calls after it, and a new Reader starts over.
        for port, _, _ in BOTH:
            for card, code, other, address in (("4442", "FFFFFF", "123456", 60),
                                               ("4428", "FFFF", "1234", 100)):
                with self.subTest(port=port, card=card):
                    code, other = bytes.fromhex(code), bytes.fromhex(other)
                    with qkreader.Reader(port) as reader:
                        reader.memory_verify(code, card=card)
                        reader.memory_write(address, b"PY", card=card)
                        self.assertEqual(reader.memory_read(address, 2, card=card), b"PY")
                        reader.memory_change_code(other, card=card)
                        reader.memory_verify(other, card=card)
                        reader.memory_change_code(code, card=card)
                    with qkreader.Reader(port) as reader:
                        with self.assertRaises(qkreader.QkError) as caught:
                            reader.memory_write(address, b"NO", card=card)
                        self.assertEqual(caught.exception.text.split(" (")[0],
                                         "memory card write failed" if port == "COM1"
                                         else "memory card write refused")
                        self.assertEqual(reader.memory_read(address, 2, card=card), b"PY")
                        self.assertEqual(reader.memory_attempts_left(card=card),
                                         3 if card == "4442" else 8)

    def test_memory_card_protection(self):
        for port, _, _ in BOTH:
            with self.subTest(port=port), qkreader.Reader(port) as reader:
                writable = reader.memory_writable()
                self.assertEqual(len(writable), 32)
                reader.memory_verify(bytes.fromhex("FFFFFF"))
                # Byte 31 protected for good, with what it holds; later writes keep it.
                held = reader.memory_read(31, 1)
                reader.memory_protect(31, held)
                self.assertFalse(reader.memory_writable()[31])
                self.assertEqual(reader.memory_writable()[:31], writable[:31])
                with self.assertRaises(qkreader.QkError):
                    reader.memory_write(31, bytes([held[0] ^ 0xFF]))
                self.assertEqual(reader.memory_read(31, 1), held)
                self.assertRaises(ValueError, reader.memory_writable, card="4428")

    def test_failed_open_carries_the_open_report(self):
        # A port link whose target is gone: the open fails without a real port.
        os.symlink(os.path.join(_port_dir, "gone"), os.path.join(_port_dir, "com8"))
        with self.assertRaises(qkreader.QkError) as caught:
            qkreader.Reader("COM8")
        self.assertTrue(caught.exception.detail)
        self.assertIn(caught.exception.detail, str(caught.exception))

    def test_every_public_method_has_a_docstring(self):
        for name in dir(qkreader.Reader):
            if not name.startswith("_"):
                with self.subTest(name=name):
                    self.assertTrue(getattr(qkreader.Reader, name).__doc__, name)

    def test_no_usb_readers_is_an_empty_list(self):
        self.assertIsInstance(qkreader.usb_readers(), list)

    def test_version(self):
        self.assertRegex(qkreader.__version__, r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
