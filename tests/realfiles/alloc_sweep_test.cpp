// Allocation failures on a real file: the n-th allocation of the duration
// scan, and of the index import, fails, for n = 1, 2, 3 ... until the call
// makes fewer than n. Each time: the result the call is defined to give, no
// block left after delete, and an instance that still answers and seeks.
#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Session;
using testhost::Memory;

namespace {

constexpr int kMaxSweep = 64;

class AllocSweep : public realfiles::RealFileTest {
protected:
    // After a failure the instance must still seek and deliver everywhere.
    static void still_usable(Session &s, uint64_t duration) {
        for (const uint64_t t : {uint64_t(0), duration / 2, duration - 1500000}) {
            uint64_t target = t;
            ASSERT_EQ(s.seek(target), RESULT_OK);
            const Delivered d = s.next();
            EXPECT_EQ(d.result, RESULT_OK) << "after a seek to " << t;
            if (d.result == RESULT_OK) EXPECT_EQ(d.time_us, target);
        }
        // Near the end a seek without index may land among the last frames,
        // which a resynchronisation cannot confirm: either answer will do.
        uint64_t beyond = duration + 1;
        ASSERT_EQ(s.seek(beyond), RESULT_OK);
        const int32_t r = s.next().result;
        EXPECT_TRUE(r == RESULT_OK || r == RESULT_END_OF_STREAM) << r;
    }
};

TEST_F(AllocSweep, DurationScan_NthAllocationFails_ExactDurationOnceTheScanRunsNoLeak) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2_notag_70s"));
    const realfiles::Expect e = realfiles::derive(path);
    const uint64_t exact = e.scan_duration_us();
    bool swept = false;
    for (int n = 1; n <= kMaxSweep && !swept; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of the scan fails");
        {
            Session s(path);
            ASSERT_EQ(s.result(), RESULT_OK);
            const uint64_t estimate = s.handle()->engine.duration_us;
            const int before = Memory::allocations();
            Memory::fail_at(n);
            uint64_t first = 0;
            ASSERT_EQ(MP3ParserGetTrackDuration(s.handle(), 0, &first), RESULT_OK);
            const int made = Memory::allocations() - before;
            Memory::fail_at(0);
            swept = made < n;
            // The scan buffer comes first: without it nothing changes and a later query scans.
            EXPECT_EQ(first, n == 1 ? estimate : exact);
            EXPECT_EQ(s.track_duration(), exact);
            EXPECT_EQ(s.movie_duration(), exact);
            still_usable(s, exact);
        }
        EXPECT_EQ(Memory::live_blocks(), 0);
    }
    EXPECT_TRUE(swept) << "the scan made more than " << kMaxSweep << " allocations";
}

TEST_F(AllocSweep, ImportIndex_NthAllocationFails_NoMemoryThenTheScanGivesTheSameDurationNoLeak) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2_notag_70s"));
    std::vector<uint8_t> image;
    uint64_t exact = 0;
    {
        Session s(path);
        ASSERT_EQ(s.result(), RESULT_OK);
        exact = s.track_duration();
        image = s.export_index();
        ASSERT_GT(image.size(), 32u + 36 + 480) << "two minute blocks expected";
    }
    bool swept = false;
    for (int n = 1; n <= kMaxSweep && !swept; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of the import fails");
        {
            Session s(path);
            ASSERT_EQ(s.result(), RESULT_OK);
            const int before = Memory::allocations();
            Memory::fail_at(n);
            const int32_t r = MP3ParserImportIndex(s.handle(), image.data(), uint32_t(image.size()));
            const int made = Memory::allocations() - before;
            Memory::fail_at(0);
            swept = made < n;
            // A failed allocation is reported and leaves no index behind: the
            // duration query then runs the scan, and the answer is the same.
            EXPECT_EQ(r, swept ? RESULT_OK : RESULT_NO_MEMORY);
            EXPECT_EQ(s.track_duration(), exact);
            EXPECT_EQ(s.track_duration(), exact);
            still_usable(s, exact);
        }
        EXPECT_EQ(Memory::live_blocks(), 0);
    }
    EXPECT_TRUE(swept) << "the import made more than " << kMaxSweep << " allocations";
}

}  // namespace
