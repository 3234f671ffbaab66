# Test images (included by the image build when the tests are on).  The system tests boot them
# from ${KOVRA_IMAGE_DIR}/<name>.img and compare the test kernel's report with
# tests/kernel/<kernel>.facts.
#   test-small       the small test kernel: no relocation on virt with QEMU's loader
#   test-large       the 8 MiB test kernel: the image relocates itself before decoding
#   *-uart           the same with the decompressor's messages on virt's PL011
#   test-corrupt-uart  one byte in the middle of the small kernel's XZ stream flipped

kovra_image(test-small KERNEL "${TEST_KERNEL_BIN}" KERNEL_BSS_FILE "${TEST_KERNEL_BSS_FILE}"
            DEPENDS test_kernel_bin)
kovra_image(test-large KERNEL "${TEST_KERNEL_LARGE_BIN}" KERNEL_BSS_FILE "${TEST_KERNEL_LARGE_BSS_FILE}"
            DEPENDS test_kernel_large_bin)
kovra_image(test-small-uart KERNEL "${TEST_KERNEL_BIN}" KERNEL_BSS_FILE "${TEST_KERNEL_BSS_FILE}"
            OUTPUT uart UART 0x09000000 DEPENDS test_kernel_bin)
kovra_image(test-large-uart KERNEL "${TEST_KERNEL_LARGE_BIN}" KERNEL_BSS_FILE "${TEST_KERNEL_LARGE_BSS_FILE}"
            OUTPUT uart UART 0x09000000 DEPENDS test_kernel_large_bin)
# The small kernel's stream is about 850 bytes: 0x180 lies in its LZMA2 data.
kovra_image(test-corrupt-uart KERNEL "${TEST_KERNEL_BIN}" KERNEL_BSS_FILE "${TEST_KERNEL_BSS_FILE}"
            OUTPUT uart UART 0x09000000 CORRUPT 0x180 DEPENDS test_kernel_bin)

# The boot shim of the entry-state, HYP, EFI-entry and RAM-start tests: tests/shim/shim.bin.
add_subdirectory("${KOVRA_SRC}/tests/shim" tests/shim)
