/*
 * Plays the program around the parser: file, buffer and memory callbacks that count their calls,
 * fail on request and abort when the parser breaks their rules. The callbacks find their Host
 * through the context pointer and serve its file from memory or from a descriptor, with pos_ as
 * the one file position. Buffers handed out stay listed in the Host until freed. Heap figures live
 * in one state shared by the whole program, so reset them before counting.
 */
#include "host/test_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace testhost {

namespace {

struct MemoryState {
    std::unordered_map<void *, uint32_t> live;
    uint64_t live_bytes = 0, peak = 0, total = 0;
    int allocations = 0;
    int fail_countdown = 0;
    bool fail_all = false;
};
MemoryState &mem() {
    static MemoryState state;
    return state;
}

// Counts the attempt even when it is refused. After fail_at(3) the third call from then on takes
// the countdown from 1 to 0 and fails; it then stays at 0, which means off, so later calls
// succeed.
bool should_fail() {
    MemoryState &m = mem();
    ++m.allocations;
    if (m.fail_all) return true;
    if (m.fail_countdown > 0 && --m.fail_countdown == 0) return true;
    return false;
}

void *track(void *p, uint32_t n) {
    MemoryState &m = mem();
    m.live[p] = n;
    m.live_bytes += n;
    m.total += n;
    m.peak = std::max(m.peak, m.live_bytes);
    return p;
}

void *test_malloc(uint32_t n) {
    if (should_fail()) return nullptr;
    void *p = std::malloc(n ? n : 1);
    if (!p) return nullptr;
    std::memset(p, 0xA5, n);  // fresh memory is never zero by accident
    return track(p, n);
}

void *test_calloc(uint32_t count, uint32_t size) {
    if (should_fail()) return nullptr;
    // The product is formed in 64 bits: 65536 * 65536 would wrap to 0 in 32 bits and yield a tiny
    // block, but here it is refused.
    const uint64_t n = uint64_t(count) * size;
    if (n > UINT32_MAX) return nullptr;
    void *p = std::calloc(n ? n : 1, 1);
    if (!p) return nullptr;
    return track(p, uint32_t(n));
}

void test_free(void *p) {
    if (!p) return;
    MemoryState &m = mem();
    auto it = m.live.find(p);
    if (it == m.live.end()) std::abort();  // freeing what was not allocated here, or twice
    m.live_bytes -= it->second;
    m.live.erase(it);
    std::free(p);
}

const MemOps kMemOps = {test_calloc, test_malloc, test_free, nullptr};

}  // namespace

const MemOps &Memory::ops() { return kMemOps; }
// Blocks still live stay tracked, so they can be freed after the reset; the peak restarts from
// their bytes rather than 0, and pending failures are cleared.
void Memory::reset() {
    MemoryState &m = mem();
    m.peak = m.live_bytes;
    m.total = 0;
    m.allocations = 0;
    m.fail_countdown = 0;
    m.fail_all = false;
}
void Memory::fail_at(int n) { mem().fail_countdown = n; }
void Memory::fail_all(bool on) { mem().fail_all = on; }
int Memory::live_blocks() { return int(mem().live.size()); }
uint64_t Memory::live_bytes() { return mem().live_bytes; }
uint64_t Memory::peak_bytes() { return mem().peak; }
int Memory::allocations() { return mem().allocations; }
uint64_t Memory::allocated_bytes() { return mem().total; }

struct Callbacks {
    static Host &host(void *context) { return *static_cast<Host *>(context); }

