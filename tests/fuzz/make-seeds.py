#!/usr/bin/env python3
"""The seed corpus of the RAM-start fuzz target.

Every .dts given is compiled by dtc twice, in the current blob format (17) and in the old one
(3, full node paths and padded property values). The faults that the untrusted-tree check stops
come from tests/fixtures/ram-usable-range.dts (one reservation, one memory node, reg =
<0x40000000 0x10000000>, and a usable range, so that the walk over the entries never ends
early): a "reg" length word of all ones, a structure block off its word boundary and the tree
itself off its 8-byte boundary (parameter bytes behind the tree, which the fuzz target reads as
the tree's misalignment and its fallback address); a memory-reservation list whose end entry has
the size 1, so that it never ends; and a property length that wraps libfdt's tag walk at the
tree's end.

  make-seeds.py --dtc DTC --out DIR FILE.dts...
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

# The build runs this: it leaves no compiled module in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import tree_faults  # noqa: E402


def parameters(misalignment, fallback):
    return bytes([misalignment]) + struct.pack("<I", fallback)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dtc", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()

    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    seeds = {}
    for source in sorted(args.sources):
        name = os.path.splitext(os.path.basename(source))[0]
        for version in (17, 3):
            blob = subprocess.run([args.dtc, "-q", "-V", str(version), "-I", "dts", "-O", "dtb", source],
                                  check=True, stdout=subprocess.PIPE).stdout
            seeds[f"{name}-v{version}"] = blob

    sound = seeds["ram-usable-range-v17"]
    faults = {
        "fault-reg-length-all-ones": tree_faults.reg_length_all_ones(sound),
        "fault-wrapping-property-at-the-end": tree_faults.wrapping_property_at_the_end(),
        "fault-structure-off-word-boundary": tree_faults.structure_off_word_boundary(sound),
        "fault-reservation-list-without-end": tree_faults.reservation_list_without_end(sound),
        "fault-tree-off-word-boundary": sound + parameters(2, 0x60000000),
        "fault-tree-off-8-byte-boundary": sound + parameters(4, 0x60000000),
        # The fallback the fuzz target uses lies in these boards' RAM; here it lies in none.
        "board-one-cell-fallback-outside": seeds["board-one-cell-v17"] + parameters(0, 0xF0000000),
    }
    seeds.update(faults)
    for name, blob in seeds.items():
        with open(os.path.join(args.out, name + ".dtb"), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
