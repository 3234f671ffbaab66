"""Tests of the harness's reading of serial output and report lines."""
import unittest

from harness import find_reports, parse_fields, strip_terminal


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


if __name__ == "__main__":
    unittest.main()
