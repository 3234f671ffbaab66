"""System-test harness: boots images in qemu-system-arm, captures the serial output, reads the
test kernel's report line and runs the cases that a case file registers.

A case file (one per area, e.g. loader.py) registers its cases and ends with
`harness.main()`; tests/system/CMakeLists.txt registers every case it lists with
kovra_system_cases(<file>).  Run one case by hand:

    python3 tests/system/loader.py --image-dir build-X/image virt-cortex-a15-small
    python3 tests/system/loader.py --list

A case is a function taking a Context; it fails by raising CaseFailure (through check()) and is
skipped by raising CaseSkipped.
"""
import argparse
import dataclasses
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

QEMU = "qemu-system-arm"
# Arguments of every run: serial on stdout, no monitor, no network, and semihosting so that the
# test kernel can end the run.
QEMU_COMMON = ["-nographic", "-monitor", "none", "-nic", "none",
               "-semihosting-config", "enable=on,target=native"]
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
REPORT_TAG = "KOVRA-TEST"


class CaseFailure(Exception):
    pass


class CaseSkipped(Exception):
    pass


def check(condition, message, run=None):
    """Fails the case with message (and the run's output) unless condition holds."""
    if not condition:
        if run is not None:
            message += "\n--- serial output ---\n" + run.output + "\n--- end ---"
            if run.stderr.strip():
                message += "\n--- qemu stderr ---\n" + run.stderr.strip()
        raise CaseFailure(message)


def _show(value):
    return f"{value:#x}" if isinstance(value, int) else repr(value)


def check_fields(run, report, expected):
    """Fails the case unless every field in expected has that value in the report."""
    for key, value in expected.items():
        got = report.get(key)
        check(got == value, f"{key} = {_show(got)}, expected {_show(value)}", run)


# ------------------------------------------------------------------------------------------
# Serial output and the report line.

_ESCAPE = re.compile(r"\x1b(\[[0-9;=?]*[a-zA-Z]|[()][0-9A-Za-z]|[=>c])")


def strip_terminal(text):
    """Serial output as plain text: no carriage returns, no terminal escape sequences."""
    return _ESCAPE.sub("", text.replace("\r", ""))


_FIELD = re.compile(r'([A-Za-z0-9_.,/-]+)=("(?:[^"\\]|\\.)*"|\S*)')
_TEXT_ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{2}|.)')


def _unquote(value):
    def one(m):
        esc = m.group(1)
        return chr(int(esc[1:], 16)) if esc[0] == "x" and len(esc) == 3 else esc
    return _TEXT_ESCAPE.sub(one, value[1:-1])


def parse_fields(text):
    """key=value fields as the test kernel writes them: hex numbers become ints, quoted texts
    (with \\" \\\\ and \\xNN escapes) become strings."""
    fields = {}
    for key, value in _FIELD.findall(text):
        if value.startswith('"'):
            fields[key] = _unquote(value)
        else:
            try:
                fields[key] = int(value, 16)
            except ValueError:
                fields[key] = value
    return fields


def find_reports(output):
    """The fields of every report line in the output."""
    return [parse_fields(line[len(REPORT_TAG):]) for line in output.splitlines()
            if line.startswith(REPORT_TAG + " ")]


def read_facts(path):
    """A build sidecar file: key=value fields like the report's."""
    with open(path) as f:
        return parse_fields(f.read())


# ------------------------------------------------------------------------------------------
# Running QEMU.

class Run:
    """One finished QEMU run: output (serial, stripped), raw bytes, stderr, exit status, and
    whether it was stopped on the marker or by the timeout instead of ending by itself."""

    def __init__(self, raw, stderr, status, stopped_on_marker, timed_out):
        self.raw = raw
        self.output = strip_terminal(raw.decode("latin-1"))
        self.stderr = stderr
        self.status = status
        self.stopped_on_marker = stopped_on_marker
        self.timed_out = timed_out

    @property
    def reports(self):
        return find_reports(self.output)

    def report(self):
        """The one report line of this run; fails the case unless there is exactly one."""
        reports = self.reports
        check(len(reports) == 1, f"expected one report line, found {len(reports)}", self)
        return reports[0]

    def ended_by_kernel(self):
        """Fails the case unless the run ended by itself with status 0 (the test kernel's exit)."""
        check(not self.timed_out and not self.stopped_on_marker and self.status == 0,
              f"the run did not end with status 0 by itself (status {self.status}, "
              f"timed out {self.timed_out})", self)


