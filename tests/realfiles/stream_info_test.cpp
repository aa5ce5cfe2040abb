// The stream description of real encoder output, against what the file's
// own bytes and ffprobe's packets say.
#include <cstring>

#include "realfiles/realfiles.h"

using realfiles::DurationRule;
using realfiles::Session;

namespace {

// Checks the record that MP3ParserGetStreamInfo fills against facts derived separately from the
// file's bytes and ffprobe's packets. The parameterised test opens each recipe's file, compares
// the header, tag and position fields, then branches on the rule that gives the file its duration.
// The record is a snapshot, so the tests fetch it again after a duration query or a seek to see
// what changed. The two fixed cases cover the caller's size field and the growth of the index
// under accurate seeks.
class StreamInfoOf : public realfiles::RealFileParamTest {};

// The size goes in before the call because the library reads it to learn how much it may write.
// EXPECT is used since ASSERT cannot return from a function with a result, so after a failure the
// caller still gets a record and its own checks run.
Mp3StreamInfo stream_info(const Session &s) {
    Mp3StreamInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(MP3ParserGetStreamInfo(s.handle(), &info), RESULT_OK);
    return info;
}

TEST_P(StreamInfoOf, EncodedFile_DescribesStreamTagsAndLength) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const realfiles::Expect e = realfiles::derive(path);
    ASSERT_FALSE(e.packets.empty());
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    Mp3StreamInfo info = stream_info(s);
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.version, MP3_STREAM_INFO_VERSION);
    EXPECT_EQ(int(info.mpeg_version), e.first_header.version);
    EXPECT_EQ(int(info.layer), e.first_header.layer);
    EXPECT_EQ(info.sample_rate, e.first_header.sample_rate);
    EXPECT_EQ(info.channels, e.first_header.channels);
    // Mode 3 in an MPEG audio header is single channel; the other three modes carry two.
    EXPECT_EQ(info.channel_mode == 3 ? 1u : 2u, info.channels);
    EXPECT_EQ(info.samples_per_frame, e.first_header.samples);
    EXPECT_EQ(info.stream_begin, e.first_frame);
    EXPECT_EQ(info.audio_begin, e.data_begin);
    EXPECT_EQ(info.id3v2_size, e.id3v2_size);
    EXPECT_EQ(info.info_frame != INFO_FRAME_NONE, e.tag.present());
    EXPECT_EQ(info.info_frames, e.tag.frames);
    EXPECT_EQ(info.info_bytes, e.tag.bytes);
    EXPECT_EQ(info.info_frame_length, e.tag_frame_length);
    EXPECT_EQ(info.gapless_present != 0, e.tag.encoder_tag);
    EXPECT_EQ(info.encoder[0] != '\0', e.tag.encoder_tag);
    // All ones stands for no encoder tag, because 0 is a value a tag can hold. Such a file matches
    // none of the methods tested below and so must report the probe as its source.
    EXPECT_EQ(info.encoder_method != 0xFFFFFFFFu, e.tag.encoder_tag);
    if (e.tag.encoder_tag) {
        EXPECT_EQ(info.encoder_delay, e.tag.delay);
        EXPECT_EQ(info.encoder_padding, e.tag.padding);
    }
    // The encoder tag's method says constant (1, 8), average (2, 9) or
    // variable (3 to 6); ffmpeg's tag leaves it 0, and the probe decides.
    const uint32_t m = info.encoder_method;
    if (m == 1 || m == 8 || m == 2 || m == 9 || (m >= 3 && m <= 6)) {
        EXPECT_EQ(info.bit_rate_mode_source, uint32_t(BIT_RATE_FROM_ENCODER_TAG));
    } else {
        EXPECT_EQ(info.bit_rate_mode_source, uint32_t(BIT_RATE_FROM_PROBE));
    }

    // Every frame delivered is a frame counted, once the count is exact.
    const uint64_t counted = uint64_t(e.packets.size()) * e.first_header.samples;
    switch (e.duration_rule()) {
    case DurationRule::TagFrameCount:
        EXPECT_EQ(info.duration_source, uint32_t(DURATION_FROM_INFO_FRAME));
        // Widened before multiplying: 4,000,000 frames of 1152 samples make 4,608,000,000, which
        // no longer fits in 32 bits.
        EXPECT_EQ(info.total_samples, uint64_t(e.tag.frames) * e.first_header.samples);
        EXPECT_EQ(info.total_samples_exact, 1u);
        break;
    case DurationRule::CbrEstimate:
        EXPECT_EQ(info.duration_source, uint32_t(DURATION_FROM_BIT_RATE));
        // The estimated total itself is not compared, only that it is marked inexact.
        EXPECT_EQ(info.total_samples_exact, 0u);
        break;
    case DurationRule::ScanCount:
        // This must be checked before track_duration runs the scan, which replaces the source.
        // Until then it is the tag's frame count if that is nonzero, otherwise the bit rate.
        EXPECT_EQ(info.duration_source, e.tag.frames ? uint32_t(DURATION_FROM_INFO_FRAME) : uint32_t(DURATION_FROM_BIT_RATE));
        s.track_duration();
        info = stream_info(s);
        EXPECT_EQ(info.duration_source, uint32_t(DURATION_FROM_SCAN));
        EXPECT_EQ(info.total_samples, counted);
        EXPECT_EQ(info.total_samples_exact, 1u);
        EXPECT_EQ(info.index_end, info.audio_end);
        break;
    }
    EXPECT_EQ(info.skips, 0u);
}

