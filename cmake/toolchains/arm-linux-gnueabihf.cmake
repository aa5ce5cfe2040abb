# Cross build for 32-bit ARM hard-float (armhf): 32-bit size_t, long and pointers, with Debian's
# g++-arm-linux-gnueabihf; tests run under qemu-arm.
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MP3P_CROSS_TRIPLE arm-linux-gnueabihf)
set(MP3P_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
