// Seeking in real files: the position each method computes, checked against
// the file's own bytes (its table of contents, its length, its frames), and
// the sample that comes out next. The position need not be a frame start:
// delivery then resynchronises to the first run of frames after its first byte.
#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Expect;
using realfiles::Recipe;
using realfiles::Session;

namespace {

// Where a seek must land: a position, give or take what single-precision
// arithmetic may move it by (0 for a position the index holds exactly).
struct Landing {
    uint64_t position = 0;
    uint64_t slack = 0;
};

// Seek to t, then check the file position and the first sample after it.
void seek_and_check(Session &s, const Expect &e, uint64_t t, Landing landing, uint64_t request = ~uint64_t(0),
                    uint32_t mode = 0) {
    if (request == ~uint64_t(0)) request = t;
    SCOPED_TRACE("seek to " + std::to_string(request) + " us");
    uint64_t target = request;
    ASSERT_EQ(s.seek(target, mode), RESULT_OK);
    EXPECT_EQ(target, t);
    const uint64_t position = uint64_t(s.host().position());
    EXPECT_LE(position, landing.position + landing.slack);
    EXPECT_GE(position + landing.slack, landing.position);
    const Delivered d = s.next();
    const int64_t from = realfiles::delivery_from(e.bytes, position);
    if (from < 0) {
        EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
        return;
    }
    ASSERT_EQ(d.result, RESULT_OK);
    EXPECT_EQ(d.pos, from);
    EXPECT_GE(e.packet_at(d.pos), 0) << "not one of ffprobe's frames";
    EXPECT_TRUE(realfiles::is_file_bytes(d, e.bytes));
    EXPECT_EQ(d.time_us, t);  // the target, not the time of the frame found
    EXPECT_EQ(d.flags, SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY);
    const Delivered d2 = s.next();
    if (d2.result == RESULT_OK) {
        EXPECT_EQ(d2.flags, SAMPLE_FLAG_WHOLE);
        const uint32_t samples = realfiles::decode_header(d.data.data()).samples;
        EXPECT_EQ(d2.time_us, t + uint64_t(samples) * 1000000 / e.sample_rate);
    }
}

std::vector<uint64_t> targets(uint64_t duration) {
    std::vector<uint64_t> out = {0, 1, 999999, 1000000};
    for (uint64_t t = 251234; t < duration; t += 250000) out.push_back(t);
    out.push_back(duration / 3);
    out.push_back(duration / 2);
    out.push_back(duration - 1);
    out.push_back(duration);
    return out;
}

// The table of contents, as the rule: at p = 100 t / duration percent the
// position is the data begin plus bytes * v / 256, v running linearly from
// entry floor(p) to the next (entry 0 counting as 0, the one after 99 as
// 256), taken here in double precision. The library computes in single
// precision: p within 4 units of 2^-24 of it, v within 256 times that
// (the steepest a table can be), the product within 3 units more, so the
// landing lies within bytes / 2^15 + 2 of the exact value.
Landing toc_position(const Expect &e, uint64_t duration, uint64_t t) {
    const double p = 100.0 * double(t) / double(duration);
    double v = 256;
    if (p <= 0) {
        v = 0;
    } else if (p < 100) {
        const int i = int(p);
        const double a = i == 0 ? 0 : e.tag.toc[i], b = i == 99 ? 256 : e.tag.toc[i + 1];
        v = a + (b - a) * (p - i);
    }
    return {e.data_begin + uint64_t(double(e.tag.bytes) * v / 256), e.tag.bytes / 32768 + 2};
}

// Linear, as the rule: the same share of the audio's bytes as of its
// duration, within the single-precision error of the product and quotient.
Landing linear_position(const Expect &e, uint64_t duration, uint64_t t) {
    const uint64_t bytes = e.bytes.size() - e.data_begin;
    return {e.data_begin + uint64_t(double(bytes) * double(t) / double(duration)), bytes / (1u << 21) + 2};
}

// The packet that holds index entry k: the frame during which the stream reaches k seconds.
size_t entry_frame(const Expect &e, uint64_t k) {
    if (k == 0) return 0;
    const uint64_t sample = k * e.sample_rate - 1;
    uint64_t before = 0;
    for (size_t i = 0; i < e.packets.size(); ++i) {
        before += e.packets[i].header.samples;
        if (before > sample) return i;
    }
    return e.packets.size();
}

// The position by the method the file calls for, once its duration is final.
Landing expected_position(const Expect &e, uint64_t duration, uint64_t t) {
    if (e.toc_seeking) return toc_position(e, duration, t);
    if (e.constant_rate) return linear_position(e, duration, t);
    return {uint64_t(e.packets[entry_frame(e, t / 1000000)].pos), 0};
}

class TocSeek : public realfiles::RealFileParamTest {};
class LinearSeek : public realfiles::RealFileParamTest {};
class IndexSeek : public realfiles::RealFileParamTest {};
class SeekEnd : public realfiles::RealFileParamTest {};

TEST_P(TocSeek, Seek_FileWithTableOfContents_PositionInterpolatedInTheFilesTable) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const Expect e = realfiles::derive(path);
    ASSERT_TRUE(e.toc_seeking);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const int reads = s.host().reads;
    const uint64_t duration = s.track_duration();
    EXPECT_EQ(s.host().reads, reads);  // the table of contents needs no scan
    for (const uint64_t t : targets(duration)) seek_and_check(s, e, t, toc_position(e, duration, t));
}

TEST_P(LinearSeek, Seek_ConstantBitRate_PositionProportionalToTime) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const Expect e = realfiles::derive(path);
    ASSERT_TRUE(e.constant_rate && !e.toc_seeking);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const uint64_t duration = s.track_duration();
    ASSERT_EQ(duration, e.duration_us());
    for (const uint64_t t : targets(duration)) seek_and_check(s, e, t, linear_position(e, duration, t));
}

