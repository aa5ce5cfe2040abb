// The three-level index table: placement, lookup, table image export and import.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "index_helpers.h"

using namespace indextest;
using testhost::Memory;

namespace {

using IndexTable = IndexTest;

TEST_F(IndexTable, Create_BadArguments_InvalidParamSlotUntouched) {
    // Two sets of operations, each lacking one function a table depends on. Creation has to refuse
    // them at once, before anything is allocated.
    MemOps no_malloc = Memory::ops();
    no_malloc.Malloc = nullptr;
    MemOps no_free = Memory::ops();
    no_free.Free = nullptr;
    // A made-up address that is never followed. It is neither null nor a real table, so a write to
    // the slot by a failing call would show, even a write of null.
    AudioIndexTable *slot = reinterpret_cast<AudioIndexTable *>(uintptr_t(0x1234));
    EXPECT_EQ(AudioIndexTableCreate(nullptr, &Memory::ops()), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableCreate(&slot, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableCreate(&slot, &no_malloc), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableCreate(&slot, &no_free), RESULT_INVALID_PARAM);
    // Makes the next creation run out of memory with arguments that are all valid. This too must
    // leave the slot alone.
    Memory::fail_at(1);
    EXPECT_EQ(AudioIndexTableCreate(&slot, &Memory::ops()), RESULT_NO_MEMORY);
    EXPECT_EQ(slot, reinterpret_cast<AudioIndexTable *>(uintptr_t(0x1234)));
}

TEST_F(IndexTable, Create_Valid_EmptyTableWithMemOpsCopy) {
    Table table;
    const AudioIndexTable &t = *table.t;
    // has_items is what marks a table as empty. The counters cannot, because they read 0/0/0 both
    // before the first entry and after it.
    EXPECT_EQ(t.has_items, 0u);
    EXPECT_EQ(t.hour + t.minute + t.second, 0u);
    EXPECT_EQ(table.hour_blocks(), 0);
    // The operations are held by value inside the table, so each function pointer has to have been
    // copied.
    EXPECT_EQ(t.mem_ops.Calloc, Memory::ops().Calloc);
    EXPECT_EQ(t.mem_ops.Malloc, Memory::ops().Malloc);
    EXPECT_EQ(t.mem_ops.Free, Memory::ops().Free);
    EXPECT_EQ(t.mem_ops.Reserved3, Memory::ops().Reserved3);
    // Only the table itself. Hour and minute blocks are allocated when an entry first needs them.
    EXPECT_EQ(Memory::live_blocks(), 1);
}

TEST_F(IndexTable, NullArguments_EveryOperation_InvalidParam) {
    Table table;
    uint64_t v = 7;
    uint32_t size = 7;
    uint8_t byte = 0;
    EXPECT_EQ(AudioIndexTableDestroy(nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableAddItem(nullptr, 1), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableGetItem(nullptr, 0, &v), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableExport(nullptr, nullptr, &size), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableImport(nullptr, &byte, 36), RESULT_INVALID_PARAM);
    // The length is that of a correct one-block image, so only the null pointer can be the reason
    // for the refusal.
    EXPECT_EQ(AudioIndexTableImport(table.t, nullptr, 36 + 480), RESULT_INVALID_PARAM);
    // An empty table is refused by get and export anyway. With one entry in it, the two calls
    // below can fail only because of their null arguments.
    table.fill(1);
    EXPECT_EQ(AudioIndexTableGetItem(table.t, 0, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableExport(table.t, nullptr, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(size, 7u);
}

TEST_F(IndexTable, EmptyTable_GetOrExport_InvalidParamNothingWritten) {
    Table table;
    // The 7 here and in size is a marker: a refused call must not write its result.
    uint64_t v = 7;
    uint32_t size = 7;
    EXPECT_EQ(AudioIndexTableGetItem(table.t, 0, &v), RESULT_INVALID_PARAM);
    EXPECT_EQ(AudioIndexTableExport(table.t, nullptr, &size), RESULT_INVALID_PARAM);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(size, 7u);
}

TEST_F(IndexTable, FirstEntry_EmptyTable_IsEntryZeroAndNextReadsAllOnes) {
    Table table;
    ASSERT_EQ(AudioIndexTableAddItem(table.t, 4242), RESULT_OK);
    EXPECT_EQ(table.t->has_items, 1u);
    EXPECT_EQ(table.get(0), 4242u);
    // Asking for an entry past the last one is no error; it is answered with all ones.
    EXPECT_EQ(table.get(1), ALL_ONES);
    // This number would belong to hour 1193046, far outside the 1024 hour slots, so the lookup
    // must decide that it is past the end before it indexes hour_blocks.
    EXPECT_EQ(table.get(UINT32_MAX), ALL_ONES);
}

TEST_F(IndexTable, AddItem_BlockBoundaries_LandInTheirSlots) {
    Table table;
    table.fill(PER_HOUR + 1);
    struct Case { uint32_t entry, hour, minute, slot; };
    // An entry splits into hour = entry / 3600, minute = entry / 60 % 60 and slot = entry % 60.
    // Entry 3599 is thus 0/59/59, the last slot of its hour, and 3600 opens hour 1.
    for (const Case c : {Case{0, 0, 0, 0}, Case{59, 0, 0, 59}, Case{60, 0, 1, 0}, Case{3599, 0, 59, 59},
                         Case{3600, 1, 0, 0}}) {
        SCOPED_TRACE(c.entry);
        // These two are fatal because the lines that follow read through the pointers.
        ASSERT_NE(table.t->hour_blocks[c.hour], nullptr);
        ASSERT_NE(table.t->hour_blocks[c.hour][c.minute], nullptr);
        EXPECT_EQ(table.t->hour_blocks[c.hour][c.minute][c.slot], position(c.entry));
        EXPECT_EQ(table.get(c.entry), position(c.entry));
    }
    // The counters hold the place of the last entry and not the number of entries: 3601 entries
    // end at entry 3600, which is 1/0/0.
    EXPECT_EQ(table.t->hour, 1u);
    EXPECT_EQ(table.t->minute, 0u);
    EXPECT_EQ(table.t->second, 0u);
    // Only the block of the last entry exists in hour 1; its later slots are all ones.
    EXPECT_EQ(table.t->hour_blocks[1][1], nullptr);
    EXPECT_EQ(table.t->hour_blocks[1][0][1], ALL_ONES);
    EXPECT_EQ(table.t->hour_blocks[1][0][59], ALL_ONES);
    // One table, two hour blocks, and 60 minute blocks in hour 0 plus one in hour 1.
    EXPECT_EQ(Memory::live_blocks(), 1 + 2 + 61);
}

TEST_F(IndexTable, Export_61Entries_TwoMinuteBlocksWithAllOnesTail) {
    Table table;
    table.fill(61);
    uint32_t size = 0;
    // With a null buffer the export only reports the size, which lets a caller allocate before
    // asking for the image itself.
    ASSERT_EQ(AudioIndexTableExport(table.t, nullptr, &size), RESULT_OK);
    EXPECT_EQ(size, 36u + 960u);

    std::vector<uint8_t> img(size + 8, 0xCC);
    ASSERT_EQ(AudioIndexTableExport(table.t, img.data(), &size), RESULT_OK);
    EXPECT_EQ(u32_at(img, 0), 0u);
    // The header repeats the place of the last entry, 0/1/0, and so implies the number of blocks
    // that follow: 0 * 60 + 1 + 1 = 2.
    EXPECT_EQ(u32_at(img, 4), 1u);
    EXPECT_EQ(u32_at(img, 8), 0u);
    for (size_t i = 12; i < 36; ++i) EXPECT_EQ(img[i], 0) << i;
    // Whole blocks are exported, two times 60 slots. Entries 0 to 60 carry positions and slots 61
    // to 119 the all-ones filler.
    for (uint32_t j = 0; j < 120; ++j) {
        EXPECT_EQ(u64_at(img, 36 + size_t(j) * 8), j <= 60 ? position(j) : ALL_ONES) << j;
    }
    for (size_t i = size; i < img.size(); ++i) EXPECT_EQ(img[i], 0xCC) << "written past the image at " << i;
}

TEST_F(IndexTable, ExportImport_RoundTrip_ReproducesTableThenSecondImportRefused) {
    // The sizes sit on both sides of the block boundaries: 60 fills a minute exactly and 61 starts
    // the next, while 3600 and 3601 do the same for an hour.
    for (uint32_t entries : {1u, 59u, 60u, 61u, 3600u, 3601u, 7250u}) {
        SCOPED_TRACE(entries);
        Table source;
        source.fill(entries);
        const std::vector<uint8_t> img = source.image();
        ASSERT_FALSE(img.empty());

        Table copy;
        ASSERT_EQ(AudioIndexTableImport(copy.t, img.data(), uint32_t(img.size())), RESULT_OK);
        EXPECT_EQ(copy.t->hour, source.t->hour);
        EXPECT_EQ(copy.t->minute, source.t->minute);
        EXPECT_EQ(copy.t->second, source.t->second);
        EXPECT_EQ(copy.t->has_items, 1u);
        // Runs one past the last entry, so that the end of the table is compared as well.
        for (uint32_t k = 0; k <= entries; ++k) ASSERT_EQ(copy.get(k), source.get(k)) << k;
        EXPECT_EQ(copy.image(), img);

        // The refused import must neither allocate blocks that stay nor free the ones in use.
        const int blocks = Memory::live_blocks();
        EXPECT_EQ(AudioIndexTableImport(copy.t, img.data(), uint32_t(img.size())), RESULT_INVALID_PARAM);
        EXPECT_EQ(copy.image(), img);
        EXPECT_EQ(Memory::live_blocks(), blocks);

        // Adding continues after the imported entries.
        ASSERT_EQ(AudioIndexTableAddItem(copy.t, 99), RESULT_OK);
        EXPECT_EQ(copy.get(entries), 99u);
    }
}

TEST_F(IndexTable, Import_MalformedImage_InvalidParamTableUntouched) {
    // A correct image of 61 entries: the last one at 0/1/0, with two minute blocks. The rule the
    // cases break in turn is that the number of blocks equals hour * 60 + minute + 1.
    std::vector<uint8_t> valid = table_image(0, 1, 0, 2);
    struct Case { const char *what; std::vector<uint8_t> img; };
    std::vector<Case> cases;
    cases.push_back({"35 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 35)});
    cases.push_back({"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 36)});
    cases.push_back({"36 + 479 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 36 + 479)});
    // Cut to 481 bytes below. Dividing by 480 gives one block, just what 0/0/0 asks for, so only
    // the odd byte left over gives the image away.
    cases.push_back({"36 + 481 bytes", table_image(0, 0, 0, 2)});
    cases.back().img.resize(36 + 481);
    // Minute 0 calls for one block and the image has two; in the next case minute 2 calls for
    // three.
    cases.push_back({"n above header", table_image(0, 0, 5, 2)});
    cases.push_back({"n below header", table_image(0, 2, 0, 2)});
    // 60 + 1 = 61 blocks agree with the header, so the length check passes and the range check on
    // the minute has to refuse it. The next case does the same for the second.
    cases.push_back({"minute 60", table_image(0, 60, 0, 61)});
    cases.push_back({"second 60", table_image(0, 1, 60, 2)});
    // 0x40000000 * 60 wraps to 0 in 32 bits: only a wide comparison refuses it.
    cases.push_back({"hour wraps onto n", table_image(0x40000000u, 1, 0, 2)});
    // 1024 * 60 + 1 = 61441 blocks agree with the header here too. Hour 1024 is one past the last
    // hour slot, so accepting it would write outside hour_blocks.
    cases.push_back({"beyond 1024 hours", table_image(1024, 0, 0, 61441)});

    // One table serves all the cases, so anything a refused image left behind would carry over
    // into the next. The valid import at the end needs the table to be still empty.
    Table table;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AudioIndexTableImport(table.t, c.img.data(), uint32_t(c.img.size())), RESULT_INVALID_PARAM);
        EXPECT_EQ(table.t->has_items, 0u);
        EXPECT_EQ(table.t->hour + table.t->minute + table.t->second, 0u);
        EXPECT_EQ(table.hour_blocks(), 0);
        EXPECT_EQ(Memory::live_blocks(), 1);
    }
    EXPECT_EQ(AudioIndexTableImport(table.t, valid.data(), uint32_t(valid.size())), RESULT_OK);
}

TEST_F(IndexTable, Import_TableWithOneEntry_InvalidParam) {
    // Counters 0/0/0 do not make a table empty: entry 0 has its blocks.
    Table table;
    table.fill(1);
    // This image would bring four entries. Entry 1 still reading all ones afterwards shows that
    // none of them was merged in.
    const std::vector<uint8_t> img = table_image(0, 0, 3, 1);
    EXPECT_EQ(AudioIndexTableImport(table.t, img.data(), uint32_t(img.size())), RESULT_INVALID_PARAM);
    EXPECT_EQ(table.get(0), position(0));
    EXPECT_EQ(table.get(1), ALL_ONES);
}

TEST_F(IndexTable, Import_SixtyMinuteBlocks_CreatesOneHourBlock) {
    Table table;
    // 60 blocks in a single hour: the hour block must be made for the first minute and then reused
    // for the other 59.
    const std::vector<uint8_t> img = table_image(0, 59, 7, 60);
    ASSERT_EQ(AudioIndexTableImport(table.t, img.data(), uint32_t(img.size())), RESULT_OK);
    EXPECT_EQ(table.hour_blocks(), 1);
    EXPECT_EQ(Memory::live_blocks(), 1 + 1 + 60);
    EXPECT_EQ(table.t->minute, 59u);
    EXPECT_EQ(table.t->second, 7u);
    // Entry 3547 is the last one, at minute 59, second 7.
    EXPECT_EQ(table.get(59 * 60 + 7), position(59 * 60 + 7));
    EXPECT_EQ(table.get(59 * 60 + 8), ALL_ONES);  // past the last entry, whatever the image held
}

TEST_F(IndexTable, AddItem_BlockAlreadyThere_InvalidParamNumberGivenBack) {
    // A block planted where the next add wants a fresh one: the add is refused,
    // the counters stay, and destruction still frees the planted block.
    struct Case { uint32_t entries; uint32_t hour, minute; };  // minute 60: plant an hour block
    // The number of entries puts the next one exactly where the block is planted: entry 60 goes to
    // 0/1, entry 3600 needs the hour block 1, and entry 3660 goes to 1/1.
    for (const Case c : {Case{60, 0, 1}, Case{3600, 1, 60}, Case{3660, 1, 1}}) {
        SCOPED_TRACE(c.entries);
        Table table;
        table.fill(c.entries);
        // Saved because the add has to work out the next place before it can find it occupied, and
        // the counters must read as before once it is refused.
        const uint32_t h = table.t->hour, m = table.t->minute, s = table.t->second;
        void *planted = nullptr;
        if (c.minute == 60) {
            // Has to come from the same operations the table uses, since the table frees it later
            // and the fixture counts the blocks.
            planted = Memory::ops().Malloc(60 * sizeof(uint64_t *));
            // The block holds 60 pointers to minute blocks. Null marks a minute as absent; without
            // the clearing, destruction would follow and free random addresses.
            std::memset(planted, 0, 60 * sizeof(uint64_t *));
            table.t->hour_blocks[c.hour] = static_cast<uint64_t **>(planted);
        } else {
            planted = Memory::ops().Malloc(INDEX_BLOCK_BYTES);
            table.t->hour_blocks[c.hour][c.minute] = static_cast<uint64_t *>(planted);
        }
        EXPECT_EQ(AudioIndexTableAddItem(table.t, 1), RESULT_INVALID_PARAM);
        EXPECT_EQ(table.t->hour, h);
        EXPECT_EQ(table.t->minute, m);
        EXPECT_EQ(table.t->second, s);
        EXPECT_EQ(table.get(c.entries - 1), position(c.entries - 1));
        // The planted minute block is never filled in, so this answer has to come from the
        // counters and not from reading the slot.
        EXPECT_EQ(table.get(c.entries), ALL_ONES);
    }
}

TEST_F(IndexTable, AddItem_3686401stEntry_RefusedFullTableStillWorks) {
    // 1024 hour slots of 3600 entries each; the last entry is at 1023/59/59.
    constexpr uint32_t FULL = 1024u * PER_HOUR;  // 3686400
    Table table;
    table.fill(FULL);
    EXPECT_EQ(AudioIndexTableAddItem(table.t, 1), RESULT_INVALID_PARAM);
    EXPECT_EQ(table.t->hour, 1023u);
    EXPECT_EQ(table.t->minute, 59u);
    EXPECT_EQ(table.t->second, 59u);
    for (uint32_t k : {0u, 3599u, 3600u, 512u * PER_HOUR + 17u, FULL - 1}) EXPECT_EQ(table.get(k), position(k)) << k;
    EXPECT_EQ(table.get(FULL), ALL_ONES);

    const std::vector<uint8_t> img = table.image();
    // 1024 * 60 = 61440 minute blocks, each of them full, so the last 8 bytes are the last entry
    // and not filler.
    ASSERT_EQ(img.size(), 36u + 61440u * 480u);
    EXPECT_EQ(u64_at(img, img.size() - 8), position(FULL - 1));

    // The largest image there is still imports.
    Table copy;
    ASSERT_EQ(AudioIndexTableImport(copy.t, img.data(), uint32_t(img.size())), RESULT_OK);
    EXPECT_EQ(copy.get(FULL - 1), position(FULL - 1));
    // The limit holds for an imported table as well, because the counters came along with the
    // image.
    EXPECT_EQ(AudioIndexTableAddItem(copy.t, 1), RESULT_INVALID_PARAM);
}

}  // namespace
