"""The test kernels, the images that carry them, and the model of the start-up's decisions
that the cases check against."""
import subprocess

from .layout import CACHE_DEFER_MARGIN, HEAP_SIZE, PAGE_DIR_SIZE
from .registers import HSCTLR_C, HSCTLR_M, PSR_HYP, PSR_MODE_MASK, SCTLR_C, SCTLR_M
from .report import check, check_fields


# The test kernel of each size: tests/kernel/<stem>.bin, packed into the image test-<size>.
KERNELS = {"small": "test-kernel", "large": "test-kernel-large"}


def elf_symbols(path):
    """{name: (value, size)} of every symbol of an ELF file (size 0 where nm gives none)."""
    out = subprocess.run(["arm-none-eabi-nm", "-S", path], check=True, capture_output=True,
                         text=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 3:
            symbols[fields[-1]] = (int(fields[0], 16),
                                   int(fields[1], 16) if len(fields) == 4 else 0)
    return symbols


class Image:
    """The test image of a kernel size, its layout and the start-up's decisions, computed
    from its symbols."""

    def __init__(self, ctx, kernel):
        self.name, self.kernel_stem = f"test-{kernel}", KERNELS[kernel]
        self.path = ctx.image(self.name)
        with open(self.path, "rb") as f:
            self.data = f.read()
        self.symbols = elf_symbols(ctx.image_elf(self.name))
        self.facts = ctx.kernel_facts(self.kernel_stem)
        self.kernel_size = self.facts["size"]

    def __getitem__(self, name):
        return self.symbols[name][0]

    def relocation_offset(self, load, kernel):
        """How far the image moves itself: from restart_point (rounded down to 32) to above
        the decoded kernel, with the headroom of the code that still runs at the old place."""
        target = (kernel + self.kernel_size + self["__relocation_copy_headroom"]) & ~255
        return target - ((load + self["restart_point"]) & ~31)

    def relocates(self, load, kernel):
        """Whether the image moves itself: the kernel lies below the heap's end and the page
        directory, and the decoded kernel would reach over the code the image still needs
        (from got_fixup_entry on)."""
        heap_end = load + self["__stack_top"] + HEAP_SIZE
        return kernel < heap_end + PAGE_DIR_SIZE and \
            kernel + self.kernel_size > load + self["got_fixup_entry"]

    def deferred(self, load, kernel):
        """Whether the caches go on only after the BSS clear: the kernel lies just above the
        code, within BSS end + 16 KiB + 1 MiB."""
        bound = load + self["__bss_end"] + PAGE_DIR_SIZE + CACHE_DEFER_MARGIN
        return load + self["cache_decision"] < kernel < bound

    def enable_base(self, load, kernel):
        """Where the image's code lay when caches_enable ran: before the relocation, or in the
        copy when the start-up deferred it past the relocation."""
        if self.deferred(load, kernel) and self.relocates(load, kernel):
            return load + self.relocation_offset(load, kernel)
        return load

    def word(self, offset):
        """The little-endian word at a link offset."""
        return int.from_bytes(self.data[offset:offset + 4], "little")

    def instructions(self, routine, word):
        """Link offsets of every instruction `word` inside `routine`."""
        start, size = self.symbols[routine]
        return [a for a in range(start, start + size, 4) if self.word(a) == word]


def check_relocation_premise(ctx, kernel, load, kernel_address):
    """The premise of a case that boots the small and the large image alike: loaded at load
    with the kernel going to kernel_address, only the large one moves itself."""
    image = Image(ctx, kernel)
    moves = image.relocates(load, kernel_address)
    check(moves == (kernel == "large"),
          f"{image.name} at {load:#x}, kernel at {kernel_address:#x}: the case would "
          f"{'' if moves else 'not '}relocate")


def check_kernel(ctx, run, kernel, load, r1, r2, mode):
    """The test kernel ran from load in mode with r0 = 0, r1 and r2 as given, its image intact,
    the MMU and the data cache off (the HYP ones too in HYP mode); then it ended the run."""
    run.ended_by_kernel()
    report = run.report()
    facts = ctx.kernel_facts(KERNELS[kernel])
    check_fields(run, report, dict(r0=0, r1=r1, r2=r2, load=load,
                                   size=facts["size"], crc=facts["crc"]))
    cpsr = report["cpsr"]
    check(cpsr & PSR_MODE_MASK == mode, f"cpsr {cpsr:#x}: mode, expected {mode:#x}", run)
    check(not report["sctlr"] & (SCTLR_M | SCTLR_C),
          f"sctlr {report['sctlr']:#x}: MMU or data cache on", run)
    if mode == PSR_HYP:
        check(not report["hsctlr"] & (HSCTLR_M | HSCTLR_C),
              f"hsctlr {report['hsctlr']:#x}: HYP MMU or data cache on", run)
    return report
