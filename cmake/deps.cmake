# The two dependencies, fetched by scripts/setup.sh into KOVRA_DEPS_DIR: where they lie and which
# of their sources the builds compile.  The image, the host unit tests and the benchmark's
# baseline all build from these lists.

foreach(dep xz/xz_dec_stream.c libfdt/fdt.c)
  if(NOT EXISTS "${KOVRA_DEPS_DIR}/${dep}")
    message(FATAL_ERROR "${KOVRA_DEPS_DIR}/${dep} is missing: run scripts/setup.sh first")
  endif()
endforeach()

# XZ Embedded's decoder (the CRC32 routine is the project's own: boot/xz/xz-crc32.c).
set(KOVRA_XZ_DIR "${KOVRA_DEPS_DIR}/xz")
set(KOVRA_XZ_SOURCES
  "${KOVRA_XZ_DIR}/xz_dec_stream.c"
  "${KOVRA_XZ_DIR}/xz_dec_lzma2.c"
  "${KOVRA_XZ_DIR}/xz_dec_bcj.c")

# libfdt without overlays.  A static library: a program links only the parts it calls.
set(KOVRA_FDT_DIR "${KOVRA_DEPS_DIR}/libfdt")
set(KOVRA_FDT_SOURCES
  "${KOVRA_FDT_DIR}/fdt.c"
  "${KOVRA_FDT_DIR}/fdt_ro.c"
  "${KOVRA_FDT_DIR}/fdt_rw.c"
  "${KOVRA_FDT_DIR}/fdt_sw.c"
  "${KOVRA_FDT_DIR}/fdt_wip.c"
  "${KOVRA_FDT_DIR}/fdt_empty_tree.c"
  "${KOVRA_FDT_DIR}/fdt_addresses.c"
  "${KOVRA_FDT_DIR}/fdt_strerror.c")
