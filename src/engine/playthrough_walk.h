// The walk of the playthrough, a template over the format
// (engine/format_traits.h), since it decodes every header delivery would
// read. A walk reads what sample delivery would read from a point of the
// playthrough and steps as delivery does:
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
// stamps and the grid of a constant bit rate while it holds
// (playthrough.cpp). Instantiated once per format (engine/frame_loops.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/format_traits.h"
#include "engine/playthrough.h"
#include "engine/resync.h"
#include "engine/scan_buffer.h"

namespace mp3p {

// Frame k at `frame` (header f, of `rate` Hz), whose successor is counted
// from `after` samples: what the index learns from it (playthrough.cpp).
// false when an entry it needs cannot be kept; taken in again later, the
// frame then adds only what is still missing.
bool record_frame(AudioParserBase *e, uint64_t k, const PlayPoint &frame, const FrameSize &f, uint32_t rate,
                  uint32_t word, uint64_t after);

namespace playthrough {

// Bytes a walk wants at a frame: the header, and one byte of the body.
inline constexpr uint32_t WANT = FRAME_HEADER_BYTES + 1;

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

// ---------------------------------------------------------------- the walk

template <EngineFormat F>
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
        const uint32_t frame_rate = F::rate_of(f);
        if (record && !record_frame(e, frames, frame, f, frame_rate, word, after)) {
            save();  // the index ends before this frame; the walk goes on without it
            record = false;
        }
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
        const int64_t after = int64_t(at.pos + FRAME_HEADER_BYTES);
        if (file_seek(*e, after, SEEK_FROM_START) != 0) return false;
        const ResyncResult r = resync_search<F>(e, header, after);
        if (r.end == ResyncEnd::SeekFailed) return false;
        at.pos = r.at;  // the run found, or where a host that calls again resumes
        return true;
    }
    template <typename Source>
    WalkResult run(Source &src) {
        for (;;) {
            // Delivery's own end test, before its header read.
            if (at.pos >= e->data_end || e->data_end - at.pos < FRAME_HEADER_BYTES) return finish(WalkEnd::End, last);
            const uint8_t *bytes = nullptr;
            uint32_t n = 0;
            if (src.fetch(at.pos, WANT, bytes, n) == Fetch::Failed) return finish(WalkEnd::Failed, {});
            if (n < FRAME_HEADER_BYTES) return finish(WalkEnd::End, last);
            FrameSize f;
            const uint32_t word = be32(bytes);
            if (!F::frame_size(e, word, f)) {
                if (!resync(src, bytes)) return finish(WalkEnd::Failed, {});
            } else if (n == FRAME_HEADER_BYTES || f.length == FRAME_HEADER_BYTES) {
                at.pos += FRAME_HEADER_BYTES;  // no body: delivery consumes the header and gives nothing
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

}  // namespace playthrough

// From `from`, a point of the playthrough, by delivery's rules until the
// frame that holds t has been walked or the playthrough ends. Reads 16 KiB
// chunks, or with `headers_only` 5 bytes a frame (a header, and a byte that
// tells delivery that the frame has a body).
template <EngineFormat F>
WalkResult walk_from(AudioParserBase *e, const PlayPoint &from, int64_t t, bool headers_only) {
    playthrough::Walk<F> w{e, from, PlayPoint{}, 0, false, uint64_t(t)};
    return playthrough::with_source(e, headers_only, [&](auto &src) { return w.run(src); });
}

// The same from where the index ends, growing it with every frame walked
// (while memory lasts).
template <EngineFormat F>
WalkResult walk_index(AudioParserBase *e, int64_t t, bool headers_only) {
    const PlayIndex &x = e->accurate.index;
    playthrough::Walk<F> w{e, x.end, x.last, x.frames, true, uint64_t(t)};
    return playthrough::with_source(e, headers_only, [&](auto &src) { return w.run(src); });
}

}  // namespace mp3p
