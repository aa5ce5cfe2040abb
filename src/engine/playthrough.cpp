// Walks of the playthrough. A walk reads what sample delivery would read
// from a point of the playthrough and steps as delivery does:
//  - a header that delivery's frame-size test passes is a frame, whole or
//    cut by the end of the data, as long as one byte of its body is there
//    (without one, delivery consumes the header and delivers nothing);
//  - any other header starts delivery's own resynchronisation from there
//    (resync_search), which finds the next frame, or stops after its limit
//    with the file where it stopped (a host that calls again resumes
//    there), or meets the end of the data;
//  - fewer than 4 bytes: the playthrough ends.
// The frames are counted in samples and stamped as delivery stamps them.
// A walk that grows the index records, besides, one entry per second of
// stamps and the grid of a constant bit rate while it holds.
#include "engine/playthrough.h"

#include <cstring>

#include "common/host_io.h"
#include "engine/delivery.h"
#include "engine/scan_buffer.h"
#include "index/index_table.h"

using namespace mp3p;

namespace {

// Bytes a walk wants at a frame: the header, and one byte of the body.
constexpr uint32_t WANT = HEADER_BYTES + 1;
// The grid's arithmetic stays within 64 bits below these.
constexpr uint64_t GRID_MAX_FRAMES = uint64_t(1) << 31;
constexpr uint32_t GRID_MAX_RATE = uint32_t(1) << 31;

enum class Fetch { Ok, Failed };

// A read that gives fewer bytes than asked (or fails) is the end of the
// data, as everywhere in the library; only a failed seek fails a walk.
// The file in 16 KiB chunks, read one after the other as the walk moves on;
// the few bytes of a header cut by a chunk's end go in front of the next.
class ChunkSource {
public:
    ChunkSource(AudioParserBase *e, uint8_t *chunk) : e_(e), chunk_(chunk) {}

    // The bytes at pos, `want` of them, or fewer where the data ends.
    Fetch fetch(uint64_t pos, uint32_t want, const uint8_t *&bytes, uint32_t &n) {
        for (;;) {
            if (held_ && pos >= at_) {
                const uint64_t off = pos - at_;
                if (off + want <= count_ || ended_) {
                    n = off >= count_ ? 0 : uint32_t(count_ - off < want ? count_ - off : want);
                    bytes = n ? base_ + off : chunk_;
                    return Fetch::Ok;
                }
                if (off < count_) {
                    // A header cut by the chunk's end: its bytes go before the next chunk.
                    const uint32_t keep = uint32_t(count_ - off);
                    std::memmove(chunk_ - keep, base_ + off, keep);
                    base_ = chunk_ - keep;
                    at_ = pos;
                    count_ = keep;
                } else if (off - count_ < SCAN_CHUNK_SIZE) {
                    at_ += count_;  // the next chunk holds pos: read on without a seek
                    base_ = chunk_;
                    count_ = 0;
                } else {
                    held_ = false;
                    continue;
                }
            } else {
                if (file_seek(*e_, int64_t(pos), SEEK_FROM_START) != 0) return Fetch::Failed;
                held_ = true;
                ended_ = false;
                base_ = chunk_;
                at_ = pos;
                count_ = 0;
            }
            const int32_t got = file_read(*e_, chunk_, SCAN_CHUNK_SIZE);
            if (got > 0) count_ += uint32_t(got);
            if (got < int32_t(SCAN_CHUNK_SIZE)) ended_ = true;
        }
    }
    // Someone else moved the file.
    void lost() { held_ = false; }

private:
    AudioParserBase *e_;
    uint8_t *chunk_;             // the chunk area, with room for a few bytes before it
    const uint8_t *base_ = nullptr;
    uint64_t at_ = 0;            // file position of base_[0]
    uint32_t count_ = 0;
    bool held_ = false;          // base_ holds the file's bytes from at_ on, and the file stands after them
    bool ended_ = false;         // and the data ends after them
};

// The file a few bytes at a time, where the walk is: for walks of a second
// or so, which read nothing but headers.
class HeaderSource {
public:
    explicit HeaderSource(AudioParserBase *e) : e_(e) {}

