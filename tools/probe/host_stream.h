// The stream behind one parser instance, as mp3probe hosts it: the FileOps
// callbacks over pread with a 32 KiB block in front of the file, and the
// BufferOps callbacks that hand out malloc'd sample buffers.
//
// Sample delivery asks for 4 header bytes and then the frame body, so a host
// that passed every Read through to the kernel would make two system calls
// per frame. Serving reads from the block makes it about one pread per 80
// frames at 128 kbit/s.
//
// A pipe ("-" for standard input, or a named FIFO) cannot be read at an
// offset, so everything read from it is kept in memory: the library's seeks
// back within what has been read, and forward seeks (served by reading on),
// then succeed like seeks in a file. A pipe's length is known only once it
// has ended, so for an ordinary instance Size reads the pipe to its end; a
// live instance is told that the length is unknown and only a window of the
// last bytes read is kept. A seek the pipe cannot serve fails and says why on
// stderr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp3parser.h"

namespace probe {

inline constexpr uint32_t HOST_BLOCK_SIZE = 32768;

struct HostStats {
    uint64_t opens = 0, closes = 0, reads = 0, seeks = 0, tells = 0, sizes = 0;
    uint64_t bytes_requested = 0;  // bytes the library asked Read for
    uint64_t bytes_served = 0;     // bytes Read gave it (the same bytes may be asked for again)
    uint64_t system_reads = 0;     // pread (file) or read (pipe) calls made to serve them
    uint64_t bytes_fetched = 0;    // bytes those system calls returned
    uint64_t buffers_requested = 0, buffers_released = 0;
};

// One HostStream is the context of one parser instance: the library passes it
// back on every FileOps and BufferOps call. Not copyable: the library keeps
// its address.
class HostStream {
public:
    explicit HostStream(std::string path);  // "-": standard input
    ~HostStream();
    HostStream(const HostStream &) = delete;
    HostStream &operator=(const HostStream &) = delete;

    static const FileOps &file_ops();
    static const BufferOps &buffer_ops();

    // Set before the parser is created: a live instance's pipe keeps only a
    // window and reports its length as unknown.
    void set_live(bool live) { live_ = live; }
    // Set before the parser is created, for an open that reads a few pieces
    // of the file and no more (a catalogue scan): the kernel reads no more
    // than each pread asks for, until the reads run in sequence, when its
    // read-ahead comes back (a duration scan, delivery).
    void set_scattered(bool scattered) { scattered_ = scattered; }

    const std::string &path() const { return path_; }
    // The path for messages: "standard input" for "-".
    std::string name() const;
    // errno of the failed Open (or of the first failed system read); 0 when none.
    int error() const { return error_; }
    bool is_open() const { return fd_ >= 0; }
    bool is_pipe() const { return pipe_; }
    int64_t position() const { return pos_; }
    // The length in bytes, and whether it is known (a live pipe's is not).
    int64_t size() const { return size_; }
    bool size_known() const { return !pipe_ || pipe_ended_; }
    // Position after the last byte the last Read returned.
    int64_t last_read_end() const { return last_read_end_; }
    const HostStats &stats() const { return stats_; }
    void reset_stats() { stats_ = HostStats{}; }

    // Bytes of the stream read directly, not through the library (for the
    // tool's own look at them, such as the stream description).
    std::vector<uint8_t> peek(int64_t offset, uint32_t count);

private:
    static void *Open(const char *name, const char *mode, void *context);
    static int32_t Close(void *handle, void *context);
    static int32_t Read(void *handle, void *buffer, uint32_t count, void *context);
    static int32_t Seek(void *handle, int64_t offset, int32_t origin, void *context);
    static int64_t Tell(void *handle, void *context);
    static int64_t Size(void *handle, void *context);
    static uint8_t *RequestBuffer(uint32_t stream, uint32_t *size, void **buffer_context, void *context);
    static void ReleaseBuffer(uint32_t stream, uint8_t *buffer, void *buffer_context, void *context);

    bool open_fd();
    int32_t read(uint8_t *dst, uint32_t count);
    int32_t read_file(uint8_t *dst, uint32_t count, bool &failed);
    int32_t read_pipe(uint8_t *dst, uint32_t count, bool &failed);
    int refill();  // 1 data, 0 end of file, -1 error
    void note_system_read(int64_t at, int64_t n);  // read-ahead back once reads run in sequence
    bool pipe_fill_to(int64_t end);  // false on a read error
    void pipe_trim();
    void note(const std::string &message);

    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool live_ = false;
    bool scattered_ = false;
    int64_t last_system_end_ = -1;  // where the last pread ended
    int in_sequence_ = 0;           // preads in a row that began where the one before ended
    int64_t size_ = 0;
    int64_t pos_ = 0;
    int64_t last_read_end_ = 0;
    // A file: the block in front of it.
    std::vector<uint8_t> block_;
    int64_t block_start_ = 0;
    uint32_t block_len_ = 0;
    // A pipe: every byte read from kept_start_ on.
    bool pipe_ = false;
    bool pipe_ended_ = false;
    std::vector<uint8_t> kept_;
    int64_t kept_start_ = 0;
    std::vector<std::string> notes_;
    HostStats stats_;
};

// Asks the kernel to start reading, without waiting, the bytes of `path`
// that an open will read first: its first 128 KiB (an ID3v2 tag and the
// first frames, for most files) and its last page (an ID3v1 record). A scan
// calls it for the files it opens next, so that their reads overlap the
// parsing of the file at hand.
void prefetch_file(const std::string &path);

// The second step, for a file prefetch_file was called for a while before:
// when its first bytes have arrived and name an ID3v2 tag that runs past
// those 128 KiB, asks for the rest of the tag and the 32 KiB after it, which
// the open reads next. It never waits for the disk: a head that has not
// arrived yet is left as it is.
void prefetch_tag(const std::string &path);

// Process-wide counters of the MemOps table (MemOps calls carry no context).
struct HostMemoryStats {
    uint64_t allocations;
    uint64_t frees;
    uint64_t failed;
};
const MemOps &host_mem_ops();
HostMemoryStats host_memory_stats();

}  // namespace probe
