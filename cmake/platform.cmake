# The platform layer: the emulated PC (CPU, 8259, 8250 UARTs, BIOS, DOS) and
# its line backends. The test-support library holds the simulated line, the
# virtual clock and the captures used by every subsystem's tests, and the
# pty pairs and child processes of the end-to-end tests.
file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/*.cpp)
list(FILTER platform_sources EXCLUDE REGEX "_test\\.cpp$|_fuzz\\.cpp$|test_support\\.cpp$|test_process\\.cpp$")
add_library(platform STATIC ${platform_sources})
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

add_library(platform_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/test_support.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/test_process.cpp)
target_link_libraries(platform_test_support PUBLIC platform GTest::gtest)
# Where the end-to-end tests find build/rovatel and the remote-device simulator.
target_compile_definitions(platform_test_support PRIVATE ROVATEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
