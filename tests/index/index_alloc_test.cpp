// Allocation failures at every step of filling a table, entry by entry or from
// an image: the right code, nothing leaked, and a table that still works.
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio_parser.h"
#include "index_helpers.h"

using namespace indextest;
using testhost::Memory;

namespace {

// 3601 entries: hour blocks 0 and 1, minute blocks 0..60.
constexpr uint32_t ENTRIES = PER_HOUR + 1;
// Hour and minute blocks only. The table struct is one allocation more, hence 1 + BLOCKS where
// live blocks are counted.
constexpr int BLOCKS = 2 + 61;

using IndexAlloc = IndexTest;

TEST_F(IndexAlloc, AddItem_NthAllocationFails_NoMemoryNumberGivenBackRetryWorks) {
    // The last round, n = 64, asks for a failure beyond the 63 block allocations and checks an
    // undisturbed fill.
    for (int n = 1; n <= BLOCKS + 1; ++n) {
        SCOPED_TRACE(n);
        Table table;
        // Armed once the table exists, so allocation 1 is the first block.
        Memory::fail_at(n);
        int failures = 0;
        for (uint32_t i = 0; i < ENTRIES; ++i) {
            const AudioIndexTable before = *table.t;
            const int32_t r = AudioIndexTableAddItem(table.t, position(i));
            if (r == RESULT_OK) continue;
            ASSERT_EQ(r, RESULT_NO_MEMORY);
            ++failures;
            EXPECT_EQ(table.t->hour, before.hour);
            EXPECT_EQ(table.t->minute, before.minute);
            EXPECT_EQ(table.t->second, before.second);
            EXPECT_EQ(table.t->has_items, before.has_items);
            // Entry 0 needs both an hour block and a minute block, and whichever of them fails,
            // neither may remain. Later, only the hour blocks in use before the call are left.
            EXPECT_EQ(table.hour_blocks(), i == 0 ? 0 : int(before.hour) + 1);
            // The failure strikes once, so the same entry goes in on the second try and keeps its
            // number.
            ASSERT_EQ(AudioIndexTableAddItem(table.t, position(i)), RESULT_OK) << "retry of entry " << i;
        }
        EXPECT_EQ(failures, n <= BLOCKS ? 1 : 0);
        EXPECT_EQ(Memory::live_blocks(), 1 + BLOCKS);
        // These entries lie on both sides of a minute boundary and of the hour boundary.
        for (uint32_t k : {0u, 59u, 60u, 3599u, 3600u}) EXPECT_EQ(table.get(k), position(k));
        // A 36-byte header and 61 minute blocks of 60 slots of 8 bytes: 29316 bytes.
        EXPECT_EQ(table.image().size(), 36u + 61u * 480u);
    }
}

TEST_F(IndexAlloc, Import_NthAllocationFails_NoMemoryTableEmptyAndReusable) {
    Table source;
    source.fill(ENTRIES);
    const std::vector<uint8_t> img = source.image();
    for (int n = 1; n <= BLOCKS + 1; ++n) {
        SCOPED_TRACE(n);
        Table table;
        Memory::fail_at(n);
        const int32_t r = AudioIndexTableImport(table.t, img.data(), uint32_t(img.size()));
        if (n <= BLOCKS) {
            ASSERT_EQ(r, RESULT_NO_MEMORY);
            EXPECT_EQ(table.t->has_items, 0u);
            EXPECT_EQ(table.t->hour + table.t->minute + table.t->second, 0u);
            EXPECT_EQ(table.hour_blocks(), 0);
            // The source holds 64 allocations and the emptied table only its struct, 65 together.
            EXPECT_EQ(Memory::live_blocks(), 1 + (1 + BLOCKS));  // the source and this empty table
            uint64_t v = 0;
            EXPECT_EQ(AudioIndexTableGetItem(table.t, 0, &v), RESULT_INVALID_PARAM);
            // Usable again: the same image now imports.
            ASSERT_EQ(AudioIndexTableImport(table.t, img.data(), uint32_t(img.size())), RESULT_OK);
        } else {
            ASSERT_EQ(r, RESULT_OK);
        }
        EXPECT_EQ(table.image(), img);
    }
}

TEST_F(IndexAlloc, EngineImport_NthAllocationFails_SafeStateAndNoLeak) {
    Table source;
    source.fill(ENTRIES);
    // A 32-byte header precedes the table image, and the 777 at offset 16 comes back as
    // duration_us.
    std::vector<uint8_t> img(32, 0);
    put_u32(img, 4, INDEX_KIND_TABLE);
    put_u32(img, 8, 1000);
    put_u64(img, 16, 777);
    const std::vector<uint8_t> table_img = source.image();
    img.insert(img.end(), table_img.begin(), table_img.end());

    // Allocation 1 is the table itself, then its blocks. Any failure is
    // reported and changes nothing; with every allocation granted the image
    // is taken whole.
    for (int n = 1; n <= 1 + BLOCKS + 1; ++n) {
        SCOPED_TRACE(n);
        AudioParserBase e{};
        e.mem_ops = Memory::ops();
        Memory::fail_at(n);
        const bool enough = n > 1 + BLOCKS;
        ASSERT_EQ(ImportIndexTable(&e, img.data(), uint32_t(img.size())), enough ? RESULT_OK : RESULT_NO_MEMORY);
        if (!enough) {
            EXPECT_EQ(e.index_table, nullptr);
            EXPECT_EQ(e.index_ready, 0u);
            EXPECT_EQ(e.duration_us, 0u);
            EXPECT_EQ(Memory::live_blocks(), 1 + BLOCKS);  // only the source remains
            continue;
        }
        EXPECT_EQ(e.duration_us, 777u);
        ASSERT_NE(e.index_table, nullptr);
        EXPECT_EQ(e.index_ready, 1u);
        EXPECT_EQ(GetIndexTableSize(&e), uint32_t(table_img.size()));
        // The bare parser struct does not release its table, so the test destroys it before
        // counting.
        EXPECT_EQ(AudioIndexTableDestroy(e.index_table), RESULT_OK);
        EXPECT_EQ(Memory::live_blocks(), 1 + BLOCKS);
    }
}

}  // namespace
