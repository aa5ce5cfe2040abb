// Frame-accurate seeking. The frame that holds t is found in the
// playthrough, by delivery's rules, one of three ways:
//  - beyond what the index covers, by walking on from where the index ends
//    up to that frame, which grows the index;
//  - on the grid that the walks have proven, by arithmetic, reading nothing;
//  - otherwise from the index entry of the second before, walking headers
//    only, at most about a second of frames where nothing is damaged.
// The landing carries the samples before it and the rate of the frame
// before it, from which delivery stamps it and every frame after it as it
// stamps them when it plays from the start.
#include "engine/accurate_seek.h"

#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/playthrough.h"
#include "index/index_table.h"

using namespace mp3p;

namespace {

// A target this little beyond what the index covers is walked to by
// reading headers only: a chunk would read more than the frames up to it.
constexpr uint64_t HEADER_WALK_US = 250000;
constexpr uint64_t NO_POSITION = ~uint64_t(0);

// On the grid every frame has the first frame's samples and rate, so the
// frame that holds t is the last stamped at most t: frame k is stamped at
// most t exactly when k * samples < samples_after(t).
uint64_t grid_frame(const AccurateSeekState &a, uint64_t t) {
    return (samples_after(t, a.sample_rate) - 1) / a.samples_per_frame;
}

PlayPoint grid_point(const AccurateSeekState &a, uint64_t k) {
    return PlayPoint{grid_position(a.index.grid, a.sample_rate, k), k * a.samples_per_frame,
                     k == 0 ? 0u : a.sample_rate, 1};
}

// Entry j as a point of the playthrough: its frame, the samples before it
// and the rate of the frame before it. Where the stream has kept to the
// first frame's samples and rate, the frame's number follows from j.
bool entry_point(const AudioParserBase *e, uint32_t j, PlayPoint &out) {
    const AccurateSeekState &a = e->accurate;
    const PlayIndex &x = a.index;
    const uint64_t frame = j == 0 ? 0 : (uint64_t(j) * a.sample_rate - 1) / a.samples_per_frame;
    if (x.first_stored == NO_ENTRY || j < x.first_stored) {
        out = grid_point(a, frame);
        return true;
    }
    uint64_t pos = NO_POSITION;
    if (AudioIndexTableGetItem(x.positions, j - x.first_stored, &pos) != RESULT_OK || pos == NO_POSITION)
        return false;
    out = PlayPoint{pos, frame * a.samples_per_frame, frame == 0 ? 0u : a.sample_rate, 1};
    if (x.mixed_from != NO_ENTRY && j >= x.mixed_from) {
        uint64_t word = NO_POSITION;
        if (AudioIndexTableGetItem(x.points, j - x.mixed_from, &word) != RESULT_OK || word == NO_POSITION)
            return false;
        out = unpack_point(pos, word);
    }
    return true;
}

PlayPoint start_point(const AudioParserBase *e) { return PlayPoint{e->data_begin, 0, 0, 1}; }

// The frame a walk ended with, or where a playthrough without frames starts.
bool landing_of(const AudioParserBase *e, const WalkResult &r, PlayPoint &out) {
    if (r.end == WalkEnd::Failed) return false;
    out = r.frame.valid ? r.frame : start_point(e);
    return true;
}

// Within what the index covers: on the grid, or from the entry before t.
bool covered_landing(AudioParserBase *e, uint64_t t, PlayPoint &out) {
    const AccurateSeekState &a = e->accurate;
    const PlayIndex &x = a.index;
    if (x.grid.frames != 0) {
        const uint64_t k = grid_frame(a, t);
        if (k < x.grid.frames) {
            out = grid_point(a, k);
            return true;
        }
    }
    if (x.entries == 0) {  // the playthrough has no frame
        out = start_point(e);
        return true;
    }
    // The last entry at or before t: entry j holds j s - 1 us.
    const uint64_t second = (t + 1) / US_PER_SECOND;
    const uint32_t j = second < x.entries ? uint32_t(second) : x.entries - 1;
    PlayPoint from = start_point(e);
    if (!entry_point(e, j, from)) from = start_point(e);
    return landing_of(e, walk_from(e, from, int64_t(t), true), out);
}

bool find_landing(AudioParserBase *e, uint64_t t, PlayPoint &out) {
    const PlayIndex &x = e->accurate.index;
    if (x.complete || t < x.reach_us) return covered_landing(e, t, out);
    // Beyond: on from the end of the index, which grows up to the frame.
    return landing_of(e, walk_index(e, int64_t(t), t - x.reach_us < HEADER_WALK_US), out);
}

void reset_index(AudioParserBase *e) {
    PlayIndex &x = e->accurate.index;
    x = PlayIndex{};
    x.end = start_point(e);
    x.first_stored = NO_ENTRY;
    x.mixed_from = NO_ENTRY;
    x.grid.origin = e->data_begin;
    x.grid.open = 1;
}

}  // namespace

