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
    uint32_t rate;          // the rate all four are for; 0 before the first frame
    uint32_t step_samples;  // the frame size that step_us and step_rest are for
};

// The clock at `samples` samples of `rate` Hz (rate > 0). The product is
// split so that no count of samples can overflow it: samples = q * rate + r.
inline void clock_start(SampleClock &c, uint64_t samples, uint32_t rate) {
    const uint64_t q = samples / rate, r = samples % rate;  // r * 1000000 < 2^32 * 10^6: fits
    c.us = q * US_PER_SECOND + r * US_PER_SECOND / rate;
    c.rest = r * US_PER_SECOND % rate;
    c.rate = rate;
    c.step_samples = 0;
}

// The clock after one more frame of `frame_samples`, `samples` being the
// count with that frame included (rate > 0).
inline uint64_t clock_advance(SampleClock &c, uint64_t samples, uint32_t frame_samples, uint32_t rate) {
    if (rate != c.rate) {
        clock_start(c, samples, rate);  // the formula takes every sample at the new rate
        return c.us;
    }
    if (frame_samples != c.step_samples) {
        const uint64_t step = uint64_t(frame_samples) * US_PER_SECOND;
        c.step_samples = frame_samples;
        c.step_us = step / rate;
        c.step_rest = step % rate;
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
