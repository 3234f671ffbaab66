# Cross build of the boot image (included from the top-level CMakeLists.txt with
# KOVRA_IMAGE_BUILD=ON, driven by the host build as an external project).

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_C_STANDARD 11)
set(CMAKE_EXECUTABLE_SUFFIX ".elf")
find_program(KOVRA_XZ xz REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KOVRA_SRC "${CMAKE_CURRENT_SOURCE_DIR}")

# Flags of every piece of image code: A32, freestanding, nothing that needs a run time.
set(KOVRA_FREESTANDING
  -marm -mfloat-abi=soft -ffreestanding -nostdlib -fno-common -fno-short-enums
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections
  -Wall -Wextra -g)
set(KOVRA_CXX_ONLY -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

# Code that runs on every processor family, possibly with the MMU off: ARMv4 (no bx, no ldrd,
# no unaligned accesses).
set(KOVRA_ARMV4 -march=armv4 -mno-unaligned-access)
# Code that runs only under UEFI.
set(KOVRA_ARMV7 -march=armv7-a -mno-unaligned-access)

# kovra_target_flags(<target> ARMV4|ARMV7 [PIC_GOT] [OPT <level>])
#  PIC_GOT: the decompressor's compiled core, whose globals go through the global offset table.
#  Without it, code is position independent and reaches its data pc-relatively only.
function(kovra_target_flags target arch)
  cmake_parse_arguments(K "PIC_GOT" "OPT" "" ${ARGN})
  if(NOT K_OPT)
    set(K_OPT -O2)
  endif()
  target_compile_options(${target} PRIVATE ${KOVRA_FREESTANDING} ${KOVRA_${arch}} ${K_OPT}
    $<$<COMPILE_LANGUAGE:CXX>:${KOVRA_CXX_ONLY}>)
  if(K_PIC_GOT)
    target_compile_options(${target} PRIVATE -fpic)
  else()
    target_compile_options(${target} PRIVATE -fpic -fvisibility=hidden)
  endif()
  target_include_directories(${target} PRIVATE "${KOVRA_SRC}/lib/include" "${KOVRA_SRC}/include")
endfunction()

# boot/kovra.ld through the C preprocessor, so that it takes its numbers from kovra/layout.h.
set(KOVRA_LINKER_SCRIPT "${CMAKE_BINARY_DIR}/kovra.ld")
add_custom_command(OUTPUT "${KOVRA_LINKER_SCRIPT}"
  COMMAND ${CMAKE_C_COMPILER} -E -P -undef -nostdinc -x c -I "${KOVRA_SRC}/include"
          -o "${KOVRA_LINKER_SCRIPT}" "${KOVRA_SRC}/boot/kovra.ld"
  DEPENDS "${KOVRA_SRC}/boot/kovra.ld" "${KOVRA_SRC}/include/kovra/layout.h"
  COMMENT "kovra.ld")
add_custom_target(kovra_linker_script DEPENDS "${KOVRA_LINKER_SCRIPT}")

add_subdirectory(lib)
add_subdirectory(boot)
if(EXISTS "${KOVRA_SRC}/efi-stub/CMakeLists.txt")
  add_subdirectory(efi-stub)
endif()

# kovra_image(<name> KERNEL <file> [KERNEL_BSS <bytes>] [OUTPUT null|uart] [UART <pl011 base>]
#             [CORRUPT <offset>] [DEPENDS <targets>])
# Packs <file> into <name>.img: compresses it into the payload, links the image, writes the raw
# file and checks its layout with the host image tool.
function(kovra_image name)
  cmake_parse_arguments(K "" "KERNEL;KERNEL_BSS;OUTPUT;UART;CORRUPT;KERNEL_BSS_FILE" "DEPENDS" ${ARGN})
  if(NOT K_OUTPUT)
    set(K_OUTPUT null)
  endif()
  if(NOT K_KERNEL_BSS)
    set(K_KERNEL_BSS 0)
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}.d")
  set(payload_s "${dir}/payload.S")
  add_custom_command(OUTPUT "${payload_s}"
    COMMAND ${CMAKE_COMMAND} -DKERNEL=${K_KERNEL} -DOUT_DIR=${dir} -DXZ=${KOVRA_XZ}
            -DKERNEL_BSS=${K_KERNEL_BSS} -DKERNEL_BSS_FILE=${K_KERNEL_BSS_FILE}
            -DCORRUPT=${K_CORRUPT}
            -P "${KOVRA_SRC}/cmake/make-payload.cmake"
    DEPENDS "${K_KERNEL}" "${KOVRA_SRC}/cmake/make-payload.cmake" ${K_DEPENDS}
    COMMENT "payload of ${name}: xz (ARM branch converter + LZMA2) of ${K_KERNEL}")
  add_executable(${name} "${payload_s}")
  target_compile_options(${name} PRIVATE -marm)
  set(objs $<TARGET_OBJECTS:kovra_boot>)
  if(TARGET kovra_efi)
    list(APPEND objs $<TARGET_OBJECTS:kovra_efi>)
  endif()
  if(K_OUTPUT STREQUAL "uart")
    if(NOT K_UART)
      set(K_UART 0x09000000)
    endif()
    set(out_lib kovra_output_uart_${K_UART})
    if(NOT TARGET ${out_lib})
      add_library(${out_lib} OBJECT "${KOVRA_SRC}/boot/output-uart.cpp")
      kovra_target_flags(${out_lib} ARMV4 PIC_GOT)
      target_include_directories(${out_lib} PRIVATE "${KOVRA_SRC}/boot")
      target_compile_definitions(${out_lib} PRIVATE KOVRA_UART_BASE=${K_UART})
    endif()
  else()
    set(out_lib kovra_output_null)
  endif()
  target_sources(${name} PRIVATE ${objs} $<TARGET_OBJECTS:${out_lib}>)
  target_link_libraries(${name} PRIVATE kovra_dt_guard kovra_xz kovra_fdt kovra_lib)
  target_link_options(${name} PRIVATE
    -nostdlib -nostartfiles -static -marm
    "-Wl,-T,${KOVRA_LINKER_SCRIPT}" -Wl,--gc-sections -Wl,--no-undefined
    -Wl,--build-id=none -Wl,-Map,${dir}/${name}.map -Wl,--fatal-warnings -Wl,--no-warn-rwx-segments)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS "${KOVRA_LINKER_SCRIPT}")
  add_dependencies(${name} kovra_linker_script)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> "${CMAKE_CURRENT_BINARY_DIR}/${name}.img"
    COMMAND "${KOVRA_IMAGE_TOOL}" check "${CMAKE_CURRENT_BINARY_DIR}/${name}.img"
            --elf $<TARGET_FILE:${name}> --kernel "${K_KERNEL}" --quiet
    COMMENT "${name}.img")
endfunction()

if(KOVRA_TESTS OR NOT KOVRA_KERNEL)
  add_subdirectory(tests/kernel)
endif()

if(KOVRA_KERNEL)
  if(KOVRA_KERNEL_BSS STREQUAL "")
    set(KOVRA_KERNEL_BSS 0)
  endif()
  kovra_image(kovra KERNEL "${KOVRA_KERNEL}" KERNEL_BSS ${KOVRA_KERNEL_BSS})
else()
  kovra_image(kovra KERNEL "${TEST_KERNEL_BIN}" KERNEL_BSS_FILE "${TEST_KERNEL_BSS_FILE}"
              DEPENDS test_kernel_bin)
endif()

if(KOVRA_TESTS)
  include(tests/images.cmake)
  add_subdirectory(tests/arm)
endif()

if(KOVRA_BENCH)
  add_subdirectory(bench)
endif()
