// Frame-accurate seeking, the opt-in of CREATE_FLAG_ACCURATE_SEEK. After a
// seek to t the samples that follow are those that playing the stream from
// its first frame gives (the playthrough, resynchronisations included),
// from the frame that holds t on; the time written back is that frame's
// stamp in the playthrough. The seek finds its frame by delivery's own
// rules (engine/playthrough.h), from a point of the playthrough known to
// the index that the walks build as they go.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "engine/sample_clock.h"

struct AudioParserBase;
struct AudioIndexTable;

// first_after_seek: a restart of the time stamps is due (the open, a seek),
// and, with accurate seeks, a sample after bytes that resynchronisation
// passed over. An instance without the flag only ever holds 0 and 1.
inline constexpr uint32_t FIRST_AFTER_SEEK = 1;
inline constexpr uint32_t AFTER_SKIP_PENDING = 2;

// A point of the playthrough: where delivery's next call starts to read,
// the samples of the frames delivered before it, and the sample rate of the
// last of them, by which the next frame is stamped (0 before the first).
struct PlayPoint {
    uint64_t pos;
    uint64_t samples;
    uint32_t rate;
    uint32_t valid;  // 0: no such point yet
};

// Where the frames of a constant-bit-rate stream lie by arithmetic, as far
// as the walk has proven it: every frame at one bit rate, of the stream's
// samples and rate, one after the other from the first, each `length` bytes
// or one more. Frame k then starts at
//   origin + k * length + floor((k * remainder + phase) / rate),
// remainder / rate being the fraction of a byte the average frame has over
// `length`, and phase a constant of the encoder's padding, 0 <= phase < rate.
// Each frame walked bounds the phase; the grid holds as long as some phase
// fits every frame, and phase_lo fits them all.
struct FrameGrid {
    uint64_t origin;
    uint64_t frames;     // proven: frames 0 .. frames - 1
    uint64_t padded;     // frames of length + 1 among them
    int64_t phase_lo, phase_hi;
    int64_t bound;       // padded * rate - frames * remainder: the phase's lower bound from the next frame
    uint32_t length;
    uint32_t remainder;
    uint32_t bit_rate;   // kbit/s
    uint32_t open;       // 1: the walk may prove further frames
};

// What the walks have learnt of the playthrough. Entry j (one per second of
// stamps) is the frame that holds j s - 1 us: the first frame whose
// successor is stamped at j s or later. In a stream whose frames all have
// the first frame's samples and rate, entry j >= 1 is frame
// (j * rate - 1) / samples, so that its samples follow from j; only its
// position is kept, and not even that where the grid gives it.
// first_stored and mixed_from before any such entry.
inline constexpr uint32_t NO_ENTRY = UINT32_MAX;

struct PlayIndex {
    PlayPoint end;        // the first point the walks have not passed
    PlayPoint last;       // the frame delivered last before it, as a point: its position and what came before
    uint64_t frames;      // delivered before `end`
    uint64_t reach_us;    // the latest stamp of a frame after a walked one: earlier targets are covered
    uint32_t complete;    // 1: the playthrough ends at `end`
    uint32_t mixed;       // 1: a frame of other samples or another rate has been walked
    uint32_t entries;     // entries 0 .. entries - 1 are known
    uint32_t first_stored;  // entries from here on are in `positions`
    uint32_t mixed_from;    // entries from here on have their samples and rate in `points`
    uint32_t stored;        // items in `positions`
    uint32_t points_stored; // items in `points`
    uint32_t reserved;
    AudioIndexTable *positions;
    AudioIndexTable *points;
    FrameGrid grid;
};

struct AccurateSeekState {
    uint32_t enabled;
    uint32_t samples_per_frame;  // of the first frame
    uint32_t sample_rate;
    uint32_t stamps_in_samples;  // 1: time stamps count on from base_samples
    uint64_t base_samples;       // samples before the frame the last seek landed on
    PlayIndex index;
};

namespace mp3p {

// floor(samples * 1000000 / rate), exactly and without overflow.
[[nodiscard]] constexpr uint64_t samples_to_us(uint64_t samples, uint32_t rate) {
    return rate == 0 ? 0 : samples / rate * US_PER_SECOND + samples % rate * US_PER_SECOND / rate;
}
static_assert(samples_to_us(1152, 44100) == 26122 && samples_to_us(2304, 44100) == 52244);
// A million hours at 48 kHz, where samples * 1000000 alone would overflow.
static_assert(samples_to_us(uint64_t(48000) * 3600 * 1000 * 1000, 48000) == uint64_t(3600) * 1000 * 1000 * US_PER_SECOND);

// The stamp delivery gives the frame at point p.
[[nodiscard]] constexpr uint64_t stamp_of(const PlayPoint &p) { return samples_to_us(p.samples, p.rate); }

}  // namespace mp3p

// At the end of a successful open: what accurate seeks go by.
MP3_INTERNAL void AccurateSeekPrepare(AudioParserBase *engine);
// Releases the index the walks built.
MP3_INTERNAL void AccurateSeekRelease(AudioParserBase *engine);
// The whole playthrough walked, for a host that has the cost paid early
// (the duration query). RESULT_OK also when it is walked already, or when
// no memory could be had (seeks then walk as they go); RESULT_ERROR when
// the host's file failed.
MP3_INTERNAL int32_t AccurateSeekIndex(AudioParserBase *engine);
// Positions at the frame that holds t (after the end rule) and writes its
// stamp back; RESULT_ERROR with nothing changed when the host's file failed.
MP3_INTERNAL int32_t AccurateSeek(AudioParserBase *engine, int64_t t, int64_t *time_us);
// How far the index covers the playthrough: the file position and the time
// up to which targets need no walk; 0 and 0 before any walk.
MP3_INTERNAL void AccurateSeekCoverage(const AudioParserBase *engine, uint64_t *end, uint64_t *duration_us);
