# The boot shim and the device trees of the entry-state and RAM-start tests (included from
# tests/images.cmake).
add_subdirectory("${KOVRA_SRC}/tests/shim" tests/shim)
