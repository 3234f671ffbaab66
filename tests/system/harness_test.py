"""Tests of the harness's reading of serial output, report lines and screen pictures."""
import os
import tempfile
import unittest

from harness import find_reports, parse_fields, read_ppm, strip_terminal


class ReportParsing(unittest.TestCase):
    def test_hex_fields_become_numbers(self):
        self.assertEqual(parse_fields("r0=00000000 r1=ffffffff load=40008000"),
                         {"r0": 0, "r1": 0xffffffff, "load": 0x40008000})

    def test_quoted_text_with_escapes(self):
        fields = parse_fields(r'bootargs="console=ttyAMA0 a=\"b c\" \\x \x01\x7f" crc=0000000a')
        self.assertEqual(fields["bootargs"], 'console=ttyAMA0 a="b c" \\x \x01\x7f')
        self.assertEqual(fields["crc"], 10)

    def test_report_lines_among_other_output(self):
        output = ("Uncompressing Kovra... done, booting the kernel.\n"
                  "KOVRA-TEST r0=00000000 r2=48000000\n"
                  "not KOVRA-TEST r0=00000001\n")
        self.assertEqual(find_reports(output), [{"r0": 0, "r2": 0x48000000}])

    def test_terminal_escapes_and_carriage_returns_go(self):
        self.assertEqual(strip_terminal("\x1b[2J\x1b[0;37;40mU-Boot\r\n\x1b[?25hok\r\n"),
                         "U-Boot\nok\n")


class ScreenPictures(unittest.TestCase):
    def test_binary_ppm_rows_of_pixels(self):
        # QEMU writes "P6\n<width> <height>\n255\n"; a comment-free header with other blanks
        # reads the same. The first pixel byte is a blank's code on purpose.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "s.ppm")
            with open(path, "wb") as f:
                f.write(b"P6 3\t2\n255\n" + bytes([32, 1, 2, 3, 4, 5, 6, 7, 8,
                                                    9, 10, 11, 12, 13, 14, 15, 16, 17]))
            self.assertEqual(read_ppm(path), [[(32, 1, 2), (3, 4, 5), (6, 7, 8)],
                                              [(9, 10, 11), (12, 13, 14), (15, 16, 17)]])


if __name__ == "__main__":
    unittest.main()
