// The seek index: one file position per second of audio in a three-level
// table (hours, minutes, seconds), and the index image exchanged with the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/export.h"
#include "mp3parser.h"

struct AudioParserBase;

inline constexpr uint32_t INDEX_MAX_HOURS = 1024;
inline constexpr uint32_t INDEX_ENTRIES_PER_BLOCK = 60;
inline constexpr uint32_t INDEX_BLOCK_BYTES = INDEX_ENTRIES_PER_BLOCK * sizeof(uint64_t);  // 480
inline constexpr uint32_t INDEX_IMAGE_HEADER_BYTES = 32;
inline constexpr uint32_t INDEX_TABLE_HEADER_BYTES = 36;

// Hours in a group: the unit in which the hour directory grows.
inline constexpr uint32_t INDEX_HOURS_PER_GROUP = 32;
inline constexpr uint32_t INDEX_HOUR_GROUPS = INDEX_MAX_HOURS / INDEX_HOURS_PER_GROUP;
static_assert(INDEX_HOUR_GROUPS * INDEX_HOURS_PER_GROUP == INDEX_MAX_HOURS);

// The first hour block of a group of 32 hours: its own 60 minute-block
// pointers, like every hour block, then where the group's other 31 hour
// blocks are (slot 0 would be this block itself).
struct IndexLeadBlock {
    uint64_t *minutes[INDEX_ENTRIES_PER_BLOCK];
    uint64_t **hours[INDEX_HOURS_PER_GROUP];
};
static_assert(offsetof(IndexLeadBlock, minutes) == 0);

// The hour blocks by hour, read as an array of 1024 hour-block pointers
// would be (hour_blocks[h], a range-for over all 1024). A fixed array would
// take 8 KiB whatever the length of the file; here the table holds one
// pointer per group of 32 hours, and the directory of a group comes with
// the group's first hour block, so a table grows its directory as it grows
// its hours, in the allocations it makes anyway.
class IndexHourBlocks {
public:
    // Null where no block exists.
    [[nodiscard]] uint64_t **get(uint32_t hour) const {
        if (hour >= INDEX_MAX_HOURS) return nullptr;
        IndexLeadBlock *lead = leads_[hour / INDEX_HOURS_PER_GROUP];
        const uint32_t in_group = hour % INDEX_HOURS_PER_GROUP;
        if (lead == nullptr) return nullptr;
        return in_group == 0 ? lead->minutes : lead->hours[in_group];
    }
    // The lead block of the hour's group, when the hour starts a group.
    void set_lead(uint32_t hour, IndexLeadBlock *lead) { leads_[hour / INDEX_HOURS_PER_GROUP] = lead; }
    [[nodiscard]] IndexLeadBlock *lead(uint32_t hour) const { return leads_[hour / INDEX_HOURS_PER_GROUP]; }
    // false when the hour's group has no lead block to hold it.
    bool set(uint32_t hour, uint64_t **block) {
        IndexLeadBlock *group = lead(hour);
        const uint32_t in_group = hour % INDEX_HOURS_PER_GROUP;
        if (in_group == 0 || group == nullptr) return false;
        group->hours[in_group] = block;
        return true;
    }

    [[nodiscard]] bool empty() const {
        for (const IndexLeadBlock *lead : leads_)
            if (lead != nullptr) return false;
        return true;
    }

    // Array-like access.
    class Slot {
    public:
        Slot(IndexHourBlocks &blocks, uint32_t hour) : blocks_(blocks), hour_(hour) {}
        operator uint64_t **() const { return blocks_.get(hour_); }
        Slot &operator=(uint64_t **block) {
            (void)blocks_.set(hour_, block);
            return *this;
        }

    private:
        IndexHourBlocks &blocks_;
        uint32_t hour_;
    };
    class Iterator {
    public:
        Iterator(const IndexHourBlocks &blocks, uint32_t hour) : blocks_(&blocks), hour_(hour) {}
        uint64_t **operator*() const { return blocks_->get(hour_); }
        Iterator &operator++() {
            ++hour_;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return hour_ != other.hour_; }

    private:
        const IndexHourBlocks *blocks_;
        uint32_t hour_;
    };
    Slot operator[](uint32_t hour) { return Slot(*this, hour); }
    uint64_t **operator[](uint32_t hour) const { return get(hour); }
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, INDEX_MAX_HOURS); }

private:
    IndexLeadBlock *leads_[INDEX_HOUR_GROUPS];
};
static_assert(std::is_trivially_copyable_v<IndexHourBlocks> && std::is_standard_layout_v<IndexHourBlocks>);

struct AudioIndexTable {
    MemOps mem_ops;
    uint32_t hour;    // position of the last entry added
    uint32_t minute;
    uint32_t second;
    IndexHourBlocks hour_blocks;  // each hour block: 60 pointers to minute blocks of 60 entries
    uint32_t has_items;
};

// The number of the last entry added (hours, minutes and seconds counted
// from entry 0); meaningful when the table has items. At most 1024 hours:
// it fits 32 bits.
[[nodiscard]] inline uint32_t last_index_entry(const AudioIndexTable &table) {
    return (table.hour * 60 + table.minute) * 60 + table.second;
}

MP3_EXPORT int32_t AudioIndexTableCreate(AudioIndexTable **slot, const MemOps *mem_ops);
MP3_EXPORT int32_t AudioIndexTableDestroy(AudioIndexTable *table);
MP3_EXPORT int32_t AudioIndexTableAddItem(AudioIndexTable *table, uint64_t position);
MP3_EXPORT int32_t AudioIndexTableGetItem(AudioIndexTable *table, uint32_t entry, uint64_t *position);
MP3_EXPORT int32_t AudioIndexTableExport(AudioIndexTable *table, uint8_t *destination, uint32_t *size);
MP3_EXPORT int32_t AudioIndexTableImport(AudioIndexTable *table, const uint8_t *image, uint32_t size);

// Engine-level index image.
MP3_EXPORT uint32_t GetIndexTableSize(AudioParserBase *engine);
MP3_EXPORT int32_t ExportIndexTable(AudioParserBase *engine, uint8_t *destination);
MP3_EXPORT int32_t ImportIndexTable(AudioParserBase *engine, const uint8_t *image, uint32_t size);

// The payload of an INDEX_KIND_PLAYTHROUGH image (playthrough_image.cpp):
// the index of accurate seeks. Its size, 0 when there is nothing to carry.
MP3_INTERNAL uint32_t PlaythroughImageSize(const AudioParserBase *engine);
MP3_INTERNAL void PlaythroughImageWrite(const AudioParserBase *engine, uint8_t *payload);
// RESULT_INVALID_PARAM (not this stream's, malformed, or an index a walk
// has begun already) or RESULT_NO_MEMORY with nothing changed.
MP3_INTERNAL int32_t PlaythroughImageRead(AudioParserBase *engine, const uint8_t *payload, uint32_t size);
