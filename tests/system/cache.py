#!/usr/bin/env python3
"""Caches and MMU on every processor family.

- <board>: the image with the 8 MiB kernel, booted by QEMU's loader, relocates itself (so the
  clean of the copy runs) and hands over with MMU and data cache off; the page directory 16 KiB
  below the kernel holds the section map of the family (or nothing, on the protection-unit
  cores and the Cortex-R5).
- deferred-<board>: the kernel lies just above the image (the image at RAM start, or on virt a
  device tree's usable range just above it): the caches go on only after the BSS clear, in
  the copy, and the kernel still starts.  mmu-on-while-decoding-*: the MMU is on when the
  decoder starts.
- code-outside-window: the RAM window far above the image, a MiB boundary inside the start-up
  code: all the running code stays executable on ARMv7.
- trace-*: executions of the ARMv7 clean-by-line operation, traced by QEMU: exactly the lines
  of the range, none while caches_deferred_flag is set; the whole-cache cleans of the older
  families: every eviction read or by-index operation.
- trace-deferred-clean-*: the older families' whole-cache cleans while caches_deferred_flag is
  set: no cache operation at all (ARMv6: only the instruction cache and the write buffer).
- eviction-stops-at-data-section: the ARMv4 eviction reads of the largest cache stop where the
  memory that the decompressor writes begins.
- clean-ranges: chosen ranges handed to caches_clean_range under gdb, each cleaning exactly
  its lines and keeping the registers the start-up relies on.
"""
import dataclasses
import os
import subprocess
import time

import harness
import shim
from harness import (BOARD, BOARDS, DACR_V4_ENABLE, DACR_V7_ENABLE, PAGE_DIR_SIZE,
                     QEMU_LOADER_OFFSET, SCTLR_C, SCTLR_M, Image, add_case, check)

RAM_WINDOW = 0x10000000

# Attributes of RAM sections, per family (None: no section map is built).
V4_MAP, V7_MAP, NO_MAP = 0x1e, 0x0e, None
# The domain access control value the family's enable routine leaves.  The cores without an MMU
# have no such register, and the test kernel reports none.
DACR = {V4_MAP: DACR_V4_ENABLE, V7_MAP: DACR_V7_ENABLE, NO_MAP: None}

# Instructions looked for inside the clean routines.
DCCIMVAC_R0 = 0xee070f3e  # mcr p15, 0, r0, c7, c14, 1
ICIALLU_R0 = 0xee070f15   # mcr p15, 0, r0, c7, c5, 0
DRAIN_WB_R0 = 0xee070f9a  # mcr p15, 0, r0, c7, c10, 4
EVICTION_READ = 0xe6902003  # ldr r2, [r0], r3
TEQ_R5_R6 = 0xe1350006    # teq r5, r6: mmu_v4_flush's test for a cache type register

# The section map each board's family gets.
SECTION_MAP = {
    **dict.fromkeys(["virt-cortex-a15", "virt-cortex-a7", "vexpress-a9", "vexpress-a15",
                     "realview-pb-a8", "realview-pbx-a9", "realview-eb-arm1176",
                     "realview-eb-arm11mpcore"], V7_MAP),
    **dict.fromkeys(["realview-eb-arm1136", "versatilepb-arm926", "versatilepb-arm1026",
                     "versatilepb-pxa255", "versatilepb-ti925t", "versatilepb-sa1100",
                     "integratorcp", "collie"], V4_MAP),
    **dict.fromkeys(["versatilepb-cortex-r5", "versatilepb-arm946"], NO_MAP),
}
# The smallest data-cache line of the ARMv7 cores the traces watch, as QEMU reports it.
DATA_LINE = {"virt-cortex-a15": 64, "virt-cortex-a7": 64, "vexpress-a9": 32}


# ------------------------------------------------------------------------------------------
# What the family's enable routine leaves below the kernel.

def section_map(attributes, kernel, code_base, image):
    """The 4,096 descriptors the family's enable routine writes: identity sections, the RAM
    window with the family's attributes, the rest uncached with bit 4, and the sections of the
    code from boot_entry to the one after build_section_map with the family's attributes."""
    directory = ((kernel - PAGE_DIR_SIZE) & 0xffffffff) & ~(PAGE_DIR_SIZE - 1)
    window = directory & ~0x3ffff
    entries = [(i << 20) | 0xc00 | (attributes if window <= i << 20 < window + RAM_WINDOW
                                    else 0x12) for i in range(4096)]
    first = (code_base + image["boot_entry"]) >> 20
    last = min(((code_base + image["build_section_map"]) >> 20) + 1, 4095)
    for i in range(first, last + 1):
        entries[i] = (i << 20) | 0xc00 | attributes | 0x4
    return entries


