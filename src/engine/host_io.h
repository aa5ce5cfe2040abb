// The engine's only way to the host's file and memory callbacks. Results are
// normalised here: a missing slot or a count above what was asked counts as
// a failure, so the rest of the engine can trust what it gets back.
#pragma once

#include <cstdint>

#include "engine/audio_parser.h"

namespace mp3p {

inline int32_t file_read(AudioParserBase *e, void *dst, uint32_t n) {
    if (e->file_ops.Read == nullptr) return -1;
    const int32_t got = e->file_ops.Read(e->file_handle, dst, n, e->context);
    if (got > 0 && uint32_t(got) > n) return -1;  // a host that claims more than fits is not believed
    return got;
}

inline int32_t file_seek(AudioParserBase *e, int64_t offset, int32_t origin) {
    if (e->file_ops.Seek == nullptr) return -1;
    return e->file_ops.Seek(e->file_handle, offset, origin, e->context);
}

inline int64_t file_tell(AudioParserBase *e) {
    if (e->file_ops.Tell == nullptr) return 0;
    return e->file_ops.Tell(e->file_handle, e->context);
}

inline uint64_t file_size(AudioParserBase *e) {
    if (e->file_ops.Size == nullptr) return 0;
    const int64_t size = e->file_ops.Size(e->file_handle, e->context);
    return size > 0 ? uint64_t(size) : 0;  // a negative size means as little as none
}

// A block from the host's allocator, released when it goes out of scope.
class HostBlock {
public:
    HostBlock(const MemOps &ops, uint32_t size) : ops_(ops) {
        data_ = ops.Malloc ? static_cast<uint8_t *>(ops.Malloc(size)) : nullptr;
    }
    ~HostBlock() {
        if (data_ && ops_.Free) ops_.Free(data_);
    }
    HostBlock(const HostBlock &) = delete;
    HostBlock &operator=(const HostBlock &) = delete;
    uint8_t *get() const { return data_; }

private:
    const MemOps &ops_;
    uint8_t *data_;
};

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
