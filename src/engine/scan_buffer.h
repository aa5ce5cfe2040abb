// The scan buffer and the chunk requests every scan makes.
#pragma once

#include <cstdint>

#include "engine/audio_parser.h"

namespace mp3p {

// Spans of audio data are measured in 64 bits, like every file position: a
// span cut to 32 bits would end the scans of a file past 4 GiB early and put
// the probe's segments short of its middle and end. A begin point past the
// end leaves nothing to scan, not a wrapped span.
inline uint64_t scan_span(const AudioParserBase *e) {
    return e->data_end > e->data_begin ? e->data_end - e->data_begin : 0;
}

// The next chunk request of a scan that has read `done` bytes of `span`.
inline uint32_t scan_request(uint64_t done, uint64_t span) {
    if (done >= span) return 0;
    return span - done < SCAN_CHUNK_SIZE ? uint32_t(span - done) : SCAN_CHUNK_SIZE;
}

// A new scan: no frame counted, nothing carried.
inline void start_scan(AudioParserBase *e) {
    e->bit_rate_sum = 0;
    e->frame_info.frame_count = 0;
    e->frame_info.lost_sync = 0;
    e->carry = 0;
    e->overhang = 0;
}

// The probe reads three segments of two chunks: at the start, the middle and
// the end of the span. Each segment is scanned in the mode of its number;
// after the third the number reaches SCAN_BEGIN_POINT, for the closing 0 or 1
// byte that puts the third segment's end on the span's.
inline constexpr uint32_t SEGMENT_BYTES = 2 * SCAN_CHUNK_SIZE;
inline constexpr uint32_t PROBE_BYTES = 3 * SEGMENT_BYTES;  // 98304
static_assert(SCAN_PROBE_MIDDLE == SCAN_PROBE_START + 1 && SCAN_PROBE_END == SCAN_PROBE_START + 2 &&
              SCAN_BEGIN_POINT == SCAN_PROBE_START + 3);

// The skip before the middle segment and before the end segment: they put
// the second segment in the middle of the span and the third at its end.
[[nodiscard]] inline uint64_t probe_skip(uint64_t span) { return span >= PROBE_BYTES ? (span - PROBE_BYTES) / 2 : 0; }

// After a skip the bytes carried, and a frame's remainder still to pass
// over, belong to the segment left behind; and the bytes read next do not
// continue from a frame, so their first frame is one found after lost sync.
inline void skip_scan(AudioParserBase *e) {
    e->carry = 0;
    e->overhang = 0;
    e->frame_info.lost_sync = 1;
}

// One chunk step without moving the carried tail: the frame loop over the
// carried bytes, which lie just before chunk, and the bytes_read at chunk.
// The next step's bytes must follow with the carry just before them:
// ParserAudioFrame moves it in front of the same chunk area.
void scan_step(AudioParserBase *e, const uint8_t *chunk, uint32_t bytes_read, uint32_t mode);

// A new scan buffer of carry_room bytes and a chunk area of chunk_size
// behind them: the chunk area, or null.
uint8_t *scan_buffer(AudioParserBase *e, uint32_t carry_room, uint32_t chunk_size);

// The chunk area of a scan buffer, handed back on every path out of a scan.
class ScanBuffer {
public:
    ScanBuffer(AudioParserBase *e, uint32_t chunk_size) : e_(e), chunk_(AudioParserGetBuffer(e, chunk_size)) {}
    // A buffer of carry_room bytes before a chunk area of chunk_size.
    ScanBuffer(AudioParserBase *e, uint32_t carry_room, uint32_t chunk_size)
        : e_(e), chunk_(scan_buffer(e, carry_room, chunk_size)) {}
    ~ScanBuffer() {
        if (chunk_) AudioParserFreeBuffer(e_, chunk_);
    }
    ScanBuffer(const ScanBuffer &) = delete;
    ScanBuffer &operator=(const ScanBuffer &) = delete;
    uint8_t *chunk() const { return chunk_; }

private:
    AudioParserBase *e_;
    uint8_t *chunk_;
};

}  // namespace mp3p
