// The engine's index image: payload size, export of each kind, import of each kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/audio_parser.h"
#include "index_helpers.h"

using namespace indextest;
using testhost::Memory;

namespace {

// All eight bytes differ, so a field that is truncated, shifted or written in the wrong byte order
// cannot compare equal to it.
constexpr uint64_t DURATION = 0x0123456789ABCDEFull;

// A zeroed engine state, filled by hand; owns whatever index table it ends up with.
struct Engine {
    // The braces zero the whole state: flags, counters and duration start at 0 and the table
    // pointer at null. Tests that expect "nothing changed" compare against these zeros.
    AudioParserBase e{};
    // Needed before any table exists: scanned() passes these operations to AudioIndexTableCreate,
    // and an import that has to make its own table does so on the engine's behalf.
    Engine() { e.mem_ops = Memory::ops(); }
    ~Engine() {
        // The table may come from scanned(), from the test itself or from an import; whichever it
        // was, it is destroyed here. The null check matters because AudioIndexTableDestroy answers
        // null with RESULT_INVALID_PARAM, which would fail the expectation.
        if (e.index_table != nullptr) EXPECT_EQ(AudioIndexTableDestroy(e.index_table), RESULT_OK);
    }
    // A copy would hold the same index_table pointer, and both destructors would destroy it.
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // A variable-bit-rate index of `entries` seconds, as the seek-table scan leaves it.
    void scanned(uint32_t entries) {
        // Constant bit rate off and readiness exactly 1 is the state in which GetIndexTableSize
        // reports a payload. Callers that want another state overwrite these fields afterwards.
        e.cbr = 0;
        e.index_ready = 1;
        e.duration_us = DURATION;
        // These counters split the number of entries, whereas the table's own hour, minute and
        // second give the place of the last entry. For 61 entries the engine holds 0/1/1 and the
        // table 0/1/0; for 7250 the engine holds 2/0/50.
        e.index_hours = entries / 3600;
        e.index_minutes = entries / 60 % 60;
        e.index_seconds = entries % 60;
        // ASSERT_ macros return from the function they stand in, so a failure here ends only this
        // helper. The calling test carries on with an incomplete engine and is still reported as
        // failed.
        ASSERT_EQ(AudioIndexTableCreate(&e.index_table, &e.mem_ops), RESULT_OK);
        for (uint32_t i = 0; i < entries; ++i) ASSERT_EQ(AudioIndexTableAddItem(e.index_table, position(i)), RESULT_OK);
    }
    void toc(uint8_t seed) {
        // Consecutive values make each of the 100 bytes different, so a copy that starts at the
        // wrong offset shows. With the seeds used here, 0, 3 and 9, the sum stays below 256.
        for (int i = 0; i < 100; ++i) e.frame_info.first_frame.toc[i] = uint8_t(seed + i);
    }
    std::vector<uint8_t> image() {
        // The buffer starts zeroed because an export leaves bytes 24 to 31 of the header alone.
        // Without that, two images of the same engine could differ in those bytes and whole-image
        // comparisons would be meaningless.
        std::vector<uint8_t> img(32 + GetIndexTableSize(&e));
        // EXPECT_ and not ASSERT_, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(ExportIndexTable(&e, img.data()), RESULT_OK);
        return img;
    }
};

// Builds a header by hand, followed by a zeroed payload. The count and the payload length are
// independent on purpose, so that a test can make them disagree. Bytes 0 to 3 and 24 to 31 stay
// zero.
std::vector<uint8_t> image_header(uint32_t kind, uint32_t interval, uint32_t count, size_t payload) {
    std::vector<uint8_t> img(32 + payload, 0);
    put_u32(img, 4, kind);
    put_u32(img, 8, interval);
    put_u32(img, 12, count);
    put_u64(img, 16, DURATION);
    return img;
}

using IndexImage = IndexTest;

TEST_F(IndexImage, GetIndexTableSize_EngineState_FollowsPayloadRules) {
    // The rows show the order of the rules. A cbr of 1, or a readiness other than exactly 1 (2 is
    // tried as well as 0), gives 0 whatever else is set. Then use_toc gives 100, with or without a
    // table. Only then does the table count: 36 bytes plus 480 for each minute block begun, so 61
    // entries need two blocks and 36 + 960 bytes. A table with no entries gives 0.
    struct Case { uint32_t cbr, ready, use_toc; int entries; uint32_t size; };  // entries -1: no table
    const Case cases[] = {
        {1, 1, 0, 61, 0},  {1, 1, 1, -1, 0}, {0, 0, 0, 61, 0}, {0, 0, 1, -1, 0},  {0, 2, 0, 61, 0},
        {0, 1, 1, -1, 100}, {0, 1, 1, 61, 100}, {0, 1, 0, -1, 0}, {0, 1, 0, 0, 0}, {0, 1, 0, 1, 36 + 480},
        {0, 1, 0, 61, 36 + 960},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cbr << c.ready << c.use_toc << " " << c.entries);
        Engine eng;
        // Has to run before the three assignments below, since scanned() sets cbr and index_ready
        // itself and would undo the values of the case.
        if (c.entries >= 0) eng.scanned(uint32_t(c.entries));
        eng.e.cbr = c.cbr;
        eng.e.index_ready = c.ready;
        eng.e.use_toc = c.use_toc;
        EXPECT_EQ(GetIndexTableSize(&eng.e), c.size);
    }
    // The function returns a size and not a result code, so a null engine is answered with 0.
    EXPECT_EQ(GetIndexTableSize(nullptr), 0u);
}

