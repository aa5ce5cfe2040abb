# CTest labels of the GoogleTest tests, chosen by name. CTest includes this
# file after it has listed the tests of every suite (test_<suite>_TESTS).
#
#   quick     every test that is not long: scripts/run_tests.sh --quick
#   long      a second or more each, whatever the machine
#   peer      reads the peer corpus, and skips without it: a name with
#             "PeerCorpus" in it, or a suite instantiated as "Peers/"
#   tools     runs mp3probe (the tools suite, built only with mp3probe)
#
# The other tests are labelled where they are added: symbols/ and fuzz/
# (quick), consumer/ (consumer, and quick or long).
#
# A new slow test gets a pattern below; a new test over the peer corpus
# needs nothing but its name.
set(mp3p_long_patterns
  "^Rows/HostMatrix\\."                                 # every encoding under one broken host
  "/long_[a-z0-9]+_[a-z0-9]+_30m"                       # half-hour encodings
  "^PeerCorpus\\.EveryFile_Mutagen_"                    # mutagen run on every peer file
  "^ProbeStream\\.DescriptionAgreesWithFfprobeAndMediainfo$"  # ffprobe and mediainfo on 11 encodings
)
set(mp3p_peer_patterns "PeerCorpus" "^Peers/")

get_cmake_property(mp3p_variables VARIABLES)
foreach(mp3p_list ${mp3p_variables})
  if(NOT mp3p_list MATCHES "^test_(.+)_TESTS$")
    continue()
  endif()
  set(mp3p_suite ${CMAKE_MATCH_1})
  foreach(mp3p_test IN LISTS ${mp3p_list})
    set(mp3p_labels quick)
    foreach(mp3p_pattern ${mp3p_long_patterns})
      if(mp3p_test MATCHES "${mp3p_pattern}")
        set(mp3p_labels long)
        break()
      endif()
    endforeach()
    foreach(mp3p_pattern ${mp3p_peer_patterns})
      if(mp3p_test MATCHES "${mp3p_pattern}")
        list(APPEND mp3p_labels peer)
        break()
      endif()
    endforeach()
    if(mp3p_suite STREQUAL "tools")
      list(APPEND mp3p_labels tools)
    endif()
    set_tests_properties("${mp3p_test}" PROPERTIES LABELS "${mp3p_labels}")
  endforeach()
endforeach()
