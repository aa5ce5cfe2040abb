// The library's one door to the host's file and memory callbacks. A missing
// slot behaves like a failing call, never a call through a null pointer, and
// a read that claims more bytes than were asked for counts as a failure.
#pragma once

#include <cstdint>

#include "mp3parser.h"

namespace mp3p {

// The host's file callbacks bound to one open file.
class HostFile {
public:
    HostFile(const FileOps &ops, void *handle, void *context) : ops_(ops), handle_(handle), context_(context) {}

    // Bytes read; 0 or less: nothing was read.
    int32_t read(void *dst, uint32_t n) const {
        if (ops_.Read == nullptr) return -1;
        const int32_t got = ops_.Read(handle_, dst, n, context_);
        if (got > 0 && uint32_t(got) > n) return -1;  // a host that claims more than fits is not believed
        return got;
    }
    int32_t seek(int64_t offset, int32_t origin) const {
        return ops_.Seek ? ops_.Seek(handle_, offset, origin, context_) : -1;
    }
    int64_t tell() const { return ops_.Tell ? ops_.Tell(handle_, context_) : 0; }
    int64_t size() const { return ops_.Size ? ops_.Size(handle_, context_) : 0; }

private:
    const FileOps &ops_;
    void *handle_;
    void *context_;
};

[[nodiscard]] inline void *alloc(const MemOps &mem, uint32_t size) {
    return mem.Malloc ? mem.Malloc(size) : nullptr;
}
inline void release(const MemOps &mem, void *block) {
    if (block && mem.Free) mem.Free(block);
}

// A block from the host's allocator, released when it goes out of scope.
class HostBlock {
public:
    HostBlock(const MemOps &mem, uint32_t size) : mem_(mem), block_(alloc(mem, size)) {}
    ~HostBlock() { release(mem_, block_); }
    HostBlock(const HostBlock &) = delete;
    HostBlock &operator=(const HostBlock &) = delete;
    template <typename T = uint8_t> [[nodiscard]] T *as() const { return static_cast<T *>(block_); }
    explicit operator bool() const { return block_ != nullptr; }

private:
    const MemOps &mem_;
    void *block_;
};

}  // namespace mp3p