def start_qemu(args, limit, stdout, stderr, cwd=None):
    """Starts qemu-system-arm with args (plus QEMU_COMMON), stdin from /dev/null, under
    timeout(1): it is killed after limit seconds at the latest.  Returns the process."""
    cmd = ["timeout", "--kill-after=5", str(limit), QEMU] + list(args) + QEMU_COMMON
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            env=env, cwd=cwd)


def run_qemu(args, timeout=30.0, stop_marker=None, settle=0.3, cwd=None):
    """Runs qemu-system-arm with args (plus QEMU_COMMON), stdin from /dev/null.  Stops QEMU when
    stop_marker appears in the stripped output (after settle seconds more, to catch anything
    that follows it) or after timeout seconds.  Always bounded: the command also runs under
    timeout(1)."""
    with tempfile.TemporaryFile() as err:
        proc = start_qemu(args, int(timeout) + 10, subprocess.PIPE, err, cwd)
        raw = bytearray()
        deadline = time.monotonic() + timeout
        stop_at = None
        marker_seen = timed_out = False
        fd = proc.stdout.fileno()
        while True:
            now = time.monotonic()
            end = min(deadline, stop_at) if stop_at else deadline
            if now >= end:
                timed_out = not marker_seen
                break
            ready, _, _ = select.select([fd], [], [], end - now)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:  # QEMU has ended (or closed its output): collect its status
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    pass
                break
            raw += chunk
            if stop_marker and not marker_seen and \
                    stop_marker in strip_terminal(raw.decode("latin-1")):
                marker_seen = True
                stop_at = time.monotonic() + settle
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            status = None
        else:
            status = proc.returncode
        # The rest of the output, if the process ended before we looked.
        raw += proc.stdout.read()
        proc.stdout.close()
        err.seek(0)
        stderr = err.read().decode("latin-1")
    return Run(bytes(raw), stderr, status, marker_seen and status is None,
               timed_out and status is None)


def uboot_args(ctx, image, bootcmd, machine="virt", cpu="cortex-a15", memory=512,
               load_address=0x40400000):
    """Arguments that boot U-Boot on virt with bootcmd as its whole environment command and the
    image placed at load_address by QEMU's loader device."""
    env_txt = os.path.join(ctx.tmp, "env.txt")
    env_bin = os.path.join(ctx.tmp, "env.bin")
    with open(env_txt, "w") as f:
        f.write(f"bootdelay=0\nbootcmd={bootcmd}\n")
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", env_bin, env_txt], check=True)
    with open(env_bin, "r+b") as f:
        f.truncate(64 << 20)  # the size of virt's second flash bank
    return ["-M", machine, "-cpu", cpu, "-m", str(memory), "-bios", UBOOT,
            "-drive", f"if=pflash,unit=1,format=raw,file={env_bin}"] + \
        loader_args([(image, load_address)])


def uboot_tree_address(run):
    """Where U-Boot put the device tree: it copies the tree before it starts the image and
    says where to."""
    moved = re.findall(r"Loading Device Tree to ([0-9a-f]+)", run.output)
    check(len(moved) == 1, "U-Boot did not say where it put the device tree", run)
    return int(moved[0], 16)


def loader_args(loads, start=None):
    """Arguments of QEMU's generic loader device that place the files of loads [(path,
    address)] raw and, given start, start the first processor there."""
    args = []
    for path, address in loads:
        args += ["-device", f"loader,file={path},addr={address:#x},force-raw=on"]
    if start is not None:
        args += ["-device", f"loader,addr={start:#x},cpu-num=0"]
    return args


def boot_shim_args(ctx, address, entry, r0, r1, r2, loads=()):
    """Arguments that place the files of loads raw and start a boot shim at address: four
    instructions that load r0, r1, r2 and pc from the literals behind them (ldr rN, [pc, #8]),
    i.e. enter `entry` with the given registers.  Unlike tests/shim, it runs on every core."""
    path = os.path.join(ctx.tmp, "boot-shim.bin")
    words = [0xe59f0008, 0xe59f1008, 0xe59f2008, 0xe59ff008, r0, r1, r2, entry]
    with open(path, "wb") as f:
        f.write(b"".join(w.to_bytes(4, "little") for w in words))
    return loader_args(list(loads) + [(path, address)], address)


# ------------------------------------------------------------------------------------------
# The test kernels and the images that carry them.

# The test kernel of each size: tests/kernel/<stem>.bin, packed into the image test-<size>.
KERNELS = {"small": "test-kernel", "large": "test-kernel-large"}

