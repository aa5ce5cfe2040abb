// A test host: the callback tables a media framework would pass, over an
// in-memory stream or a real file, with counters and injectable faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp3parser.h"

namespace testhost {

// Counting allocator behind the MemOps table. MemOps carries no context, so
// its state is process-wide; tests reset it at the start.
struct Memory {
    static const MemOps &ops();
    static void reset();             // forget counters and faults (live blocks must be 0)
    static void fail_at(int n);      // fail the n-th allocation from now (1-based); 0: never
    static void fail_all(bool on);   // every allocation fails while on
    static int live_blocks();
    static uint64_t live_bytes();
    static uint64_t peak_bytes();    // highest live_bytes since reset
    static int allocations();        // successful and failed, since reset
    static uint64_t allocated_bytes();
};

// What a failing Read does: returns -1, returns 0, or reads and then claims
// one byte more than it was asked for.
enum class ReadFailure { Error, Nothing, TooMany };

struct FileFaults {
    bool fail_open = false;
    int fail_seek_call = 0;      // the n-th Seek call fails (1-based); 0: none
    bool fail_all_seeks = false;
    int fail_read_call = 0;      // the n-th Read call fails; 0: none
    int fail_reads_from = 0;     // every Read from the n-th on fails; 0: none
    ReadFailure read_failure = ReadFailure::Error;
    uint32_t max_read = 0;       // serve at most this many bytes per Read; 0: no limit
    bool zero_size = false;      // Size answers 0
    int64_t size_override = -1;  // Size answers this when >= 0
    // A file rewritten while it is read: once the rewrite_after_read-th Read
    // (1-based; 0: never) has returned, the bytes from rewrite_at on are
    // rewrite_bytes (in-memory files only; the file does not grow).
    int rewrite_after_read = 0;
    int64_t rewrite_at = 0;
    std::vector<uint8_t> rewrite_bytes;
    int64_t tell_bias = 0;       // Tell answers the position plus this
};

class Host {
public:
    static Host memory(std::vector<uint8_t> bytes);
    static Host file(const std::string &path);  // reads through pread on a real file

    Host(Host &&) noexcept;
    Host &operator=(Host &&) = delete;
    Host(const Host &) = delete;
    ~Host();

    FileOps file_ops{};
    BufferOps buffer_ops{};
    FileFaults faults;

    // File counters.
    int opens = 0, closes = 0, reads = 0, seeks = 0, tells = 0, sizes = 0;
    int empty_reads = 0;  // Read calls that asked for 0 bytes
    uint64_t bytes_read = 0;
    bool opens_were_null_rb = true;  // every Open got a null name and mode "rb"

    // Buffer tracking: the host owns delivered buffers; the Host frees them at the end.
    int buffers_requested = 0, buffers_released = 0;
    bool fail_next_buffer = false;
    bool fail_all_buffers = false;
    uint32_t last_requested_size = 0;

    void *context() { return this; }
    const std::vector<uint8_t> &bytes() const { return data_; }
    int64_t position() const { return pos_; }
    bool is_open() const { return open_; }
    void free_buffer(uint8_t *buffer);  // a buffer delivered to the host, given back

private:
    Host();
    void install();
    void rewrite();  // applies faults.rewrite_bytes
    std::vector<uint8_t> data_;
    int fd_ = -1;
    int64_t file_size_ = 0;
    int64_t pos_ = 0;
    bool open_ = false;
    std::vector<uint8_t *> outstanding_;

    friend struct Callbacks;
};

// A created parser, deleted at scope end.
struct Parser {
    ParserHandle handle = nullptr;
    int32_t result = RESULT_ERROR;
    Parser(Host &host, uint32_t flags = 0);
    ~Parser();
    Parser(const Parser &) = delete;
    explicit operator bool() const { return handle != nullptr; }
};

// One delivered sample.
struct Sample {
    int32_t result;
    uint32_t size;
    uint64_t time_us;
    uint32_t flags;
    std::vector<uint8_t> data;
};
Sample next_sample(Host &host, ParserHandle handle);

// Read a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

}  // namespace testhost
