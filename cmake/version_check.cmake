# The header's version macros are what hosts compile against; they must name
# the release this tree builds.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/mp3parser.h MP3P_VERSION_LINES
  REGEX "^#define MP3PARSER_VERSION_(MAJOR|MINOR|PATCH) ")
set(MP3P_HEADER_VERSION "")
foreach(part MAJOR MINOR PATCH)
  set(value "")
  foreach(line ${MP3P_VERSION_LINES})
    if(line MATCHES "^#define MP3PARSER_VERSION_${part} ([0-9]+)")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(APPEND MP3P_HEADER_VERSION "${value}")
endforeach()
list(JOIN MP3P_HEADER_VERSION "." MP3P_HEADER_VERSION)
if(NOT MP3P_HEADER_VERSION VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/mp3parser.h says version ${MP3P_HEADER_VERSION}, "
    "CMakeLists.txt says ${PROJECT_VERSION}: make them agree")
endif()
