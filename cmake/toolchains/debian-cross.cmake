# Shared part of the Debian cross toolchain files: the cross compilers of one
# GNU triple, its sysroot (where Debian's cross packages put the target's C
# and C++ libraries), and qemu-user to run what is built for the target, so
# that CTest runs the tests under emulation. The including file sets
# CMAKE_SYSTEM_PROCESSOR, MP3P_CROSS_TRIPLE and MP3P_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MP3P_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MP3P_CROSS_TRIPLE}-g++)

set(MP3P_SYSROOT /usr/${MP3P_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MP3P_SYSROOT})
# Programs run on the build machine; libraries, headers and packages must be the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only libraries are the same for every target, and Debian installs
# them once, for the build machine (mp3probe's command-line and JSON
# libraries). A folder of the build tree shows the cross build those and
# nothing else of the build machine's /usr.
set(MP3P_NOARCH_ROOT ${CMAKE_BINARY_DIR}/noarch-headers)
foreach(entry include/CLI include/nlohmann share/cmake/CLI11 share/cmake/nlohmann_json)
  if(EXISTS /usr/${entry} AND NOT EXISTS ${MP3P_NOARCH_ROOT}/${entry})
    get_filename_component(parent ${MP3P_NOARCH_ROOT}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK /usr/${entry} ${MP3P_NOARCH_ROOT}/${entry} SYMBOLIC)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${MP3P_NOARCH_ROOT})

# Target libraries and packages installed outside the sysroot: a prefix of
# mp3parser cross-built with this file (cmake --install --prefix P), say.
# The searches above look only below their roots, so CMAKE_PREFIX_PATH=P
# alone would be looked for as /usr/TRIPLE/P. Every prefix named in
# CMAKE_PREFIX_PATH (the variable, or the environment's colon-separated
# list) is therefore a root of its own too, searched as it is.
set(MP3P_TARGET_PREFIXES ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" MP3P_ENV_PREFIXES "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND MP3P_TARGET_PREFIXES ${MP3P_ENV_PREFIXES})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${MP3P_TARGET_PREFIXES})

# The emulator by its full path: tests also run it behind "env PATH=...".
find_program(MP3P_QEMU_PATH ${MP3P_QEMU} NO_CMAKE_FIND_ROOT_PATH)
if(MP3P_QEMU_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MP3P_QEMU_PATH} -L ${MP3P_SYSROOT})
endif()
