# The Windows build (scripts/build-windows.sh, cross-built with
# cmake/toolchain-mingw-w64.cmake): GoogleTest built from Debian's sources
# with the same compiler, and the tests run through the wine runner that
# the script names (CMAKE_CROSSCOMPILING_EMULATOR), one test program a test.
set(ROVATEL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ROVATEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# (GoogleTest names its targets GTest::gtest and GTest::gtest_main itself.)

# The tests of a room that hold for the Windows build: its unit tests, less
# those of POSIX parts of the platform that the Windows build replaces (the
# tty and network lines, lock files, the POSIX streams, keys and files, the
# run trace, the port list from sysfs) and the end-to-end tests, which run
# build/rovatel on ptys; the Windows host's own tests (win32/) with them.
# The end-to-end runs of rovatel.exe under wine are tests/windows/e2e.py.
set(rovatel_posix_only_tests
    "_e2e_test\\.cpp$|/lines/(tty|net)/|/testing/test_process_test|/lines/(lock_file_format|open_line)_test"
    "|/host/(dos_services|directory_entries|keys|lock_files|run_trace|standard_streams)_test"
    "|/driver/(port_list|run_trace|run_transfer|help)_test|/serial/serial_pty_test|/config/save_configuration_test")
string(JOIN "" rovatel_posix_only_tests ${rovatel_posix_only_tests})

# Tests of the POSIX file system's rules, which Windows' file names do not
# share: a tab, "?" or "*" in a name, a backslash as part of a name, a colon
# that is no drive, names that differ only by case, the POSIX path limit.
set(rovatel_windows_skipped_tests
    FileList.EachArgumentIsOneNameTakenInOrder
    FileList.AFileOfExactlyThatNameIsThatFileAloneWildcardsAndAll
    FileList.LowerCasePatternsFindNamesInTheirRealCase
    FileList.AColonIsPartOfANameNotADrive
    FileList.ANameUpToThePathLimitIsFoundALongerOneIsReportedWhole
    FileList.AFullNameOverThePathLimitIsReportedAndTheSearchGoesOn)
string(JOIN ":" rovatel_windows_skipped_tests ${rovatel_windows_skipped_tests})

function(rovatel_windows_tests name tests_var)
  set(tests ${${tests_var}})
  list(FILTER tests EXCLUDE REGEX "${rovatel_posix_only_tests}")
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  target_link_libraries(${name}_tests PRIVATE ${name} platform_test_support GTest::gtest
                        GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    ROVATEL_BINARY_DIR="${CMAKE_BINARY_DIR}" ROVATEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # One process for the whole program (as the Linux build's "whole" run):
  # a wine process costs a tenth of a second, so no process per test.
  add_test(NAME ${name}_tests COMMAND ${name}_tests --gtest_brief=1
                                      --gtest_filter=-${rovatel_windows_skipped_tests})
  set_tests_properties(${name}_tests PROPERTIES TIMEOUT 300 LABELS whole)
endfunction()
