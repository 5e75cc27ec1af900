# Building externals for the patching runtime.
#
# maxrt_add_external(<class> SOURCES <files...> [LIBS <libs...>]
#                    [INCLUDES <dirs...>] [OUTPUT_DIRECTORY <dir>])
#   A shared module <class>.so, the file name the runtime looks for when a
#   patch needs the class <class>. Only `main` is exported: a version script
#   makes every other symbol local (static libraries linked in included);
#   it is linked with --no-undefined against the runtime library, so every
#   call into the runtime must be declared in maxrt.h. The module goes to
#   ${MAXRT_EXTERNALS_DIR} (the folder maxhost searches by default) unless
#   OUTPUT_DIRECTORY says otherwise.

set(MAXRT_EXTERNALS_DIR ${CMAKE_BINARY_DIR}/maxrt/externals CACHE INTERNAL
    "Folder of the externals built by maxrt_add_external")
set(MAXRT_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/exports.map CACHE INTERNAL
    "Version script that exports only main")

function(maxrt_add_external name)
  cmake_parse_arguments(A "" "OUTPUT_DIRECTORY" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "maxrt_add_external(${name}): no SOURCES")
  endif()
  if(NOT A_OUTPUT_DIRECTORY)
    set(A_OUTPUT_DIRECTORY ${MAXRT_EXTERNALS_DIR})
  endif()
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${A_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${MAXRT_EXPORTS_MAP})
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  target_link_libraries(${name} PRIVATE maxrt ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${MAXRT_EXPORTS_MAP})
  # clang's sanitizer runtime lives in the host executable, so a fuzzing
  # build or a clang sanitizer build leaves its symbols to be resolved at
  # load time.
  if(NOT COOP_WITH_FUZZ AND NOT (SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
