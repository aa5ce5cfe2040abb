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
    e->carry = 0;
    e->overhang = 0;
}

// What a chunk area holds when a step of the open begins: the file's bytes
// from `at` on, `count` of them (maybe none), with the file standing right
// after them; or, not known, nothing. A step takes its first chunk from
// there when those are the bytes it would read, and reads on without a seek
// when the file already stands where it starts.
struct HeldChunk {
    bool known = false;
    uint64_t at = 0;
    uint32_t count = 0;

    static HeldChunk positioned_at(uint64_t pos) { return HeldChunk{true, pos, 0}; }
    // Whether the held bytes are the `request` bytes from `pos` on.
    [[nodiscard]] bool is(uint64_t pos, uint32_t request) const {
        return known && count != 0 && at == pos && count == request;
    }
    [[nodiscard]] bool file_at(uint64_t pos) const { return known && at + count == pos; }
};

// The open's steps over one chunk area (open.cpp, scan.cpp); each exported
// step runs its own over a buffer of its own.
int32_t read_file_header(AudioParserBase *e, uint8_t *chunk, HeldChunk &held);
int32_t find_begin_point(AudioParserBase *e, uint8_t *chunk, HeldChunk &held);
int32_t probe_segments(AudioParserBase *e, uint8_t *chunk, HeldChunk &held);

// The chunk area of a scan buffer, handed back on every path out of a scan.
class ScanBuffer {
public:
    ScanBuffer(AudioParserBase *e, uint32_t chunk_size) : e_(e), chunk_(AudioParserGetBuffer(e, chunk_size)) {}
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
