// Opening real encoder output: sample rate and channels as ffprobe sees them,
// the duration by the rule the file's own bytes call for, and the bit rate.
//
// Where we differ from the oracles, by design:
// - A tag's frame count gives total_frames * samples_per_frame / rate; mutagen
//   subtracts the encoder delay and padding of the LAME tag, we do not.
// - lame's CBR "Info" frame carries a table of contents, so such a file seeks
//   through it like a VBR file, and its bit rate is the tag's byte count over
//   the tag's duration (the Info frame's own bytes included), not 128000.
// - A CBR estimate without a tag counts a trailing ID3v1 tag in the audio data.
// - ffprobe estimates an untagged VBR file from its first frames; we count them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::DurationRule;
using realfiles::Recipe;
using realfiles::Session;

namespace {

class RealFileOpen : public realfiles::RealFileParamTest {};
class LameTagged : public realfiles::RealFileParamTest {};
class RealFileOpenCases : public realfiles::RealFileTest {};

TEST_P(RealFileOpen, Open_EncodedFile_PropertiesMatchFileAndFfprobe) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const realfiles::Expect e = realfiles::derive(path);
    ASSERT_FALSE(e.packets.empty());
    {
        Session s(path);
        ASSERT_EQ(s.result(), RESULT_OK);
        // Positioned at the first frame to deliver: junk and the tag frame are behind.
        EXPECT_EQ(uint64_t(s.host().position()), e.data_begin);
        // Before any query: the tag's frame count, or the CBR estimate.
        if (e.open_duration_us() != 0) EXPECT_EQ(s.handle()->engine.duration_us, e.open_duration_us());
        EXPECT_EQ(s.handle()->engine.use_toc, e.toc_seeking ? 1u : 0u);

        EXPECT_EQ(s.sample_rate(), uint32_t(e.probe.sample_rate));
        EXPECT_EQ(s.sample_rate(), e.sample_rate);
        EXPECT_EQ(s.channels(), uint32_t(e.probe.channels));

        const uint32_t bit_rate = s.bit_rate();
        if (e.toc_seeking) {
            EXPECT_EQ(bit_rate, e.toc_bit_rate());
        } else if (e.constant_rate) {
            EXPECT_EQ(bit_rate, e.packets.front().header.bit_rate * 1000);
        } else {
            uint32_t lo = ~0u, hi = 0;
            for (const auto &p : e.packets) lo = std::min(lo, p.header.bit_rate), hi = std::max(hi, p.header.bit_rate);
            EXPECT_GE(bit_rate, lo * 1000);
            EXPECT_LE(bit_rate, hi * 1000);
        }

        // The encoder tag's delay and padding, as stored (asked before the duration
        // query: a seek-table scan replaces the first frame's record).
        if (e.tag.encoder_tag) {
            uint32_t kind = 99, size = 99;
            const uint8_t *value = nullptr;
            int32_t v = 0;
            ASSERT_EQ(MP3ParserGetMetaData(s.handle(), META_ENCODER_DELAY, &kind, &value, &size), RESULT_OK);
            ASSERT_EQ(size, 4u);
            EXPECT_EQ(kind, META_KIND_UINT32);
            std::memcpy(&v, value, 4);
            EXPECT_EQ(v, e.tag.delay);
            ASSERT_EQ(MP3ParserGetMetaData(s.handle(), META_ENCODER_PADDING, &kind, &value, &size), RESULT_OK);
            ASSERT_EQ(size, 4u);
            std::memcpy(&v, value, 4);
            EXPECT_EQ(v, e.tag.padding);
        }

        const uint64_t duration = s.track_duration();
        EXPECT_EQ(duration, e.duration_us());
        EXPECT_EQ(s.movie_duration(), duration);  // a small file: the same answer
        EXPECT_EQ(s.track_duration(), duration);  // and it does not change

        // ffprobe agrees where it reads the file the same way (it prints microseconds, rounded).
        const bool comparable = e.duration_rule() != DurationRule::ScanCount && e.ffprobe_saw_tag;
        if (comparable) EXPECT_NEAR(double(duration) / 1e6, e.probe.duration, 1.01e-6);
    }
}

