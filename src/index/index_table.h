// The seek index: one file position per second of audio in a three-level
// table (hours, minutes, seconds), and the index image exchanged with the host.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "mp3parser.h"

struct AudioParserBase;

inline constexpr uint32_t INDEX_MAX_HOURS = 1024;
inline constexpr uint32_t INDEX_ENTRIES_PER_BLOCK = 60;
inline constexpr uint32_t INDEX_BLOCK_BYTES = INDEX_ENTRIES_PER_BLOCK * sizeof(uint64_t);  // 480
inline constexpr uint32_t INDEX_IMAGE_HEADER_BYTES = 32;
inline constexpr uint32_t INDEX_TABLE_HEADER_BYTES = 36;

struct AudioIndexTable {
    MemOps mem_ops;
    uint32_t hour;    // position of the last entry added
    uint32_t minute;
    uint32_t second;
    uint64_t **hour_blocks[INDEX_MAX_HOURS];  // each: 60 pointers to minute blocks of 60 entries
    uint32_t has_items;
};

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
