// Inputs that once misbehaved, kept as files in tests/regress, each named for
// its defect. Every one must open or be refused, play and seek cleanly.
#include <filesystem>

#include "engine/engine_support.h"

using namespace enginetest;

namespace {

using Regress = EngineTest;

TEST_F(Regress, EveryKeptInput_OpensPlaysAndSeeksCleanly) {
    const std::filesystem::path dir = std::filesystem::path(MP3P_SOURCE_DIR) / "tests" / "regress";
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        ++seen;
        testhost::Host host = testhost::Host::memory(testhost::read_file(entry.path().string()));
        {
            testhost::Parser p(host);
            if (!p) continue;
            for (uint64_t t : {uint64_t(0), uint64_t(1) << 62, uint64_t(500000), ~uint64_t(0)}) {
                for (uint32_t mode : {0u, 3u}) {
                    uint64_t target = t;
                    seek(p.handle, target, mode);
                    for (int i = 0; i < 50; ++i)
                        if (testhost::next_sample(host, p.handle).result != RESULT_OK) break;
                }
            }
            track_duration(p.handle);
        }
        EXPECT_EQ(testhost::Memory::live_blocks(), 0) << entry.path();
    }
    EXPECT_GT(seen, 0);
}

// A Xing byte count near 4 GiB: the table-of-contents offset must not turn negative.
TEST_F(Regress, TocSeekWithHugeByteCount_PositionBeyondBeginNotNegative) {
    testhost::Host host = testhost::Host::memory(testhost::read_file(
        std::string(MP3P_SOURCE_DIR) + "/tests/regress/toc_byte_count_4g_seek.bin"));
    testhost::Parser p(host);
    ASSERT_TRUE(p);
    if (engine(p.handle).use_toc != 1) GTEST_SKIP() << "input no longer opens with a table of contents";
    uint64_t t = engine(p.handle).duration_us / 2;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_GE(host.position(), int64_t(engine(p.handle).data_begin));
}

}  // namespace
