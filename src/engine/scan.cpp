// Frame scanning: a chunked read of the stream in which the unfinished tail
// of each chunk is carried in front of the next, so that a frame straddling a
// chunk boundary is still seen whole; the step-by-step forms of the begin-point
// search and the three-segment bit-rate probe, reading 16 KiB chunks. The
// frame loop over each window is a format's (engine/scan_window.h); the open
// runs the same loop over the bytes of its own read plan (open_reads.cpp).
#include <cstring>

#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/frame_loops.h"
#include "engine/scan_buffer.h"
#include "engine/seek_method.h"

using namespace mp3p;

MP3_EXPORT int32_t ParserAudioFrameOverlap(AudioParserBase *e, const uint8_t *window, uint32_t length,
                                           uint32_t mode) {
    CALLED_LOOPS.scan_window(e, window, length, mode);
    return 0;
}

void mp3p::scan_step(AudioParserBase *e, const uint8_t *chunk, uint32_t bytes_read, uint32_t mode,
                     const FrameLoops &loops) {
    // A frame counted in an earlier window may cover the whole chunk.
    if (e->overhang >= bytes_read) {
        e->overhang -= bytes_read;
        return;
    }
    loops.scan_window(e, chunk - e->carry + e->overhang, bytes_read + e->carry - e->overhang, mode);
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

void mp3p::scan_chunk(AudioParserBase *e, uint8_t *chunk, uint32_t bytes_read, uint32_t mode, const FrameLoops &loops) {
    scan_step(e, chunk, bytes_read, mode, loops);
    // A short chunk can be smaller than the carry: the regions may overlap.
    std::memmove(chunk - e->carry, chunk + bytes_read - e->carry, e->carry);
}

MP3_EXPORT int32_t ParserAudioFrame(AudioParserBase *e, uint8_t *chunk, uint32_t bytes_read, uint32_t mode) {
    scan_chunk(e, chunk, bytes_read, mode, CALLED_LOOPS);
    return 0;
}

MP3_EXPORT int32_t ParserFindBeginPoint(AudioParserBase *e) { return find_begin_point(e, CALLED_LOOPS); }

int32_t mp3p::find_begin_point(AudioParserBase *e, const FrameLoops &loops) {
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
        scan_chunk(e, chunk, uint32_t(n), SCAN_BEGIN_POINT, loops);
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
        scan_chunk(e, chunk, uint32_t(n), SCAN_PROBE_START + segment, CALLED_LOOPS);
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
