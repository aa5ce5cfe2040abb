// The scan buffer and the chunk requests every scan makes.
#pragma once

#include <cstdint>

#include "engine/audio_parser.h"

namespace mp3p {

// Spans of audio data are measured in 32 bits.
inline uint32_t scan_span(const AudioParserBase *e) { return uint32_t(e->data_end - e->data_begin); }

// The next chunk request of a scan that has read `done` bytes of `span`.
inline uint32_t scan_request(uint64_t done, uint32_t span) {
    if (done >= span) return 0;
    return span - done < SCAN_CHUNK_SIZE ? uint32_t(span - done) : SCAN_CHUNK_SIZE;
}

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