// A constant-bit-rate engine has no payload, yet its export succeeds and writes a bare header. An
// import wants at least one byte after the header, so this image cannot be read back.
TEST_F(IndexImage, Export_ConstantBitRate_32ByteKind8ImageThatImportRefuses) {
    Engine eng;
    eng.e.cbr = 1;
    eng.e.duration_us = DURATION;
    ASSERT_EQ(GetIndexTableSize(&eng.e), 0u);
    // 16 bytes longer than the image and filled with a pattern, so that the loop below catches a
    // write to the reserved bytes 24 to 31 as well as one past byte 32.
    std::vector<uint8_t> img(48, 0xCC);
    ASSERT_EQ(ExportIndexTable(&eng.e, img.data()), RESULT_OK);
    EXPECT_EQ(u32_at(img, 0), 0u);
    EXPECT_EQ(u32_at(img, 4), INDEX_KIND_TABLE);
    EXPECT_EQ(u32_at(img, 8), 1000u);
    EXPECT_EQ(u32_at(img, 12), 0u);
    EXPECT_EQ(u64_at(img, 16), DURATION);
    for (size_t i = 24; i < img.size(); ++i) EXPECT_EQ(img[i], 0xCC) << i;

    Engine later;
    EXPECT_EQ(ImportIndexTable(&later.e, img.data(), 32), RESULT_INVALID_PARAM);
    // The refusal comes before the duration is taken from the header.
    EXPECT_EQ(later.e.duration_us, 0u);
}

TEST_F(IndexImage, Export_ScannedIndex_Kind8HeaderAndTableImage) {
    Engine eng;
    eng.scanned(61);
    const uint32_t payload = GetIndexTableSize(&eng.e);
    // The last 8 bytes lie beyond the image and serve as a guard zone.
    std::vector<uint8_t> img(32 + payload + 8, 0xCC);
    ASSERT_EQ(ExportIndexTable(&eng.e, img.data()), RESULT_OK);
    EXPECT_EQ(u32_at(img, 0), 0u);
    EXPECT_EQ(u32_at(img, 4), INDEX_KIND_TABLE);
    EXPECT_EQ(u32_at(img, 8), 1000u);
    // The count is in entries, not in minute blocks: 0 hours, 1 minute and 1 second make 61, while
    // the payload holds 120 slots.
    EXPECT_EQ(u32_at(img, 12), 61u);
    EXPECT_EQ(u64_at(img, 16), DURATION);
    for (size_t i = 24; i < 32; ++i) EXPECT_EQ(img[i], 0xCC) << "reserved byte " << i << " written";

    // Exports the same table directly, to show that the payload is the table's own image byte for
    // byte, with nothing added between it and the 32-byte header.
    std::vector<uint8_t> table_img(payload);
    uint32_t size = 0;
    ASSERT_EQ(AudioIndexTableExport(eng.e.index_table, table_img.data(), &size), RESULT_OK);
    ASSERT_EQ(size, payload);
    EXPECT_EQ(std::memcmp(img.data() + 32, table_img.data(), payload), 0);
    for (size_t i = 32 + payload; i < img.size(); ++i) EXPECT_EQ(img[i], 0xCC) << "written past the image";
}

