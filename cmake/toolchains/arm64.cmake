# 64-bit ARM Linux (Debian arm64) with g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ROVATEL_TARGET_TRIPLE aarch64-linux-gnu)
set(ROVATEL_TARGET_QEMU aarch64)
set(ROVATEL_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-target.cmake)
