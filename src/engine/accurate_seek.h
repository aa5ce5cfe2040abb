// Frame-accurate seeking, the opt-in of CREATE_FLAG_ACCURATE_SEEK: a seek
// lands at the start of the frame that holds the target, and the time stamps
// from there on are that frame's true time, counted in samples from the
// first audio frame.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "engine/sample_clock.h"

struct AudioParserBase;

// Where a constant-bit-rate stream's frames lie by arithmetic. A frame of s
// samples at b kbit/s and r Hz averages s * b * 125 / r bytes; an encoder
// that pads by the usual rule keeps the running byte count within one byte
// of that average, so frame k starts at origin + floor(k * average) or one
// byte after it.
struct FrameGrid {
    uint64_t origin;     // the first audio frame
    uint32_t frames;     // 0: the stream has no grid
    uint32_t length;     // whole bytes of the average frame
    uint32_t remainder;  // its fraction, in 1/rate bytes
    uint32_t bit_rate;   // kbit/s of every frame
};

struct AccurateSeekState {
    uint32_t enabled;
    uint32_t samples_per_frame;  // of every frame of the stream
    uint32_t sample_rate;
    uint32_t stamps_in_samples;  // 1: time stamps count on from base_samples
    uint64_t base_samples;       // samples before the frame the last seek landed on
    FrameGrid grid;
};

namespace mp3p {

// floor(samples * 1000000 / rate), exactly and without overflow.
[[nodiscard]] constexpr uint64_t samples_to_us(uint64_t samples, uint32_t rate) {
    return rate == 0 ? 0 : samples / rate * US_PER_SECOND + samples % rate * US_PER_SECOND / rate;
}
static_assert(samples_to_us(1152, 44100) == 26122 && samples_to_us(2304, 44100) == 52244);
// A million hours at 48 kHz, where samples * 1000000 alone would overflow.
static_assert(samples_to_us(uint64_t(48000) * 3600 * 1000 * 1000, 48000) == uint64_t(3600) * 1000 * 1000 * US_PER_SECOND);

}  // namespace mp3p

// At the end of a successful open: what accurate seeks go by (the stream's
// frame size in samples, and a frame grid where the stream proves one).
MP3_INTERNAL void AccurateSeekPrepare(AudioParserBase *engine);
// The per-second index, built by one scan when accurate seeks will need it
// and nothing has built it yet. RESULT_OK also when the stream needs none,
// or when no memory could be had for it (seeks then step from the start);
// RESULT_ERROR, with nothing changed, when the scan cannot reach the first
// frame.
MP3_INTERNAL int32_t AccurateSeekIndex(AudioParserBase *engine);
// What a seek to t needs before the end rule measures t against the
// duration: the index, and with it the exact duration, unless t lies in the
// first frame.
MP3_INTERNAL int32_t AccurateSeekPrepareTarget(AudioParserBase *engine, int64_t t);
// Positions at the frame that holds t (after the end rule) and writes its
// true start time back; RESULT_ERROR with nothing changed when the file
// cannot be positioned.
MP3_INTERNAL int32_t AccurateSeek(AudioParserBase *engine, int64_t t, int64_t *time_us);
