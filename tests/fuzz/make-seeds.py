#!/usr/bin/env python3
"""The seed corpus of the RAM-start fuzz target.

Every .dts given is compiled by dtc twice, in the current blob format (17) and in the old one
(3, full node paths and padded property values). The faults that the untrusted-tree check
stops come from tests/fixtures/ram-usable-range.dts (one memory node, reg = <0x40000000
0x10000000>, and a usable range, so that the walk over the entries never ends early): a "reg"
length word of all ones, a structure block off its word boundary and the tree itself off its
8-byte boundary (parameter bytes behind the tree, which the fuzz target reads as the tree's
misalignment and its fallback address); and a property length that wraps libfdt's tag walk
at the tree's end.

  make-seeds.py --dtc DTC --out DIR FILE.dts...
"""
import argparse
import os
import shutil
import struct
import subprocess

FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END = 1, 2, 3, 4, 9
HEADER = struct.Struct(">10I")
FIELDS = ("magic totalsize off_dt_struct off_dt_strings off_mem_rsvmap version "
          "last_comp_version boot_cpuid_phys size_dt_strings size_dt_struct").split()


def header(blob):
    return dict(zip(FIELDS, HEADER.unpack_from(blob)))


def with_header(blob, **fields):
    values = header(blob)
    values.update(fields)
    return HEADER.pack(*(values[f] for f in FIELDS)) + blob[HEADER.size:]


def align4(n):
    return (n + 3) & ~3


def memory_reg_length_offset(blob):
    """The offset of the length word of the first memory node's "reg" (current format)."""
    h = header(blob)
    base, strings = h["off_dt_struct"], h["off_dt_strings"]
    offset, node = 0, b""
    while offset < h["size_dt_struct"]:
        (tag,) = struct.unpack_from(">I", blob, base + offset)
        offset += 4
        if tag == FDT_BEGIN_NODE:
            end = blob.index(b"\0", base + offset)
            node = blob[base + offset:end]
            offset = align4(end + 1 - base)
        elif tag == FDT_PROP:
            length, name_offset = struct.unpack_from(">II", blob, base + offset)
            name = blob[strings + name_offset:blob.index(b"\0", strings + name_offset)]
            if name == b"reg" and node.startswith(b"memory@"):
                return base + offset
            offset = align4(offset + 8 + length)
        elif tag == FDT_END:
            break
    return None


def structure_off_word_boundary(blob):
    """Two bytes inserted in front of the structure block; the offsets behind it follow."""
    h = header(blob)
    at = h["off_dt_struct"]
    moved = {f: h[f] + 2 for f in ("off_dt_struct", "off_dt_strings", "off_mem_rsvmap") if h[f] >= at}
    return with_header(blob[:at] + b"\0\0" + blob[at:], totalsize=h["totalsize"] + 2, **moved)


def wrapping_property_at_the_end():
    """Header, empty reserve map, strings, then a structure block that ends the tree with a
    property tag and the length 0xfffffff8."""
    strings = b"#address-cells\0\0"
    structure = struct.pack(">II", FDT_BEGIN_NODE, 0) + struct.pack(">II", FDT_PROP, 0xFFFFFFF8)
    strings_at = HEADER.size + 16
    struct_at = strings_at + len(strings)
    total = struct_at + len(structure)
    head = HEADER.pack(0xD00DFEED, total, struct_at, strings_at, HEADER.size, 17, 16, 0,
                       len(strings), len(structure))
    return head + bytes(16) + strings + structure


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
    at = memory_reg_length_offset(sound)
    faults = {
        "fault-reg-length-all-ones": sound[:at] + b"\xff\xff\xff\xff" + sound[at + 4:],
        "fault-wrapping-property-at-the-end": wrapping_property_at_the_end(),
        "fault-structure-off-word-boundary": structure_off_word_boundary(sound),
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