TEST_P(LameTagged, Duration_LameTag_LongerThanMutagenByDelayAndPadding) {
    REAL_FILE_OR_SKIP(path, GetParam());
    SKIP_WITHOUT("mutagen");
    const realfiles::Expect e = realfiles::derive(path);
    ASSERT_TRUE(e.tag.encoder_tag && e.tag.frames != 0);
    ASSERT_EQ(e.duration_rule(), DurationRule::TagFrameCount);
    const std::string out = fixtures::run("/usr/bin/python3 -c 'import mutagen.mp3,sys; "
                                          "print(repr(mutagen.mp3.MP3(sys.argv[1]).info.length))' '" + path + "'");
    const double mutagen_s = std::atof(out.c_str());
    ASSERT_GT(mutagen_s, 0) << out;
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const double trimmed_us = double(e.tag.delay + e.tag.padding) * 1e6 / e.first_header.sample_rate;
    EXPECT_NEAR(double(s.track_duration()) - mutagen_s * 1e6, trimmed_us, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Encoded, RealFileOpen, ::testing::ValuesIn(realfiles::recipes()), realfiles::recipe_name);
INSTANTIATE_TEST_SUITE_P(Encoded, LameTagged,
                         ::testing::ValuesIn(realfiles::recipes_named({"lame_cbr128", "lame_vbr_v2", "lame_mpeg2_22k",
                                                                       "lame_mpeg25_11k_mono", "lame_crc_cbr",
                                                                       "junk16k_vbr_v2", "id3v24_footer_vbr"})),
                         realfiles::recipe_name);

// The seek-table scan starts behind the tag frame, so the first frame it sees
// is an audio frame without an encoder tag; the gapless values the host gets
// are still those of the tag frame, found at open.
TEST_F(RealFileOpenCases, Metadata_XingWithoutTocAfterDurationScan_EncoderDelayStillAnswered) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("xing_no_toc_vbr"));
    const realfiles::Expect e = realfiles::derive(path);
    ASSERT_TRUE(e.tag.encoder_tag && !e.tag.has_toc);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    uint32_t kind = 99, size = 99;
    const uint8_t *value = nullptr;
    ASSERT_EQ(MP3ParserGetMetaData(s.handle(), META_ENCODER_DELAY, &kind, &value, &size), RESULT_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(s.handle()->engine.duration_us, e.open_duration_us());  // the tag's frame count, until the scan
    const uint32_t delay = *reinterpret_cast<const uint32_t *>(value);
    EXPECT_EQ(s.track_duration(), e.scan_duration_us());
    EXPECT_EQ(s.handle()->engine.frame_info.gapless_present, 0u);
    ASSERT_EQ(MP3ParserGetMetaData(s.handle(), META_ENCODER_DELAY, &kind, &value, &size), RESULT_OK);
    EXPECT_EQ(size, 4u);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*reinterpret_cast<const uint32_t *>(value), delay);
}

// The two documented cases spelled out, each from the file's own bytes.
TEST_F(RealFileOpenCases, Open_LameCbrInfoFrame_SeeksByTocAndBitRateFromTagBytes) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_cbr128"));
    const realfiles::Expect e = realfiles::derive(path);
    ASSERT_TRUE(e.tag.xing && e.tag.has_toc && e.tag.bytes != 0);
    ASSERT_TRUE(e.toc_seeking);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const uint64_t duration = uint64_t(e.tag.frames) * 1152 * 1000000 / 44100;
    EXPECT_EQ(s.track_duration(), duration);
    EXPECT_EQ(s.bit_rate(), uint32_t(uint64_t(e.tag.bytes) * 8000000 / duration));
    EXPECT_NE(s.bit_rate(), 128000u);
    // A table of contents makes an index image of it (32 + 100 bytes), which a CBR stream has not.
    EXPECT_EQ(s.export_index().size(), 132u);
}

TEST_F(RealFileOpenCases, Open_CbrWithTrailingId3v1_EstimateCountsTheTag) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("id3v1_cbr_notag"));
    const std::string plain = realfiles::recipe("lame_cbr128_notag").make();
    ASSERT_FALSE(plain.empty());
    const auto bytes = testhost::read_file(path);
    ASSERT_EQ(bytes.size(), testhost::read_file(plain).size() + 128);
    ASSERT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
    Session s(path), t(plain);
    ASSERT_EQ(s.result(), RESULT_OK);
    ASSERT_EQ(t.result(), RESULT_OK);
    EXPECT_EQ(s.track_duration(), uint64_t(bytes.size()) * 8000000 / 128000);
    EXPECT_EQ(s.track_duration() - t.track_duration(), 128u * 8000000 / 128000);
}

}  // namespace
