// A file past 4 GiB on disk, read through the test host's real-file FileOps:
// its 64-bit offsets reach the file system intact on 32-bit targets too.
#include <cstring>

#include "host/fixtures.h"
#include "host/test_host.h"

namespace {

using testhost::Host;
using testhost::Parser;

TEST(LargeRealFile, SparseFilePast4GiB_OpensSeeksAndDeliversFramesFromItsEnd) {
    const fixtures::SparseStream s = fixtures::sparse_stream_past_4gib();
    if (s.path.empty()) GTEST_SKIP() << "this file system cannot hold a sparse file of 4.5 GiB";
    testhost::Memory::reset();
    {
        Host host = Host::file(s.path);
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        uint64_t duration = 0;
        ASSERT_EQ(MP3ParserGetTrackDuration(p.handle, 0, &duration), RESULT_OK);
        EXPECT_EQ(duration, s.size / 384 * 24000);  // every byte counted at 128 kbit/s

        const uint64_t k = s.tail_at / 384 + 100;  // a frame well inside the end part
        uint64_t t = k * 24000;
        ASSERT_EQ(MP3ParserSeek(p.handle, 0, &t, 0), RESULT_OK);
        const testhost::Sample first = testhost::next_sample(host, p.handle);
        ASSERT_EQ(first.result, RESULT_OK);
        const uint64_t at = uint64_t(host.position()) - first.size;
        EXPECT_GT(at, uint64_t(1) << 32);
        EXPECT_EQ(at % 384, 0u);
        EXPECT_NEAR(double(at), double(k * 384), 4096);  // single-precision arithmetic, then the next frame
        EXPECT_EQ(first.time_us, k * 24000);
        EXPECT_EQ(first.data, s.frame);
        const testhost::Sample second = testhost::next_sample(host, p.handle);
        ASSERT_EQ(second.result, RESULT_OK);
        EXPECT_EQ(second.data, s.frame);
        EXPECT_EQ(second.time_us, k * 24000 + 24000);
    }
    EXPECT_EQ(testhost::Memory::live_blocks(), 0);
}

}  // namespace