TEST_F(IndexImage, Export_TableOfContents_Kind1With100Bytes) {
    Engine eng;
    eng.scanned(61);  // a table too: the table of contents wins
    eng.e.use_toc = 1;
    eng.toc(3);
    const std::vector<uint8_t> img = eng.image();
    // 32 + 100 bytes. Had the table been chosen, the image would have been 32 + 36 + 960 = 1028
    // bytes long.
    ASSERT_EQ(img.size(), 132u);
    EXPECT_EQ(u32_at(img, 4), INDEX_KIND_TOC);
    // An interval of 0 goes with this kind, as 1000 goes with the table kind. The import looks at
    // both fields, so the pair has to match for the image to be read back.
    EXPECT_EQ(u32_at(img, 8), 0u);
    EXPECT_EQ(u32_at(img, 12), 100u);
    EXPECT_EQ(u64_at(img, 16), DURATION);
    EXPECT_EQ(std::memcmp(img.data() + 32, eng.e.frame_info.first_frame.toc, 100), 0);
}

TEST_F(IndexImage, Import_Kind8_FillsTableAndLeavesCountersAlone) {
    Engine source;
    // One entry more than an hour holds, so the import has to build a second hour block.
    source.scanned(3601);
    const std::vector<uint8_t> img = source.image();

    // The first pass starts without a table and the import must create one. The second starts with
    // an empty table, which must be filled in place and not replaced.
    for (bool has_table : {false, true}) {
        SCOPED_TRACE(has_table);
        Engine eng;
        eng.e.cbr = 7;  // never touched by an import
        AudioIndexTable *before = nullptr;
        if (has_table) {
            ASSERT_EQ(AudioIndexTableCreate(&eng.e.index_table, &eng.e.mem_ops), RESULT_OK);
            before = eng.e.index_table;
        }
        ASSERT_EQ(ImportIndexTable(&eng.e, img.data(), uint32_t(img.size())), RESULT_OK);
        ASSERT_NE(eng.e.index_table, nullptr);
        if (has_table) EXPECT_EQ(eng.e.index_table, before);
        EXPECT_EQ(eng.e.index_ready, 1u);
        EXPECT_EQ(eng.e.use_toc, 0u);
        EXPECT_EQ(eng.e.cbr, 7u);
        EXPECT_EQ(eng.e.duration_us, DURATION);
        // The sum checks three fields at once. Only the table's own counters are set by the
        // import; those of the engine stay at 0.
        EXPECT_EQ(eng.e.index_hours + eng.e.index_minutes + eng.e.index_seconds, 0u);
        // The first entry of all, the first of the second minute, the last of the first hour and
        // the first of the second hour.
        for (uint32_t k : {0u, 60u, 3599u, 3600u}) {
            uint64_t v = 0;
            EXPECT_EQ(AudioIndexTableGetItem(eng.e.index_table, k, &v), RESULT_OK);
            EXPECT_EQ(v, position(k)) << k;
        }
    }
}

TEST_F(IndexImage, Import_Kind8PayloadRefused_InvalidParamAndNothingChanged) {
    // A malformed table image: the table made for it goes again, and
    // neither the duration nor the readiness changes.
    const std::vector<uint8_t> bad = image_header(INDEX_KIND_TABLE, 1000, 5, 1);
    Engine fresh;
    // A value other than 0 tells "left alone" apart from "cleared".
    fresh.e.duration_us = 777;
    // Taken just before the import, so an equal count afterwards means that the table made for it,
    // and whatever it held, was freed.
    const int live = Memory::live_blocks();
    ASSERT_EQ(ImportIndexTable(&fresh.e, bad.data(), uint32_t(bad.size())), RESULT_INVALID_PARAM);
    EXPECT_EQ(fresh.e.index_table, nullptr);
    EXPECT_EQ(Memory::live_blocks(), live);
    EXPECT_EQ(fresh.e.index_ready, 0u);
    EXPECT_EQ(fresh.e.duration_us, 777u);
    EXPECT_EQ(GetIndexTableSize(&fresh.e), 0u);

    // A well-formed image for a table that already has entries: the table,
    // which this import did not make, stays as it was.
    Engine filled;
    filled.scanned(61);
    // Cleared so that it differs from the 555 put into the second image below; a duration copied
    // before the refusal would then show.
    filled.e.duration_us = 0;
    const std::vector<uint8_t> before = filled.image();
    std::vector<uint8_t> again = before;
    put_u64(again, 16, 555);
    ASSERT_EQ(ImportIndexTable(&filled.e, again.data(), uint32_t(again.size())), RESULT_INVALID_PARAM);
    EXPECT_EQ(filled.e.duration_us, 0u);
    EXPECT_EQ(filled.e.index_ready, 1u);
    // Compares header and payload together, so it covers the entries, the engine's counters and
    // the duration in one step.
    EXPECT_EQ(filled.image(), before);
}

