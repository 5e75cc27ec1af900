# Shared build helpers.
#
# coop_glob_library(NAME DIRS d1 [d2...] [LIBS ...])
#   Static library from every *.cpp/*.c directly inside the given folders.
#   New source files are picked up without editing any CMakeLists.txt.
#   Its headers are included by their path from the source root, the one
#   include folder of every target (top CMakeLists.txt).
#
# coop_test(NAME DIR dir [LIBS ...] [LABELS ...] [TIMEOUT s])
#   One GoogleTest executable from every *_test.cpp in DIR; each TEST becomes
#   its own ctest entry, and each runs in a fresh private network namespace
#   (tools/netns-run), so tests never see a real network and never compete
#   for ports.
#   The *_helpers.cpp in DIR are compiled in too: helpers of that folder's
#   tests alone. Helpers that other folders use are a test-support library
#   (tools/testsupport, cscw/testsupport, ...) passed in LIBS.
#
# coop_gui_test(NAME DIR dir [LIBS ...] [LABELS ...] [TIMEOUT s])
#   The same for window tests: each test runs in its own network namespace
#   with its own X server (tools/netns-xvfb-run), on the GUI test main
#   (tools/testsupport/gui). Labelled "gui" besides the labels given.

set(COOP_NETNS_RUN ${CMAKE_SOURCE_DIR}/tools/netns-run)
set(COOP_NETNS_XVFB_RUN ${CMAKE_SOURCE_DIR}/tools/netns-xvfb-run)

function(coop_glob_library NAME)
  cmake_parse_arguments(A "" "" "DIRS;LIBS" ${ARGN})
  set(srcs "")
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(srcs)
    add_library(${NAME} STATIC ${srcs})
    target_link_libraries(${NAME} PUBLIC ${A_LIBS})
  else()
    add_library(${NAME} INTERFACE)
    target_link_libraries(${NAME} INTERFACE ${A_LIBS})
  endif()
endfunction()

function(coop_test NAME)
  cmake_parse_arguments(A "GUI" "DIR;TIMEOUT" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${A_DIR}/*_helpers.cpp)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Discovered tests take only single-valued properties (a list would fall
  # apart into wrong name/value pairs), so the labels are joined into one:
  # "lib;threads" becomes "lib_threads", which `ctest -L lib` and
  # `ctest -L threads` both match. Source and build folders reach the tests
  # through the test main (coop_testmain).
  string(REPLACE ";" "_" labels "${A_LABELS}")
  add_executable(${NAME} ${srcs} ${helpers})
  if(A_GUI)
    set(main coop_guitestmain)
    set(emulator ${COOP_NETNS_XVFB_RUN})
  else()
    set(main coop_testmain)
    set(emulator ${COOP_NETNS_RUN})
  endif()
  target_link_libraries(${NAME} PRIVATE ${A_LIBS} ${main} GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${emulator})
  # Listing the tests runs the binary once when ctest starts; a sanitizer
  # build on a busy machine can take far longer than the default 5 s.
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT})
endfunction()

function(coop_gui_test NAME)
  cmake_parse_arguments(A "" "" "LABELS" ${ARGN})
  coop_test(${NAME} GUI ${A_UNPARSED_ARGUMENTS} LABELS gui ${A_LABELS})
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt.
function(coop_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
