// The payload of an INDEX_KIND_PLAYTHROUGH image: what the walks of
// accurate seeks have learnt of the playthrough, so that a later instance
// of the same file seeks without walking again. Native byte order, like the
// other kinds; offsets from the start of the payload:
//
//    0 u32 layout (1)            4 u32 flags: 1 complete, 2 mixed, 4 grid open, 8 duration final
//    8 u32 samples per frame    12 u32 sample rate (of the first frame; must match)
//   16 u64 first audio frame    24 u64 file size (must match)
//   32 u64 end position         40 u64 end samples       48 u32 end rate    52 u32 last frame known
//   56 u64 last frame position  64 u64 its samples       72 u32 its rate    76 u32 duration source
//   80 u64 frames walked        88 u64 reach (us)
//   96 u32 entries             100 u32 first stored     104 u32 mixed from  108 u32 positions (n)
//  112 u32 points (m)          116 u32 grid length
//  120 u64 grid origin         128 u64 grid frames      136 u64 grid padded
//  144 i64 phase low           152 i64 phase high       160 i64 phase bound
//  168 u32 grid remainder      172 u32 grid bit rate
//  176 n u64 positions, then m u64 points (samples | rate << 40)
#include <cstring>

#include "engine/audio_parser.h"
#include "engine/seek_method.h"
#include "index/index_table.h"

namespace {

constexpr uint32_t LAYOUT = 1;
constexpr uint32_t FIXED_BYTES = 176;
constexpr uint32_t FLAG_COMPLETE = 1, FLAG_MIXED = 2, FLAG_GRID_OPEN = 4, FLAG_DURATION_FINAL = 8;
constexpr uint32_t MAX_ENTRIES = INDEX_MAX_HOURS * 3600;
constexpr uint64_t GRID_MAX = uint64_t(1) << 31;

// The entries the index holds whole: an entry whose point failed after its
// position was kept is not one of them.
uint32_t positions_of(const PlayIndex &x) { return x.first_stored == NO_ENTRY ? 0 : x.entries - x.first_stored; }
uint32_t points_of(const PlayIndex &x) { return x.mixed_from == NO_ENTRY ? 0 : x.entries - x.mixed_from; }

// Fields at fixed offsets, through memcpy: the host's buffer has no alignment.
struct Cursor {
    uint8_t *out;
    void u32(size_t at, uint32_t v) const { std::memcpy(out + at, &v, sizeof v); }
    void u64(size_t at, uint64_t v) const { std::memcpy(out + at, &v, sizeof v); }
};
struct Reader {
    const uint8_t *in;
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        std::memcpy(&v, in + at, sizeof v);
        return v;
    }
    uint64_t u64(size_t at) const {
        uint64_t v = 0;
        std::memcpy(&v, in + at, sizeof v);
        return v;
    }
    int64_t i64(size_t at) const { return int64_t(u64(at)); }
};

void write_items(AudioIndexTable *table, uint32_t count, uint8_t *out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v = ~uint64_t(0);
        (void)AudioIndexTableGetItem(table, i, &v);
        std::memcpy(out + size_t(i) * 8, &v, sizeof v);
    }
}

// A table of `count` items from the image; null when none, false without memory.
bool read_items(const MemOps &mem, const uint8_t *in, uint32_t count, AudioIndexTable *&table) {
    table = nullptr;
    if (count == 0) return true;
    if (AudioIndexTableCreate(&table, &mem) != RESULT_OK) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        std::memcpy(&v, in + size_t(i) * 8, sizeof v);
        if (AudioIndexTableAddItem(table, v) != RESULT_OK) {
            AudioIndexTableDestroy(table);
            table = nullptr;
            return false;
        }
    }
    return true;
}

PlayPoint point(const Reader &r, size_t pos, size_t samples, size_t rate, uint32_t valid) {
    return PlayPoint{r.u64(pos), r.u64(samples), r.u32(rate), valid};
}

