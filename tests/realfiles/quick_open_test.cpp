// CREATE_FLAG_QUICK_OPEN against the full open, on every real file and peer
// file. Where the first frame's information frame counts the frames and the
// bytes, the quick open reads the first 16 KiB (after a leading tag), the tag
// and the ID3v1 record only, and answers alike but for what the probe's
// middle and end would have told: the average bit rate and the constant-bit-
// rate verdict where no table of contents replaces them, the sample rate and
// channels where the stream changes them after its first 16 KiB, and the
// stream description's source of the bit-rate mode. Every other file opens
// exactly as without the flag.
#include <filesystem>

#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Session;

namespace {

Mp3StreamInfo stream_info(const Session &s) {
    Mp3StreamInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(MP3ParserGetStreamInfo(s.handle(), &info), RESULT_OK);
    return info;
}

struct Value {
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Value &) const = default;
};
std::vector<Value> metadata(const Session &s) {
    std::vector<Value> all;
    for (uint32_t id = 0; id <= META_ALBUM_ARTIST; ++id) {
        Value v;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        if (MP3ParserGetMetaData(s.handle(), id, &v.kind, &data, &size) == RESULT_OK && data)
            v.bytes.assign(data, data + size);
        all.push_back(v);
    }
    return all;
}

void expect_quick_as_full(const std::string &path) {
    Session full(path), quick(path, {}, CREATE_FLAG_QUICK_OPEN);
    ASSERT_EQ(quick.result(), full.result());
    if (full.result() != RESULT_OK) return;
    const AudioParserBase &f = full.handle()->engine, &q = quick.handle()->engine;
    Mp3StreamInfo fi = stream_info(full), qi = stream_info(quick);
    const bool taken = q.probe_skipped == 1;
    const bool complete = fi.info_frame != INFO_FRAME_NONE && fi.info_frames != 0 && fi.info_bytes != 0;
    EXPECT_EQ(taken, complete) << "the quick open is taken exactly for a complete information frame";
    // What the quick open answers alike.
    EXPECT_EQ(q.duration_us, f.duration_us);
    EXPECT_EQ(q.duration_source, f.duration_source);
    EXPECT_EQ(q.data_begin, f.data_begin);
    EXPECT_EQ(q.data_end, f.data_end);
    EXPECT_EQ(q.use_toc, f.use_toc);
    EXPECT_EQ(q.index_ready, f.index_ready);
    EXPECT_EQ(metadata(quick), metadata(full));
    EXPECT_EQ(qi.has_id3v1, fi.has_id3v1);
    EXPECT_EQ(qi.total_samples, fi.total_samples);
    EXPECT_EQ(qi.encoder_delay, fi.encoder_delay);
    EXPECT_EQ(qi.encoder_padding, fi.encoder_padding);
    EXPECT_EQ(std::string(qi.encoder), std::string(fi.encoder));
    // Streams that keep their rate and channels (every file here does).
    EXPECT_EQ(q.sample_rate, f.sample_rate);
    EXPECT_EQ(q.channels, f.channels);
    // A table of contents with a byte count decides the verdict and the bit
    // rate in both; without one the quick open's come from the first bytes.
    if (!taken || f.use_toc == 1) {
        EXPECT_EQ(q.avg_bit_rate, f.avg_bit_rate);
        EXPECT_EQ(q.cbr, f.cbr);
    }
    // The stream description says where its bit-rate mode comes from.
    if (!taken || fi.bit_rate_mode_source == BIT_RATE_FROM_ENCODER_TAG) {
        EXPECT_EQ(qi.bit_rate_mode_source, fi.bit_rate_mode_source);
        EXPECT_EQ(qi.bit_rate_mode, fi.bit_rate_mode);
    } else {
        EXPECT_EQ(qi.bit_rate_mode_source, BIT_RATE_FROM_INFO_FRAME);
        EXPECT_EQ(qi.bit_rate_mode, qi.info_frame == INFO_FRAME_INFO ? BIT_RATE_MODE_CONSTANT : BIT_RATE_MODE_VARIABLE);
    }
    if (!taken) return;
    // The first 32 KiB, which hold a small tag and the first 16 KiB after
    // it, the rest of a longer tag and 16 KiB after it, and the ID3v1
    // record: nothing of the middle and end. (Junk before the first frame
    // is searched on as without the flag.)
    const uint64_t tag = fi.id3v2_size;
    if (fi.stream_begin == tag) {
        EXPECT_LE(quick.host().bytes_read, std::max<uint64_t>(tag, 32768) + 16384 + 128);
        EXPECT_LE(quick.host().reads, tag > 16384 ? 4 : 2);
    }
    // The same frames from the start.
    for (const auto &pair : {std::make_pair(&full, &quick)}) {
        const std::vector<realfiles::Delivered> a = pair.first->play(50), b = pair.second->play(50);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].pos, b[i].pos);
            EXPECT_EQ(a[i].time_us, b[i].time_us);
        }
    }
}

