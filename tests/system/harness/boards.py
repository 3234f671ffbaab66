"""The boards the tests boot: QEMU arguments, machine type, RAM start, processor."""
import dataclasses

from .layout import KERNEL_TEXT_OFFSET


# Where QEMU's loader puts a raw image given with -kernel: 64 KiB into RAM.
QEMU_LOADER_OFFSET = 0x10000
# virt's RAM start.  Without -kernel, QEMU puts virt's own device tree there for the firmware.
VIRT_RAM_START = 0x40000000
FIRMWARE_TREE = VIRT_RAM_START


@dataclasses.dataclass(frozen=True)
class Board:
    """A board the tests boot: its QEMU arguments, the machine type that QEMU's loader hands
    over in r1, where its RAM starts and the main ID of its processor."""
    name: str
    args: list
    machine_type: int
    ram_start: int
    midr: int

    @property
    def kernel_address(self):
        return self.ram_start + KERNEL_TEXT_OFFSET


def _virt(cpu, midr):
    return Board(f"virt-{cpu}", ["-M", "virt", "-cpu", cpu, "-m", "256"], 0xffffffff,
                 VIRT_RAM_START, midr)


# Every board the tests boot, one processor family or memory map each.
BOARDS = [
    _virt("cortex-a15", 0x414fc0f0),
    _virt("cortex-a7", 0x410fc075),
    Board("vexpress-a9", ["-M", "vexpress-a9"], 0x8e0, 0x60000000, 0x410fc090),
    Board("vexpress-a15", ["-M", "vexpress-a15"], 0x8e0, 0x80000000, 0x414fc0f0),
    Board("realview-pb-a8", ["-M", "realview-pb-a8"], 0x769, 0x70000000, 0x410fc080),
    Board("realview-pbx-a9", ["-M", "realview-pbx-a9"], 0x76d, 0, 0x410fc090),
    Board("realview-eb-arm1136", ["-M", "realview-eb", "-cpu", "arm1136"], 0x33b, 0,
          0x4117b363),
    Board("realview-eb-arm1176", ["-M", "realview-eb", "-cpu", "arm1176"], 0x33b, 0,
          0x410fb767),
    Board("realview-eb-arm11mpcore", ["-M", "realview-eb", "-cpu", "arm11mpcore"], 0x33b, 0,
          0x410fb022),
    Board("versatilepb-arm926", ["-M", "versatilepb", "-cpu", "arm926"], 0x183, 0, 0x41069265),
    Board("versatilepb-arm1026", ["-M", "versatilepb", "-cpu", "arm1026"], 0x183, 0,
          0x4106a262),
    Board("versatilepb-pxa255", ["-M", "versatilepb", "-cpu", "pxa255"], 0x183, 0, 0x69052d00),
    Board("versatilepb-ti925t", ["-M", "versatilepb", "-cpu", "ti925t"], 0x183, 0, 0x54029252),
    Board("versatilepb-sa1100", ["-M", "versatilepb", "-cpu", "sa1100"], 0x183, 0, 0x4401a11b),
    Board("versatilepb-cortex-r5", ["-M", "versatilepb", "-cpu", "cortex-r5"], 0x183, 0,
          0x411fc153),
    Board("versatilepb-arm946", ["-M", "versatilepb", "-cpu", "arm946"], 0x183, 0, 0x41059461),
    Board("integratorcp", ["-M", "integratorcp"], 0x113, 0, 0x41069265),
    Board("collie", ["-M", "collie", "-m", "512"], 0x208, 0xc0000000, 0x6901b119),
]
BOARD = {board.name: board for board in BOARDS}
