// Frame scanning: a chunked read of the stream in which the unfinished tail
// of each chunk is carried in front of the next, so that a frame straddling a
// chunk boundary is still seen whole; the step-by-step forms of the begin-point
// search and the three-segment bit-rate probe, reading 16 KiB chunks. The
// open runs the same frame loop over the bytes of its own read plan
// (open_reads.cpp).
#include <cstring>

#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/scan_buffer.h"
#include "engine/seek_method.h"
#include "engine/seek_table.h"
#include "mp3/frame_walk.h"

using namespace mp3p;

namespace {

// The frames that the MP3 callback would find one by one, each where the last
// one ended, walked inline (mp3/frame_walk.h); `base` is the offset of bytes
// from the start of the chunk being read. Returns the bytes walked. The
// counts live in locals while the frames go by: stores through the engine
// would otherwise be made again at every frame.
uint32_t walk_mp3_frames(AudioParserBase *e, const uint8_t *bytes, uint32_t length, int64_t base, uint32_t mode) {
    // kbit/s summed here and scaled once: the frames of one window (under
    // 2^32 / 448 of them) cannot overflow it.
    uint32_t kbps_sum = 0;
    uint32_t walked = 0;
    if (mode != SCAN_SEEK_TABLE) {
        walked = walk_later_frames(e->frame_info, bytes, length, [&](const WalkedFrame &f) { kbps_sum += f.bit_rate; });
    } else {
        uint32_t samples = e->index_samples;
        walked = walk_later_frames(e->frame_info, bytes, length, [&](const WalkedFrame &f) {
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

}  // namespace

MP3_EXPORT int32_t ParserAudioFrameOverlap(AudioParserBase *e, const uint8_t *window, uint32_t length,
                                           uint32_t mode) {
    AudioFrameInfo &info = e->frame_info;
    // Where the chunk area starts in the window: `carry` bytes in, or
    // `overhang` bytes before it. Frame positions are reported from there.
    const int64_t chunk_at = int64_t(e->carry) - int64_t(e->overhang);
    const int64_t front = chunk_at + e->file_info.min_carry;  // a payload offset less this: the frame's start
    // The MP3 callback is known by its address: the frames it would find one
    // by one, each where the last one ended, are walked inline with its own
    // decoding, and it is called only where it has to search. Any other
    // callback is called for every frame. After lost sync the callback must
    // confirm even a frame at the first byte, so it searches first.
    const bool walk = e->parse_frame == Mp3ParserFrame;
    e->overhang = 0;
    uint64_t p = 0;
    while (p < length) {
        if (walk && info.frame_count != 0 && info.lost_sync == 0) {
            p += walk_mp3_frames(e, window + p, uint32_t(length - p), int64_t(p) + HEADER_BYTES - front, mode);
            if (p >= length) break;
        }
        e->parse_frame(&info, window + p, uint32_t(length - p));
        const uint32_t step = info.payload_offset + info.payload_length;
        if (info.found == 0 || step == 0) {
            e->carry = uint32_t(length - p);  // everything from p on goes into the next window
            return 0;
        }
        const int64_t frame_start = int64_t(p) + info.payload_offset - front;
        if (info.frame_count == 1 && (mode == SCAN_PROBE_START || mode == SCAN_BEGIN_POINT)) {
            e->frame_offset_in_chunk = frame_start;
            e->begin_found = 1;
            if (mode == SCAN_BEGIN_POINT) return 0;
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
    return 0;
}

void mp3p::scan_step(AudioParserBase *e, const uint8_t *chunk, uint32_t bytes_read, uint32_t mode) {
    // A frame counted in an earlier window may cover the whole chunk.
    if (e->overhang >= bytes_read) {
        e->overhang -= bytes_read;
        return;
    }
    ParserAudioFrameOverlap(e, chunk - e->carry + e->overhang, bytes_read + e->carry - e->overhang, mode);
    // What is carried is the tail from the first byte no frame has claimed,
    // so a header cut by the chunk's end is whole in the next window; of a
    // long stretch without a frame only as much as the carry area holds.
    // The bytes before those were searched and passed over: the next window
    // does not continue from a frame, whatever its first byte holds.
    if (e->carry > MAX_CARRY) {
        e->carry = MAX_CARRY;
        e->frame_info.lost_sync = 1;
    }
}

MP3_EXPORT int32_t ParserAudioFrame(AudioParserBase *e, uint8_t *chunk, uint32_t bytes_read, uint32_t mode) {
    scan_step(e, chunk, bytes_read, mode);
    // A short chunk can be smaller than the carry: the regions may overlap.
    std::memmove(chunk - e->carry, chunk + bytes_read - e->carry, e->carry);
    return 0;
}

MP3_EXPORT int32_t ParserFindBeginPoint(AudioParserBase *e) {
    const uint64_t span = scan_span(e);
    const int32_t seek_result = file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START);
    if (seek_result != 0) return seek_result;
    ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
    uint8_t *chunk = buffer.chunk();
    if (chunk == nullptr) return RESULT_NO_MEMORY;
    uint64_t total = 0;
    for (;;) {
        const int32_t n = file_read(*e, chunk, scan_request(total, span));
        if (n < 0) return RESULT_ERROR;
        ParserAudioFrame(e, chunk, uint32_t(n), SCAN_BEGIN_POINT);
        if (e->begin_found == 1) {
            // A negative offset points back into the previous chunk's tail.
            e->data_begin = uint64_t(int64_t(e->data_begin) + int64_t(total) + e->frame_offset_in_chunk);
            return RESULT_OK;
        }
        total += uint32_t(n);
        if (uint32_t(n) < SCAN_CHUNK_SIZE) return RESULT_OK;  // data exhausted without a frame
    }
}

MP3_EXPORT int32_t ParserThreeSegmentAudio(AudioParserBase *e) {
    const uint64_t span = scan_span(e);
    if (file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START) != 0) return RESULT_ERROR;
    record_seek_fact(e, SeekFact::ProbeBegins);
    e->frame_info.constant_bit_rate = 1;
    ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
    uint8_t *chunk = buffer.chunk();
    if (chunk == nullptr) return RESULT_NO_MEMORY;

    uint64_t covered = 0;  // distance of the file position from data_begin
    uint32_t segment_bytes = 0, segment = 0;
    bool last = false;
    for (;;) {
        int32_t n = file_read(*e, chunk, scan_request(covered, span));
        if (n < 0) n = 0;  // a failing read ends the probe with what it has
        covered += uint32_t(n);
        segment_bytes += uint32_t(n);
        const uint32_t located = e->frame_info.frame_count;
        ParserAudioFrame(e, chunk, uint32_t(n), SCAN_PROBE_START + segment);
        // The first frame's offset is taken from the start of its chunk; the
        // open adds it to the begin point, so it must count from there.
        if (located == 0 && e->frame_info.frame_count != 0 && segment == SCAN_PROBE_START)
            e->frame_offset_in_chunk += int64_t(covered - uint32_t(n));
        if (uint32_t(n) < SCAN_CHUNK_SIZE || last) break;
        if (segment_bytes < SEGMENT_BYTES) continue;

        uint64_t skip = probe_skip(span);
        if (e->data_end == UNKNOWN_END) {
            skip = PROBE_BYTES;
            last = true;  // only one more chunk of a stream without an end
        }
        segment_bytes = 0;
        ++segment;
        if (file_seek(*e, int64_t(skip), SEEK_FROM_CURRENT) != 0) break;  // the bytes read next would not be the segment's
        covered += skip;
        if (skip != 0) skip_scan(e);
    }
    if (e->frame_info.constant_bit_rate == 0) record_seek_fact(e, SeekFact::BitRateVaries);
    return RESULT_OK;
}

MP3_EXPORT uint32_t GetAvrageBitRate(AudioParserBase *e) {
    const uint32_t count = e->frame_info.frame_count;
    e->avg_bit_rate = count ? uint32_t(e->bit_rate_sum / count) : 0;
    return e->avg_bit_rate;
}