// The index an image describes, checked as far as the engine can check it:
// counts that agree with each other and with the size, a grid whose
// arithmetic stays in range, and the stream and file of this engine.
bool parse(const AudioParserBase &e, const Reader &r, uint32_t size, PlayIndex &x, uint32_t &flags,
           uint32_t &source) {
    if (size < FIXED_BYTES || r.u32(0) != LAYOUT) return false;
    const AccurateSeekState &a = e.accurate;
    if (r.u32(8) != a.samples_per_frame || r.u32(12) != a.sample_rate || r.u64(16) != e.data_begin ||
        r.u64(24) != e.file_size)
        return false;
    flags = r.u32(4);
    source = r.u32(76);
    x = PlayIndex{};
    x.end = point(r, 32, 40, 48, 1);
    x.last = point(r, 56, 64, 72, r.u32(52) ? 1 : 0);
    x.frames = r.u64(80);
    x.reach_us = r.u64(88);
    x.complete = flags & FLAG_COMPLETE ? 1 : 0;
    x.mixed = flags & FLAG_MIXED ? 1 : 0;
    x.entries = r.u32(96);
    x.first_stored = r.u32(100);
    x.mixed_from = r.u32(104);
    x.stored = r.u32(108);
    x.points_stored = r.u32(112);
    FrameGrid &g = x.grid;
    g.length = r.u32(116);
    g.origin = r.u64(120);
    g.frames = r.u64(128);
    g.padded = r.u64(136);
    g.phase_lo = r.i64(144);
    g.phase_hi = r.i64(152);
    g.bound = r.i64(160);
    g.remainder = r.u32(168);
    g.bit_rate = r.u32(172);
    g.open = flags & FLAG_GRID_OPEN ? 1 : 0;
    const bool counts = x.entries <= MAX_ENTRIES && x.stored == positions_of(x) && x.points_stored == points_of(x) &&
                        (x.first_stored == NO_ENTRY || x.first_stored <= x.entries) &&
                        (x.mixed_from == NO_ENTRY ||
                         (x.mixed && x.first_stored != NO_ENTRY && x.mixed_from >= x.first_stored &&
                          x.mixed_from <= x.entries));
    const bool grid = g.frames < GRID_MAX && g.padded <= g.frames && g.remainder < a.sample_rate &&
                      0 <= g.phase_lo && g.phase_lo <= g.phase_hi && g.phase_hi < int64_t(a.sample_rate) &&
                      (g.frames == 0 || g.length != 0) && (g.frames != 0 || !g.open || g.origin == e.data_begin);
    // Entries the grid gives must lie on it.
    const uint64_t on_grid = x.first_stored == NO_ENTRY ? x.entries : x.first_stored;
    const uint64_t j = on_grid == 0 ? 0 : on_grid - 1;
    const uint64_t frame = j == 0 ? 0 : (j * a.sample_rate - 1) / a.samples_per_frame;
    const bool implied = on_grid == 0 || frame < g.frames;
    return counts && grid && implied && source <= DURATION_FROM_INDEX && size == FIXED_BYTES + uint64_t(x.stored + x.points_stored) * 8;
}

}  // namespace

MP3_INTERNAL uint32_t PlaythroughImageSize(const AudioParserBase *e) {
    const PlayIndex &x = e->accurate.index;
    if (!e->accurate.enabled || (x.frames == 0 && !x.complete)) return 0;
    return FIXED_BYTES + (positions_of(x) + points_of(x)) * 8;
}

MP3_INTERNAL void PlaythroughImageWrite(const AudioParserBase *e, uint8_t *out) {
    const AccurateSeekState &a = e->accurate;
    const PlayIndex &x = a.index;
    const FrameGrid &g = x.grid;
    const Cursor c{out};
    const uint32_t flags = (x.complete ? FLAG_COMPLETE : 0) | (x.mixed ? FLAG_MIXED : 0) |
                           (g.open ? FLAG_GRID_OPEN : 0) | (e->index_ready ? FLAG_DURATION_FINAL : 0);
    c.u32(0, LAYOUT);
    c.u32(4, flags);
    c.u32(8, a.samples_per_frame);
    c.u32(12, a.sample_rate);
    c.u64(16, e->data_begin);
    c.u64(24, e->file_size);
    c.u64(32, x.end.pos);
    c.u64(40, x.end.samples);
    c.u32(48, x.end.rate);
    c.u32(52, x.last.valid);
    c.u64(56, x.last.pos);
    c.u64(64, x.last.samples);
    c.u32(72, x.last.rate);
    c.u32(76, e->duration_source);
    c.u64(80, x.frames);
    c.u64(88, x.reach_us);
    c.u32(96, x.entries);
    c.u32(100, x.first_stored);
    c.u32(104, x.mixed_from);
    c.u32(108, positions_of(x));
    c.u32(112, points_of(x));
    c.u32(116, g.length);
    c.u64(120, g.origin);
    c.u64(128, g.frames);
    c.u64(136, g.padded);
    c.u64(144, uint64_t(g.phase_lo));
    c.u64(152, uint64_t(g.phase_hi));
    c.u64(160, uint64_t(g.bound));
    c.u32(168, g.remainder);
    c.u32(172, g.bit_rate);
    write_items(x.positions, positions_of(x), out + FIXED_BYTES);
    write_items(x.points, points_of(x), out + FIXED_BYTES + size_t(positions_of(x)) * 8);
}

MP3_INTERNAL int32_t PlaythroughImageRead(AudioParserBase *e, const uint8_t *in, uint32_t size) {
    PlayIndex &now = e->accurate.index;
    PlayIndex x{};
    uint32_t flags = 0, source = 0;
    // Only into an index that no walk has begun.
    if (!e->accurate.enabled || now.frames != 0 || now.complete || !parse(*e, Reader{in}, size, x, flags, source))
        return RESULT_INVALID_PARAM;
    const uint8_t *items = in + FIXED_BYTES;
    if (!read_items(e->mem_ops, items, x.stored, x.positions)) return RESULT_NO_MEMORY;
    if (!read_items(e->mem_ops, items + size_t(x.stored) * 8, x.points_stored, x.points)) {
        if (x.positions != nullptr) AudioIndexTableDestroy(x.positions);
        return RESULT_NO_MEMORY;
    }
    AccurateSeekRelease(e);
    now = x;
    e->duration_source = source;
    if (flags & FLAG_DURATION_FINAL) mp3p::record_seek_fact(e, mp3p::SeekFact::IndexBuilt);
    return RESULT_OK;
}
