#!/usr/bin/env python3
"""The processor table of the cache dispatch, read from the linked image: every slot is a branch
to a routine or a return, the first matching row gives each main ID the routines of its family
(also for processors that no emulated board has), and the routines lie where the start-up can
still reach them."""
import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "system"))
from harness.image import elf_symbols  # noqa: E402  (the system tests' ELF reader)

ROW_SIZE = 20
ROW_COUNT = 19
RETURN = 0xe1a0f00e  # mov pc, lr

NONE = (None, None, None)
MMU_V4 = ("mmu_v4_enable", "mmu_v4_disable", "mmu_v4_flush")
MMU_V5TEJ = ("mmu_v4_enable", "mmu_v4_disable", "mmu_v5tej_flush")
ARM720T = ("mmu_v4_enable", "mmu_v4_disable", None)
MPU_V3 = ("mpu_v3_enable", "mpu_v3_disable", "mpu_v3_flush")
MPU_V4 = ("mpu_v4_enable", "mpu_v4_disable", "mpu_v4_flush")
FA526 = ("fa526_enable", "mmu_v4_disable", "fa526_flush")
MMU_V6 = ("mmu_v6_enable", "mmu_v4_disable", "mmu_v6_flush")
MMU_V7 = ("mmu_v7_enable", "mmu_v7_disable", "mmu_v7_flush")

# (main ID, processor, row expected to match first, routines of the enable, disable and clean
# slots).  Every row appears at least once.
MAIN_IDS = [
    (0x41560610, "ARM610: ARM before the ARM7 generation", 0, NONE),
    (0x410f0c00, "ARM, 0 in bits 15..12, CPUID architecture", 0, NONE),
    (0x41007100, "ARM710, ARMv3", 1, NONE),
    (0x4100711f, "ARMv3 ARM7 part 0x711", 1, NONE),
    (0x41807200, "ARM720T", 2, ARM720T),
    (0x41807203, "ARM720T revision 3", 2, ARM720T),
    (0x41807400, "ARM740T", 3, MPU_V3),
    (0x41129400, "ARM940T", 4, MPU_V4),
    (0x41059461, "ARM946E-S", 4, MPU_V4),
    (0x410f9450, "part 0x945 with CPUID architecture", 4, MPU_V4),
    (0x41069265, "ARM926EJ-S", 5, MMU_V5TEJ),
    (0x41269260, "ARM926EJ-S variant 2", 5, MMU_V5TEJ),
    (0x41007200, "ARM7 part 0x720 without bit 23", 6, NONE),
    (0x41807700, "ARM7TDMI", 6, NONE),
    (0x41027700, "ARM7 generation reporting ARMv4T", 6, NONE),
    (0x410f7000, "ARM7 generation with CPUID architecture", 6, NONE),
    (0x4401a102, "StrongARM SA-110", 7, MMU_V4),
    (0x4401a11b, "StrongARM SA-1100", 7, MMU_V4),
    (0x6901b119, "StrongARM SA-1110", 8, MMU_V4),
    (0x6901b11f, "SA-1110 revision 15", 8, MMU_V4),
    (0x56056930, "Marvell ARMv5TE part 0x693", 9, MMU_V4),
    (0x56158131, "Marvell variant 1 part 0x813", 10, MMU_V5TEJ),
    (0x56251311, "Marvell variant 2 part 0x131", 11, MMU_V5TEJ),
    (0x56052030, "Marvell variant 0 part 0x203", 11, MMU_V5TEJ),
    (0x66015261, "FA526", 12, FA526),
    (0x660f5261, "FA526 pattern with CPUID architecture", 12, FA526),
    (0x41129200, "ARM920T", 13, MMU_V4),
    (0x54029252, "TI925T", 13, MMU_V4),
    (0x69052d00, "PXA255", 14, MMU_V4),
    (0x4105a200, "ARM1020E", 14, MMU_V4),
    (0x4106a262, "ARM1026EJ-S", 15, MMU_V5TEJ),
    (0x4107b362, "ARM1136 r0", 16, MMU_V6),
    (0x4117b363, "ARM1136 r1", 16, MMU_V6),
    (0x410fb767, "ARM1176", 17, MMU_V7),
    (0x410fb022, "ARM11 MPCore", 17, MMU_V7),
    (0x410fc080, "Cortex-A8", 17, MMU_V7),
    (0x410fc090, "Cortex-A9", 17, MMU_V7),
    (0x414fc0f0, "Cortex-A15", 17, MMU_V7),
    (0x410fc075, "Cortex-A7", 17, MMU_V7),
    (0x411fc153, "Cortex-R5", 17, MMU_V7),
    (0x510f06f0, "another implementer, CPUID architecture", 17, MMU_V7),
    (0x00000000, "main ID 0", 18, NONE),
    (0x41018100, "ARM810, ARMv4 outside the StrongARM rows", 18, NONE),
    (0x4401a120, "DEC ARMv4 part 0xa12", 18, NONE),
    (0x66015260, "FA526 pattern with bit 0 clear", 18, NONE),
    (0x41031230, "ARMv5", 18, NONE),
    (0x41041230, "ARMv5T", 18, NONE),
    (0x4107c000, "ARMv6 without 0xb in bits 15..12", 18, NONE),
]

