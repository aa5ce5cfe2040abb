// The index image the host stores between instances of the same file:
//
//   0 u32 reserved (0)      4 u32 kind (8 table, 1 table of contents)
//   8 u32 interval_ms       12 u32 count           16 u64 duration_us
//  24 8 bytes reserved, never written or read
//  32 payload: the table image (kind 8) or the 100 table-of-contents bytes (kind 1)
//
// Integers are in native order; they go through memcpy because the host's
// buffer carries no alignment promise.
#include <cstring>

#include "engine/audio_parser.h"
#include "engine/seek_method.h"
#include "index/index_table.h"

namespace {

constexpr size_t IMG_RESERVED = 0;
constexpr size_t IMG_KIND = 4;
constexpr size_t IMG_INTERVAL = 8;
constexpr size_t IMG_COUNT = 12;
constexpr size_t IMG_DURATION = 16;

constexpr uint32_t TABLE_INTERVAL_MS = 1000;  // one entry per second of audio
constexpr uint32_t TOC_BYTES = sizeof(Mp3HeaderInfo{}.toc);

static_assert(TOC_BYTES == 100);
static_assert(IMG_DURATION + sizeof(uint64_t) + 8 == INDEX_IMAGE_HEADER_BYTES);

uint32_t read_u32(const uint8_t *p) {
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t read_u64(const uint8_t *p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void write_u32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
void write_u64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

MP3_EXPORT uint32_t GetIndexTableSize(AudioParserBase *engine) {
    // With accurate seeks, the index their walks built, once there is one.
    if (engine != nullptr && PlaythroughImageSize(engine) != 0) return PlaythroughImageSize(engine);
    // Only a finished variable-bit-rate index is worth saving: a constant
    // bit rate seeks by arithmetic.
    if (engine == nullptr || engine->cbr != 0 || engine->index_ready != 1) return 0;
    if (engine->use_toc == 1) return TOC_BYTES;
    uint32_t size = 0;
    if (engine->index_table == nullptr || AudioIndexTableExport(engine->index_table, nullptr, &size) != RESULT_OK) {
        return 0;  // no table, or one without entries
    }
    return size;
}

MP3_EXPORT int32_t ExportIndexTable(AudioParserBase *engine, uint8_t *destination) {
    if (engine == nullptr || destination == nullptr) return RESULT_INVALID_PARAM;
    const AudioParserBase &e = *engine;

    uint32_t kind = INDEX_KIND_TABLE, interval = TABLE_INTERVAL_MS;
    // Entries the seek-table scan made; low 32 bits, as the image field is u32.
    uint32_t count = static_cast<uint32_t>((uint64_t(e.index_hours) * 60 + e.index_minutes) * 60 + e.index_seconds);
    const bool playthrough = PlaythroughImageSize(engine) != 0;
    if (playthrough) {
        kind = INDEX_KIND_PLAYTHROUGH;
        count = e.accurate.index.entries;
    } else if (e.use_toc == 1) {
        kind = INDEX_KIND_TOC;
        interval = 0;
        count = TOC_BYTES;
    }
    write_u32(destination + IMG_RESERVED, 0);
    write_u32(destination + IMG_KIND, kind);
    write_u32(destination + IMG_INTERVAL, interval);
    write_u32(destination + IMG_COUNT, count);
    write_u64(destination + IMG_DURATION, e.duration_us);

    // The payload is exactly what the size query promised the caller room for.
    const uint32_t payload = GetIndexTableSize(engine);
    uint8_t *out = destination + INDEX_IMAGE_HEADER_BYTES;
    if (payload == 0) return RESULT_OK;
    if (playthrough) {
        PlaythroughImageWrite(engine, out);
        return RESULT_OK;
    }
    if (e.use_toc == 1) {
        std::memcpy(out, e.frame_info.first_frame.toc, TOC_BYTES);
        return RESULT_OK;
    }
    uint32_t written = 0;
    (void)AudioIndexTableExport(e.index_table, out, &written);
    return RESULT_OK;
}

MP3_EXPORT int32_t ImportIndexTable(AudioParserBase *engine, const uint8_t *image, uint32_t size) {
    // A 32-byte image has no payload: it is what a constant-bit-rate stream
    // exports, and there is nothing to import from it.
    if (engine == nullptr || image == nullptr || size <= INDEX_IMAGE_HEADER_BYTES) return RESULT_INVALID_PARAM;
    AudioParserBase &e = *engine;
    const uint32_t kind = read_u32(image + IMG_KIND);
    const uint32_t interval = read_u32(image + IMG_INTERVAL);
    const uint32_t count = read_u32(image + IMG_COUNT);
    const uint8_t *payload = image + INDEX_IMAGE_HEADER_BYTES;
    const uint32_t payload_size = size - INDEX_IMAGE_HEADER_BYTES;

    if (kind == INDEX_KIND_TOC && interval == 0) {
        const uint32_t n = count < TOC_BYTES ? count : TOC_BYTES;
        // A truncated table of contents is refused whole rather than half
        // applied: a partly old, partly new table would seek nowhere useful.
        if (payload_size < n) return RESULT_INVALID_PARAM;
        std::memcpy(e.frame_info.first_frame.toc, payload, n);
        mp3p::record_seek_fact(&e, mp3p::SeekFact::TocImported);
    } else if (kind == INDEX_KIND_TABLE && interval == TABLE_INTERVAL_MS) {
        const bool made_here = e.index_table == nullptr;
        if (made_here && AudioIndexTableCreate(&e.index_table, &e.mem_ops) != RESULT_OK) {
            e.index_table = nullptr;
            return RESULT_NO_MEMORY;
        }
        // A payload the table refuses (malformed, or for a table that already
        // has entries), or one it has no memory for, changes nothing, the
        // duration included: the host learns that the scan must run, and a
        // later duration query runs it.
        const int32_t imported = AudioIndexTableImport(e.index_table, payload, payload_size);
        if (imported != RESULT_OK) {
            if (made_here) {
                AudioIndexTableDestroy(e.index_table);
                e.index_table = nullptr;
            }
            return imported == RESULT_NO_MEMORY ? RESULT_NO_MEMORY : RESULT_INVALID_PARAM;
        }
        mp3p::record_seek_fact(&e, mp3p::SeekFact::IndexBuilt);
    } else if (kind == INDEX_KIND_PLAYTHROUGH && interval == TABLE_INTERVAL_MS && e.accurate.enabled) {
        // The image says how its duration is known.
        const int32_t imported = PlaythroughImageRead(engine, payload, payload_size);
        if (imported != RESULT_OK) return imported;
        e.duration_us = read_u64(image + IMG_DURATION);
        return RESULT_OK;
    }
    e.duration_us = read_u64(image + IMG_DURATION);
    e.duration_source = DURATION_FROM_INDEX;
    return RESULT_OK;
}
