// What a walk of the playthrough that grows the index records
// (engine/playthrough_walk.h has the walk): one entry per second of stamps,
// and the grid of a constant bit rate while it holds.
#include "engine/playthrough.h"

#include "engine/audio_parser.h"
#include "engine/playthrough_walk.h"
#include "index/index_table.h"

using namespace mp3p;

namespace {

// The grid's arithmetic stays within 64 bits below these.
constexpr uint64_t GRID_MAX_FRAMES = uint64_t(1) << 31;
constexpr uint32_t GRID_MAX_RATE = uint32_t(1) << 31;

// ---------------------------------------------------------------- recording

bool add_item(const AudioParserBase *e, AudioIndexTable *&table, uint64_t value) {
    if (table == nullptr && AudioIndexTableCreate(&table, &e->mem_ops) != RESULT_OK) {
        table = nullptr;
        return false;
    }
    return AudioIndexTableAddItem(table, value) == RESULT_OK;
}

// Frame k of the playthrough at `pos`: the grid takes it in while every
// frame keeps to it. Taking a frame in twice changes nothing. What is
// proven are the frames' positions; the first frame's bit rate only gives
// the average length that they are measured against (the header word is
// decoded by the format's callback for it, which delivery's own decoding
// leaves out). In MPEG audio two bit rates never give lengths within a
// byte of each other.
void grid_step(AudioParserBase *e, FrameGrid &g, uint64_t k, uint64_t pos, const FrameSize &f, uint32_t frame_rate,
               uint32_t word) {
    const AccurateSeekState &a = e->accurate;
    if (!g.open || k < g.frames) return;
    const bool stream = f.samples == a.samples_per_frame && frame_rate == a.sample_rate;
    if (k == 0) {
        uint32_t length = 0, rate = 0, bit_rate = 0, samples = 0;
        if (e->get_frame_size(word, &length, &rate, nullptr, &bit_rate, &samples) != 0) return close_grid(g);
        // s / 8 * kbit/s * 1000 bytes at rate r: s * kbit/s * 125 / r.
        const uint64_t scaled = uint64_t(f.samples) * bit_rate * 125;
        g.length = uint32_t(scaled / a.sample_rate);
        g.remainder = uint32_t(scaled % a.sample_rate);
        g.bit_rate = bit_rate;
        g.phase_lo = 0;
        g.phase_hi = int64_t(a.sample_rate) - 1;
        g.bound = 0;
        g.padded = 0;
        if (!stream || pos != g.origin || a.sample_rate >= GRID_MAX_RATE || scaled >> 32 != 0 || g.length == 0)
            return close_grid(g);
    }
    const uint32_t pad = f.length - g.length;  // 0 or 1 when the frame keeps to the grid
    if (k != g.frames || !stream || pad > 1 ||
        pos != g.origin + k * g.length + g.padded || k >= GRID_MAX_FRAMES)
        return close_grid(g);
    const int64_t lo = g.bound > g.phase_lo ? g.bound : g.phase_lo;
    const int64_t hi_bound = g.bound + int64_t(a.sample_rate) - 1;
    const int64_t hi = hi_bound < g.phase_hi ? hi_bound : g.phase_hi;
    if (lo > hi) return close_grid(g);
    g.phase_lo = lo;
    g.phase_hi = hi;
    g.frames = k + 1;
    g.padded += pad;
    g.bound += int64_t(pad) * a.sample_rate - int64_t(g.remainder);
}

// One entry, at `frame`: false when it cannot be kept. An entry whose
// position or point was kept by an attempt that failed after it is not
// kept twice.
bool add_entry(AudioParserBase *e, const PlayPoint &frame, bool on_grid) {
    PlayIndex &x = e->accurate.index;
    if (!on_grid) {
        if (x.first_stored == NO_ENTRY) x.first_stored = x.entries;
        if (x.stored == x.entries - x.first_stored) {
            if (!add_item(e, x.positions, frame.pos)) return false;
            ++x.stored;
        }
        if (x.mixed) {
            if (x.mixed_from == NO_ENTRY) x.mixed_from = x.entries;
            uint64_t word = 0;
            if (x.points_stored == x.entries - x.mixed_from) {
                if (!pack_point(frame.samples, frame.rate, word) || !add_item(e, x.points, word)) return false;
                ++x.points_stored;
            }
        }
    }
    ++x.entries;
    return true;
}

}  // namespace

bool mp3p::record_frame(AudioParserBase *e, uint64_t k, const PlayPoint &frame, const FrameSize &f, uint32_t rate,
                        uint32_t word, uint64_t after) {
    AccurateSeekState &a = e->accurate;
    PlayIndex &x = a.index;
    if (rate != frame.rate) {
        // The stamps of the frames before peak here when the rate changes.
        const uint64_t peak = stamp_of(frame);
        if (peak > x.reach_us) x.reach_us = peak;
    }
    if (!x.mixed && (f.samples != a.samples_per_frame || rate != a.sample_rate)) {
        x.mixed = 1;
        close_grid(x.grid);
    }
    grid_step(e, x.grid, k, frame.pos, f, rate, word);
    const bool on_grid = k < x.grid.frames;
    // Entry j at the first frame whose successor is stamped at j s or later.
    while (after >= uint64_t(x.entries) * rate)
        if (!add_entry(e, frame, on_grid)) return false;
    return true;
}

uint64_t mp3p::grid_position(const FrameGrid &g, uint32_t rate, uint64_t k) {
    return g.origin + k * g.length + (k * g.remainder + uint64_t(g.phase_lo)) / rate;
}
