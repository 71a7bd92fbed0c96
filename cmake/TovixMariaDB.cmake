# The MariaDB client library and the private test server.
#
#   include(TovixMariaDB)
#   tovix_add_mariadb_gtest(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>]
#                           [PROPERTIES <ctest properties...>])
#
# A test registered this way links the test harness (tests/harness, target tovix_test_harness)
# and needs the CTest fixture `tovix_mariadb`: CTest starts one private MariaDB server before
# the first such test of a run and stops it after the last. The test finds the server through
# TOVIX_TEST_MARIADB_ENV, the path of the server's state file. The path holds "@RUN@", which the
# script and the harness replace with the process id of the ctest run, so two runs in one build
# folder never share (or stop) each other's server.


find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::MARIADB)
  pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET GLOBAL libmariadb)
endif()

set(TOVIX_MARIADB_FIXTURE tovix_mariadb)
set(TOVIX_MARIADB_STATE_FILE ${CMAKE_BINARY_DIR}/tests/harness/mariadb-server.@RUN@.env)

function(tovix_add_mariadb_gtest target)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  tovix_add_gtest(${target} LABEL ${ARG_LABEL}
    SOURCES ${ARG_SOURCES}
    LIBS ${ARG_LIBS} tovix_test_harness
    PROPERTIES FIXTURES_REQUIRED ${TOVIX_MARIADB_FIXTURE}
               ENVIRONMENT TOVIX_TEST_MARIADB_ENV=${TOVIX_MARIADB_STATE_FILE}
               ${ARG_PROPERTIES})
endfunction()