INSTANTIATE_TEST_SUITE_P(Encoded, StreamInfoOf, ::testing::ValuesIn(realfiles::recipes()), realfiles::recipe_name);

class StreamInfoCases : public realfiles::RealFileTest {};

// A host built against an older, shorter record gets only what fits.
TEST_F(StreamInfoCases, ShortRecord_FilledUpToItsSizeOnly) {
    const realfiles::Recipe &r = realfiles::recipe(realfiles::recipes().front().name);
    REAL_FILE_OR_SKIP(path, r);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    uint8_t bytes[sizeof(Mp3StreamInfo)];
    // A nonzero fill makes stray writes visible, even writes of zeros.
    std::memset(bytes, 0xA5, sizeof bytes);
    const uint32_t size = 20;
    std::memcpy(bytes, &size, sizeof size);
    ASSERT_EQ(MP3ParserGetStreamInfo(s.handle(), reinterpret_cast<Mp3StreamInfo *>(bytes)), RESULT_OK);
    uint32_t written = 0;
    std::memcpy(&written, bytes, sizeof written);
    // The size field keeps the caller's 20 and is not raised to the library's own record size.
    EXPECT_EQ(written, size);
    for (size_t i = size; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;

    Mp3StreamInfo tiny{};
    tiny.size = 7;
    EXPECT_EQ(MP3ParserGetStreamInfo(s.handle(), &tiny), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetStreamInfo(s.handle(), nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetStreamInfo(nullptr, &tiny), RESULT_INVALID_PARAM);
    ParserEntryPoint entry = nullptr;
    ASSERT_EQ(ZelParserQueryInterface(QID_STREAM_INFO, &entry), RESULT_OK);
    EXPECT_EQ(reinterpret_cast<MP3ParserGetStreamInfoFn>(entry), &MP3ParserGetStreamInfo);
}

// With accurate seeks the index fields say how far the walks have come:
// nothing before the first seek, past the target after one, the whole
// playthrough (the samples of all its frames) after the duration query.
TEST_F(StreamInfoCases, AccurateSeeks_IndexFieldsGrowWithTheWalks) {
    for (const char *name : {"lame_vbr_v2_notag", "lame_cbr128"}) {
        SCOPED_TRACE(name);
        REAL_FILE_OR_SKIP(path, realfiles::recipe(name));
        const realfiles::Expect e = realfiles::derive(path);
        Session s(path, {}, CREATE_FLAG_ACCURATE_SEEK);
        ASSERT_EQ(s.result(), RESULT_OK);
        Mp3StreamInfo info = stream_info(s);
        EXPECT_EQ(info.index_end, 0u);
        EXPECT_EQ(info.index_duration_us, 0u);
        const size_t k = e.packets.size() * 2 / 5;
        // Five microseconds past the start of frame k, so the target falls inside that frame and
        // not on its boundary.
        uint64_t t = e.time_us(k) + 5;
        ASSERT_EQ(s.seek(t), RESULT_OK);
        info = stream_info(s);
        EXPECT_GT(info.index_end, uint64_t(e.packets[k].pos));
        // The walk must stop soon after the target: with frame k at byte 100000, index_end may be
        // 100001 to 116389.
        EXPECT_LE(info.index_end, uint64_t(e.packets[k].pos) + 16384 + 5);
        EXPECT_GT(info.index_duration_us, t);
        s.track_duration();
        info = stream_info(s);
        EXPECT_EQ(info.index_end, info.audio_end);
        // An index one past the last packet gives the time at which the last frame ends.
        EXPECT_EQ(info.index_duration_us, e.time_us(e.packets.size()));
    }
}

}  // namespace
