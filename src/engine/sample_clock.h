// Time stamps of sample delivery from the cumulative sample count:
// samples * 1000000 / rate, truncated, for every frame. A 64-bit division
// per frame would cost more than the rest of delivery's own work, so the
// quotient and its remainder are carried from frame to frame instead: each
// frame adds its samples' share, computed once per frame size and rate, and
// a remainder that reaches the rate carries one microsecond. Divisions are
// made only when the count starts again (open, seek) or the rate or the
// samples per frame change.
#pragma once

#include <cstdint>

namespace mp3p {

inline constexpr uint64_t US_PER_SECOND = 1000000;

// 64-bit throughout: a format's frame-size callback may report any rate
// and frame size a u32 holds.
struct SampleClock {
    uint64_t us;            // floor(samples * 1000000 / rate)
    uint64_t rest;          // samples * 1000000 - us * rate: below rate
    uint64_t step_us;       // floor(step_samples * 1000000 / rate)
    uint64_t step_rest;     // its remainder
    // The rate all four are for (0 before the first frame) in the high half,
    // the frame size that step_us and step_rest are for in the low half:
    // one comparison tells whether a frame can take the common way.
    uint64_t key;
};

[[nodiscard]] constexpr uint64_t clock_key(uint32_t rate, uint32_t frame_samples) {
    return uint64_t(rate) << 32 | frame_samples;
}

// The clock at `samples` samples of `rate` Hz (rate > 0). The product is
// split so that no count of samples can overflow it: samples = q * rate + r.
inline void clock_start(SampleClock &c, uint64_t samples, uint32_t rate) {
    const uint64_t q = samples / rate, r = samples % rate;  // r * 1000000 < 2^32 * 10^6: fits
    c.us = q * US_PER_SECOND + r * US_PER_SECOND / rate;
    c.rest = r * US_PER_SECOND % rate;
    c.key = clock_key(rate, 0);  // the share of a frame of no samples: nothing
    c.step_us = 0;
    c.step_rest = 0;
}

// A frame size's share: once per frame size and rate.
[[gnu::noinline]] inline void clock_step(SampleClock &c, uint32_t frame_samples, uint32_t rate) {
    const uint64_t step = uint64_t(frame_samples) * US_PER_SECOND;
    c.key = clock_key(rate, frame_samples);
    c.step_us = step / rate;
    c.step_rest = step % rate;
}

// The clock after one more frame of `frame_samples`, `samples` being the
// count with that frame included (rate > 0).
inline uint64_t clock_advance(SampleClock &c, uint64_t samples, uint32_t frame_samples, uint32_t rate) {
    if (clock_key(rate, frame_samples) != c.key) [[unlikely]] {
        if (c.key >> 32 != rate) {
            clock_start(c, samples, rate);  // the formula takes every sample at the new rate
            return c.us;
        }
        clock_step(c, frame_samples, rate);
    }
    c.us += c.step_us;
    c.rest += c.step_rest;  // both below rate < 2^32: no overflow
    if (c.rest >= rate) {
        c.rest -= rate;
        ++c.us;
    }
    return c.us;
}

}  // namespace mp3p
