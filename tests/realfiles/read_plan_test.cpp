// The open's read plan against the open made step by step: the exported
// steps (ID3ParserCreate, AudioParserFileHeader, ParserFindBeginPoint,
// ParserThreeSegmentAudio), each seeking and reading 16 KiB chunks for
// itself as the specified sequence does, over the same file. Whatever the
// plan reads, every answer of the open is the same: properties, durations,
// the begin point, the first frame's record, every metadata value, and the
// index image after the duration scan. An ordinary file takes at most six
// reads, none of 0 bytes.
#include <filesystem>

#include "engine/open_reads.h"
#include "id3/id3_parser.h"
#include "id3/id3_reader.h"
#include "index/index_table.h"
#include "interface/parser_instance.h"
#include "mp3/mp3.h"
#include "realfiles/realfiles.h"

using testhost::Host;
using testhost::Memory;

namespace {

// The engine opened through the exported steps, in the specified order,
// with the tail of the open (settle_open) that follows the probe.
struct Stepwise {
    Host host;
    AudioParserBase e{};
    int32_t result = RESULT_ERROR;

    Stepwise(const std::string &path, uint32_t convert) : host(Host::file(path)) {
        void *handle = host.file_ops.Open(nullptr, "rb", host.context());
        const AudioParserParams params{host.file_ops, handle,          Memory::ops(),   host.context(),
                                       Mp3ParserFileHeader, Mp3ParserFrame, Mp3GetFrameSize};
        e.stream_flags = STREAM_LIVE;  // the starting values, nothing read
        if ((result = AudioParserBaseCreate(&e, &params)) != RESULT_OK) return;
        e.stream_flags = 0;
        e.id3_convert = convert;
        if (ID3ParserCreate(&e.file_ops, &e.mem_ops, e.file_handle, e.context, &e.id3, convert) == RESULT_OK) {
            uint32_t tag = 0;
            ID3ParserGetID3V2Size(e.id3, &tag);
            e.data_begin += tag;
        }
        if ((result = AudioParserFileHeader(&e)) != RESULT_OK || (e.stream_flags & STREAM_LIVE)) return;
        if ((result = ParserFindBeginPoint(&e)) != RESULT_OK) return;
        if ((result = ParserThreeSegmentAudio(&e)) != RESULT_OK) return;
        result = mp3p::settle_open(&e);
    }
    ~Stepwise() {
        AudioParserBaseDestroy(&e);
        host.file_ops.Close(e.file_handle, host.context());
    }
};

std::vector<uint8_t> index_image(AudioParserBase &e) {
    std::vector<uint8_t> image(GetIndexTableSize(&e) + INDEX_IMAGE_HEADER_BYTES);
    ExportIndexTable(&e, image.data());
    return image;
}

struct Meta {
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Meta &) const = default;
};
std::vector<Meta> metadata(ID3Parser *reader) {
    std::vector<Meta> all;
    for (uint32_t id = 0; id <= META_ALBUM_ARTIST; ++id) {
        Meta m;
        const uint8_t *value = nullptr;
        uint32_t size = 0;
        if (reader && ID3ParserGetMetaData(reader, id, &m.kind, &value, &size) == RESULT_OK && value)
            m.bytes.assign(value, value + size);
        all.push_back(m);
    }
    return all;
}

// Every field the open sets that a query, a scan, delivery or a seek reads.
void expect_same_open(const AudioParserBase &a, const AudioParserBase &b) {
    EXPECT_EQ(a.data_begin, b.data_begin);
    EXPECT_EQ(a.data_end, b.data_end);
    EXPECT_EQ(a.file_size, b.file_size);
    EXPECT_EQ(a.read_pos, b.read_pos);
    EXPECT_EQ(a.cbr, b.cbr);
    EXPECT_EQ(a.use_toc, b.use_toc);
    EXPECT_EQ(a.index_ready, b.index_ready);
    EXPECT_EQ(a.begin_found, b.begin_found);
    EXPECT_EQ(a.avg_bit_rate, b.avg_bit_rate);
    EXPECT_EQ(a.duration_us, b.duration_us);
    EXPECT_EQ(a.duration_source, b.duration_source);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.stream_flags, b.stream_flags);
    EXPECT_EQ(a.bit_rate_sum, b.bit_rate_sum);
    const AudioFrameInfo &x = a.frame_info, &y = b.frame_info;
    EXPECT_EQ(x.frame_count, y.frame_count);
    EXPECT_EQ(x.constant_bit_rate, y.constant_bit_rate);
    EXPECT_EQ(x.gapless_present, y.gapless_present);
    EXPECT_EQ(x.encoder_delay, y.encoder_delay);
    EXPECT_EQ(x.encoder_padding, y.encoder_padding);
    EXPECT_EQ(x.first_header, y.first_header);
    EXPECT_EQ(x.info_kind, y.info_kind);
    EXPECT_EQ(0, std::memcmp(&x.first_frame, &y.first_frame, sizeof x.first_frame)) << "the first frame's record";
}

// The plan's open and the stepwise one, then the duration scan in both.
void expect_plan_equals_steps(const std::string &path, uint32_t flags) {
    Memory::reset();
    {
        realfiles::Session plan(path, {}, flags);
        Stepwise steps(path, (flags & CREATE_FLAG_NO_TEXT_CONVERSION) ? 0 : 1);
        ASSERT_EQ(plan.result(), steps.result);
        if (plan.result() != RESULT_OK) return;
        AudioParserBase &a = plan.handle()->engine;
        expect_same_open(a, steps.e);
        EXPECT_EQ(metadata(a.id3), metadata(steps.e.id3));
        if (a.stream_flags & STREAM_LIVE) return;
        // The duration query's scan reads on from what the open found.
        if (a.cbr == 0) {
            ASSERT_EQ(ParserCalculateVBRDuration(&a), ParserCalculateVBRDuration(&steps.e));
            EXPECT_EQ(a.duration_us, steps.e.duration_us);
        }
        EXPECT_EQ(index_image(a), index_image(steps.e));
    }
    EXPECT_EQ(Memory::live_blocks(), 0);
}

class ReadPlan : public realfiles::RealFileParamTest {};

TEST_P(ReadPlan, EncodedFile_SameOpenAsTheStepsInAtMostSixReads) {
    REAL_FILE_OR_SKIP(path, GetParam());
    for (const uint32_t flags : {0u, CREATE_FLAG_NO_TEXT_CONVERSION}) {
        SCOPED_TRACE(flags);
        expect_plan_equals_steps(path, flags);
    }
    realfiles::Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    EXPECT_LE(s.host().reads, 6);
}

INSTANTIATE_TEST_SUITE_P(Encoded, ReadPlan, ::testing::ValuesIn(realfiles::recipes()), realfiles::recipe_name);
// Half-hour files, whose probe skips: the middle and end segments, and the
// byte an odd span leaves after the end segment.
INSTANTIATE_TEST_SUITE_P(Long, ReadPlan,
                         ::testing::ValuesIn(realfiles::recipes_named({"long_vbr_mpeg1_30m", "long_cbr_mpeg2_30m"})),
                         realfiles::recipe_name);

class ReadPlanPeers : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadPlanPeers, PeerFile_SameOpenAsTheSteps) { expect_plan_equals_steps(GetParam(), 0); }

std::string peer_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = std::filesystem::path(info.param).filename().string();
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Peers, ReadPlanPeers, ::testing::ValuesIn(fixtures::peer_corpus_files()), peer_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadPlanPeers);

}  // namespace
