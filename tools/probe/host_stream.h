// The stream behind one parser instance, as mp3probe hosts it: the FileOps
// callbacks over pread with a 32 KiB block in front of the file, and the
// BufferOps callbacks that hand out malloc'd sample buffers.
//
// Sample delivery asks for 4 header bytes and then the frame body, so a host
// that passed every Read through to the kernel would make two system calls
// per frame. Serving reads from the block makes it about one pread per 80
// frames at 128 kbit/s.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp3parser.h"

namespace probe {

inline constexpr uint32_t HOST_BLOCK_SIZE = 32768;

struct HostStats {
    uint64_t opens = 0, closes = 0, reads = 0, seeks = 0, tells = 0, sizes = 0;
    uint64_t bytes_served = 0;   // bytes handed to the library by Read
    uint64_t preads = 0;         // system calls made to serve them
    uint64_t bytes_fetched = 0;  // bytes those system calls returned
    uint64_t buffers_requested = 0, buffers_released = 0;
};

// One HostStream is the context of one parser instance: the library passes it
// back on every FileOps and BufferOps call. Not copyable: the library keeps
// its address.
class HostStream {
public:
    explicit HostStream(std::string path);
    ~HostStream();
    HostStream(const HostStream &) = delete;
    HostStream &operator=(const HostStream &) = delete;

    static const FileOps &file_ops();
    static const BufferOps &buffer_ops();

    const std::string &path() const { return path_; }
    // errno of the failed Open (or of the first failed pread); 0 when none.
    int error() const { return error_; }
    bool is_open() const { return fd_ >= 0; }
    int64_t position() const { return pos_; }
    int64_t size() const { return size_; }
    // Position after the last byte the last Read returned.
    int64_t last_read_end() const { return last_read_end_; }
    const HostStats &stats() const { return stats_; }
    void reset_stats() { stats_ = HostStats{}; }

    // Reads the file directly, not through the library (for the tool's own
    // look at bytes, such as naming an information-tag frame).
    std::vector<uint8_t> peek(int64_t offset, uint32_t count) const;

private:
    static void *Open(const char *name, const char *mode, void *context);
    static int32_t Close(void *handle, void *context);
    static int32_t Read(void *handle, void *buffer, uint32_t count, void *context);
    static int32_t Seek(void *handle, int64_t offset, int32_t origin, void *context);
    static int64_t Tell(void *handle, void *context);
    static int64_t Size(void *handle, void *context);
    static uint8_t *RequestBuffer(uint32_t stream, uint32_t *size, void **buffer_context, void *context);
    static void ReleaseBuffer(uint32_t stream, uint8_t *buffer, void *buffer_context, void *context);

    int32_t read(uint8_t *dst, uint32_t count);
    int refill();  // 1 data, 0 end of file, -1 error

    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    int64_t last_read_end_ = 0;
    std::vector<uint8_t> block_;
    int64_t block_start_ = 0;
    uint32_t block_len_ = 0;
    HostStats stats_;
};

// Process-wide counters of the MemOps table (MemOps calls carry no context).
struct HostMemoryStats {
    uint64_t allocations;
    uint64_t frees;
    uint64_t failed;
};
const MemOps &host_mem_ops();
HostMemoryStats host_memory_stats();

}  // namespace probe