    static void *open(const char *name, const char *mode, void *context) {
        Host &h = host(context);
        ++h.opens;
        if (name != nullptr || mode == nullptr || std::strcmp(mode, "rb") != 0) h.opens_were_null_rb = false;
        if (h.faults.fail_open) return nullptr;
        h.open_ = true;
        h.pos_ = 0;
        return &h;  // any non-null handle
    }
    static int32_t close(void *handle, void *context) {
        Host &h = host(context);
        if (handle != &h) std::abort();
        ++h.closes;
        h.open_ = false;
        return 0;
    }
    static int32_t read(void *handle, void *buffer, uint32_t count, void *context) {
        Host &h = host(context);
        if (handle != &h || !h.open_) std::abort();
        ++h.reads;
        if (count == 0) ++h.empty_reads;
        // Calls count from 1 and 0 turns a fault off. With 3, fail_read_call fails the third read
        // alone, fail_reads_from the third and all later ones.
        const bool fails = (h.faults.fail_read_call && h.reads == h.faults.fail_read_call) ||
                           (h.faults.fail_reads_from && h.reads >= h.faults.fail_reads_from);
        if (fails && h.faults.read_failure != ReadFailure::TooMany)
            return h.faults.read_failure == ReadFailure::Error ? -1 : 0;
        const int32_t got = read_bytes(h, buffer, count);
        // TooMany does the real read first, so data and position move on, and then claims one byte
        // more than asked for, 4097 for 4096; the cap keeps the sum within int32_t.
        if (fails) return count < uint32_t(INT32_MAX) ? int32_t(count + 1) : INT32_MAX;
        return got;
    }
    static int32_t read_bytes(Host &h, void *buffer, uint32_t count) {
        uint64_t n = count;
        if (h.faults.max_read && n > h.faults.max_read) n = h.faults.max_read;
        if (h.pos_ >= h.file_size_) return 0;
        n = std::min<uint64_t>(n, uint64_t(h.file_size_ - h.pos_));
        if (n == 0) return 0;
        if (h.fd_ >= 0) {
            // pread takes the offset as an argument, so the descriptor's own offset, left at the
            // end by Host::file, does not matter.
            const ssize_t got = ::pread(h.fd_, buffer, n, h.pos_);
            if (got < 0) return -1;
            n = uint64_t(got);
        } else {
            std::memcpy(buffer, h.data_.data() + h.pos_, n);
        }
        h.pos_ += int64_t(n);
        h.bytes_read += n;
        // The bytes have already been copied, so this read returns the old content and later reads
        // the new.
        if (h.faults.rewrite_after_read == h.reads) h.rewrite();
        return int32_t(n);
    }
    static int32_t seek(void *handle, int64_t offset, int32_t origin, void *context) {
        Host &h = host(context);
        if (handle != &h || !h.open_) std::abort();
        ++h.seeks;
        if (h.faults.fail_all_seeks) return -1;
        if (h.faults.fail_seek_call && h.seeks == h.faults.fail_seek_call) return -1;
        int64_t base = 0;
        if (origin == 1) base = h.pos_;
        else if (origin == 2) base = h.file_size_;
        else if (origin != 0) return -1;
        const int64_t target = base + offset;
        if (target < 0) return -1;
        h.pos_ = target;  // beyond the end is allowed, as with a real file
        return 0;
    }
    static int64_t tell(void *handle, void *context) {
        Host &h = host(context);
        if (handle != &h) std::abort();
        ++h.tells;
        return h.pos_ + h.faults.tell_bias;
    }
    static int64_t size(void *handle, void *context) {
        Host &h = host(context);
        if (handle != &h) std::abort();
        ++h.sizes;
        if (h.faults.zero_size) return 0;
        // Changes only the reported size; reads still stop at file_size_. A negative override
        // means none.
        if (h.faults.size_override >= 0) return h.faults.size_override;
        return h.file_size_;
    }
    static uint8_t *request(uint32_t stream, uint32_t *size, void **buffer_context, void *context) {
        Host &h = host(context);
        if (stream != 0 || size == nullptr || buffer_context == nullptr) std::abort();
        ++h.buffers_requested;
        h.last_requested_size = *size;
        // The count and size above are kept for refused requests too; fail_next_buffer clears
        // itself after one refusal.
        if (h.fail_all_buffers) return nullptr;
        if (h.fail_next_buffer) {
            h.fail_next_buffer = false;
            return nullptr;
        }
        auto *p = static_cast<uint8_t *>(std::malloc(*size ? *size : 1));
        std::memset(p, 0xA5, *size);
        h.outstanding_.push_back(p);
        *buffer_context = p;  // the host's own value, checked on release
        return p;
    }
    static void release(uint32_t stream, uint8_t *buffer, void *buffer_context, void *context) {
        Host &h = host(context);
        if (stream != 0 || buffer_context != buffer) std::abort();
        ++h.buffers_released;
        h.free_buffer(buffer);
    }
};

