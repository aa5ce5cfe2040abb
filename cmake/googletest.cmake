# GoogleTest for the tests: the installed package, or, in a cross build (whose
# sysroot has none), GoogleTest built for the target from its sources, which
# Debian's googletest package puts in /usr/src/googletest.
# Sets MP3P_GTEST_FOUND, and MP3P_GTEST_MISSING to the reason when not found.
set(MP3P_GTEST_FOUND OFF)
set(MP3P_GTEST_MISSING "GoogleTest not found: libgtest-dev")
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_DISABLE_FIND_PACKAGE_GTest)
  set(MP3P_GTEST_SOURCE_DEFAULT /usr/src/googletest)
else()
  set(MP3P_GTEST_SOURCE_DEFAULT "")
endif()
set(MP3P_GTEST_SOURCE "${MP3P_GTEST_SOURCE_DEFAULT}" CACHE PATH
  "GoogleTest sources to build for the target when no installed GoogleTest is found")

find_package(GTest QUIET)
if(CMAKE_DISABLE_FIND_PACKAGE_GTest)
  set(MP3P_GTEST_MISSING "GoogleTest disabled by CMAKE_DISABLE_FIND_PACKAGE_GTest")
elseif(GTest_FOUND)
  set(MP3P_GTEST_FOUND ON)
elseif(MP3P_GTEST_SOURCE AND EXISTS ${MP3P_GTEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${MP3P_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})  # GoogleTest 1.12 names them itself
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  set(MP3P_GTEST_FOUND ON)
elseif(MP3P_GTEST_SOURCE)
  set(MP3P_GTEST_MISSING "GoogleTest not found, and no sources at ${MP3P_GTEST_SOURCE}")
endif()