TEST_F(IndexImage, Import_Kind1_CopiesMinCount100Bytes) {
    struct Case { uint32_t count; uint32_t copied; };
    // The count is capped at the 100 bytes the engine can hold. A count of 0 copies nothing and
    // still succeeds, switching the engine to the table of contents.
    for (const Case c : {Case{100, 100}, Case{20, 20}, Case{0, 0}, Case{250, 100}}) {
        SCOPED_TRACE(c.count);
        Engine eng;
        eng.toc(0);
        // The payload stays at 100 bytes for each count. For 250 that is enough, because the
        // length is checked against the capped count and not the one in the header.
        std::vector<uint8_t> img = image_header(INDEX_KIND_TOC, 0, c.count, 100);
        // The cast wraps from i = 56 on, where 200 + 56 becomes 0. The result still differs from
        // the old value i at each position, so every byte shows whether it was copied.
        for (int i = 0; i < 100; ++i) img[32 + i] = uint8_t(200 + i);
        ASSERT_EQ(ImportIndexTable(&eng.e, img.data(), uint32_t(img.size())), RESULT_OK);
        for (uint32_t i = 0; i < 100; ++i) {
            EXPECT_EQ(eng.e.frame_info.first_frame.toc[i], i < c.copied ? uint8_t(200 + i) : uint8_t(i)) << i;
        }
        EXPECT_EQ(eng.e.use_toc, 1u);
        EXPECT_EQ(eng.e.index_ready, 1u);
        EXPECT_EQ(eng.e.duration_us, DURATION);
        EXPECT_EQ(eng.e.index_table, nullptr);
    }
}

TEST_F(IndexImage, Import_Kind1ShorterThanCount_InvalidParamNothingChanged) {
    struct Case { uint32_t count; size_t payload; int32_t result; };
    // Each refused payload is shorter than min(count, 100). The last row is the control: 20 bytes
    // for a count of 20 are just enough.
    for (const Case c : {Case{100, 99, RESULT_INVALID_PARAM}, Case{20, 19, RESULT_INVALID_PARAM},
                         Case{250, 1, RESULT_INVALID_PARAM}, Case{20, 20, RESULT_OK}}) {
        SCOPED_TRACE(::testing::Message() << c.count << "/" << c.payload);
        Engine eng;
        eng.toc(0);
        std::vector<uint8_t> img = image_header(INDEX_KIND_TOC, 0, c.count, c.payload);
        std::memset(img.data() + 32, 0xEE, c.payload);
        EXPECT_EQ(ImportIndexTable(&eng.e, img.data(), uint32_t(img.size())), c.result);
        const bool ok = c.result == RESULT_OK;
        // toc(0) left a 0 in the first byte, so 0xEE there means the payload was copied.
        EXPECT_EQ(eng.e.frame_info.first_frame.toc[0], ok ? 0xEE : 0);
        EXPECT_EQ(eng.e.use_toc, ok ? 1u : 0u);
        EXPECT_EQ(eng.e.index_ready, ok ? 1u : 0u);
        EXPECT_EQ(eng.e.duration_us, ok ? DURATION : 0u);
    }
}

