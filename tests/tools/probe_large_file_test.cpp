// mp3probe on a file past 4 GiB: its pread-served FileOps pass 64-bit
// offsets to the file system on 32-bit targets too.
#include "tools/probe_support.h"

using probetest::json_int;
using probetest::probe;
using probetest::quote;

TEST(ProbeLargeFile, SeekIntoTheEndOfASparseFilePast4GiB_NextSampleThere) {
    REQUIRE_PROBE();
    const fixtures::SparseStream s = fixtures::sparse_stream_past_4gib();
    if (s.path.empty()) GTEST_SKIP() << "this file system cannot hold a sparse file of 4.5 GiB";
    const uint64_t k = s.tail_at / 384 + 100;  // frame k starts at k * 384 and k * 24 ms
    const auto r = probe("seek --json " + quote(s.path) + " " + std::to_string(k * 24000) + "us");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json_int(r.out, "duration_us"), int64_t(s.size / 384 * 24000)) << r.out;
    const int64_t offset = json_int(r.out, "offset");
    EXPECT_GT(offset, int64_t(1) << 32) << r.out;
    EXPECT_EQ(offset % 384, 0) << r.out;
    EXPECT_NEAR(double(offset), double(k * 384), 4096) << r.out;
    EXPECT_EQ(json_int(r.out, "size"), 384) << r.out;
    EXPECT_EQ(json_int(r.out, "time_us"), int64_t(k * 24000)) << r.out;
}
