# The platform layer: the emulated PC (platform/machine), its line backends
# (platform/lines: the chooser and shared frame arithmetic, and each kind of
# line in a folder lines/<kind>/ of its own: the tty backend in lines/tty,
# the network backend in lines/net; the Windows build's in lines/win32) and the host side
# of DOS (platform/host), with the headers ROVATEL's code includes at the top
# of platform/. The test-support library (platform/testing, the simulated
# line among it) holds test mode: the simulated lines, the virtual clock, the captures used by every
# subsystem's tests, and the pty pairs and child processes of the end-to-end
# tests; only tests link it.
set(platform_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/platform)
if(WIN32)
  include(cmake/platform_windows.cmake)
  return()
endif()
file(GLOB platform_sources CONFIGURE_DEPENDS ${platform_dir}/*.cpp ${platform_dir}/machine/*.cpp
     ${platform_dir}/lines/*.cpp ${platform_dir}/lines/*/*.cpp ${platform_dir}/host/*.cpp)
list(FILTER platform_sources EXCLUDE REGEX "_test\\.cpp$|_fuzz\\.cpp$")
# The Windows host (the win32/ folders) is the Windows build's.
list(FILTER platform_sources EXCLUDE REGEX "/win32/")
add_library(platform STATIC ${platform_sources})
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

file(GLOB platform_test_support_sources CONFIGURE_DEPENDS ${platform_dir}/testing/*.cpp)
list(FILTER platform_test_support_sources EXCLUDE REGEX "_test\\.cpp$")
add_library(platform_test_support STATIC ${platform_test_support_sources})
target_link_libraries(platform_test_support PUBLIC platform GTest::gtest)
# Where the end-to-end tests find build/rovatel and the remote-device simulator.
target_compile_definitions(platform_test_support PRIVATE ROVATEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
