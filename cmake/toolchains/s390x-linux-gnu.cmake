# Cross build for 64-bit IBM Z, big-endian, with Debian's
# g++-s390x-linux-gnu; tests run under qemu-s390x.
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MP3P_CROSS_TRIPLE s390x-linux-gnu)
set(MP3P_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
