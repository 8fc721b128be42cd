# The platform layer of the Windows build: the machine, the line interface
# and the host side's logic that are the same as on POSIX, and the Windows
# host in the win32/ folders (machine/win32: the rest's wait, the console's
# break events, the clock; lines/win32: the communications-device line;
# host/win32: streams, keys, files, directory search, program file, the
# console under the status line, the port list). scripts/check_layout.sh
# states that ROVATEL's rooms hold no Windows code.
# The shared files are every file of machine/, lines/ and host/ but those
# the Windows host stands in for (the POSIX process's signals, clock and
# rest wait, lock files and the line chooser, streams, keys, files, the
# directory search, the program file, the run trace's file, the port list, the
# terminal).
file(GLOB platform_shared_sources CONFIGURE_DEPENDS ${platform_dir}/machine/*.cpp
     ${platform_dir}/lines/*.cpp ${platform_dir}/host/*.cpp)
list(FILTER platform_shared_sources EXCLUDE REGEX "_test\\.cpp$|_fuzz\\.cpp$")
set(platform_posix_sources
    machine/clock machine/rest_wait machine/signals lines/lock_file_format lines/open_line
    host/atomic_replace host/command_line host/directory_entries host/directory_search
    host/dos_files host/keys host/lock_files host/port_listing host/program_file
    host/standard_streams host/trace_file
    host/terminal)
foreach(posix_source IN LISTS platform_posix_sources)
  list(REMOVE_ITEM platform_shared_sources ${platform_dir}/${posix_source}.cpp)
endforeach()
file(GLOB platform_windows_sources CONFIGURE_DEPENDS ${platform_dir}/machine/win32/*.cpp
     ${platform_dir}/lines/win32/*.cpp ${platform_dir}/host/win32/*.cpp)
list(FILTER platform_windows_sources EXCLUDE REGEX "_test\\.cpp$")
add_library(platform STATIC ${platform_shared_sources} ${platform_windows_sources})
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
# WaitForMultipleObjects and the 1 ms timer resolution (winmm).
target_link_libraries(platform PUBLIC winmm)
target_compile_definitions(platform PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

set(platform_test_support_sources testing/simulated_line.cpp testing/test_support.cpp
    testing/trace_file.cpp)
list(TRANSFORM platform_test_support_sources PREPEND ${platform_dir}/)
add_library(platform_test_support STATIC ${platform_test_support_sources})
target_link_libraries(platform_test_support PUBLIC platform GTest::gtest)
target_compile_definitions(platform_test_support PRIVATE ROVATEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
