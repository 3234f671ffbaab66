# The start of usable RAM runs before the start-up code has fixed up the global offset table
# and cleared BSS.  Its object and the objects of what it calls (the untrusted-tree check,
# libfdt's read-only calls, the string routines) must not load an address from the GOT; its own
# object and the check's must hold no writable data.
#   cmake -DIMAGE_DIR=<image build> -DREADELF=<readelf> -P no-globals.cmake
set(patterns
  "boot/CMakeFiles/kovra_boot.dir/mem-start.cpp.obj"
  "lib/CMakeFiles/kovra_dt_guard.dir/dt-guard.cpp.obj"
  "boot/CMakeFiles/kovra_fdt.dir/*fdt.c.obj"
  "boot/CMakeFiles/kovra_fdt.dir/*fdt_ro.c.obj"
  "lib/CMakeFiles/kovra_lib.dir/string.cpp.obj")
include("${CMAKE_CURRENT_LIST_DIR}/../image-objects.cmake")
foreach(pattern ${patterns})
  kovra_image_objects(found "${pattern}")
  foreach(object ${found})
    kovra_readelf(listing "${object}" -rSW)
    if(listing MATCHES "R_ARM_GOT[A-Z0-9_]*")
      message(FATAL_ERROR "${object} reaches a global through the GOT (${CMAKE_MATCH_0})")
    endif()
    if(object MATCHES "mem-start|dt-guard" AND
       listing MATCHES "\\] \\.(data|bss)[^ ]* +(PROGBITS|NOBITS) +[0-9a-f]+ [0-9a-f]+ 0*[1-9a-f]")
      message(FATAL_ERROR "${object} holds writable data")
    endif()
    message(STATUS "${object}: no GOT load")
  endforeach()
endforeach()