    Fetch fetch(uint64_t pos, uint32_t want, const uint8_t *&bytes, uint32_t &n) {
        if (!at_known_ || at_ != pos) {
            if (file_seek(*e_, int64_t(pos), SEEK_FROM_START) != 0) return Fetch::Failed;
        }
        const int32_t got = file_read(*e_, bytes_, want < sizeof bytes_ ? want : uint32_t(sizeof bytes_));
        n = got > 0 ? uint32_t(got) : 0;
        at_known_ = got >= 0;
        at_ = pos + n;
        bytes = bytes_;
        return Fetch::Ok;
    }
    void lost() { at_known_ = false; }

private:
    AudioParserBase *e_;
    uint8_t bytes_[WANT];
    uint64_t at_ = 0;
    bool at_known_ = false;
};

// ---------------------------------------------------------------- recording

bool add_item(const AudioParserBase *e, AudioIndexTable *&table, uint64_t value) {
    if (table == nullptr && AudioIndexTableCreate(&table, &e->mem_ops) != RESULT_OK) {
        table = nullptr;
        return false;
    }
    return AudioIndexTableAddItem(table, value) == RESULT_OK;
}

void close_grid(FrameGrid &g) { g.open = 0; }

// Frame k of the playthrough at `pos`: the grid takes it in while every
// frame keeps to it. Taking a frame in twice changes nothing. What is
// proven are the frames' positions; the first frame's bit rate only gives
// the average length that they are measured against (the header word is
// decoded by the format's callback for it, which delivery's own decoding
// leaves out). In MPEG audio two bit rates never give lengths within a
// byte of each other.
void grid_step(AudioParserBase *e, FrameGrid &g, uint64_t k, uint64_t pos, const FrameSize &f, uint32_t word) {
    const AccurateSeekState &a = e->accurate;
    if (!g.open || k < g.frames) return;
    const bool stream = f.samples == a.samples_per_frame && rate_of(e, f) == a.sample_rate;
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

// Frame k at `frame` (header f), whose successor is counted from `after`
// samples: what the index learns from it. false when an entry it needs
// cannot be kept; taken in again later, the frame then adds only what is
// still missing.
bool record_frame(AudioParserBase *e, uint64_t k, const PlayPoint &frame, const FrameSize &f, uint32_t word,
                  uint64_t after) {
    AccurateSeekState &a = e->accurate;
    PlayIndex &x = a.index;
    const uint32_t rate = rate_of(e, f);
    if (rate != frame.rate) {
        // The stamps of the frames before peak here when the rate changes.
        const uint64_t peak = stamp_of(frame);
        if (peak > x.reach_us) x.reach_us = peak;
    }
    if (!x.mixed && (f.samples != a.samples_per_frame || rate != a.sample_rate)) {
        x.mixed = 1;
        close_grid(x.grid);
    }
    grid_step(e, x.grid, k, frame.pos, f, word);
    const bool on_grid = k < x.grid.frames;
    // Entry j at the first frame whose successor is stamped at j s or later.
    while (after >= uint64_t(x.entries) * rate)
        if (!add_entry(e, frame, on_grid)) return false;
    return true;
}

// ---------------------------------------------------------------- the walk

struct Walk {
    AudioParserBase *e;
    PlayPoint at;     // where delivery's next call reads
    PlayPoint last;   // the frame delivered last
    uint64_t frames;  // delivered before `at`, with `record`
    bool record;
    uint64_t target;
    uint32_t rate = 0;        // the rate `threshold` is for
    uint64_t threshold = 0;   // samples after which a frame of that rate is stamped beyond the target

    // Back to the index: where the walk has come to.
    void save() {
        PlayIndex &x = e->accurate.index;
        x.end = at;
        x.last = last;
        x.frames = frames;
        const uint64_t reach = stamp_of(at);
        if (reach > x.reach_us) x.reach_us = reach;
    }
    // A frame of header f at `at`: true when it holds the target.
    bool take(const FrameSize &f, uint32_t word) {
        const PlayPoint frame{at.pos, at.samples, at.rate, 1};
        const uint64_t after = at.samples + f.samples;
        if (record && !record_frame(e, frames, frame, f, word, after)) {
            save();  // the index ends before this frame; the walk goes on without it
            record = false;
        }
        const uint32_t frame_rate = rate_of(e, f);
        at = PlayPoint{at.pos + f.length, after, frame_rate, 1};
        last = frame;
        ++frames;
        if (frame_rate != rate) {
            rate = frame_rate;
            threshold = samples_after(target, rate);
        }
        return after >= threshold;
    }
    // Delivery's resynchronisation after the header at `at`. The walk knows
    // where the file stands, and measures from there: a host whose Tell
    // lies sends delivery elsewhere, but never the walk backwards.
    template <typename Source>
    bool resync(Source &src, const uint8_t *header) {
        if (record) close_grid(e->accurate.index.grid);  // frames after a skip are off any grid
        src.lost();
        const int64_t after = int64_t(at.pos + HEADER_BYTES);
        if (file_seek(*e, after, SEEK_FROM_START) != 0) return false;
        const ResyncResult r = resync_search(e, header, after);
        if (r.end == ResyncEnd::SeekFailed) return false;
        at.pos = r.at;  // the run found, or where a host that calls again resumes
        return true;
    }
    template <typename Source>
    WalkResult run(Source &src) {
        for (;;) {
            // Delivery's own end test, before its header read.
            if (at.pos >= e->data_end || e->data_end - at.pos < HEADER_BYTES) return finish(WalkEnd::End, last);
            const uint8_t *bytes = nullptr;
            uint32_t n = 0;
            if (src.fetch(at.pos, WANT, bytes, n) == Fetch::Failed) return finish(WalkEnd::Failed, {});
            if (n < HEADER_BYTES) return finish(WalkEnd::End, last);
            FrameSize f;
            const uint32_t word = be32(bytes);
            if (!frame_size(e, word, f)) {
                if (!resync(src, bytes)) return finish(WalkEnd::Failed, {});
            } else if (n == HEADER_BYTES || f.length == HEADER_BYTES) {
                at.pos += HEADER_BYTES;  // no body: delivery consumes the header and gives nothing
            } else if (take(f, word)) {
                return finish(WalkEnd::Holds, last);
            }
        }
    }
    // What the walk passed stays known when the host fails: taking those
    // frames in again changes nothing.
    WalkResult finish(WalkEnd end, const PlayPoint &frame) {
        if (record) {
            save();
            if (end == WalkEnd::End) e->accurate.index.complete = 1;
        }
        return WalkResult{end, frame};
    }
};

template <typename Run>
WalkResult with_source(AudioParserBase *e, bool headers_only, Run &&run) {
    if (!headers_only) {
        ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
        if (buffer.chunk() != nullptr) {
            ChunkSource src(e, buffer.chunk());
            return run(src);
        }
    }
    HeaderSource src(e);
    return run(src);
}

}  // namespace

uint64_t mp3p::grid_position(const FrameGrid &g, uint32_t rate, uint64_t k) {
    return g.origin + k * g.length + (k * g.remainder + uint64_t(g.phase_lo)) / rate;
}

WalkResult mp3p::walk_from(AudioParserBase *e, const PlayPoint &from, int64_t t, bool headers_only) {
    Walk w{e, from, PlayPoint{}, 0, false, uint64_t(t)};
    return with_source(e, headers_only, [&](auto &src) { return w.run(src); });
}

WalkResult mp3p::walk_index(AudioParserBase *e, int64_t t, bool headers_only) {
    const PlayIndex &x = e->accurate.index;
    Walk w{e, x.end, x.last, x.frames, true, uint64_t(t)};
    return with_source(e, headers_only, [&](auto &src) { return w.run(src); });
}
