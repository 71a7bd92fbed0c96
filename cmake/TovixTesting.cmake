# Test registration shared by every component.
#
#   tovix_add_gtest(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>]
#                   [PROPERTIES <ctest properties...>])
#
# Builds a GoogleTest executable and registers each of its test cases with CTest under the
# component's label, so `ctest -L <label>` runs one component and `ctest -j` spreads cases
# over the cores.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

function(tovix_add_gtest target)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "tovix_add_gtest(${target}): LABEL is required")
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
endfunction()
