#!/usr/bin/env python3
"""Graphics on the UEFI road: with a ramfb display the UEFI firmware offers graphics output
(800x600, or another of its modes that "video=efifb:" asks for), and the kernel finds the
display information table that the stub filled; the test kernel reports the table's 64 bytes
and draws a pattern through it, and a picture of the screen shows the pattern where the table
says the pixels are.  Without a display, and under U-Boot (which has no graphics output),
there is no table and the boot goes on.  "video=efifb:list" prints the modes and waits for a
key sent over the serial line, or 10 seconds.

Only the stub writes "kovra,uefi-system-table" into the tree, so a report that carries it shows
that the stub ran."""
import time

import harness
from harness import UEFI_SHELL, add_case, check, check_fields, stub_report

HOLD_MARKER = "KOVRA-TEST-HOLD"
KEY_PROMPT = "Press any key to continue (or wait 10 seconds)"
KEY_WAIT_SECONDS = 10
RAMFB = ["-device", "ramfb"]

# ramfb as the UEFI firmware sets it up: 800x600 (of 640x480, 800x600 and 1024x768), 32 bits
# per pixel, blue in the lowest byte.
WIDTH, HEIGHT = 800, 600
# The test kernel's pattern (tests/kernel/display.cpp): squares of 40 pixels.
SIDE = 40
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)


def uefi(ctx, options, extra=(), **run_options):
    args = harness.uefi_args(ctx.image("test-small"), options) + list(extra)
    return harness.run_qemu(args, timeout=90, stop_marker=UEFI_SHELL, settle=0.1, **run_options)


def uboot(ctx, options):
    args = harness.uboot_bootefi_args(ctx, ctx.image("test-small"), options)
    return harness.run_qemu(args + RAMFB, timeout=30)


def block_fields(report, run):
    """The display information block's fields, read at their offsets from the reported bytes."""
    check(report.get("display_table", 0) != 0 and "display_info" in report,
          "no display information table among the configuration tables", run)
    raw = bytes.fromhex(report["display_info"])
    check(len(raw) == 64, f"a block of {len(raw)} bytes", run)

    def le(offset, size):
        return int.from_bytes(raw[offset:offset + size], "little")
    named = {0x0f: 1, 0x12: 2, 0x14: 2, 0x16: 2, 0x18: 4, 0x1c: 4, 0x24: 2, 0x32: 2, 0x36: 4,
             0x3a: 4}
    named.update({offset: 1 for offset in range(0x26, 0x2e)})
    covered = {offset + i for offset, size in named.items() for i in range(size)}
    check(all(raw[i] == 0 for i in range(64) if i not in covered),
          f"reserved bytes not 0: {raw.hex()}", run)
    return dict(display_type=le(0x0f, 1), width=le(0x12, 2), height=le(0x14, 2),
                depth=le(0x16, 2), base=le(0x18, 4), size=le(0x1c, 4), line_length=le(0x24, 2),
                colours=tuple(raw[0x26:0x2e]), fixed_one=le(0x32, 2), capabilities=le(0x36, 4),
                base_high=le(0x3a, 4))