MP3_INTERNAL void AccurateSeekPrepare(AudioParserBase *e) {
    AccurateSeekState &a = e->accurate;
    const Mp3HeaderInfo &first = e->frame_info.first_frame;
    a.samples_per_frame = first.samples_per_frame;
    a.sample_rate = first.sample_rate;
    a.stamps_in_samples = 0;
    a.base_samples = 0;
    reset_index(e);
    // No frame to count in (a live stream): seeks stay as they are.
    if (a.samples_per_frame == 0 || a.sample_rate == 0 || (e->stream_flags & STREAM_LIVE)) a.enabled = 0;
}

MP3_INTERNAL void AccurateSeekRelease(AudioParserBase *e) {
    PlayIndex &x = e->accurate.index;
    if (x.positions != nullptr) AudioIndexTableDestroy(x.positions);
    if (x.points != nullptr) AudioIndexTableDestroy(x.points);
    x.positions = nullptr;
    x.points = nullptr;
}

MP3_INTERNAL int32_t AccurateSeekIndex(AudioParserBase *e) {
    if (!e->accurate.enabled || e->accurate.index.complete) return RESULT_OK;
    // Playback may be under way: the walk leaves the file where it found it.
    const int64_t resume_at = file_tell(*e);
    const WalkResult r = walk_index(e, INT64_MAX, false);
    file_seek(*e, resume_at, SEEK_FROM_START);
    return r.end == WalkEnd::Failed ? RESULT_ERROR : RESULT_OK;
}

MP3_INTERNAL int32_t AccurateSeek(AudioParserBase *e, int64_t t, int64_t *time_us) {
    AccurateSeekState &a = e->accurate;
    // Walks move the file: where it was is where a failed seek must leave
    // it, for the next sample to be the one it would have been.
    const int64_t resume_at = file_tell(*e);
    PlayPoint at{};
    if (!find_landing(e, uint64_t(t), at) || file_seek(*e, int64_t(at.pos), SEEK_FROM_START) != 0) {
        file_seek(*e, resume_at, SEEK_FROM_START);
        return RESULT_ERROR;
    }
    e->read_pos = at.pos;
    e->first_after_seek = FIRST_AFTER_SEEK;
    e->time_base_us = int64_t(stamp_of(at));
    a.base_samples = at.samples;
    a.stamps_in_samples = 1;
    *time_us = e->time_base_us;
    return RESULT_OK;
}

MP3_INTERNAL void AccurateSeekCoverage(const AudioParserBase *e, uint64_t *end, uint64_t *duration_us) {
    const PlayIndex &x = e->accurate.index;
    *end = 0;
    *duration_us = 0;
    if (!e->accurate.enabled || (x.frames == 0 && !x.complete)) return;
    *end = x.complete ? e->data_end : x.end.pos;
    *duration_us = x.reach_us;
}
