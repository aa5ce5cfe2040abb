// The engine's file callbacks and scan buffers, over the library's host door.
#pragma once

#include <cstdint>

#include "common/host_io.h"
#include "engine/audio_parser.h"

namespace mp3p {

inline HostFile host_file(const AudioParserBase *e) { return HostFile(e->file_ops, e->file_handle, e->context); }

inline int32_t file_read(AudioParserBase *e, void *dst, uint32_t n) { return host_file(e).read(dst, n); }
inline int32_t file_seek(AudioParserBase *e, int64_t offset, int32_t origin) {
    return host_file(e).seek(offset, origin);
}
inline int64_t file_tell(AudioParserBase *e) { return host_file(e).tell(); }
inline uint64_t file_size(AudioParserBase *e) {
    const int64_t size = host_file(e).size();
    return size > 0 ? uint64_t(size) : 0;  // a negative size means as little as none
}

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
