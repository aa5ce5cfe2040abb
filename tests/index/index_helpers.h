// Shared pieces of the index tests: a table owned for one test, entry
// positions that are easy to recognise, and image reading and building.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/test_host.h"
#include "index/index_table.h"

namespace indextest {

inline constexpr uint64_t ALL_ONES = ~uint64_t(0);
inline constexpr uint32_t PER_HOUR = 3600;

// Distinct, never all-ones, and not a multiple of anything the table uses.
inline uint64_t position(uint32_t entry) { return 0x1000 + uint64_t(entry) * 417; }

inline uint32_t u32_at(const std::vector<uint8_t> &b, size_t off) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}
inline uint64_t u64_at(const std::vector<uint8_t> &b, size_t off) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}
inline void put_u32(std::vector<uint8_t> &b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, sizeof v); }
inline void put_u64(std::vector<uint8_t> &b, size_t off, uint64_t v) { std::memcpy(b.data() + off, &v, sizeof v); }

// A table image written by hand: header h/m/s, `blocks` minute blocks whose
// slot j of block i holds position(i * 60 + j).
inline std::vector<uint8_t> table_image(uint32_t h, uint32_t m, uint32_t s, uint32_t blocks) {
    std::vector<uint8_t> img(INDEX_TABLE_HEADER_BYTES + size_t(blocks) * INDEX_BLOCK_BYTES, 0);
    put_u32(img, 0, h);
    put_u32(img, 4, m);
    put_u32(img, 8, s);
    for (uint32_t i = 0; i < blocks * 60; ++i) put_u64(img, INDEX_TABLE_HEADER_BYTES + size_t(i) * 8, position(i));
    return img;
}

// Creates a table through the counting host allocator; destroys it at scope end.
struct Table {
    AudioIndexTable *t = nullptr;
    Table() { EXPECT_EQ(AudioIndexTableCreate(&t, &testhost::Memory::ops()), RESULT_OK); }
    ~Table() {
        if (t != nullptr) EXPECT_EQ(AudioIndexTableDestroy(t), RESULT_OK);
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    void fill(uint32_t entries) {
        for (uint32_t i = 0; i < entries; ++i) {
            if (AudioIndexTableAddItem(t, position(i)) != RESULT_OK) {
                ADD_FAILURE() << "add failed at entry " << i;
                return;
            }
        }
    }
    std::vector<uint8_t> image() const {
        uint32_t size = 0;
        if (AudioIndexTableExport(t, nullptr, &size) != RESULT_OK) return {};
        std::vector<uint8_t> img(size);
        EXPECT_EQ(AudioIndexTableExport(t, img.data(), &size), RESULT_OK);
        return img;
    }
    uint64_t get(uint32_t entry) const {
        uint64_t v = 0;
        EXPECT_EQ(AudioIndexTableGetItem(t, entry, &v), RESULT_OK) << "entry " << entry;
        return v;
    }
    int hour_blocks() const {
        int n = 0;
        for (uint64_t **h : t->hour_blocks) n += h != nullptr;
        return n;
    }
};

// Resets the allocator before each test and insists nothing is left after.
class IndexTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Memory::reset(); }
    void TearDown() override { EXPECT_EQ(testhost::Memory::live_blocks(), 0); }
};

}  // namespace indextest
