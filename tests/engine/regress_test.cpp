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

// An input of fuzz_parser: the stream, then 16 control bytes, of which c[0]
// holds the creation flags, c[1] the read granularity, c[2] the seek faults,
// c[3] the size the host reports and c[4] the allocation that fails.
struct FuzzInput {
    Bytes stream;
    uint32_t flags = 0;
    testhost::FileFaults faults;
    int fail_allocation = 0;
};

FuzzInput fuzz_input(const Bytes &input) {
    constexpr size_t kControlBytes = 16;
    FuzzInput in;
    if (input.size() <= kControlBytes) {
        in.stream = input;
        return in;
    }
    in.stream.assign(input.begin(), input.end() - kControlBytes);
    const uint8_t *c = input.data() + in.stream.size();
    if ((c[0] & 7) == 7) in.flags |= CREATE_FLAGS_LIVE;
    if (c[0] & 0x10) in.flags |= CREATE_FLAG_NO_TEXT_CONVERSION;
    in.faults.max_read = c[1] == 0 ? 0 : c[1] < 8 ? c[1] : uint32_t(c[1]) * 64;
    in.faults.fail_all_seeks = c[2] & 1;
    in.faults.fail_seek_call = c[2] >> 1;
    const int64_t size = int64_t(in.stream.size());
    switch (c[3] % 8) {
    case 1: in.faults.zero_size = true; break;
    case 2: in.faults.size_override = size + 1000; break;
    case 3: in.faults.size_override = size / 2; break;
    case 4: in.faults.size_override = size > 0 ? size - 1 : 0; break;
    default: break;
    }
    in.fail_allocation = c[4];
    return in;
}

// fuzz_parser's find: an ID3v2.2 header whose body begins with an ID3v2.4
// header, under a host whose seeks fail. Reading the tag again from its
// start landed on the inner header, whose body size (745680 bytes) the parse
// then copied out of a 16 KiB block.
TEST_F(Regress, FuzzParserId3Reread_SeeksFail_RefusedWithNothingLeft) {
    const FuzzInput in = fuzz_input(
        testhost::read_file(std::string(MP3P_SOURCE_DIR) + "/fuzz/seeds/parser/id3_reread_failed_seek.bin"));
    ASSERT_EQ(in.stream.size(), 50u);
    ASSERT_TRUE(in.faults.fail_all_seeks);
    testhost::Host host = testhost::Host::memory(in.stream);
    host.faults = in.faults;
    testhost::Memory::fail_at(in.fail_allocation);
    {
        testhost::Parser p(host, in.flags);
        EXPECT_EQ(p.result, RESULT_ERROR);  // the file header cannot be reached
        EXPECT_FALSE(p);
    }
    EXPECT_FALSE(host.is_open());
}

}  // namespace
