# 32-bit ARM Linux with hardware floating point (Debian armhf) with
# g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ROVATEL_TARGET_TRIPLE arm-linux-gnueabihf)
set(ROVATEL_TARGET_QEMU arm)
set(ROVATEL_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-target.cmake)