def ramfb_table(ctx, request, width, height):
    """The kernel finds the display as ramfb has it in the mode the request leaves in force:
    its resolution at 32 bits per pixel, red at bit 16, green at 8, blue at 0, lines of 4 bytes
    per pixel, a frame buffer below 4 GiB.  The pattern the kernel draws from the table's
    figures appears on the screen where it belongs: squares of pure red, green and blue with
    their edges where the line length puts them, and a white one in the bottom right corner."""
    screen = []
    options = " ".join(word for word in ("console=ttyAMA0", request, "kovra-test.hold") if word)
    run = uefi(ctx, options, RAMFB + harness.qmp_args(ctx),
               actions=[(HOLD_MARKER, lambda process: screen.append(harness.screendump(ctx)))])
    block = block_fields(stub_report(run, ended=False), run)
    check_fields(run, block, dict(display_type=0x70, width=width, height=height, depth=32,
                                  size=4 * width * height, line_length=4 * width,
                                  fixed_one=1, capabilities=1, base_high=0))
    check(block["colours"] == (8, 16, 8, 8, 8, 0, 8, 24),
          f"colour sizes and positions {block['colours']}", run)
    check(block["base"] and block["base"] % 0x1000 == 0,
          f"frame buffer at {block['base']:#x}", run)
    check(screen, "no picture of the screen: the kernel did not wait for one", run)
    pixels = screen[0]
    check(len(pixels) == height and len(pixels[0]) == width,
          f"a screen of {len(pixels[0])}x{len(pixels)}", run)
    expected = [((SIDE, SIDE), RED), ((2 * SIDE - 1, 2 * SIDE - 1), RED),
                ((3 * SIDE, SIDE), GREEN), ((4 * SIDE - 1, 2 * SIDE - 1), GREEN),
                ((5 * SIDE, SIDE), BLUE), ((6 * SIDE - 1, 2 * SIDE - 1), BLUE),
                ((width - SIDE, height - SIDE), WHITE), ((width - 1, height - 1), WHITE)]
    for (x, y), colour in expected:
        check(pixels[y][x] == colour, f"pixel ({x}, {y}) is {pixels[y][x]}, expected {colour}",
              run)
    for x, y in [(SIDE - 1, SIDE), (2 * SIDE, SIDE), (SIDE, 2 * SIDE), (SIDE, SIDE - 1),
                 (width - SIDE - 1, height - 1), (width - 1, height - SIDE - 1)]:
        check(pixels[y][x] not in (RED, WHITE), f"pixel ({x}, {y}) outside the squares is "
              f"{pixels[y][x]}", run)


def no_table(ctx, loader):
    """No graphics output: no table, nothing printed for the mode list it asks for, no wait,
    and the boot goes on to the kernel."""
    options = "video=efifb:list"
    run = uefi(ctx, options) if loader == "uefi" else uboot(ctx, options)
    report = stub_report(run)
    check(report.get("display_table") == 0 and "display_info" not in report,
          f"a display information table at {report.get('display_table', 0):#x}", run)
    check("Available graphics modes" not in run.output and KEY_PROMPT not in run.output,
          "a mode list without graphics output", run)


def mode_list(ctx, key):
    """"video=efifb:list" lists ramfb's modes, the current one marked, and waits: a key sent
    over the serial line ends the wait before its 10 seconds are up; without one the boot goes
    on once they are.  Either way the kernel gets the table of the mode in force."""
    seen = {}

    def prompt(process):
        seen["prompt"] = time.monotonic()
        if key:
            process.stdin.write(b"\r")
            process.stdin.flush()
    run = uefi(ctx, "video=efifb:list", RAMFB,
               actions=[(KEY_PROMPT, prompt),
                        (harness.REPORT_TAG + " ", lambda _: seen.update(report=time.monotonic()))])
    report = stub_report(run)
    check_fields(run, block_fields(report, run), dict(width=WIDTH, height=HEIGHT))
    lines = run.output.splitlines()
    check("Available graphics modes are 0-2" in lines and
          "Mode   1 * : Resolution 800x600-bgr" in lines,
          "no list of the modes with the current one marked", run)
    check("prompt" in seen and "report" in seen, "no key prompt before the kernel", run)
    waited = seen["report"] - seen["prompt"]
    if key:
        check(waited < KEY_WAIT_SECONDS, f"the key did not end the wait: {waited:.1f} s", run)
    else:
        check(waited >= KEY_WAIT_SECONDS - 0.5, f"the wait ended after {waited:.1f} s", run)
    check("Unable to read key" not in run.output, "the key could not be read", run)


add_case("uefi-ramfb", ramfb_table, "", WIDTH, HEIGHT)
add_case("uefi-ramfb-1024x768", ramfb_table, "video=efifb:1024x768", 1024, 768)
add_case("uefi-no-graphics", no_table, "uefi")
add_case("uboot-no-graphics", no_table, "uboot")
add_case("uefi-list-key", mode_list, True)
add_case("uefi-list-no-key", mode_list, False)

if __name__ == "__main__":
    raise SystemExit(harness.main())
