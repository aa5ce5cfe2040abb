# Cross build for 64-bit ARM (arm64), little-endian, with Debian's
# g++-aarch64-linux-gnu; tests run under qemu-aarch64.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MP3P_CROSS_TRIPLE aarch64-linux-gnu)
set(MP3P_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