TEST_F(IndexImage, Import_OtherKinds_OnlyDurationCopied) {
    struct Case { uint32_t kind, interval; };
    // Kind and interval are recognised only as a pair: the table of contents with 0, the table
    // with 1000. Any row here breaks the pair, and the import then succeeds without touching the
    // index.
    for (const Case c : {Case{INDEX_KIND_TOC, 1000}, Case{INDEX_KIND_TABLE, 0}, Case{INDEX_KIND_TABLE, 999},
                         Case{0, 0}, Case{2, 1000}}) {
        SCOPED_TRACE(::testing::Message() << c.kind << "/" << c.interval);
        Engine eng;
        eng.toc(0);
        // Count and payload would both do for a table of contents, so only the kind and the
        // interval can be what stops the copy.
        std::vector<uint8_t> img = image_header(c.kind, c.interval, 100, 100);
        std::memset(img.data() + 32, 0xEE, 100);
        ASSERT_EQ(ImportIndexTable(&eng.e, img.data(), uint32_t(img.size())), RESULT_OK);
        EXPECT_EQ(eng.e.duration_us, DURATION);
        EXPECT_EQ(eng.e.index_ready, 0u);
        EXPECT_EQ(eng.e.use_toc, 0u);
        EXPECT_EQ(eng.e.index_table, nullptr);
        EXPECT_EQ(eng.e.frame_info.first_frame.toc[0], 0);
    }
}

TEST_F(IndexImage, Import_NullOrNoPayload_InvalidParam) {
    Engine eng;
    // 33 bytes, the shortest image that an import accepts: the header and one byte of payload.
    const std::vector<uint8_t> img = image_header(INDEX_KIND_TOC, 0, 1, 1);
    EXPECT_EQ(ImportIndexTable(nullptr, img.data(), 33), RESULT_INVALID_PARAM);
    EXPECT_EQ(ImportIndexTable(&eng.e, nullptr, 33), RESULT_INVALID_PARAM);
    EXPECT_EQ(ImportIndexTable(&eng.e, img.data(), 0), RESULT_INVALID_PARAM);
    EXPECT_EQ(ImportIndexTable(&eng.e, img.data(), 32), RESULT_INVALID_PARAM);
    EXPECT_EQ(eng.e.duration_us, 0u);
    // The same engine and image with the full length succeed, which shows that the refusals above
    // came from the one argument each of them changed.
    EXPECT_EQ(ImportIndexTable(&eng.e, img.data(), 33), RESULT_OK);
    EXPECT_EQ(ExportIndexTable(nullptr, std::vector<uint8_t>(32).data()), RESULT_INVALID_PARAM);
    EXPECT_EQ(ExportIndexTable(&eng.e, nullptr), RESULT_INVALID_PARAM);
}

TEST_F(IndexImage, ExportImport_ScannedIndex_RoundTripsThroughAFreshEngine) {
    for (bool toc : {false, true}) {
        SCOPED_TRACE(toc);
        Engine source;
        // 2 hours and 50 seconds: three hour blocks and 121 minute blocks, the last of them only
        // partly filled.
        source.scanned(7250);
        if (toc) {
            source.e.use_toc = 1;
            source.toc(9);
        }
        const std::vector<uint8_t> img = source.image();
        Engine later;
        ASSERT_EQ(ImportIndexTable(&later.e, img.data(), uint32_t(img.size())), RESULT_OK);
        EXPECT_EQ(later.e.duration_us, DURATION);
        // The counters belong to the scan; a later export of an imported table
        // reports its count as 0 but the same payload.
        const std::vector<uint8_t> out = later.image();
        ASSERT_EQ(out.size(), img.size());
        // Starts after the header because the counts there can differ: 7250 in the first image of
        // a table, 0 in the second.
        EXPECT_EQ(std::memcmp(out.data() + 32, img.data() + 32, img.size() - 32), 0);
    }
}

// The image is in the host's own byte order: big-endian on a big-endian
// host. The expected bytes are spelled out by shifting, not read back
// through memory, so that the test says which order it saw.
template <typename T>
std::vector<uint8_t> native_bytes(T value) {
    std::vector<uint8_t> out(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) {
        // The lowest byte comes first on a little-endian host and last on a big-endian one. For
        // the 32-bit value 1000, which is 0x3E8, the shifts 0, 8, 16, 24 give E8 03 00 00, and the
        // shifts 24, 16, 8, 0 give 00 00 03 E8.
        const size_t shift = 8 * (std::endian::native == std::endian::big ? sizeof(T) - 1 - i : i);
        out[i] = uint8_t(value >> shift);
    }
    return out;
}

