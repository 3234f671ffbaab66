#!/usr/bin/env python3
"""Writes the facts of a built test kernel that the tests compare its report with: its size
and CRC-32, and the size of the BSS it needs behind its image.

usage: kernel-facts.py NM ELF BIN FACTS BSS
  FACTS gets one line "size=XXXXXXXX crc=XXXXXXXX bss=XXXXXXXX" (hex, as the report writes
  them); BSS gets the BSS size as a decimal number (the image's kernel_bss_size)."""
import subprocess
import sys
import zlib


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3:
            table[fields[2]] = int(fields[0], 16)
    return table


def main():
    nm, elf, binary, facts, bss = sys.argv[1:6]
    sym = symbols(nm, elf)
    with open(binary, "rb") as f:
        image = f.read()
    if sym["kernel_image_start"] != 0 or sym["kernel_image_end"] != len(image):
        sys.exit(f"{binary}: {len(image)} bytes, but the image is linked as "
                 f"[{sym['kernel_image_start']:#x}, {sym['kernel_image_end']:#x})")
    bss_size = sym["kernel_bss_end"] - sym["kernel_image_end"]
    with open(facts, "w") as f:
        f.write(f"size={len(image):08x} crc={zlib.crc32(image):08x} bss={bss_size:08x}\n")
    with open(bss, "w") as f:
        f.write(f"{bss_size}\n")


if __name__ == "__main__":
    main()
