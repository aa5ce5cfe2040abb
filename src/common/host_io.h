// The library's one door to the host: every FileOps, MemOps and BufferOps
// call in the library is made here and nowhere else. A missing slot behaves
// like a failing call, never a call through a null pointer, and a read that
// claims more bytes than were asked for counts as a failure.
//
// Every record that holds an open host file (the instance, the engine, the
// ID3 reader) names its parts file_ops, file_handle and context, so the file
// calls take the record itself: nothing is built per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mp3parser.h"

// The host's tables are part of the interface: slot order and count are
// fixed, and the library calls them by position.
static_assert(std::is_standard_layout_v<FileOps> && std::is_trivially_copyable_v<FileOps>);
static_assert(std::is_standard_layout_v<MemOps> && std::is_trivially_copyable_v<MemOps>);
static_assert(std::is_standard_layout_v<BufferOps> && std::is_trivially_copyable_v<BufferOps>);
static_assert(sizeof(FileOps) == 9 * sizeof(void *) && offsetof(FileOps, Open) == 0 &&
              offsetof(FileOps, Close) == 1 * sizeof(void *) && offsetof(FileOps, Read) == 2 * sizeof(void *) &&
              offsetof(FileOps, Seek) == 3 * sizeof(void *) && offsetof(FileOps, Tell) == 4 * sizeof(void *) &&
              offsetof(FileOps, Size) == 5 * sizeof(void *) && offsetof(FileOps, Reserved8) == 8 * sizeof(void *));
static_assert(sizeof(MemOps) == 4 * sizeof(void *) && offsetof(MemOps, Calloc) == 0 &&
              offsetof(MemOps, Malloc) == 1 * sizeof(void *) && offsetof(MemOps, Free) == 2 * sizeof(void *) &&
              offsetof(MemOps, Reserved3) == 3 * sizeof(void *));
static_assert(sizeof(BufferOps) == 2 * sizeof(void *) && offsetof(BufferOps, RequestBuffer) == 0 &&
              offsetof(BufferOps, ReleaseBuffer) == sizeof(void *));

namespace mp3p {

// FileOps.Seek origins.
enum SeekOrigin : int32_t {
    SEEK_FROM_START = 0,
    SEEK_FROM_CURRENT = 1,  // only to skip forward between the probe's segments
    SEEK_FROM_END = 2,      // only for the trailing ID3v1 record
};

// The stream index of every BufferOps call: the library has one stream.
inline constexpr uint32_t BUFFER_STREAM = 0;

// ---------------------------------------------------------------- FileOps

// The instance's one open: a null name and "rb"; the context names the stream.
template <typename Holder>
[[nodiscard]] void *file_open(const Holder &h) {
    return h.file_ops.Open ? h.file_ops.Open(nullptr, "rb", h.context) : nullptr;
}

template <typename Holder>
void file_close(const Holder &h) {
    if (h.file_ops.Close && h.file_handle) h.file_ops.Close(h.file_handle, h.context);
}

// Bytes read; 0 or less: nothing was read.
template <typename Holder>
[[nodiscard]] int32_t file_read(const Holder &h, void *dst, uint32_t n) {
    if (h.file_ops.Read == nullptr) return -1;
    const int32_t got = h.file_ops.Read(h.file_handle, dst, n, h.context);
    // A host that claims more than fits is not believed; a negative count
    // turns into a large one here and goes the same way.
    return uint32_t(got) <= n ? got : -1;
}

// 0 on success.
template <typename Holder>
int32_t file_seek(const Holder &h, int64_t offset, SeekOrigin origin) {
    return h.file_ops.Seek ? h.file_ops.Seek(h.file_handle, offset, origin, h.context) : -1;
}

template <typename Holder>
[[nodiscard]] int64_t file_tell(const Holder &h) {
    return h.file_ops.Tell ? h.file_ops.Tell(h.file_handle, h.context) : 0;
}

// The size as the host reports it; 0: unknown.
template <typename Holder>
[[nodiscard]] int64_t file_size(const Holder &h) {
    return h.file_ops.Size ? h.file_ops.Size(h.file_handle, h.context) : 0;
}

// ---------------------------------------------------------------- sealed slots

// Sample delivery calls Read and RequestBuffer for every frame. In the
// tables it calls them through, a missing slot is replaced when the table is
// copied by one that fails as the door makes a missing slot fail: checked
// once, at creation, instead of before every call.
inline int32_t read_nothing(void *, void *, uint32_t, void *) { return -1; }
inline uint8_t *give_no_buffer(uint32_t, uint32_t *, void **, void *) { return nullptr; }
inline void seal(FileOps &ops) {
    if (ops.Read == nullptr) ops.Read = read_nothing;
}
inline void seal(BufferOps &ops) {
    if (ops.RequestBuffer == nullptr) ops.RequestBuffer = give_no_buffer;
}

// file_read through a sealed table.
template <typename Holder>
[[nodiscard]] int32_t sealed_read(const Holder &h, void *dst, uint32_t n) {
    const int32_t got = h.file_ops.Read(h.file_handle, dst, n, h.context);
    return uint32_t(got) <= n ? got : -1;
}

// A read of 1 to n bytes through a sealed table, their count in `got`:
// false when nothing was read or more was claimed than asked for (n > 0).
template <typename Holder>
[[nodiscard]] bool sealed_read_some(const Holder &h, void *dst, uint32_t n, uint32_t &got) {
    got = uint32_t(h.file_ops.Read(h.file_handle, dst, n, h.context));
    return got - 1 < n;  // a count of 0 or less wraps above every n
}

// buffer_request through a sealed table.
[[nodiscard]] inline uint8_t *sealed_buffer_request(const BufferOps &ops, void *context, uint32_t *size,
                                                    void **buffer_context) {
    return ops.RequestBuffer(BUFFER_STREAM, size, buffer_context, context);
}

// ---------------------------------------------------------------- MemOps

[[nodiscard]] inline void *alloc(const MemOps &mem, uint32_t size) {
    return mem.Malloc ? mem.Malloc(size) : nullptr;
}
// Zeroed by the host: only for records that rely on it.
[[nodiscard]] inline void *alloc_zeroed(const MemOps &mem, uint32_t count, uint32_t size) {
    return mem.Calloc ? mem.Calloc(count, size) : nullptr;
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

// ---------------------------------------------------------------- BufferOps

// A buffer of at least *size bytes, or null.
[[nodiscard]] inline uint8_t *buffer_request(const BufferOps &ops, void *context, uint32_t *size,
                                             void **buffer_context) {
    return ops.RequestBuffer ? ops.RequestBuffer(BUFFER_STREAM, size, buffer_context, context) : nullptr;
}
inline void buffer_release(const BufferOps &ops, void *context, uint8_t *buffer, void *buffer_context) {
    if (ops.ReleaseBuffer) ops.ReleaseBuffer(BUFFER_STREAM, buffer, buffer_context, context);
}

}  // namespace mp3p