class QuickOpen : public realfiles::RealFileParamTest {};

TEST_P(QuickOpen, EncodedFile_AnswersAsTheFullOpenSaveWhatTheProbeAloneSays) {
    REAL_FILE_OR_SKIP(path, GetParam());
    expect_quick_as_full(path);
}

INSTANTIATE_TEST_SUITE_P(Encoded, QuickOpen, ::testing::ValuesIn(realfiles::recipes()), realfiles::recipe_name);

class QuickOpenPeers : public ::testing::TestWithParam<std::string> {};

TEST_P(QuickOpenPeers, PeerFile_AnswersAsTheFullOpenSaveWhatTheProbeAloneSays) { expect_quick_as_full(GetParam()); }

std::string peer_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = std::filesystem::path(info.param).filename().string();
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Peers, QuickOpenPeers, ::testing::ValuesIn(fixtures::peer_corpus_files()), peer_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QuickOpenPeers);

// Accurate seeks take nothing from the probe: after a quick open they land
// where they land after the full open, with the same samples.
class QuickOpenAccurate : public realfiles::RealFileParamTest {};

TEST_P(QuickOpenAccurate, Seek_AnyTarget_AsAfterTheFullOpen) {
    REAL_FILE_OR_SKIP(path, GetParam());
    Session full(path, {}, CREATE_FLAG_ACCURATE_SEEK);
    Session quick(path, {}, CREATE_FLAG_ACCURATE_SEEK | CREATE_FLAG_QUICK_OPEN);
    ASSERT_EQ(full.result(), RESULT_OK);
    ASSERT_EQ(quick.result(), RESULT_OK);
    EXPECT_EQ(quick.handle()->engine.probe_skipped, 1u);
    EXPECT_LE(quick.host().reads, full.host().reads);  // a short file is read whole either way
    const uint64_t duration = full.track_duration();
    EXPECT_EQ(quick.track_duration(), duration);
    // Forward, back, the end and beyond.
    for (const uint64_t per_mille : {500u, 0u, 999u, 123u, 1000u, 1500u, 10u}) {
        uint64_t a = duration * per_mille / 1000, b = a;
        SCOPED_TRACE(a);
        ASSERT_EQ(full.seek(a), quick.seek(b));
        EXPECT_EQ(a, b);
        for (int i = 0; i < 3; ++i) {
            const realfiles::Delivered x = full.next(), y = quick.next();
            ASSERT_EQ(x.result, y.result);
            if (x.result != RESULT_OK) break;
            EXPECT_EQ(x.pos, y.pos);
            EXPECT_EQ(x.time_us, y.time_us);
            EXPECT_EQ(x.flags, y.flags);
            EXPECT_EQ(x.data, y.data);
        }
    }
}

// The encodings whose first frame carries a complete information frame.
INSTANTIATE_TEST_SUITE_P(Encoded, QuickOpenAccurate,
                         ::testing::ValuesIn(realfiles::recipes_named({"lame_cbr128", "lame_vbr_v2", "ffmpeg_lame_vbr"})),
                         realfiles::recipe_name);

}  // namespace
