# The platform layer of the Windows build: the machine, the line interface
# and the host side's logic that are the same as on POSIX, and the Windows
# host in the win32/ folders (machine/win32: the rest's wait, the console's
# break events, the clock; lines/win32: the communications-device line;
# host/win32: streams, keys, files, directory search, program file, the
# console under the status line, the port list). scripts/check_layout.sh
# states that ROVATEL's rooms hold no Windows code.
set(platform_shared_sources
    machine/cpu.cpp machine/machine.cpp machine/pic.cpp machine/uart.cpp
    lines/flow_char_scan.cpp lines/frame.cpp lines/visible_name.cpp
    host/dos_names.cpp host/process.cpp host/program_arguments.cpp host/run_display.cpp
    host/run_steps.cpp host/software_interrupts.cpp host/status_line.cpp)
list(TRANSFORM platform_shared_sources PREPEND ${platform_dir}/)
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
