// Helpers for the engine tests: an opened parser over built bytes and a
// reader of its samples.
#pragma once

#include <gtest/gtest.h>

#include "build/builder.h"
#include "host/test_host.h"
#include "interface/parser_instance.h"

namespace enginetest {

// The names every engine test uses, brought in by `using namespace enginetest`.
using build::Bytes;
using build::Header;
using testhost::Host;
using testhost::Parser;

inline const AudioParserBase &engine(ParserHandle h) { return h->engine; }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};

inline uint64_t track_duration(ParserHandle h) {
    uint64_t d = 0;
    EXPECT_EQ(MP3ParserGetTrackDuration(h, 0, &d), RESULT_OK);
    return d;
}

inline int32_t seek(ParserHandle h, uint64_t &t, uint32_t mode = 0) { return MP3ParserSeek(h, 0, &t, mode); }

}  // namespace enginetest
