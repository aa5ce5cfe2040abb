// Files around 6 MiB: the open reads a bounded amount whatever the length;
// the movie-duration query scans a file of up to 6291456 bytes and answers
// the open's estimate for a longer one; the per-second index of a nineteen-
// minute file spans many minute blocks.
#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Expect;
using realfiles::Session;

namespace {

class LongFile : public realfiles::RealFileTest {};

TEST_F(LongFile, Open_SixMegabyteFile_ReadsAHeaderBeginChunkAndThreeProbeSegments) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("long_vbr_6mib_plus1"));
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    // 16384 header bytes, one 16384-byte chunk to find the first frame, 6 probe
    // chunks and a last read of at most one byte; the ID3 reader looks at the
    // first 10 and the last 128 bytes.
    EXPECT_LE(s.host().bytes_read, 8u * 16384 + 1 + 10 + 128);
    EXPECT_LE(s.host().reads, 16);
}

TEST_F(LongFile, MovieDuration_OneByteAbove6MiB_OpenEstimateAndNoScan) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("long_vbr_6mib_plus1"));
    const Expect e = realfiles::derive(path);
    ASSERT_EQ(e.bytes.size(), 6291457u);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const uint64_t estimate = s.handle()->engine.duration_us;
    const uint64_t read = s.host().bytes_read;
    EXPECT_EQ(s.movie_duration(), estimate);
    EXPECT_EQ(s.host().bytes_read, read) << "the movie-duration query scanned a file above 6 MiB";
    // The track-duration query scans whatever the length.
    EXPECT_EQ(s.track_duration(), e.scan_duration_us());
    EXPECT_GE(s.host().bytes_read, read + e.bytes.size() - e.data_begin);
    EXPECT_EQ(s.movie_duration(), e.scan_duration_us());
}

TEST_F(LongFile, MovieDuration_Exactly6MiB_ScansForTheExactDuration) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("long_vbr_6mib"));
    const Expect e = realfiles::derive(path);
    ASSERT_EQ(e.bytes.size(), 6291456u);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    EXPECT_EQ(s.movie_duration(), e.scan_duration_us());
    EXPECT_EQ(s.track_duration(), e.scan_duration_us());
}

TEST_F(LongFile, Seek_NineteenMinuteIndex_EveryWholeSecondAtItsFrameAndImageRoundTrip) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("long_vbr_6mib"));
    const Expect e = realfiles::derive(path);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const uint64_t duration = s.track_duration();
    ASSERT_GT(duration, 19u * 60 * 1000000);  // 19 minute blocks and more
    const std::vector<uint8_t> image = s.export_index();
    const uint32_t entries = uint32_t(duration / 1000000 + 1);
    EXPECT_EQ(image.size(), 32u + 36 + (entries + 59) / 60 * 480);

    Session t(path);
    ASSERT_EQ(t.result(), RESULT_OK);
    ASSERT_EQ(MP3ParserImportIndex(t.handle(), image.data(), uint32_t(image.size())), RESULT_OK);
    // Entry k: the frame that holds sample k * rate - 1.
    uint64_t before = 0;
    size_t frame = 0;
    for (uint64_t k = 0; k * 1000000 <= duration; ++k) {
        const uint64_t last_sample = k == 0 ? 0 : k * e.sample_rate - 1;
        while (before + e.packets[frame].header.samples <= last_sample) before += e.packets[frame++].header.samples;
        for (Session *p : {&s, &t}) {
            uint64_t target = k * 1000000;
            ASSERT_EQ(p->seek(target), RESULT_OK);
            ASSERT_EQ(p->host().position(), e.packets[frame].pos) << "second " << k;
        }
        if (k % 97 == 0) {
            const realfiles::Delivered d = t.next();
            ASSERT_EQ(d.result, RESULT_OK);
            EXPECT_EQ(d.pos, e.packets[frame].pos);
            EXPECT_EQ(d.time_us, k * 1000000);
        }
    }
}

}  // namespace
