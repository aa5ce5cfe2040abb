// The index image of a real file: exported after the duration query, imported
// into a later instance of the same file, which then seeks exactly like the
// one that scanned, without reading the file for it.
#include <cstring>

#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Expect;
using realfiles::Session;

namespace {

uint32_t u32_at(const std::vector<uint8_t> &v, size_t off) {
    uint32_t x = 0;
    std::memcpy(&x, v.data() + off, 4);
    return x;
}
uint64_t u64_at(const std::vector<uint8_t> &v, size_t off) {
    uint64_t x = 0;
    std::memcpy(&x, v.data() + off, 8);
    return x;
}

class IndexImage : public realfiles::RealFileParamTest {};
class IndexImageCases : public realfiles::RealFileTest {};

TEST_P(IndexImage, ImportIndex_FreshInstanceOfSameFile_NoReadsAndIdenticalSeeks) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const Expect e = realfiles::derive(path);
    Session scanned(path);
    ASSERT_EQ(scanned.result(), RESULT_OK);
    const uint64_t duration = scanned.track_duration();
    const std::vector<uint8_t> image = scanned.export_index();
    ASSERT_GE(image.size(), 33u);
    EXPECT_EQ(u64_at(image, 16), duration);
    if (e.toc_seeking) {
        ASSERT_EQ(image.size(), 132u);
        EXPECT_EQ(u32_at(image, 4), INDEX_KIND_TOC);
        EXPECT_EQ(u32_at(image, 8), 0u);
        EXPECT_EQ(u32_at(image, 12), 100u);
        EXPECT_EQ(0, std::memcmp(image.data() + 32, e.tag.toc, 100));
    } else {
        // One entry per whole second and the start; one 480-byte minute block per 60 entries.
        const uint32_t entries = uint32_t(duration / 1000000 + 1);
        EXPECT_EQ(u32_at(image, 4), INDEX_KIND_TABLE);
        EXPECT_EQ(u32_at(image, 8), 1000u);
        EXPECT_EQ(u32_at(image, 12), entries);
        EXPECT_EQ(image.size(), 32u + 36 + (entries + 59) / 60 * 480);
    }

    Session imported(path);
    ASSERT_EQ(imported.result(), RESULT_OK);
    const int reads = imported.host().reads;
    const uint64_t bytes_read = imported.host().bytes_read;
    ASSERT_EQ(MP3ParserImportIndex(imported.handle(), image.data(), uint32_t(image.size())), RESULT_OK);
    EXPECT_EQ(imported.track_duration(), duration);
    EXPECT_EQ(imported.movie_duration(), duration);
    EXPECT_EQ(imported.host().reads, reads) << "the import or the duration query read the file";
    EXPECT_EQ(imported.host().bytes_read, bytes_read);
    // Exported again it is the same image, except that an import does not restore
    // the scan's entry counter: a table image then says count 0.
    std::vector<uint8_t> again = image;
    if (!e.toc_seeking) std::memset(again.data() + 12, 0, 4);
    EXPECT_EQ(imported.export_index(), again);

    for (uint64_t t = 0; t <= duration + 2000000; t += 173000) {
        SCOPED_TRACE("seek to " + std::to_string(t));
        uint64_t a = t, b = t;
        ASSERT_EQ(scanned.seek(a), imported.seek(b));
        EXPECT_EQ(a, b);
        EXPECT_EQ(scanned.host().position(), imported.host().position());
        const Delivered x = scanned.next(), y = imported.next();
        ASSERT_EQ(x.result, y.result);
        EXPECT_EQ(x.pos, y.pos);
        EXPECT_EQ(x.data, y.data);
        EXPECT_EQ(x.time_us, y.time_us);
        EXPECT_EQ(x.flags, y.flags);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, IndexImage,
                         ::testing::ValuesIn(realfiles::recipes_named(
                             {"lame_vbr_v2_notag", "lame_vbr_v2_notag_70s", "lame_crc_vbr_notag", "lame_vbr_v2", "junk16k_vbr_v2", "ffmpeg_lame_vbr"})),
                         realfiles::recipe_name);

TEST_F(IndexImageCases, ExportIndex_ConstantBitRate_HeaderOnlyImageThatImportRefuses) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_cbr128_notag"));
    const Expect e = realfiles::derive(path);
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const std::vector<uint8_t> image = s.export_index();
    ASSERT_EQ(image.size(), 32u);
    EXPECT_EQ(u32_at(image, 0), 0u);
    EXPECT_EQ(u32_at(image, 4), INDEX_KIND_TABLE);
    EXPECT_EQ(u32_at(image, 8), 1000u);
    EXPECT_EQ(u32_at(image, 12), 0u);
    EXPECT_EQ(u64_at(image, 16), e.duration_us());
    Session other(path);
    EXPECT_EQ(MP3ParserImportIndex(other.handle(), image.data(), uint32_t(image.size())), RESULT_INVALID_PARAM);
}

TEST_F(IndexImageCases, ExportIndex_VbrBeforeDurationQuery_HeaderOnly) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2_notag"));
    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    EXPECT_EQ(s.export_index().size(), 32u);  // no index yet
    s.track_duration();
    EXPECT_GT(s.export_index().size(), 32u);
}

// An image whose table payload the table refuses (here cut by one minute
// block, as a stale or damaged store would hand back) changes nothing: the
// host is told, and the duration query still scans for the exact duration.
TEST_F(IndexImageCases, ImportIndex_TablePayloadRefused_InvalidParamAndTheScanStillRuns) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2_notag_70s"));
    const Expect e = realfiles::derive(path);
    std::vector<uint8_t> image;
    {
        Session s(path);
        ASSERT_EQ(s.result(), RESULT_OK);
        s.track_duration();
        image = s.export_index();
    }
    ASSERT_GT(image.size(), 32u + 36 + 480);
    image.resize(image.size() - 480);

    Session s(path);
    ASSERT_EQ(s.result(), RESULT_OK);
    const uint64_t estimate = s.handle()->engine.duration_us;
    const int live = testhost::Memory::live_blocks();
    EXPECT_EQ(MP3ParserImportIndex(s.handle(), image.data(), uint32_t(image.size())), RESULT_INVALID_PARAM);
    EXPECT_EQ(testhost::Memory::live_blocks(), live) << "the table made for the import is gone";
    EXPECT_EQ(s.handle()->engine.duration_us, estimate);
    EXPECT_EQ(s.export_index().size(), 32u);
    const uint64_t reads = s.host().bytes_read;
    EXPECT_EQ(s.track_duration(), e.scan_duration_us());
    EXPECT_GT(s.host().bytes_read, reads) << "the scan ran";
}

}  // namespace
