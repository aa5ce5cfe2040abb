// Frame scanning: a chunked read of the stream in which the unfinished tail
// of each chunk is carried in front of the next, so that a frame straddling a
// chunk boundary is still seen whole. Three scans use it at open: the search
// for the first frame and the three-segment bit-rate probe.
#include <cstring>

#include "engine/audio_parser.h"
#include "engine/host_io.h"

using namespace mp3p;

namespace {

// The probe reads three segments of two chunks: at the start, the middle and
// the end of the span.
constexpr uint32_t SEGMENT_BYTES = 2 * SCAN_CHUNK_SIZE;
constexpr uint32_t PROBE_BYTES = 3 * SEGMENT_BYTES;  // 98304

}  // namespace

MP3_EXPORT int32_t ParserAudioFrameOverlap(AudioParserBase *e, const uint8_t *window, uint32_t length,
                                           uint32_t mode) {
    AudioFrameInfo &info = e->frame_info;
    // Offsets relative to the chunk area: the window starts `carry` bytes
    // before it, or `overhang` bytes into it.
    const int64_t front = int64_t(e->carry) - int64_t(e->overhang) + e->file_info.min_carry;
    e->overhang = 0;
    uint64_t p = 0;
    while (p < length) {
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
        if (mode == SCAN_SEEK_TABLE)
            AudioParserBuildSeekTable(e, int32_t(frame_start), info.samples_per_frame, info.sample_rate);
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

MP3_EXPORT int32_t ParserAudioFrame(AudioParserBase *e, uint8_t *chunk, uint32_t bytes_read, uint32_t mode) {
    // A frame counted in an earlier window may cover the whole chunk.
    if (e->overhang >= bytes_read) {
        e->overhang -= bytes_read;
        return 0;
    }
    ParserAudioFrameOverlap(e, chunk - e->carry + e->overhang, bytes_read + e->carry - e->overhang, mode);

    // What is carried is the tail from the first byte no frame has claimed,
    // so a header cut by the chunk's end is whole in the next window; of a
    // long stretch without a frame only as much as the carry area holds.
    if (e->carry > MAX_CARRY) e->carry = MAX_CARRY;
    // A short chunk can be smaller than the carry: the regions may overlap.
    std::memmove(chunk - e->carry, chunk + bytes_read - e->carry, e->carry);
    return 0;
}

MP3_EXPORT int32_t ParserFindBeginPoint(AudioParserBase *e) {
    const uint64_t span = scan_span(e);
    const int32_t seek_result = file_seek(e, int64_t(e->data_begin), 0);
    if (seek_result != 0) return seek_result;
    ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
    if (buffer.chunk() == nullptr) return RESULT_NO_MEMORY;

    uint64_t total = 0;
    for (;;) {
        const uint32_t request = scan_request(total, span);
        const int32_t n = file_read(e, buffer.chunk(), request);
        if (n < 0) return RESULT_ERROR;
        ParserAudioFrame(e, buffer.chunk(), uint32_t(n), SCAN_BEGIN_POINT);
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
    if (file_seek(e, int64_t(e->data_begin), 0) != 0) return RESULT_ERROR;
    e->cbr = 1;
    e->frame_info.constant_bit_rate = 1;
    ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
    if (buffer.chunk() == nullptr) return RESULT_NO_MEMORY;

    uint64_t covered = 0;  // distance of the file position from data_begin
    uint32_t segment_bytes = 0, segment = 0;
    bool last = false;
    for (;;) {
        int32_t n = file_read(e, buffer.chunk(), scan_request(covered, span));
        if (n < 0) n = 0;  // a failing read ends the probe with what it has
        covered += uint32_t(n);
        segment_bytes += uint32_t(n);
        const uint32_t located = e->frame_info.frame_count;
        ParserAudioFrame(e, buffer.chunk(), uint32_t(n), segment);
        // The first frame's offset is taken from the start of its chunk; the
        // open adds it to the begin point, so it must count from there. This
        // matters when the begin-point search ended early (a read that came
        // back short) and the probe finds the first frame beyond its first chunk.
        if (located == 0 && e->frame_info.frame_count != 0 && segment == SCAN_PROBE_START)
            e->frame_offset_in_chunk += int64_t(covered - uint32_t(n));
        if (uint32_t(n) < SCAN_CHUNK_SIZE || last) break;
        if (segment_bytes < SEGMENT_BYTES) continue;

        // Skips that put the second segment in the middle of the span and the third at its end.
        uint64_t skip = span >= PROBE_BYTES ? (span - PROBE_BYTES) / 2 : 0;
        if (e->data_end == UNKNOWN_END) {
            skip = PROBE_BYTES;
            last = true;  // only one more chunk of a stream without an end
        }
        segment_bytes = 0;
        ++segment;
        if (file_seek(e, int64_t(skip), 1) != 0) break;  // the bytes read next would not be the segment's
        covered += skip;
        if (skip != 0) {
            // The bytes carried, and a frame's remainder still to pass over,
            // belong to the segment left behind, not to the one now read.
            e->carry = 0;
            e->overhang = 0;
        }
    }
    if (e->frame_info.constant_bit_rate == 0) e->cbr = 0;
    return RESULT_OK;
}

MP3_EXPORT uint32_t GetAvrageBitRate(AudioParserBase *e) {
    const uint32_t count = e->frame_info.frame_count;
    e->avg_bit_rate = count ? uint32_t(e->bit_rate_sum / count) : 0;
    return e->avg_bit_rate;
}