def untouched_memory(kernel, load, image):
    """The directory's place as the boot left it when no map is written: zero RAM, or the
    bytes of the image where the image was loaded."""
    directory = (kernel - PAGE_DIR_SIZE) & ~(PAGE_DIR_SIZE - 1)
    words = []
    for address in range(directory, directory + PAGE_DIR_SIZE, 4):
        offset = address - load
        chunk = image.data[offset:offset + 4] if 0 <= offset < len(image.data) else b""
        words.append(int.from_bytes(chunk.ljust(4, b"\0"), "little"))
    return words


def summary(entries, room=256):
    """The test kernel's "pgdir" text for these entries: runs of identity sections with equal
    low bits ("lo-hi:xyz"), runs of equal other entries ("lo-hi=value"), "..." when full."""
    def kind(index, entry):
        identity = entry & 0xfff00000 == index << 20 and entry & 3 == 2
        return (identity, entry & 0xfff if identity else entry)

    runs, first = [], 0
    for i in range(1, 4097):
        if i < 4096 and kind(i, entries[i]) == kind(first, entries[first]):
            continue
        runs.append((first, i - 1, kind(first, entries[first])))
        first = i
    text = ""
    for first, last, (identity, value) in runs:
        if len(text) + 17 + 3 > room:
            return text + "..."
        text += (" " if text else "") + f"{first:03x}-{last:03x}" + \
            (f":{value:03x}" if identity else f"={value:08x}")
    return text


# ------------------------------------------------------------------------------------------
# Running: by QEMU's loader, by a boot shim, under gdb.

def shim_args(ctx, board, image_path, load, r2, extra_files=()):
    """The image at `load`, entered through a boot shim 1 MiB above the image's place with
    r1 = the board's machine type and r2 as given; extra (file, address) pairs placed too."""
    shim_address = load + 0x100000 + (os.path.getsize(image_path) & ~0xfffff)
    return board.args + harness.boot_shim_args(ctx, shim_address, load, 0, board.machine_type,
                                               r2, [(image_path, load)] + list(extra_files))