TEST_P(IndexSeek, Seek_VbrWithoutTable_LinearBeforeDurationQueryIndexAfter) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const Expect e = realfiles::derive(path);
    ASSERT_FALSE(e.constant_rate || e.toc_seeking);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);

    // Before any duration query the estimate from the open is all there is.
    const uint64_t estimate = s.handle()->engine.duration_us;
    for (const uint64_t t : {uint64_t(0), estimate / 4, estimate / 2, estimate - 1})
        seek_and_check(s, e, t, linear_position(e, estimate, t));

    const uint64_t duration = s.track_duration();
    ASSERT_EQ(duration, e.scan_duration_us());
    for (uint64_t t = 0; t <= duration; t += 1000000) {
        const size_t j = entry_frame(e, t / 1000000);
        ASSERT_LT(j, e.packets.size());
        seek_and_check(s, e, t, {uint64_t(e.packets[j].pos), 0});
        // Against ffprobe's clock: the frame that contains t, or the one before it.
        size_t c = 0;
        while (c + 1 < e.packets.size() && e.packets[c + 1].pts_time <= double(t) / 1e6 + 1e-7) ++c;
        EXPECT_TRUE(j == c || j + 1 == c) << "t " << t << ": frame " << j << ", ffprobe's frame " << c;
    }
    // Between whole seconds, the entry of the whole second before.
    for (uint64_t t = 400000; t < duration; t += 1000000 + 370000)
        seek_and_check(s, e, t, {uint64_t(e.packets[entry_frame(e, t / 1000000)].pos), 0});
}

TEST_P(SeekEnd, Seek_BeyondTheEnd_RefusedInMode3ClampedOtherwise) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const Expect e = realfiles::derive(path);
    Session s(path), reference(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const uint64_t duration = s.track_duration();
    reference.track_duration();
    ASSERT_EQ(s.play(10).size(), 10u);
    ASSERT_EQ(reference.play(10).size(), 10u);

    // Refused: nothing moves, the time slot keeps the request.
    const int64_t at = s.host().position();
    uint64_t t = duration + 1;
    EXPECT_EQ(s.seek(t, SEEK_MODE_REFUSE_BEYOND_END), RESULT_END_OF_STREAM);
    EXPECT_EQ(t, duration + 1);
    EXPECT_EQ(s.host().position(), at);
    const Delivered d = s.next(), r = reference.next();
    ASSERT_EQ(d.result, RESULT_OK);
    EXPECT_EQ(d.pos, r.pos);
    EXPECT_EQ(d.time_us, r.time_us);
    EXPECT_EQ(d.flags, SAMPLE_FLAG_WHOLE);

    // Exactly the duration is not beyond it.
    t = duration;
    EXPECT_EQ(s.seek(t, SEEK_MODE_REFUSE_BEYOND_END), RESULT_OK);
    EXPECT_EQ(t, duration);

    // Any other mode: the last whole second that starts before the end.
    const uint64_t clamped = (duration - 10) / 1000000 * 1000000;
    for (const uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        seek_and_check(s, e, clamped, expected_position(e, duration, clamped), duration + 1 + mode * 5000000, mode);
    }
}

TEST_P(SeekEnd, Duration_QueriedMidPlayback_NextSampleAsWithoutTheQuery) {
    REAL_FILE_OR_SKIP(path, GetParam());
    Session s(path), reference(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const std::vector<Delivered> expected = reference.play(45);
    ASSERT_EQ(expected.size(), 45u);
    ASSERT_EQ(s.play(40).size(), 40u);
    s.track_duration();  // the first query on a VBR file without a table scans it
    s.movie_duration();
    for (size_t i = 40; i < 45; ++i) {
        const Delivered d = s.next();
        ASSERT_EQ(d.result, RESULT_OK);
        EXPECT_EQ(d.pos, expected[i].pos) << "sample " << i;
        EXPECT_EQ(d.data, expected[i].data) << "sample " << i;
        EXPECT_EQ(d.time_us, expected[i].time_us) << "sample " << i;
        EXPECT_EQ(d.flags, expected[i].flags) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, TocSeek,
                         ::testing::ValuesIn(realfiles::recipes_named({"lame_vbr_v2", "lame_cbr128", "lame_mpeg2_22k",
                                                                       "lame_mpeg25_11k_mono", "junk16k_vbr_v2",
                                                                       "ffmpeg_lame_vbr", "ffmpeg_shine_cbr", "id3v24_footer_vbr"})),
                         realfiles::recipe_name);
INSTANTIATE_TEST_SUITE_P(Encoded, LinearSeek,
                         ::testing::ValuesIn(realfiles::recipes_named(
                             {"lame_cbr128_notag", "lame_mpeg25_8k_mono", "twolame_layer2", "ffmpeg_layer2_48k",
                              "junk4k_cbr_notag", "junk16k_cbr_notag", "id3v1_cbr_notag", "id3v2_picture_cbr"})),
                         realfiles::recipe_name);
INSTANTIATE_TEST_SUITE_P(Encoded, IndexSeek,
                         ::testing::ValuesIn(realfiles::recipes_named({"lame_vbr_v2_notag", "lame_vbr_v2_notag_70s", "lame_crc_vbr_notag"})),
                         realfiles::recipe_name);
INSTANTIATE_TEST_SUITE_P(Encoded, SeekEnd,
                         ::testing::ValuesIn(realfiles::recipes_named(
                             {"lame_vbr_v2_notag", "lame_crc_vbr_notag", "lame_vbr_v2", "lame_cbr128_notag"})),
                         realfiles::recipe_name);

}  // namespace
