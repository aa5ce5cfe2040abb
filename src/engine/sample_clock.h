// Time stamps of sample delivery from the cumulative sample count:
// samples * 1000000 / rate, truncated, for every frame. A 64-bit division
// per frame would cost more than the rest of delivery's own work, so the
// quotient and its fraction are carried from frame to frame instead: each
// frame adds its samples' share, computed once per frame size and rate, and
// a fraction that runs over carries one microsecond. Divisions are made only
// when the count starts again (open, seek) or the rate or the samples per
// frame change.
//
// The fraction is kept in 2^-64ths, rounded up, so that the carry is the
// carry out of one 64-bit addition: no comparison, no branch. Rounded up,
// the kept fraction is never below the true one and exceeds it by less than
// one 2^-64th per frame added; as the true fraction is a whole number of
// 1/rate-ths, below 1 by at least 1/rate, the kept one runs over exactly
// where the true one reaches 1 for the first 2^64 / rate frames of a count
// (over 3 * 10^14 frames, thousands of years at any rate).
#pragma once

#include <cstdint>

namespace mp3p {

inline constexpr uint64_t US_PER_SECOND = 1000000;

// rest / rate in 2^-64ths, rounded up (rest < rate < 2^32), by long
// division in 32-bit digits: no 128-bit type needed.
[[nodiscard]] constexpr uint64_t fraction_of(uint64_t rest, uint64_t rate) {
    const uint64_t high = (rest << 32) / rate, r1 = (rest << 32) % rate;
    const uint64_t low = (r1 << 32) / rate, r2 = (r1 << 32) % rate;
    return (high << 32 | low) + (r2 != 0);  // below 2^64 - 2^64 / rate + 1: no overflow
}
static_assert(fraction_of(0, 44100) == 0 && fraction_of(1, 2) == uint64_t(1) << 63 &&
              fraction_of(1, 3) == 0x5555555555555556u);

// 64-bit throughout: a format's frame-size callback may report any rate
// and frame size a u32 holds.
struct SampleClock {
    uint64_t us;         // floor(samples * 1000000 / rate)
    uint64_t fraction;   // what the floor leaves, in 2^-64ths rounded up
    uint64_t step_us;    // floor(step_samples * 1000000 / rate)
    uint64_t step_fraction;
    uint64_t rate;       // the rate all four are for; 0 before the first frame
    // The kind of frame that step_us and step_fraction are for: anything
    // that changes exactly when the rate or the frame size does (delivery's
    // MP3 path uses its table's kind bits). One comparison tells whether a
    // frame can take the common way.
    uint64_t kind;
};

// A kind for a rate and a frame size, where the caller has no other.
[[nodiscard]] constexpr uint64_t clock_kind(uint32_t rate, uint32_t frame_samples) {
    return uint64_t(rate) << 32 | frame_samples;
}
inline constexpr uint64_t NO_KIND = ~uint64_t(0);

// The clock at `samples` samples of `rate` Hz (rate > 0). The product is
// split so that no count of samples can overflow it: samples = q * rate + r.
inline void clock_start(SampleClock &c, uint64_t samples, uint32_t rate) {
    const uint64_t q = samples / rate, r = samples % rate;  // r * 1000000 < 2^32 * 10^6: fits
    c.us = q * US_PER_SECOND + r * US_PER_SECOND / rate;
    c.fraction = fraction_of(r * US_PER_SECOND % rate, rate);
    c.rate = rate;
    c.kind = NO_KIND;  // no frame size's share yet
    c.step_us = 0;
    c.step_fraction = 0;
}

// samples * 1000000 - us * rate: what the floor leaves, as a count.
[[nodiscard]] inline uint64_t clock_rest(const SampleClock &c) {
    // fraction * rate / 2^64 in 32-bit pieces; the rounding up adds less than 1.
    const uint64_t low = (c.fraction & 0xFFFFFFFFu) * c.rate, high = (c.fraction >> 32) * c.rate;
    return (high + (low >> 32)) >> 32;
}

// One more frame of the kind the clock steps by: its share, and the carry
// out of the fraction's addition. At 44.1 kHz a carry comes on 22 of every
// 49 frames, in no pattern a branch predictor learns.
inline void clock_tick(SampleClock &c) {
    const uint64_t fraction = c.fraction + c.step_fraction;
    c.us += c.step_us + (fraction < c.fraction);
    c.fraction = fraction;
}

// A frame of another kind: a frame size's share, once per frame size and
// rate; a new rate takes every sample at the new rate.
[[gnu::noinline]] inline void clock_rekind(SampleClock &c, uint64_t samples, uint32_t frame_samples, uint32_t rate,
                                           uint64_t kind) {
    if (c.rate != rate) {
        clock_start(c, samples, rate);  // the formula takes every sample at the new rate
        return;
    }
    const uint64_t step = uint64_t(frame_samples) * US_PER_SECOND;
    c.kind = kind;
    c.step_us = step / rate;
    c.step_fraction = fraction_of(step % rate, rate);
    clock_tick(c);
}

// The clock after one more frame of `frame_samples` at `rate` and of kind
// `kind`, `samples` being the count with that frame included (rate > 0).
inline uint64_t clock_advance_kind(SampleClock &c, uint64_t kind, uint64_t samples, uint32_t frame_samples,
                                   uint32_t rate) {
    if (kind == c.kind) [[likely]]
        clock_tick(c);
    else
        clock_rekind(c, samples, frame_samples, rate, kind);
    return c.us;
}

inline uint64_t clock_advance(SampleClock &c, uint64_t samples, uint32_t frame_samples, uint32_t rate) {
    return clock_advance_kind(c, clock_kind(rate, frame_samples), samples, frame_samples, rate);
}

}  // namespace mp3p
