# The image build's objects as the readelf checks of the unit tests read them
# (boot-dt/no-globals.cmake, efi/position-independent.cmake).  Include it from a script run
# with -DIMAGE_DIR=<image build> -DREADELF=<readelf>.

# kovra_image_objects(<out> <pattern>): the objects in and below IMAGE_DIR that match the
# pattern (relative to IMAGE_DIR); none is an error.
function(kovra_image_objects out pattern)
  file(GLOB_RECURSE found "${IMAGE_DIR}/${pattern}")
  if(NOT found)
    message(FATAL_ERROR "no object ${pattern} in ${IMAGE_DIR}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# kovra_readelf(<out> <object> <option>...): readelf's output for the object.
function(kovra_readelf out object)
  execute_process(COMMAND "${READELF}" ${ARGN} "${object}" OUTPUT_VARIABLE listing
                  RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "${READELF} failed on ${object}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()
