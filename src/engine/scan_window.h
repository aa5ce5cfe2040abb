// The frame loop of every scan over one window of bytes, a template over the
// format (engine/format_traits.h): the frames the frame callback would find
// one by one, each where the last one ended, go through the format's walk,
// and the callback is called only where the walk stops. Instantiated once per
// format (engine/frame_loops.h); ParserAudioFrameOverlap is the called form.
#pragma once

#include <cstdint>

#include "engine/audio_parser.h"
#include "engine/format_traits.h"
#include "engine/seek_table.h"

namespace mp3p {

// The frames the format walks from the start of bytes (the later frames of
// a scan, each where the last one ended); `base` is the offset of bytes from
// the start of the chunk being read. Returns the bytes walked. The counts
// live in locals while the frames go by: stores through the engine would
// otherwise be made again at every frame.
template <EngineFormat F>
uint32_t walk_window_frames(AudioParserBase *e, const uint8_t *bytes, uint32_t length, int64_t base, uint32_t mode) {
    // kbit/s summed here and scaled once: the frames of one window (under
    // 2^32 / 448 of them) cannot overflow it.
    uint32_t kbps_sum = 0;
    uint32_t walked = 0;
    if (mode != SCAN_SEEK_TABLE) {
        walked = F::walk_later_frames(e->frame_info, bytes, length, [&](const auto &f) { kbps_sum += f.bit_rate; });
    } else {
        uint32_t samples = e->index_samples;
        walked = F::walk_later_frames(e->frame_info, bytes, length, [&](const auto &f) {
            kbps_sum += f.bit_rate;
            samples += f.samples_per_frame;
            if (samples < f.sample_rate) return;  // this frame does not complete a second
            e->index_samples = samples - f.samples_per_frame;
            count_for_seek_table(e, base + f.offset, f.samples_per_frame, f.sample_rate);
            samples = e->index_samples;
        });
        e->index_samples = samples;
        if (walked != 0) e->sample_rate = e->frame_info.sample_rate;
    }
    e->bit_rate_sum += uint64_t(kbps_sum) * 1000u;
    return walked;
}

// ParserAudioFrameOverlap's work: the frames of one window, which holds the
// carried bytes and the chunk after them.
template <EngineFormat F>
void scan_window(AudioParserBase *e, const uint8_t *window, uint32_t length, uint32_t mode) {
    AudioFrameInfo &info = e->frame_info;
    // Where the chunk area starts in the window: `carry` bytes in, or
    // `overhang` bytes before it. Frame positions are reported from there.
    const int64_t chunk_at = int64_t(e->carry) - int64_t(e->overhang);
    const int64_t front = chunk_at + e->file_info.min_carry;  // a payload offset less this: the frame's start
    e->overhang = 0;
    uint64_t p = 0;
    while (p < length) {
        // The later frames that follow one another are the format's walk;
        // the frame callback searches. After lost sync the callback must
        // confirm even a frame at the first byte, so it searches first.
        if (info.frame_count != 0 && info.lost_sync == 0) {
            p += walk_window_frames<F>(e, window + p, uint32_t(length - p), int64_t(p) + FRAME_HEADER_BYTES - front,
                                       mode);
            if (p >= length) break;
        }
        e->parse_frame(&info, window + p, uint32_t(length - p));
        const uint32_t step = info.payload_offset + info.payload_length;
        if (info.found == 0 || step == 0) {
            e->carry = uint32_t(length - p);  // everything from p on goes into the next window
            return;
        }
        const int64_t frame_start = int64_t(p) + info.payload_offset - front;
        if (info.frame_count == 1 && (mode == SCAN_PROBE_START || mode == SCAN_BEGIN_POINT)) {
            e->frame_offset_in_chunk = frame_start;
            e->begin_found = 1;
            if (mode == SCAN_BEGIN_POINT) return;
        }
        if (mode == SCAN_SEEK_TABLE) count_for_seek_table(e, frame_start, info.samples_per_frame, info.sample_rate);
        p += step;
        e->bit_rate_sum += uint32_t(info.bit_rate * 1000u);
    }
    // The last frame ends at or beyond the end of the window. None of its
    // bytes may be searched again: a false sync in its body would pass for a
    // frame, since later frames need no confirmation, and the real next frame
    // could be stepped over. The next window starts where the frame ends.
    e->carry = 0;
    e->overhang = uint32_t(p - length);
}

}  // namespace mp3p