Host::Host() = default;

// The source gives up its descriptor and buffers, or its destructor would release them a second
// time. Call counts are not carried over. The callbacks take the context as the object's address,
// so fetch it only after the last move.
Host::Host(Host &&o) noexcept
    : file_ops(o.file_ops), buffer_ops(o.buffer_ops), faults(o.faults), data_(std::move(o.data_)), fd_(o.fd_),
      file_size_(o.file_size_), pos_(o.pos_), open_(o.open_), outstanding_(std::move(o.outstanding_)) {
    o.fd_ = -1;
    o.outstanding_.clear();
}

Host::~Host() {
    for (uint8_t *p : outstanding_) std::free(p);
    if (fd_ >= 0) ::close(fd_);
}

void Host::install() {
    file_ops = FileOps{Callbacks::open, Callbacks::close, Callbacks::read, Callbacks::seek,
                       Callbacks::tell, Callbacks::size, nullptr, nullptr, nullptr};
    buffer_ops = BufferOps{Callbacks::request, Callbacks::release};
}

Host Host::memory(std::vector<uint8_t> bytes) {
    Host h;
    h.data_ = std::move(bytes);
    h.file_size_ = int64_t(h.data_.size());
    h.install();
    return h;
}

Host Host::file(const std::string &path) {
    Host h;
    h.fd_ = ::open(path.c_str(), O_RDONLY);
    if (h.fd_ >= 0) h.file_size_ = ::lseek(h.fd_, 0, SEEK_END);
    h.install();
    return h;
}

// Overwrites in place and never grows the file: 4 bytes at offset 98 of 100 change only the last
// two. A file-backed Host has no data_, so nothing changes.
void Host::rewrite() {
    const std::vector<uint8_t> &with = faults.rewrite_bytes;
    for (size_t i = 0; i < with.size() && faults.rewrite_at >= 0 && size_t(faults.rewrite_at) + i < data_.size(); ++i)
        data_[size_t(faults.rewrite_at) + i] = with[i];
}

void Host::free_buffer(uint8_t *buffer) {
    auto it = std::find(outstanding_.begin(), outstanding_.end(), buffer);
    if (it == outstanding_.end()) std::abort();  // not ours, or given back twice
    outstanding_.erase(it);
    std::free(buffer);
}

// The parser is given the addresses of the host's tables and its context, so the host must stay
// alive and unmoved until the Parser is gone.
Parser::Parser(Host &host, uint32_t flags) {
    result = MP3CreateParser2(flags, &host.file_ops, &Memory::ops(), &host.buffer_ops, host.context(), &handle);
}

Parser::~Parser() {
    if (handle) MP3DeleteParser(handle);
}

Sample next_sample(Host &host, ParserHandle handle) {
    Sample s{};
    uint32_t track = 99;
    uint8_t *buffer = nullptr;
    void *buffer_context = nullptr;
    uint64_t following = 0;
    s.result = MP3ParserGetFileNextSample(handle, &track, &buffer, &buffer_context, &s.size, &s.time_us,
                                          &following, &s.flags);
    // The sample is copied out and its buffer freed directly, without the release callback, so
    // buffers_released does not count it.
    if (s.result == RESULT_OK && buffer) {
        s.data.assign(buffer, buffer + s.size);
        host.free_buffer(buffer);
    }
    return s;
}

// A missing file and an empty one both give an empty vector.
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testhost
