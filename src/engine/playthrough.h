// The playthrough: the frames sample delivery gives when it plays a stream
// from its first frame, resynchronisations included. Accurate seeks land in
// it, so they find their frames by delivery's own rules: a walk from a point
// of the playthrough reads what delivery would read and takes the frames
// delivery would deliver, without a buffer or a stamp. Delivery's
// resynchronisation is the same search here and there (engine/resync.h).
#pragma once

#include <cstdint>

#include "engine/accurate_seek.h"

struct AudioParserBase;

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
// most t. The walks to it, walk_from and walk_index, are templates over the
// format (engine/playthrough_walk.h), run through a format's FrameLoops.

// Where the grid puts frame k (k < grid.frames).
[[nodiscard]] uint64_t grid_position(const FrameGrid &g, uint32_t rate, uint64_t k);
// The walks prove no further frame of the grid.
inline void close_grid(FrameGrid &g) { g.open = 0; }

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