def run_with_gdb(ctx, qemu_args, script, timeout=60):
    """Runs QEMU stopped at its first instruction with a gdb stub on a socket in the scratch
    folder, and gdb-multiarch on the script lines ({sock} is the socket).  Returns gdb's
    output."""
    sock = os.path.join(ctx.tmp, "gdb.sock")
    script_path = os.path.join(ctx.tmp, "probe.gdb")
    with open(script_path, "w") as f:
        f.write("set pagination off\nset confirm off\nset architecture arm\n")
        f.write(f"target remote {sock}\n")
        f.write("\n".join(script) + "\n")
    stub = ["-S", "-chardev", f"socket,path={sock},server=on,wait=off,id=g0", "-gdb", "chardev:g0"]
    qemu = harness.start_qemu(qemu_args + stub, timeout, subprocess.DEVNULL, subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(sock) and time.monotonic() < deadline and qemu.poll() is None:
            time.sleep(0.05)
        check(os.path.exists(sock), "QEMU did not open its gdb socket")
        gdb = subprocess.run(["timeout", str(timeout), "gdb-multiarch", "-nx", "-batch",
                              "-x", script_path], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True)
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
    return gdb.stdout + gdb.stderr


def run_without_exceptions(ctx, qemu_args):
    """A boot whose every exception is logged: apart from the test kernel's semihosting call
    there must be none (on boards where QEMU's own boot code lies at the vectors, an undefined
    instruction would silently start the image again)."""
    log = os.path.join(ctx.tmp, "exceptions.log")
    run = harness.run_qemu(qemu_args + ["-d", "int", "-D", log])
    with open(log) as f:
        taken = [line.strip() for line in f if line.startswith("Taking exception")]
    others = [line for line in taken if "[Semihosting call]" not in line]
    check(not others, f"{len(others)} exceptions taken, the first: {others[:3]}", run)
    return run


def lines_of(start, end, line):
    """Every line address that [start, end) touches (none when empty)."""
    if start == end:
        return []
    return list(range(start & ~(line - 1), ((end - 1) & ~(line - 1)) + 1, line))


# ------------------------------------------------------------------------------------------
# Cases.

def check_hand_over(ctx, run, board, image, load, r2):
    """The kernel started at its address with the registers, MMU and data cache off, and the
    page directory below it as the family's enable routine writes it."""
    run.ended_by_kernel()
    report = run.report()
    kernel = board.kernel_address
    expected = dict(r0=0, r1=board.machine_type, r2=r2, midr=board.midr, load=kernel,
                    size=image.kernel_size, crc=image.facts["crc"])
    harness.check_fields(run, report, expected)
    check(not report["sctlr"] & (SCTLR_M | SCTLR_C),
          f"sctlr {report['sctlr']:#x}: MMU or data cache on", run)
    attributes = SECTION_MAP[board.name]
    if DACR[attributes] is None:
        check("dacr" not in report, "a domain access register on a core without an MMU", run)
    else:
        harness.check_fields(run, report, {"dacr": DACR[attributes]})
    if attributes is NO_MAP:
        entries = untouched_memory(kernel, load, image)
    else:
        entries = section_map(attributes, kernel, image.enable_base(load, kernel), image)
    harness.check_fields(run, report, {"pgdir": summary(entries)})


def qemu_loader_boot(ctx, board):
    image = Image(ctx, "large")
    load = board.ram_start + QEMU_LOADER_OFFSET
    check(image.relocates(load, board.kernel_address) and
          not image.deferred(load, board.kernel_address),
          f"{image.name} at {load:#x}: expected an immediate enable and a relocation")
    run = run_without_exceptions(ctx, board.args + ["-kernel", image.path])
    # QEMU's loader passes its device tree on virt (at 128 MiB into 256 MiB of RAM), elsewhere
    # its ATAG list 0x100 into RAM.
    r2 = board.ram_start + (0x08000000 if board.name.startswith("virt") else 0x100)
    check_hand_over(ctx, run, board, image, load, r2)


def usable_range_placement(ctx, board, image, load, usable):
    """A virt boot of the image at `load` through the shim, under a tree whose usable range
    begins at `usable` (so the kernel goes to usable + 0x8000).  Returns the board as the
    start-up sees it (RAM from `usable`), the QEMU arguments and the tree's address."""
    tree = shim.memory_tree(ctx, board.ram_start, 0x10000000, usable)
    tree_address = board.ram_start + 0x0f000000
    seen = dataclasses.replace(board, ram_start=usable)
    args = shim_args(ctx, seen, image.path, load, tree_address, [(tree, tree_address)])
    return seen, args, tree_address


def deferred_placement(ctx, board, size_name):
    """Image, load address, QEMU arguments and r2 of a boot with the kernel just above the
    image: the image at RAM start, or on virt (whose RAM start holds QEMU's own tree) 1.5 MiB
    into RAM under a tree whose usable range begins at 2 MiB."""
    image = Image(ctx, size_name)
    if board.name.startswith("virt"):
        load = board.ram_start + 0x180000
        board, args, tree_address = usable_range_placement(ctx, board, image, load,
                                                           board.ram_start + 0x200000)
        return board, image, load, args, tree_address
    load = board.ram_start
    return board, image, load, shim_args(ctx, board, image.path, load, 0), 0


def deferred_boot(ctx, board, size_name="large", relocates=True):
    board, image, load, args, r2 = deferred_placement(ctx, board, size_name)
    kernel = board.kernel_address
    check(image.deferred(load, kernel) and image.relocates(load, kernel) == relocates,
          f"{image.name} at {load:#x}, kernel at {kernel:#x}: expected the deferral and "
          f"{'a' if relocates else 'no'} relocation")
    check_hand_over(ctx, run_without_exceptions(ctx, args), board, image, load, r2)


def code_outside_window(ctx):
    """The RAM window 128 MiB above the image, and the image placed so that a MiB boundary
    falls between boot_entry and build_section_map: every section of the code that runs with
    the MMU on stays executable (ARMv7 marks everything outside the window execute-never)."""
    board, image = BOARD["virt-cortex-a15"], Image(ctx, "small")
    boundary = board.ram_start + 0x200000  # past QEMU's own tree at RAM start
    load = boundary - (image["boot_entry"] + image["build_section_map"]) // 2 & ~0x1f
    board, args, tree_address = usable_range_placement(ctx, board, image, load,
                                                       board.ram_start + 0x08000000)
    kernel = board.kernel_address
    check(not image.deferred(load, kernel) and not image.relocates(load, kernel) and
          load + image["boot_entry"] < boundary <= load + image["build_section_map"],
          f"{image.name} at {load:#x}: expected an immediate enable, no relocation and "
          "boot_entry and build_section_map in two sections")
    check_hand_over(ctx, run_without_exceptions(ctx, args), board, image, load, tree_address)


def mmu_on_while_decoding(ctx, board):
    """gdb at the decoder's entry: MMU and data cache are on (the deferred enable ran)."""
    board, image, load, args, _ = deferred_placement(ctx, board, "large")
    kernel = board.kernel_address
    decoder = load + image.relocation_offset(load, kernel) + image["decompress_payload"]
    # Booted without a boot loader, a core with security extensions runs in the secure state:
    # its SCTLR is the secure bank, SCTLR_S to gdb.
    out = run_with_gdb(ctx, args, [
        f"hbreak *{decoder:#x}", "continue", "python",
        "names = {r.name for r in gdb.selected_frame().architecture().registers()}",
        "bank = 'SCTLR_S' if 'SCTLR_S' in names else 'SCTLR'",
        "gdb.execute('printf \"sctlr=%08x pc=%08x\\\\n\", $' + bank + ', $pc')",
        "end", "kill"])
    values = harness.parse_fields(out)
    check(values.get("pc") == decoder, f"the decoder at {decoder:#x} was not reached:\n{out}")
    check(values["sctlr"] & (SCTLR_M | SCTLR_C) == SCTLR_M | SCTLR_C,
          f"sctlr {values['sctlr']:#x} at the decoder: MMU or data cache off")


def trace_kernel_clean(ctx):
    """No relocation, caches on from the start: the one clean by line is the kernel's, and it
    cleans exactly the lines from the kernel address to its last byte, in order."""
    board, image = BOARD["virt-cortex-a15"], Image(ctx, "small")
    load, kernel = board.ram_start + QEMU_LOADER_OFFSET, board.kernel_address
    check(not image.relocates(load, kernel), "the small image should not relocate on virt")
    (op,) = image.instructions("mmu_v7_flush", DCCIMVAC_R0)
    run, hits = harness.traced_run(ctx, board.args + ["-kernel", image.path], [load + op], True)
    cleaned = [regs["r0"] for _, regs in hits]
    expected = lines_of(kernel, kernel + image.kernel_size, DATA_LINE[board.name])
    check(cleaned == expected, f"lines cleaned: {[hex(a) for a in cleaned]}\n"
          f"expected: {[hex(a) for a in expected]}", run)


def trace_relocation_clean(ctx):
    """The clean of the relocated copy (at the old place) covers the copy up to its stack top,
    the clean of the kernel (in the copy) the decoded kernel: one operation per line."""
    board, image = BOARD["virt-cortex-a15"], Image(ctx, "large")
    load, kernel = board.ram_start + QEMU_LOADER_OFFSET, board.kernel_address
    offset = image.relocation_offset(load, kernel)
    (op,) = image.instructions("mmu_v7_flush", DCCIMVAC_R0)
    old, new = load + op, load + offset + op
    run, hits = harness.traced_run(ctx, board.args + ["-kernel", image.path], [old, new], False)
    copy_start = (load + image["restart_point"]) & ~31
    line = DATA_LINE[board.name]
    copy = lines_of(copy_start + offset, load + image["__stack_top"] + offset, line)
    decoded = lines_of(kernel, kernel + image.kernel_size, line)
    counts = {old: 0, new: 0}
    for pc, _ in hits:
        counts[pc] += 1
    check(counts[old] == len(copy), f"copy clean: {counts[old]} lines, expected {len(copy)}", run)
    check(counts[new] == len(decoded),
          f"kernel clean: {counts[new]} lines, expected {len(decoded)}", run)
    check([pc for pc, _ in hits] == [old] * len(copy) + [new] * len(decoded),
          "the copy's clean should come first, the kernel's last", run)


def trace_deferred_clean(ctx):
    """With the caches deferred, the clean of the copy writes no data-cache line back but still
    invalidates the instruction cache; the kernel's clean, after the enable, cleans its lines."""
    board, image, load, args, _ = deferred_placement(ctx, BOARD["vexpress-a9"], "small")
    kernel = board.kernel_address
    check(image.deferred(load, kernel) and image.relocates(load, kernel),
          "expected a deferred enable and a relocation")
    offset = image.relocation_offset(load, kernel)
    (op,) = image.instructions("mmu_v7_flush", DCCIMVAC_R0)
    invalidates = image.instructions("mmu_v7_flush", ICIALLU_R0)
    check(len(invalidates) == 1, "one instruction-cache invalidation in the clean routine")
    watched = [load + op, load + invalidates[0], load + offset + op]
    run, hits = harness.traced_run(ctx, args, watched, True)
    old_cleans = [regs["r0"] for pc, regs in hits if pc == watched[0]]
    old_invalidations = [pc for pc, _ in hits if pc == watched[1]]
    new_cleans = [regs["r0"] for pc, regs in hits if pc == watched[2]]
    check(old_cleans == [], f"the deferred clean cleaned {len(old_cleans)} lines", run)
    check(len(old_invalidations) == 1, "the deferred clean did not invalidate the instruction "
          "cache once", run)
    expected = lines_of(kernel, kernel + image.kernel_size, DATA_LINE[board.name])
    check(new_cleans == expected, f"kernel lines cleaned: {[hex(a) for a in new_cleans]}\n"
          f"expected: {[hex(a) for a in expected]}", run)


def direct_small_boot(ctx, board_name):
    """Board, image and load address of the small image booted by QEMU's loader on a board whose
    RAM starts at 0: no relocation, so the kernel's clean is the only clean."""
    board, image = BOARD[board_name], Image(ctx, "small")
    load = board.ram_start + QEMU_LOADER_OFFSET
    check(not image.relocates(load, board.kernel_address) and
          not image.deferred(load, board.kernel_address),
          f"{image.name} on {board.name}: expected an immediate enable and no relocation")
    return board, image, load


def eviction_reads(base, amount, stride):
    return list(range(base, base + amount, stride))


def by_index_words():
    return [(index << 26) | (segment << 5) for segment in range(7, -1, -1)
            for index in range(63, -1, -1)]


def trace_whole_cache_clean(ctx, board_name, routine, word, expected):
    """The kernel's clean on a family that cleans the whole data cache: every execution of the
    routine's one load or cache operation, with its address or index word, in order."""
    board, image, load = direct_small_boot(ctx, board_name)
    (op,) = image.instructions(routine, word)
    run, hits = harness.traced_run(ctx, board.args + ["-kernel", image.path], [load + op], True)
    got = [regs["r0"] for _, regs in hits]
    want = expected(load + image[routine])
    check(got == want, f"{len(got)} operations, expected {len(want)}; first "
          f"{[hex(a) for a in got[:4]]}, expected {[hex(a) for a in want[:4]]}", run)


# Eviction by reading (ldr r2, [r0], r3 at every stride from the routine rounded down to 64
# bytes), twice the data cache that the cache type register gives: QEMU's PXA255 reports 16 KiB
# with 32-byte lines, its TI925T 8 KiB with 16-byte lines, and its SA-1100 reads the register
# as 0 (512 bytes, 8-byte lines; a real SA-1100 returns its main ID, for 64 KiB at 32 bytes).
# The ARM946E-S cleans by index: segments 7..0, indices 63..0.
WHOLE_CACHE_CLEANS = [
    ("versatilepb-pxa255", "mmu_v4_flush", EVICTION_READ,
     lambda routine: eviction_reads(routine & ~63, 0x8000, 32)),
    ("versatilepb-ti925t", "mmu_v4_flush", EVICTION_READ,
     lambda routine: eviction_reads(routine & ~63, 0x4000, 16)),
    ("versatilepb-sa1100", "mmu_v4_flush", EVICTION_READ,
     lambda routine: eviction_reads(routine & ~63, 0x400, 8)),
    ("versatilepb-arm946", "mpu_v4_flush", 0xee070f5e, lambda routine: by_index_words()),
]


def eviction_stops_at_data_section(ctx):
    """The largest data cache the ARMv4 cache type register can describe (size field 7 with M:
    96 KiB, so 192 KiB of reads at 32 bytes), handed to mmu_v4_flush by gdb right after it read
    the register: the reads run from the routine rounded down to 64 bytes up to the data section
    and stop there.  Behind it lie the GOT, BSS, stack and heap, which the decompressor writes."""
    board, image, load = direct_small_boot(ctx, "versatilepb-pxa255")
    (teq,) = image.instructions("mmu_v4_flush", TEQ_R5_R6)
    (read,) = image.instructions("mmu_v4_flush", EVICTION_READ)
    largest = (7 << 18) | (1 << 14) | (2 << 12)
    args = board.args + ["-kernel", image.path] + harness.trace_args(ctx, [load + read], True)
    out = run_with_gdb(ctx, args, [f"hbreak *{load + teq:#x}", "continue", "delete",
                                   f"set $r5 = {largest:#x}", "continue"])
    base = (load + image["mmu_v4_flush"]) & ~63
    reads = [regs["r0"] for _, regs in harness.read_trace(ctx)]
    want = eviction_reads(base, load + image["__data_start"] - base, 32)
    check(reads == want, f"{len(reads)} reads {[hex(a) for a in reads[:1] + reads[-1:]]} (first, "
          f"last); expected {len(want)} {[hex(a) for a in want[:1] + want[-1:]]}"
          f"\n--- gdb ---\n{out}")


def condition_passed(word, psr):
    """Whether an ARM instruction with this word executes under the flags of psr."""
    n, z, c, v = (bool(psr >> bit & 1) for bit in (31, 30, 29, 28))
    return [z, not z, c, not c, n, not n, v, not v, c and not z, not c or z, n == v, n != v,
            not z and n == v, z or n != v, True, True][word >> 28]


def is_access(word):
    """A coprocessor register transfer (every cache operation) or a load or store."""
    return word & 0x0f000010 == 0x0e000010 or word & 0x0c000000 == 0x04000000


def trace_deferred_whole_cache_clean(ctx, board_name, routine, performed):
    """The clean of the copy while caches_deferred_flag is set, on a family that works on the
    whole data cache: the routine runs once (bit 0 of kernel_address set) and of its cache
    operations, loads and stores executes exactly `performed` (instruction words, in order)."""
    board, image, load, args, _ = deferred_placement(ctx, BOARD[board_name], "small")
    kernel = board.kernel_address
    check(image.deferred(load, kernel) and image.relocates(load, kernel),
          "expected a deferred enable and a relocation")
    start, size = image.symbols[routine]
    run, hits = harness.traced_run(ctx, args, [(load + start, load + start + size)], True)
    entries = [regs for pc, regs in hits if pc == load + start]
    check(len(entries) == 1 and entries[0]["r4"] & 1,
          f"{routine} ran {len(entries)} times at the old place, expected once with the flag "
          f"set: {[hex(regs['r4']) for regs in entries]}", run)
    executed = [image.word(pc - load) for pc, regs in hits]
    done = [word for (pc, regs), word in zip(hits, executed)
            if is_access(word) and condition_passed(word, regs["psr"])]
    check(done == performed, f"{routine} with the flag set executed "
          f"{[hex(w) for w in done]}, expected {[hex(w) for w in performed]}", run)


# (board, clean routine, the operations it performs while caches_deferred_flag is set): the
# ARMv4 and ARMv5 families and the protection unit none at all, ARMv6 only the instruction-cache
# invalidation and the write-buffer drain.
DEFERRED_WHOLE_CACHE_CLEANS = [
    ("versatilepb-pxa255", "mmu_v4_flush", []),
    ("versatilepb-arm926", "mmu_v5tej_flush", []),
    ("realview-eb-arm1136", "mmu_v6_flush", [ICIALLU_R0, DRAIN_WB_R0]),
    ("versatilepb-arm946", "mpu_v4_flush", []),
]


# (case, start, end, caches_deferred_flag, lines cleaned) on a 64-byte line
CLEAN_RANGES = [
    ("one-byte-past-two-boundaries", 0x40100001, 0x40100041, False, [0x40100000, 0x40100040]),
    ("whole-lines", 0x40100000, 0x40100100, False,
     [0x40100000, 0x40100040, 0x40100080, 0x401000c0]),
    ("last-byte-of-a-line", 0x4010007f, 0x40100080, False, [0x40100040]),
    ("empty-aligned", 0x40100000, 0x40100000, False, []),
    ("empty-unaligned", 0x40100005, 0x40100005, False, []),
    ("across-2-GiB", 0x7fffffc1, 0x80000041, False, [0x7fffffc0, 0x80000000, 0x80000040]),
    ("up-to-4-GiB", 0xffffff81, 0x00000000, False, [0xffffff80, 0xffffffc0]),
    ("top-line", 0xffffffc0, 0xffffffff, False, [0xffffffc0]),
    ("flag-set", 0x40100000, 0x40100100, True, []),
]


def clean_ranges(ctx):
    """At the kernel's clean, gdb hands caches_clean_range one range after another and records
    every line address the by-line operation gets; after each call, kernel_address (flag
    included), machine_type, device_tree_address, relocation_offset and sp are unchanged."""
    board, image = BOARD["virt-cortex-a15"], Image(ctx, "small")
    load = board.ram_start + QEMU_LOADER_OFFSET
    entry = load + image["caches_clean_range"]
    (op,) = image.instructions("mmu_v7_flush", DCCIMVAC_R0)
    script = [f"hbreak *{entry:#x}", "continue", "delete",
              "set $kernel = $r4", "set $back = $lr",
              f"hbreak *{load + op:#x}", "commands", "silent", 'printf "line %08x\\n", $r0',
              "continue", "end", "hbreak *$back"]
    for name, start, end, flag, _ in CLEAN_RANGES:
        script += [f'printf "case {name}\\n"',
                   f"set $r4 = $kernel | {int(flag)}", f"set $r0 = {start:#x}",
                   f"set $r1 = {end:#x}", f"set $pc = {entry:#x}", "set $lr = $back",
                   'printf "before %08x %08x %08x %08x %08x\\n", $r4, $r7, $r8, $r9, $sp',
                   "continue",
                   'printf "after %08x %08x %08x %08x %08x\\n", $r4, $r7, $r8, $r9, $sp']
    script.append("kill")
    out = run_with_gdb(ctx, board.args + ["-kernel", image.path], script)
    cases, current = {}, None
    for line in out.splitlines():
        words = line.split()
        if words[:1] == ["case"]:
            current = cases.setdefault(words[1], {"lines": []})
        elif current is not None and words[:1] in (["line"], ["before"], ["after"]):
            if words[0] == "line":
                current["lines"].append(int(words[1], 16))
            else:
                current[words[0]] = words[1:]
    for name, start, end, flag, lines in CLEAN_RANGES:
        got = cases.get(name)
        check(got is not None and "after" in got,
              f"{name}: the call did not return\n--- gdb ---\n{out}")
        check(got["lines"] == lines, f"{name} [{start:#x}, {end:#x}): lines "
              f"{[hex(a) for a in got['lines']]}, expected {[hex(a) for a in lines]}")
        check(got["after"] == got["before"], f"{name}: r4 r7 r8 r9 sp were {got['before']} "
              f"before the call and {got['after']} after it")


for board in BOARDS:
    add_case(board.name, qemu_loader_boot, board)
    add_case(f"deferred-{board.name}", deferred_boot, board)
add_case("deferred-in-place-virt-cortex-a15", deferred_boot, BOARD["virt-cortex-a15"],
         "small", False)
add_case("code-outside-window", code_outside_window)
for name in ("vexpress-a9", "versatilepb-arm926", "collie"):
    add_case(f"mmu-on-while-decoding-{name}", mmu_on_while_decoding, BOARD[name])
add_case("trace-kernel-clean", trace_kernel_clean)
add_case("trace-relocation-clean", trace_relocation_clean)
add_case("trace-deferred-clean", trace_deferred_clean)
add_case("clean-ranges", clean_ranges)
for name, routine, word, expected in WHOLE_CACHE_CLEANS:
    add_case(f"trace-whole-cache-clean-{name}", trace_whole_cache_clean, name, routine, word,
             expected)
for name, routine, performed in DEFERRED_WHOLE_CACHE_CLEANS:
    add_case(f"trace-deferred-clean-{name}", trace_deferred_whole_cache_clean, name, routine,
             performed)
add_case("eviction-stops-at-data-section", eviction_stops_at_data_section)

if __name__ == "__main__":
    raise SystemExit(harness.main())