# Bits of the registers the test kernel reports.
PSR_MODE_MASK, PSR_USR, PSR_SVC, PSR_HYP = 0x1f, 0x10, 0x13, 0x1a
PSR_A, PSR_I, PSR_F, PSR_T = 1 << 8, 1 << 7, 1 << 6, 1 << 5
SCTLR_M, SCTLR_C = 1 << 0, 1 << 2
HSCTLR_M, HSCTLR_C, HSCTLR_CP15BEN, HSCTLR_TE = 1 << 0, 1 << 2, 1 << 5, 1 << 30
# The bits of HSCTLR and HCPTR that read as one: the HYP stub writes them as one.
HSCTLR_RES1, HCPTR_RES1 = 0x30c50818, 0x000033ff

PAGE_DIR_SIZE = 0x4000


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
        heap_end = load + self["__stack_top"] + self["HEAP_SIZE"]
        return kernel < heap_end + PAGE_DIR_SIZE and \
            kernel + self.kernel_size > load + self["got_fixup_entry"]

    def deferred(self, load, kernel):
        """Whether the caches go on only after the BSS clear: the kernel lies just above the
        code, within BSS end + 16 KiB + 1 MiB."""
        bound = load + self["__bss_end"] + PAGE_DIR_SIZE + 0x100000
        return load + self["cache_decision"] < kernel < bound

    def enable_base(self, load, kernel):
        """Where the image's code lay when caches_enable ran: before the relocation, or in the
        copy when the start-up deferred it past the relocation."""
        if self.deferred(load, kernel) and self.relocates(load, kernel):
            return load + self.relocation_offset(load, kernel)
        return load

    def instructions(self, routine, word):
        """Link offsets of every instruction `word` inside `routine`."""
        start, size = self.symbols[routine]
        return [a for a in range(start, start + size, 4)
                if int.from_bytes(self.data[a:a + 4], "little") == word]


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


# ------------------------------------------------------------------------------------------
# Boards.

# Where QEMU's loader puts a raw image given with -kernel: 64 KiB into RAM.
QEMU_LOADER_OFFSET = 0x10000
# The kernel's place: 32 KiB into RAM.
KERNEL_TEXT_OFFSET = 0x8000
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


# ------------------------------------------------------------------------------------------
# Cases.

class Context:
    """What a case gets: where the built images and kernels are, and a scratch folder."""

    def __init__(self, image_dir, tmp):
        self.image_dir = image_dir
        self.tmp = tmp

    def image(self, name):
        """Path of a test image: <image dir>/<name>.img."""
        path = os.path.join(self.image_dir, name + ".img")
        check(os.path.exists(path), f"{path} is missing: build the images first")
        return path

    def image_elf(self, name):
        return os.path.join(self.image_dir, name + ".elf")

    def kernel(self, stem):
        """Path of a test kernel binary: tests/kernel/<stem>.bin of the image build."""
        path = os.path.join(self.image_dir, "tests", "kernel", stem + ".bin")
        check(os.path.exists(path), f"{path} is missing: build the images first")
        return path

    def kernel_facts(self, stem):
        """size, crc and bss the build recorded for a test kernel."""
        return read_facts(os.path.join(self.image_dir, "tests", "kernel", stem + ".facts"))

    def image_symbol(self, name, symbol):
        """Link-time offset of symbol in the image <name> (from its ELF file)."""
        symbols = elf_symbols(self.image_elf(name))
        if symbol not in symbols:
            raise CaseFailure(f"{symbol} not found in {self.image_elf(name)}")
        return symbols[symbol][0]


CASES = {}


def add_case(name, function, *args, **kwargs):
    """Registers a case: function(ctx, *args, **kwargs)."""
    if name in CASES:
        raise ValueError(f"case {name} registered twice")
    CASES[name] = (function, args, kwargs)


def case(name):
    """Decorator form of add_case for a case without arguments."""
    def register(function):
        add_case(name, function)
        return function
    return register


def main():
    parser = argparse.ArgumentParser(description="Runs one system-test case.")
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("--image-dir", default=os.environ.get("KOVRA_IMAGE_DIR"),
                        help="the image build folder (build-X/image)")
    parser.add_argument("case", nargs="?")
    opts = parser.parse_args()
    if opts.list:
        print("\n".join(CASES))
        return 0
    if opts.case not in CASES:
        parser.error(f"unknown case {opts.case!r}")
    if not opts.image_dir:
        parser.error("--image-dir (or KOVRA_IMAGE_DIR) is required")
    function, args, kwargs = CASES[opts.case]
    tmp = tempfile.mkdtemp(prefix="kovra-system-")
    try:
        function(Context(opts.image_dir, tmp), *args, **kwargs)
    except CaseSkipped as e:
        print(f"SKIPPED: {e}")
        return 77
    except CaseFailure as e:
        print(f"FAILED: {opts.case}: {e}")
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"passed: {opts.case}")
    return 0