// Copies n bytes starting at off. The range is not checked, so off + n must not exceed the size of
// the image.
std::vector<uint8_t> bytes_at(const std::vector<uint8_t> &img, size_t off, size_t n) {
    return {img.begin() + ptrdiff_t(off), img.begin() + ptrdiff_t(off + n)};
}

TEST_F(IndexImage, Export_FieldsInTheHostsByteOrderAtAnyAlignment_RoundTripReadsThemBack) {
    // native_bytes treats whatever is not big-endian as little-endian, so a host with a mixed
    // order must not compile this test.
    static_assert(std::endian::native == std::endian::big || std::endian::native == std::endian::little);
    ::testing::Test::RecordProperty("byte_order", std::endian::native == std::endian::big ? "big" : "little");
    constexpr uint64_t FAR = 0x000000012345678Full;  // a position past 4 GiB: all 8 bytes matter
    Engine source;
    source.scanned(61);
    // Block of hour 0, minute 0, reached directly. Writing to its first slot replaces the position
    // of entry 0 without another add, so the counters stay as scanned() left them.
    uint64_t *first_minute = source.e.index_table->hour_blocks[0][0];
    first_minute[0] = FAR;
    const std::vector<uint8_t> img = source.image();
    ASSERT_EQ(img.size(), 32u + 36 + 2 * 480);

    EXPECT_EQ(bytes_at(img, 0, 4), native_bytes<uint32_t>(0));
    EXPECT_EQ(bytes_at(img, 4, 4), native_bytes<uint32_t>(INDEX_KIND_TABLE));
    EXPECT_EQ(bytes_at(img, 8, 4), native_bytes<uint32_t>(1000));
    EXPECT_EQ(bytes_at(img, 12, 4), native_bytes<uint32_t>(61));
    EXPECT_EQ(bytes_at(img, 16, 8), native_bytes<uint64_t>(DURATION));
    // The table image: hour 0, minute 1, second 0 (the 61st entry), 24 zero bytes, then the entries.
    EXPECT_EQ(bytes_at(img, 32, 4), native_bytes<uint32_t>(0));
    EXPECT_EQ(bytes_at(img, 36, 4), native_bytes<uint32_t>(1));
    EXPECT_EQ(bytes_at(img, 40, 4), native_bytes<uint32_t>(0));
    EXPECT_EQ(bytes_at(img, 44, 24), std::vector<uint8_t>(24, 0));
    // 68 is the 32-byte header plus the 36-byte header of the table image; entry k then lies at 68
    // + 8 * k.
    EXPECT_EQ(bytes_at(img, 68, 8), native_bytes<uint64_t>(FAR));
    EXPECT_EQ(bytes_at(img, 68 + 8, 8), native_bytes<uint64_t>(position(1)));
    // Entry 60 is the first slot of the second minute block. The blocks follow each other without
    // a gap, so the same formula reaches it, at byte 548.
    EXPECT_EQ(bytes_at(img, 68 + 60 * 8, 8), native_bytes<uint64_t>(position(60)));
    EXPECT_EQ(bytes_at(img, 68 + 61 * 8, 8), native_bytes<uint64_t>(ALL_ONES));  // after the last entry

    // The host's buffer promises no alignment: the same bytes at an odd address.
    std::vector<uint8_t> odd(img.size() + 1, 0);  // zero like img, whose reserved bytes are never written
    ASSERT_EQ(ExportIndexTable(&source.e, odd.data() + 1), RESULT_OK);
    EXPECT_TRUE(std::equal(img.begin(), img.end(), odd.begin() + 1));

    Engine later;
    // Reads from the odd address too, so both directions have to work without assuming alignment.
    ASSERT_EQ(ImportIndexTable(&later.e, odd.data() + 1, uint32_t(img.size())), RESULT_OK);
    EXPECT_EQ(later.e.duration_us, DURATION);
    uint64_t got = 0;
    ASSERT_EQ(AudioIndexTableGetItem(later.e.index_table, 0, &got), RESULT_OK);
    EXPECT_EQ(got, FAR);
    ASSERT_EQ(AudioIndexTableGetItem(later.e.index_table, 60, &got), RESULT_OK);
    EXPECT_EQ(got, position(60));
}

}  // namespace
