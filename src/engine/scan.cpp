// Frame scanning: a chunked read of the stream in which the unfinished tail
// of each chunk is carried in front of the next, so that a frame straddling a
// chunk boundary is still seen whole. Three scans use it at open: the search
// for the first frame and the three-segment bit-rate probe.
#include <cstring>

#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/scan_buffer.h"
#include "engine/seek_method.h"
#include "engine/seek_table.h"
#include "mp3/frame_walk.h"

using namespace mp3p;

namespace {

// The probe reads three segments of two chunks: at the start, the middle and
// the end of the span.
constexpr uint32_t SEGMENT_BYTES = 2 * SCAN_CHUNK_SIZE;
constexpr uint32_t PROBE_BYTES = 3 * SEGMENT_BYTES;  // 98304
// Each segment is scanned in the mode of its number. After the third the
// number reaches SCAN_BEGIN_POINT, for the closing request of 0 or 1 byte.
static_assert(SCAN_PROBE_MIDDLE == SCAN_PROBE_START + 1 && SCAN_PROBE_END == SCAN_PROBE_START + 2 &&
              SCAN_BEGIN_POINT == SCAN_PROBE_START + 3);

// The frames that the MP3 callback would find one by one, each where the last
// one ended, walked inline (mp3/frame_walk.h); `base` is the offset of bytes
// from the start of the chunk being read. Returns the bytes walked. The
// counts live in locals while the frames go by: stores through the engine
// would otherwise be made again at every frame.
uint32_t walk_mp3_frames(AudioParserBase *e, const uint8_t *bytes, uint32_t length, int64_t base, uint32_t mode) {
    uint64_t bit_rate_sum = e->bit_rate_sum;
    uint32_t walked = 0;
    if (mode != SCAN_SEEK_TABLE) {
        walked = walk_later_frames(e->frame_info, bytes, length,
                                   [&](const WalkedFrame &f) { bit_rate_sum += f.bit_rate * 1000u; });
    } else {
        uint32_t samples = e->index_samples;
        walked = walk_later_frames(e->frame_info, bytes, length, [&](const WalkedFrame &f) {
            bit_rate_sum += f.bit_rate * 1000u;
            samples += f.samples_per_frame;
            if (samples < f.sample_rate) return;  // this frame does not complete a second
            e->index_samples = samples - f.samples_per_frame;
            count_for_seek_table(e, base + f.offset, f.samples_per_frame, f.sample_rate);
            samples = e->index_samples;
        });
        e->index_samples = samples;
        if (walked != 0) e->sample_rate = e->frame_info.sample_rate;
    }
    e->bit_rate_sum = bit_rate_sum;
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
    // callback is called for every frame.
    const bool walk = e->parse_frame == Mp3ParserFrame;
    e->overhang = 0;
    uint64_t p = 0;
    while (p < length) {
        if (walk && info.frame_count != 0) {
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

int32_t mp3p::find_begin_point(AudioParserBase *e, uint8_t *chunk, HeldChunk &held) {
    const uint64_t span = scan_span(e);
    if (!held.is(e->data_begin, scan_request(0, span)) && !held.file_at(e->data_begin)) {
        const int32_t seek_result = file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START);
        if (seek_result != 0) return seek_result;
        held = HeldChunk::positioned_at(e->data_begin);
    }
    start_scan(e);
    uint64_t total = 0;
    for (;;) {
        const uint32_t request = scan_request(total, span);
        int32_t n = int32_t(held.count);  // the file-header step's bytes, when they are this chunk
        if (!held.is(e->data_begin + total, request)) {
            n = file_read(*e, chunk, request);
            if (n < 0) return RESULT_ERROR;
            held = HeldChunk{true, e->data_begin + total, uint32_t(n)};
        }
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

MP3_EXPORT int32_t ParserFindBeginPoint(AudioParserBase *e) {
    const int32_t seek_result = file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START);
    if (seek_result != 0) return seek_result;
    ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
    if (buffer.chunk() == nullptr) return RESULT_NO_MEMORY;
    HeldChunk held = HeldChunk::positioned_at(e->data_begin);
    return find_begin_point(e, buffer.chunk(), held);
}

namespace {

// The probe's first chunk: the bytes from the begin point that the chunk
// area still holds, moved to its start, and the rest read on behind them.
// -1 when it does not hold them.
int32_t first_probe_chunk(AudioParserBase *e, uint8_t *chunk, const HeldChunk &held, uint32_t request) {
    if (!held.known || e->data_begin < held.at || e->data_begin >= held.at + held.count) return -1;
    const uint32_t skip = uint32_t(e->data_begin - held.at);
    const uint32_t kept = held.count - skip;
    if (kept > request) return -1;
    std::memmove(chunk, chunk + skip, kept);
    const int32_t more = kept < request ? file_read(*e, chunk + kept, request - kept) : 0;
    return int32_t(kept + (more > 0 ? uint32_t(more) : 0));
}

}  // namespace

int32_t mp3p::probe_segments(AudioParserBase *e, uint8_t *chunk, HeldChunk &held) {
    const uint64_t span = scan_span(e);
    start_scan(e);
    int32_t first = first_probe_chunk(e, chunk, held, scan_request(0, span));
    if (first < 0 && !held.file_at(e->data_begin) && file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START) != 0)
        return RESULT_ERROR;
    held = HeldChunk{};  // the probe's reads go elsewhere

    uint64_t covered = 0;  // distance of the file position from data_begin
    uint32_t segment_bytes = 0, segment = 0;
    bool last = false;
    for (;;) {
        int32_t n = first;
        if (n < 0) n = file_read(*e, chunk, scan_request(covered, span));
        first = -1;
        if (n < 0) n = 0;  // a failing read ends the probe with what it has
        covered += uint32_t(n);
        segment_bytes += uint32_t(n);
        const uint32_t located = e->frame_info.frame_count;
        ParserAudioFrame(e, chunk, uint32_t(n), SCAN_PROBE_START + segment);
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
        if (file_seek(*e, int64_t(skip), SEEK_FROM_CURRENT) != 0) break;  // the bytes read next would not be the segment's
        covered += skip;
        if (skip != 0) {
            // The bytes carried, and a frame's remainder still to pass over,
            // belong to the segment left behind, not to the one now read.
            e->carry = 0;
            e->overhang = 0;
        }
    }
    if (e->frame_info.constant_bit_rate == 0) record_seek_fact(e, SeekFact::BitRateVaries);
    return RESULT_OK;
}

MP3_EXPORT int32_t ParserThreeSegmentAudio(AudioParserBase *e) {
    if (file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START) != 0) return RESULT_ERROR;
    record_seek_fact(e, SeekFact::ProbeBegins);
    e->frame_info.constant_bit_rate = 1;
    ScanBuffer buffer(e, SCAN_CHUNK_SIZE);
    if (buffer.chunk() == nullptr) return RESULT_NO_MEMORY;
    HeldChunk held = HeldChunk::positioned_at(e->data_begin);
    return probe_segments(e, buffer.chunk(), held);
}

MP3_EXPORT uint32_t GetAvrageBitRate(AudioParserBase *e) {
    const uint32_t count = e->frame_info.frame_count;
    e->avg_bit_rate = count ? uint32_t(e->bit_rate_sum / count) : 0;
    return e->avg_bit_rate;
}
