// The playthrough: the frames sample delivery gives when it plays a stream
// from its first frame, resynchronisations included. Accurate seeks land in
// it, so they find their frames by delivery's own rules: a walk from a point
// of the playthrough reads what delivery would read and takes the frames
// delivery would deliver, without a buffer or a stamp. Delivery's
// resynchronisation is the same search here and there (delivery.cpp).
#pragma once

#include <cstdint>

struct AudioParserBase;

namespace mp3p {

// How a resynchronisation's search ended.
enum class ResyncEnd : uint32_t {
    Found,       // three headers in a row; the file stands at the first of them
    Limit,       // more than its limit searched without a run; the file stands after the bytes read
    EndOfData,   // the data ended (or a read failed) first
    SeekFailed,  // a run was found, but the file could not be moved to it
};

struct ResyncResult {
    ResyncEnd end = ResyncEnd::EndOfData;
    uint64_t at = 0;       // Found: the run's first frame; otherwise where the file stands
    uint64_t skipped = 0;  // Found: bytes from the rejected header's first byte to that frame
};

// The search after a rejected header, entered with the file just after its
// 4 bytes, which `rejected` holds; `after` is that file position. Its last
// three bytes are searched first: a frame can start one to three bytes
// after a header that failed.
[[nodiscard]] ResyncResult resync_search(AudioParserBase *e, const uint8_t *rejected, int64_t after);

}  // namespace mp3p

#include "engine/accurate_seek.h"

namespace mp3p {

enum class WalkEnd : uint32_t {
    Holds,   // the frame that holds the target has been walked
    End,     // the playthrough ends first
    Failed,  // the host's file failed
};

struct WalkResult {
    WalkEnd end = WalkEnd::Failed;
    // Holds: the frame that holds the target; End: the last frame walked,
    // invalid when the walk passed none.
    PlayPoint frame{};
};

// The frame that holds t is the first whose successor is stamped after t,
// or the last one: in a stream of one sample rate the last frame stamped at
// most t.
//
// From `from`, a point of the playthrough, by delivery's rules until the
// frame that holds t has been walked or the playthrough ends. Reads 16 KiB
// chunks, or with `headers_only` 5 bytes a frame (a header, and a byte that
// tells delivery that the frame has a body).
[[nodiscard]] WalkResult walk_from(AudioParserBase *e, const PlayPoint &from, int64_t t, bool headers_only);
// The same from where the index ends, growing it with every frame walked
// (while memory lasts).
[[nodiscard]] WalkResult walk_index(AudioParserBase *e, int64_t t, bool headers_only);

// Where the grid puts frame k (k < grid.frames).
[[nodiscard]] uint64_t grid_position(const FrameGrid &g, uint32_t rate, uint64_t k);

// Entries' samples and rate, kept in one word where the stream mixes frame
// sizes or rates.
inline constexpr unsigned POINT_RATE_SHIFT = 40;
[[nodiscard]] constexpr bool pack_point(uint64_t samples, uint32_t rate, uint64_t &out) {
    if (samples >> POINT_RATE_SHIFT || rate >> (64 - POINT_RATE_SHIFT)) return false;
    out = samples | uint64_t(rate) << POINT_RATE_SHIFT;
    return true;
}
[[nodiscard]] constexpr PlayPoint unpack_point(uint64_t pos, uint64_t word) {
    return PlayPoint{pos, word & ((uint64_t(1) << POINT_RATE_SHIFT) - 1), uint32_t(word >> POINT_RATE_SHIFT), 1};
}
static_assert([] {
    uint64_t w = 0;
    return pack_point(123456789, 44100, w) && unpack_point(7, w).samples == 123456789 &&
           unpack_point(7, w).rate == 44100 && !pack_point(uint64_t(1) << 40, 1, w);
}());

// The smallest count of samples that delivery stamps after t at this rate:
// floor(n * 1000000 / rate) > t exactly when n * 1000000 >= (t + 1) * rate.
[[nodiscard]] constexpr uint64_t samples_after(uint64_t t, uint32_t rate) {
    const uint64_t u = t + 1, whole = u / US_PER_SECOND, part = u % US_PER_SECOND;
    if (rate != 0 && whole > (UINT64_MAX - rate) / rate) return UINT64_MAX;
    return whole * rate + (part * rate + US_PER_SECOND - 1) / US_PER_SECOND;
}
static_assert(samples_after(26121, 44100) == 1152 && samples_after(26122, 44100) == 1153);
static_assert(samples_after(999999, 44100) == 44100 && samples_after(0, 8000) == 1);

}  // namespace mp3p