ENABLE_ROUTINES = {"mmu_v4_enable", "mmu_v6_enable", "fa526_enable", "mmu_v7_enable",
                   "mpu_v4_enable", "mpu_v3_enable"}


def decode_slot(word, address, routines_at):
    """The routine a slot instruction branches to, None for a return."""
    if word == RETURN:
        return None
    if word & 0xff000000 != 0xea000000:  # b, condition "always"
        raise AssertionError(f"slot at {address:#x} is {word:#010x}: neither b nor mov pc, lr")
    offset = word & 0xffffff
    if offset & 0x800000:
        offset -= 1 << 24
    target = address + 8 + 4 * offset
    if target not in routines_at:
        raise AssertionError(f"slot at {address:#x} branches to {target:#x}, not to a routine")
    return routines_at[target]


class DispatchTable(unittest.TestCase):
    image = elf = None

    @classmethod
    def setUpClass(cls):
        cls.symbols = elf_symbols(cls.elf)
        with open(cls.image, "rb") as f:
            data = f.read()
        start, size = cls.symbols["cpu_cache_ops_table"]
        cls.table_start, cls.table_size = start, size
        routines_at = {address: name for name, (address, _) in cls.symbols.items()
                       if name.startswith(("mmu_", "mpu_", "fa526_"))}
        cls.rows = []
        for row in range(size // ROW_SIZE):
            base = start + row * ROW_SIZE  # linked at 0: the address is the file offset
            words = [int.from_bytes(data[base + 4 * i:base + 4 * i + 4], "little")
                     for i in range(5)]
            slots = tuple(decode_slot(words[2 + i], base + 8 + 4 * i, routines_at)
                          for i in range(3))
            cls.rows.append((words[0], words[1], slots))

    def first_match(self, midr):
        for index, (match, mask, slots) in enumerate(self.rows):
            if (midr ^ match) & mask == 0:
                return index, slots
        self.fail(f"no row matches {midr:#010x}")

    def test_table_has_nineteen_rows_of_five_words(self):
        self.assertEqual(self.table_size, ROW_COUNT * ROW_SIZE)
        self.assertEqual(len(self.rows), ROW_COUNT)

    def test_table_follows_the_dispatcher(self):
        dispatcher, size = self.symbols["cpu_cache_dispatch"]
        self.assertEqual(self.table_start, dispatcher + size)

    def test_last_row_matches_every_processor(self):
        # The search has no bound of its own.
        self.assertEqual(self.rows[-1][1], 0)

    def test_each_main_id_gets_its_family_routines(self):
        for midr, name, row, routines in MAIN_IDS:
            with self.subTest(f"{midr:#010x} {name}"):
                self.assertEqual(self.first_match(midr), (row, routines))

    def test_every_row_is_reached_by_some_main_id(self):
        reached = {self.first_match(midr)[0] for midr, _, _, _ in MAIN_IDS}
        self.assertEqual(reached, set(range(ROW_COUNT)))

    def test_routines_lie_where_the_start_up_reaches_them(self):
        # Disable and clean run at the old place during the relocation: within the stretch
        # that the copy never overwrites.  Enable also runs in the copy after the relocation
        # and must survive the decoded kernel: from got_fixup_entry on.
        fixup = self.symbols["got_fixup_entry"][0]
        stretch_end = self.symbols["jump_to_kernel_end"][0]
        for match, _, (enable, disable, clean) in self.rows:
            with self.subTest(f"row {match:#010x}"):
                if enable:
                    self.assertIn(enable, ENABLE_ROUTINES)
                    self.assertGreaterEqual(self.symbols[enable][0], fixup, enable)
                for routine in (disable, clean):
                    if routine:
                        self.assertNotIn(routine, ENABLE_ROUTINES)
                        address = self.symbols[routine][0]
                        self.assertTrue(fixup <= address < stretch_end,
                                        f"{routine} at {address:#x}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--elf", required=True)
    opts, rest = parser.parse_known_args()
    DispatchTable.image, DispatchTable.elf = opts.image, opts.elf
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
