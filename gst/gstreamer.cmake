# The GStreamer plugin (gst/) and its tests (tests/gst/): built when
# pkg-config finds GStreamer's development files, left out with the reason
# otherwise. Included from the top-level CMakeLists.txt.
set(MP3P_GST_MODULES gstreamer-1.0 gstreamer-base-1.0 gstreamer-audio-1.0 gstreamer-tag-1.0 gstreamer-pbutils-1.0)
set(MP3P_GST_MISSING "")
if(NOT MP3P_GST)
  set(MP3P_GST_MISSING "MP3P_GST is OFF")
elseif(MP3P_FUZZ)
  set(MP3P_GST_MISSING "a fuzz build")
elseif(CMAKE_CROSSCOMPILING AND NOT DEFINED ENV{PKG_CONFIG_LIBDIR} AND NOT DEFINED ENV{PKG_CONFIG_SYSROOT_DIR})
  # pkg-config would describe the build machine's GStreamer
  set(MP3P_GST_MISSING "a cross build without PKG_CONFIG_LIBDIR for the target's GStreamer")
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(MP3P_GST_DEPS QUIET IMPORTED_TARGET ${MP3P_GST_MODULES})
  endif()
  if(NOT MP3P_GST_DEPS_FOUND)
    list(JOIN MP3P_GST_MODULES ", " modules)
    set(MP3P_GST_MISSING
      "pkg-config did not find ${modules}: libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev")
  endif()
endif()

if(MP3P_GST_MISSING STREQUAL "")
  add_subdirectory(${PROJECT_SOURCE_DIR}/gst ${PROJECT_BINARY_DIR}/gst)
elseif(MP3P_TOP_LEVEL)
  list(APPEND MP3P_LEFT_OUT "GStreamer plugin (${MP3P_GST_MISSING})")
endif()
# The tests say why they skip when the plugin is not there.
if(MP3P_TESTS AND MP3P_GTEST_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/gst ${PROJECT_BINARY_DIR}/tests/gst)
endif()
