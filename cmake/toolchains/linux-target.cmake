# What the two cross toolchains share: Debian's cross compilers for
# ROVATEL_TARGET_TRIPLE, their own libraries, a sysroot of ours for what the
# build adds (GoogleTest, built for the target by scripts/build-cross.sh),
# and qemu-user to run the target's programs during the build (the test
# discovery) and in ctest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ROVATEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ROVATEL_TARGET_TRIPLE}-g++)

# The sysroot of our own, named by the script (ROVATEL_TARGET_SYSROOT in the
# environment, so that try_compile's nested builds see it too).
set(rovatel_target_sysroot "$ENV{ROVATEL_TARGET_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH /usr/${ROVATEL_TARGET_TRIPLE} ${rovatel_target_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/qemu-${ROVATEL_TARGET_QEMU}-static;-L;/usr/${ROVATEL_TARGET_TRIPLE})
