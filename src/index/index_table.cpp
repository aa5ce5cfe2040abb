// The per-second seek index: hour blocks of 60 minute-block pointers, minute
// blocks of 60 file positions. Blocks are allocated as entries arrive, so the
// table grows without ever reallocating or moving what it already holds.
//
// Invariant kept by every operation: when the table is not empty, every
// hour and minute block up to and including the one of the last entry
// exists, and no block after it does. A failing add or import restores the
// table to what it was, so the counters never point at a missing block.
#include "index/index_table.h"

#include <cstring>

#include "common/host_io.h"

namespace {

constexpr uint32_t SLOTS = INDEX_ENTRIES_PER_BLOCK;           // minutes per hour, seconds per minute
constexpr uint32_t ENTRIES_PER_HOUR = SLOTS * SLOTS;           // 3600
constexpr uint32_t MAX_MINUTE_BLOCKS = INDEX_MAX_HOURS * SLOTS;  // 61440
constexpr uint32_t HOUR_BLOCK_BYTES = SLOTS * sizeof(uint64_t *);
constexpr uint64_t EMPTY_SLOT = ~uint64_t(0);

// Table image header, offsets from the start of the image (native order).
constexpr size_t IMG_HOUR = 0;
constexpr size_t IMG_MINUTE = 4;
constexpr size_t IMG_SECOND = 8;
constexpr size_t IMG_ZERO = 12;  // 24 zero bytes up to the first minute block

static_assert(INDEX_BLOCK_BYTES == 480 && ENTRIES_PER_HOUR == 3600 && MAX_MINUTE_BLOCKS == 61440);
static_assert(IMG_ZERO + 24 == INDEX_TABLE_HEADER_BYTES);
// The largest image, 36 + 61440 * 480 bytes, fits the u32 size.
static_assert(uint64_t(INDEX_TABLE_HEADER_BYTES) + uint64_t(MAX_MINUTE_BLOCKS) * INDEX_BLOCK_BYTES <= UINT32_MAX);

// A new hour block with no minute block yet; the first hour of a group
// also gets the group's directory, empty.
uint64_t **new_hour_block(const MemOps &mem, uint32_t hour) {
    if (hour % INDEX_HOURS_PER_GROUP == 0) {
        auto *lead = static_cast<IndexLeadBlock *>(mp3p::alloc(mem, sizeof(IndexLeadBlock)));
        if (lead == nullptr) return nullptr;
        std::memset(lead, 0, sizeof *lead);
        return lead->minutes;
    }
    void *p = mp3p::alloc(mem, HOUR_BLOCK_BYTES);
    if (p == nullptr) return nullptr;
    std::memset(p, 0, HOUR_BLOCK_BYTES);  // null: no minute block yet
    return static_cast<uint64_t **>(p);
}

// Puts a block from new_hour_block in its hour's place. false when the
// hour's group has no lead block yet, which the order of the hours rules out.
bool install_hour_block(AudioIndexTable &t, uint32_t hour, uint64_t **block) {
    if (hour % INDEX_HOURS_PER_GROUP != 0) return t.hour_blocks.set(hour, block);
    t.hour_blocks.set_lead(hour, reinterpret_cast<IndexLeadBlock *>(block));  // minutes is its first member
    return true;
}

uint64_t *new_minute_block(const MemOps &mem) {
    void *p = mp3p::alloc(mem, INDEX_BLOCK_BYTES);
    if (p == nullptr) return nullptr;
    std::memset(p, 0xFF, INDEX_BLOCK_BYTES);  // slots after the last entry read as all ones
    return static_cast<uint64_t *>(p);
}

// Minute block i in entry order (hour block i / 60, minute i % 60), or null.
uint64_t *minute_block(const AudioIndexTable &t, uint32_t i) {
    if (i >= MAX_MINUTE_BLOCKS) return nullptr;
    uint64_t **hour = t.hour_blocks.get(i / SLOTS);
    return hour != nullptr ? hour[i % SLOTS] : nullptr;
}

void release_hour(const MemOps &mem, uint64_t **hour) {
    for (uint32_t m = 0; m < SLOTS; ++m) mp3p::release(mem, hour[m]);
}

// Frees every block, whatever the counters say, and leaves the table empty:
// in each group the hours its lead block lists, then the lead block.
void release_blocks(AudioIndexTable &t) {
    for (uint32_t first = 0; first < INDEX_MAX_HOURS; first += INDEX_HOURS_PER_GROUP) {
        IndexLeadBlock *lead = t.hour_blocks.lead(first);
        if (lead == nullptr) continue;
        for (uint64_t **hour : lead->hours) {
            if (hour == nullptr) continue;
            release_hour(t.mem_ops, hour);
            mp3p::release(t.mem_ops, hour);
        }
        release_hour(t.mem_ops, lead->minutes);
        mp3p::release(t.mem_ops, lead);
        t.hour_blocks.set_lead(first, nullptr);
    }
    t.hour = t.minute = t.second = 0;
    t.has_items = 0;
}

bool counters_valid(const AudioIndexTable &t) {
    return t.hour < INDEX_MAX_HOURS && t.minute < SLOTS && t.second < SLOTS;
}

uint32_t read_u32(const uint8_t *p) {
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void write_u32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

MP3_EXPORT int32_t AudioIndexTableCreate(AudioIndexTable **slot, const MemOps *mem_ops) {
    if (slot == nullptr || mem_ops == nullptr || mem_ops->Malloc == nullptr || mem_ops->Free == nullptr) {
        return RESULT_INVALID_PARAM;
    }
    void *p = mp3p::alloc(*mem_ops, static_cast<uint32_t>(sizeof(AudioIndexTable)));
    if (p == nullptr) return RESULT_NO_MEMORY;
    std::memset(p, 0, sizeof(AudioIndexTable));
    auto *table = static_cast<AudioIndexTable *>(p);
    table->mem_ops = *mem_ops;
    *slot = table;
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioIndexTableDestroy(AudioIndexTable *table) {
    if (table == nullptr) return RESULT_INVALID_PARAM;
    // Every hour block there is rather than 0..hour: a block must never
    // outlive the table, even if the counters were left behind by a failed step.
    release_blocks(*table);
    const MemOps mem = table->mem_ops;
    mp3p::release(mem, table);
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioIndexTableAddItem(AudioIndexTable *table, uint64_t position) {
    if (table == nullptr || !counters_valid(*table)) return RESULT_INVALID_PARAM;
    AudioIndexTable &t = *table;

    // Work on the next entry number in locals; the table only takes it once
    // the entry is stored, so every failure below gives the number back.
    uint32_t h = t.hour, m = t.minute, s = t.second;
    if (t.has_items != 0) {
        s = (s + 1) % SLOTS;
        if (s == 0) {
            m = (m + 1) % SLOTS;
            if (m == 0) ++h;
        }
        if (h >= INDEX_MAX_HOURS) return RESULT_INVALID_PARAM;  // 3686400 entries: full
    }

    uint64_t **new_hour = nullptr;
    if (s == 0 && m == 0) {
        if (t.hour_blocks.get(h) != nullptr) return RESULT_INVALID_PARAM;
        // Not reachable while the invariant holds: the hour before made the group's lead.
        if (h % INDEX_HOURS_PER_GROUP != 0 && t.hour_blocks.lead(h) == nullptr) return RESULT_INVALID_PARAM;
        new_hour = new_hour_block(t.mem_ops, h);
        if (new_hour == nullptr) return RESULT_NO_MEMORY;
    }
    uint64_t **hour = new_hour != nullptr ? new_hour : t.hour_blocks.get(h);
    if (hour == nullptr) return RESULT_INVALID_PARAM;  // not reachable while the invariant holds

    if (s == 0) {
        // A fresh hour block is dropped again on failure: left in place, it
        // would make the retry of this entry find its block "already there".
        if (hour[m] != nullptr) {
            mp3p::release(t.mem_ops, new_hour);
            return RESULT_INVALID_PARAM;
        }
        uint64_t *fresh = new_minute_block(t.mem_ops);
        if (fresh == nullptr) {
            mp3p::release(t.mem_ops, new_hour);
            return RESULT_NO_MEMORY;
        }
        hour[m] = fresh;
    }
    uint64_t *minute = hour[m];
    if (minute == nullptr) return RESULT_INVALID_PARAM;  // not reachable while the invariant holds

    if (new_hour != nullptr) (void)install_hour_block(t, h, new_hour);
    minute[s] = position;
    t.hour = h;
    t.minute = m;
    t.second = s;
    t.has_items = 1;
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioIndexTableGetItem(AudioIndexTable *table, uint32_t entry, uint64_t *position) {
    if (table == nullptr || position == nullptr || table->has_items == 0) return RESULT_INVALID_PARAM;
    const AudioIndexTable &t = *table;
    *position = EMPTY_SLOT;

    // In 64 bits: a damaged hour counter must not wrap the comparison.
    const uint64_t last = (uint64_t(t.hour) * SLOTS + t.minute) * SLOTS + t.second;
    if (entry > last) return RESULT_OK;  // past the end: stays all ones

    if (entry / ENTRIES_PER_HOUR >= INDEX_MAX_HOURS) return RESULT_INVALID_PARAM;
    const uint64_t *minute = minute_block(t, entry / SLOTS);
    if (minute == nullptr) return RESULT_INVALID_PARAM;
    *position = minute[entry % SLOTS];
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioIndexTableExport(AudioIndexTable *table, uint8_t *destination, uint32_t *size) {
    if (table == nullptr || size == nullptr || table->has_items == 0 || !counters_valid(*table)) {
        return RESULT_INVALID_PARAM;
    }
    const AudioIndexTable &t = *table;
    const uint32_t n = t.hour * SLOTS + t.minute + 1;
    *size = INDEX_TABLE_HEADER_BYTES + n * INDEX_BLOCK_BYTES;
    if (destination == nullptr) return RESULT_OK;

    // Check before writing anything, so a refused export leaves the buffer alone.
    for (uint32_t i = 0; i < n; ++i) {
        if (minute_block(t, i) == nullptr) return RESULT_INVALID_PARAM;
    }
    write_u32(destination + IMG_HOUR, t.hour);
    write_u32(destination + IMG_MINUTE, t.minute);
    write_u32(destination + IMG_SECOND, t.second);
    std::memset(destination + IMG_ZERO, 0, INDEX_TABLE_HEADER_BYTES - IMG_ZERO);
    uint8_t *out = destination + INDEX_TABLE_HEADER_BYTES;
    for (uint32_t i = 0; i < n; ++i, out += INDEX_BLOCK_BYTES) {
        std::memcpy(out, minute_block(t, i), INDEX_BLOCK_BYTES);
    }
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioIndexTableImport(AudioIndexTable *table, const uint8_t *image, uint32_t size) {
    // The whole image is validated before the table is touched.
    if (table == nullptr || image == nullptr || size < INDEX_TABLE_HEADER_BYTES) return RESULT_INVALID_PARAM;
    const uint32_t body = size - INDEX_TABLE_HEADER_BYTES;
    if (body % INDEX_BLOCK_BYTES != 0) return RESULT_INVALID_PARAM;
    const uint32_t n = body / INDEX_BLOCK_BYTES;
    if (n > MAX_MINUTE_BLOCKS) return RESULT_INVALID_PARAM;

    const uint32_t h = read_u32(image + IMG_HOUR);
    const uint32_t m = read_u32(image + IMG_MINUTE);
    const uint32_t s = read_u32(image + IMG_SECOND);
    if (m >= SLOTS || s >= SLOTS) return RESULT_INVALID_PARAM;
    // 64 bits: a huge hour must not wrap onto a matching block count.
    if (uint64_t(h) * SLOTS + m + 1 != n) return RESULT_INVALID_PARAM;

    AudioIndexTable &t = *table;
    if (t.hour != 0 || t.minute != 0 || t.second != 0) return RESULT_INVALID_PARAM;
    if (!t.hour_blocks.empty()) return RESULT_INVALID_PARAM;

    const uint8_t *in = image + INDEX_TABLE_HEADER_BYTES;
    for (uint32_t i = 0; i < n; ++i, in += INDEX_BLOCK_BYTES) {
        const uint32_t hour_number = i / SLOTS;
        if (i % SLOTS == 0) {
            uint64_t **fresh = new_hour_block(t.mem_ops, hour_number);
            // The hours come in order: a group's lead block is in before its other hours.
            if (fresh != nullptr && !install_hour_block(t, hour_number, fresh)) mp3p::release(t.mem_ops, fresh);
        }
        uint64_t **hour = t.hour_blocks.get(hour_number);
        uint64_t *minute = hour != nullptr ? new_minute_block(t.mem_ops) : nullptr;
        if (minute == nullptr) {
            // The table was empty: dropping everything restores it exactly.
            release_blocks(t);
            return RESULT_NO_MEMORY;
        }
        std::memcpy(minute, in, INDEX_BLOCK_BYTES);
        hour[i % SLOTS] = minute;
    }
    t.hour = h;
    t.minute = m;
    t.second = s;
    t.has_items = 1;
    return RESULT_OK;
}
