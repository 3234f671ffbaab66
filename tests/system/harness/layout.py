"""The image's layout constants that the cases compute with."""


# The kernel's place: 32 KiB into RAM.
KERNEL_TEXT_OFFSET = 0x8000
# The page directory that the MMU routines build below the kernel.
PAGE_DIR_SIZE = 0x4000
