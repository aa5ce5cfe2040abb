// The exported seek-table step, AudioParserBuildSeekTable, against the form
// the seek-table scan runs inline: fed every frame of a real file (ffprobe's
// packets, which are the frames the scan locates in these files), it makes
// the same index table, entry for entry, and the same counters.
#include "engine/audio_parser.h"
#include "index/index_table.h"
#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Expect;
using realfiles::Session;

namespace {

class SeekTableStep : public realfiles::RealFileParamTest {};

std::vector<uint64_t> entries_of(AudioIndexTable *table) {
    std::vector<uint64_t> out;
    if (table == nullptr || !table->has_items) return out;
    for (uint32_t j = 0; j <= last_index_entry(*table); ++j) {
        uint64_t pos = 0;
        EXPECT_EQ(AudioIndexTableGetItem(table, j, &pos), RESULT_OK);
        out.push_back(pos);
    }
    return out;
}

TEST_P(SeekTableStep, BuildSeekTable_EveryFrameOfTheFile_TheTableTheScanMakes) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const Expect e = realfiles::derive(path);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    AudioParserBase &scanned = s.handle()->engine;
    ASSERT_EQ(scanned.index_ready, 0u);
    ASSERT_EQ(ParserCalculateVBRDuration(&scanned), RESULT_OK);

    // The step alone, frame after frame, over a table whose entry 0 is the
    // first audio frame, as the scan begins it. Offsets are taken from
    // chunks of 64 KiB, so that both signs of a 32-bit offset occur.
    AudioParserBase e2{};
    e2.mem_ops = testhost::Memory::ops();
    ASSERT_EQ(AudioIndexTableCreate(&e2.index_table, &e2.mem_ops), RESULT_OK);
    ASSERT_EQ(AudioIndexTableAddItem(e2.index_table, e.data_begin), RESULT_OK);
    e2.index_seconds = 1;
    for (const realfiles::Packet &p : e.packets) {
        e2.chunk_file_pos = (uint64_t(p.pos) & ~uint64_t(0xFFFF)) + 0x8000;
        const int64_t offset = p.pos - int64_t(e2.chunk_file_pos);
        EXPECT_EQ(AudioParserBuildSeekTable(&e2, int32_t(offset), p.header.samples, p.header.sample_rate), 0);
    }
    EXPECT_EQ(entries_of(e2.index_table), entries_of(scanned.index_table));
    EXPECT_EQ(e2.index_seconds, scanned.index_seconds);
    EXPECT_EQ(e2.index_minutes, scanned.index_minutes);
    EXPECT_EQ(e2.index_hours, scanned.index_hours);
    EXPECT_EQ(e2.index_samples, scanned.index_samples);
    EXPECT_EQ(e2.sample_rate, scanned.sample_rate);
    AudioIndexTableDestroy(e2.index_table);
}

INSTANTIATE_TEST_SUITE_P(Encoded, SeekTableStep,
                         ::testing::ValuesIn(realfiles::recipes_named({"lame_vbr_v2_notag", "lame_vbr_v2_notag_70s",
                                                                       "lame_cbr128_notag", "lame_mpeg25_8k_mono",
                                                                       "twolame_layer2", "xing_no_toc_vbr"})),
                         realfiles::recipe_name);

}  // namespace
