# The orvalin image is one ELF file with two roles: a shared object that the
# media services dlopen as an add-on, and a program that the kernel runs.
# glibc refuses to dlopen a PIE executable, so the image is linked as a shared
# object that also carries a program interpreter and the C runtime's start
# file as its entry point.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=Scrt1.o
  OUTPUT_VARIABLE ORVALIN_START_FILE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND sh -c "readelf -l /bin/sh | sed -n 's/.*interpreter: \\(.*\\)]/\\1/p'"
  OUTPUT_VARIABLE ORVALIN_INTERP OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${ORVALIN_START_FILE}" OR ORVALIN_INTERP STREQUAL "")
  message(FATAL_ERROR "cannot find the C runtime start file or the program interpreter")
endif()
message(STATUS "image interpreter: ${ORVALIN_INTERP}")

function(orvalin_make_image target)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE ORVALIN_INTERP="${ORVALIN_INTERP}")
  target_link_options(${target} PRIVATE "${ORVALIN_START_FILE}" "-Wl,-e,_start" "-Wl,-z,defs")
endfunction()
