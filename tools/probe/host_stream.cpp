/*
 * Serves a parser's file and buffer callbacks from one descriptor, in one of two ways that open_fd
 * picks from the descriptor's type. Regular files and block devices are read with pread through a
 * block buffer; pipes and the like are read in order into memory, from which later reads and seeks
 * are answered. The static callbacks turn their context or handle back into the HostStream, count
 * the call and work on the shared pos_, so a seek in a file costs no system call. Open must
 * succeed before Read can deliver. Separate helpers warm the page cache before an open and count
 * the process's allocations.
 */
#include "host_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace probe {

namespace {

// What a live pipe keeps behind its read position: far more than the library
// ever seeks back (its resynchronisation searches a little over 128 KiB).
constexpr int64_t LIVE_WINDOW = 1 << 20;
// A fill asks for this much per read call even when 4 bytes are wanted, so the kept bytes usually
// run ahead of the read position.
constexpr size_t PIPE_CHUNK = 1 << 16;

}  // namespace

HostStream::HostStream(std::string path) : path_(std::move(path)) {}

// Close leaves fd_ at -1, so a descriptor the library already closed is not closed a second time
// here, where its number might belong to another file.
HostStream::~HostStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HostStream::name() const { return path_ == "-" ? "standard input" : path_; }

const FileOps &HostStream::file_ops() {
    static const FileOps ops = {Open, Close, Read, Seek, Tell, Size, nullptr, nullptr, nullptr};
    return ops;
}

const BufferOps &HostStream::buffer_ops() {
    static const BufferOps ops = {RequestBuffer, ReleaseBuffer};
    return ops;
}

// Sets fd_ only once the descriptor has passed its checks; on failure fd_ stays -1 and error_
// holds the reason for creation messages.
bool HostStream::open_fd() {
    // Standard input is duplicated, so that closing this stream leaves descriptor 0 open for the
    // process.
    const int fd = path_ == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // When fstat fails, st is still all zeros and S_ISDIR is false, so errno is taken; a
        // directory opens without an error and needs EISDIR set by hand.
        error_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    pos_ = 0;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        int64_t size = st.st_size;
        // A block device reports st_size 0, so its length comes from seeking to the end. The moved
        // file offset does no harm, because pread names its own offset.
        if (S_ISBLK(st.st_mode)) size = ::lseek(fd, 0, SEEK_END);
        size_ = size < 0 ? 0 : size;
        block_.resize(HOST_BLOCK_SIZE);
        block_len_ = 0;
        // Turns the kernel's read-ahead off for the whole file; note_system_read turns it on again
        // once reads follow one another.
        if (scattered_) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        return true;
    }
    // A pipe, socket or device: read in order and kept.
    pipe_ = true;
    size_ = 0;
    return true;
}

// The library never names a file: it asks for the stream its context stands for.
void *HostStream::Open(const char *, const char *, void *context) {
    auto *self = static_cast<HostStream *>(context);
    ++self->stats_.opens;
    // A second Open while the descriptor is open returns the same handle and leaves pos_ where it
    // was.
    if (self->fd_ >= 0) return self;
    return self->open_fd() ? self : nullptr;
}

int32_t HostStream::Close(void *handle, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.closes;
    if (self->fd_ >= 0) ::close(self->fd_);
    self->fd_ = -1;
    self->block_len_ = 0;
    return 0;
}

int32_t HostStream::Read(void *handle, void *buffer, uint32_t count, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.reads;
    return self->read(static_cast<uint8_t *>(buffer), count);
}

// Only moves pos_, except that a seek from the end of an ordinary pipe first reads it to its end
// to learn the length. On a refusal pos_ is unchanged.
int32_t HostStream::Seek(void *handle, int64_t offset, int32_t origin, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.seeks;
    int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = self->pos_; break;
    case 2:
        if (self->pipe_ && !self->pipe_ended_) {
            if (self->live_) {
                self->note("the library asked for a seek from the end, which a pipe of unknown length cannot serve");
                return -1;
            }
            // INT64_MAX is a target no pipe reaches, so the fill stops at the end of the stream or
            // at a read error.
            self->pipe_fill_to(INT64_MAX);
        }
        base = self->size_;
        break;
    default: return -1;
    }
    // base is never negative, so only a positive offset can overflow; the first test keeps the sum
    // in the second one from doing so.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    const int64_t target = base + offset;
    // kept_start_ stays 0 until pipe_trim drops something, which it does for live pipes only, so
    // other pipes can seek back to byte 0.
    if (self->pipe_ && target < self->kept_start_) {
        self->note("the library asked for a seek back to byte " + std::to_string(target) +
                   ", but a live pipe keeps only the last " + std::to_string(LIVE_WINDOW >> 10) +
                   " KiB read (from byte " + std::to_string(self->kept_start_) + " on)");
        return -1;
    }
    self->pos_ = target;  // past the end is allowed, as with fseek; reads there return 0
    return 0;
}

int64_t HostStream::Tell(void *handle, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.tells;
    return self->pos_;
}

// Returns 0 for an unknown length, the same value an empty stream gives; size_known tells the two
// apart.
int64_t HostStream::Size(void *handle, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.sizes;
    // A pipe's length is known once it has ended; a live instance does not wait for that.
    if (self->pipe_ && !self->pipe_ended_ && !self->live_) self->pipe_fill_to(INT64_MAX);
    return self->size_known() ? self->size_ : 0;
}

uint8_t *HostStream::RequestBuffer(uint32_t, uint32_t *size, void **buffer_context, void *context) {
    auto *self = static_cast<HostStream *>(context);
    ++self->stats_.buffers_requested;
    // A request for 0 bytes still allocates one, so a null result means that memory ran out.
    auto *p = static_cast<uint8_t *>(std::malloc(*size ? *size : 1));
    *buffer_context = p;
    return p;
}

void HostStream::ReleaseBuffer(uint32_t, uint8_t *buffer, void *, void *context) {
    auto *self = static_cast<HostStream *>(context);
    ++self->stats_.buffers_released;
    std::free(buffer);
}

// Prints each distinct message once per stream. Messages that contain a byte position count as
// different when the position differs.
void HostStream::note(const std::string &message) {
    for (const std::string &seen : notes_)
        if (seen == message) return;
    notes_.push_back(message);
    std::fflush(stdout);
    std::fprintf(stderr, "mp3probe: %s: %s\n", name().c_str(), message.c_str());
}

// With 32 KiB blocks from byte 0, the pread at 0 sets the count to 0 (last_system_end_ starts at
// -1), the one at 32768 makes it 1 and the one at 65536 makes it 2, which restores read-ahead.
// Testing for equality makes the advice go out once per run; a jump starts the count again.
void HostStream::note_system_read(int64_t at, int64_t n) {
    in_sequence_ = at == last_system_end_ ? in_sequence_ + 1 : 0;
    last_system_end_ = at + n;
    // Two preads in a row after the first: a sequential pass has begun.
    constexpr int SEQUENCE = 2;
    if (scattered_ && in_sequence_ == SEQUENCE) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_NORMAL);
}

// Loads the block from pos_ itself, not from an aligned offset, so after a result of 1 the next
// pass of read_file finds its byte at index 0. At the end of file or on an error, the old block
// stays valid.
int HostStream::refill() {
    ssize_t n;
    do {
        n = ::pread(fd_, block_.data(), HOST_BLOCK_SIZE, pos_);
    } while (n < 0 && errno == EINTR);
    ++stats_.system_reads;
    if (n > 0) note_system_read(pos_, n);
    if (n < 0) {
        // The first error is kept, since later failures are often only its consequences.
        if (error_ == 0) error_ = errno;
        return -1;
    }
    if (n == 0) return 0;
    stats_.bytes_fetched += uint64_t(n);
    block_start_ = pos_;
    block_len_ = uint32_t(n);
    return 1;
}

// Common path of both kinds of stream. The count is capped because the result is an int32_t, and
// -1 is returned only when nothing was delivered: bytes read before an error are handed over
// first.
int32_t HostStream::read(uint8_t *dst, uint32_t count) {
    if (fd_ < 0) return -1;
    if (count > uint32_t(INT32_MAX)) count = uint32_t(INT32_MAX);
    stats_.bytes_requested += count;
    bool failed = false;
    const int32_t done = pipe_ ? read_pipe(dst, count, failed) : read_file(dst, count, failed);
    stats_.bytes_served += uint32_t(done);
    last_read_end_ = pos_;
    if (done == 0 && failed) return -1;
    return done;
}

// Alternates between copying from the block and fetching. With 100 bytes left in the block, a
// request for 40000 copies 100 and reads the other 39900 directly; a request for 20000 copies 100
// and refills the block for the remaining 19900.
int32_t HostStream::read_file(uint8_t *dst, uint32_t count, bool &failed) {
    uint32_t done = 0;
    while (done < count) {
        // Seeks do not discard the block: whether pos_ lies inside it is tested here, so a short
        // hop back or forth costs no system call.
        if (block_len_ > 0 && pos_ >= block_start_ && pos_ < block_start_ + int64_t(block_len_)) {
            const uint32_t at = uint32_t(pos_ - block_start_);
            uint32_t n = block_len_ - at;
            if (n > count - done) n = count - done;
            std::memcpy(dst + done, block_.data() + at, n);
            done += n;
            pos_ += n;
            continue;
        }
        const uint32_t rest = count - done;
        if (rest >= HOST_BLOCK_SIZE) {
            // A read of a whole block or more goes straight into the
            // destination: the block would only add a copy.
            ssize_t n;
            do {
                n = ::pread(fd_, dst + done, rest, pos_);
            } while (n < 0 && errno == EINTR);
            ++stats_.system_reads;
            if (n > 0) note_system_read(pos_, n);
            if (n <= 0) {
                failed = n < 0;
                if (failed && error_ == 0) error_ = errno;
                break;
            }
            stats_.bytes_fetched += uint64_t(n);
            done += uint32_t(n);
            pos_ += n;
            continue;
        }
        const int got = refill();
        if (got <= 0) {
            failed = got < 0;
            break;
        }
    }
    return int32_t(done);
}

int32_t HostStream::read_pipe(uint8_t *dst, uint32_t count, bool &failed) {
    if (pos_ < kept_start_) {
        note("the library asked to read at byte " + std::to_string(pos_) + ", which a live pipe no longer keeps");
        failed = true;
        return 0;
    }
    // A failed fill does not end the call: bytes already kept are still delivered, and read
    // reports the failure only when there are none.
    failed = !pipe_fill_to(pos_ + count);
    const int64_t end = kept_start_ + int64_t(kept_.size());
    const uint32_t n = pos_ >= end ? 0 : uint32_t(std::min<int64_t>(count, end - pos_));
    if (n) std::memcpy(dst, kept_.data() + (pos_ - kept_start_), n);
    pos_ += n;
    pipe_trim();
    return int32_t(n);
}

// Reads on until the kept bytes reach the absolute position end, the pipe ends or a read fails.
// Reaching the end of the pipe first still counts as success, so callers must compare with what is
// kept.
bool HostStream::pipe_fill_to(int64_t end) {
    while (!pipe_ended_ && fd_ >= 0 && kept_start_ + int64_t(kept_.size()) < end) {
        const size_t had = kept_.size();
        kept_.resize(had + PIPE_CHUNK);
        ssize_t n;
        do {
            n = ::read(fd_, kept_.data() + had, PIPE_CHUNK);
        } while (n < 0 && errno == EINTR);
        ++stats_.system_reads;
        // The buffer was grown before the read; cutting it back to what arrived keeps kept_ free
        // of filler, as its size is used to work out the end position.
        kept_.resize(had + size_t(n > 0 ? n : 0));
        if (n < 0) {
            if (error_ == 0) error_ = errno;
            return false;
        }
        if (n == 0) pipe_ended_ = true;
        stats_.bytes_fetched += uint64_t(n);
        // Until the pipe ends this is merely how far it has been read; afterwards it is the full
        // length.
        size_ = kept_start_ + int64_t(kept_.size());
    }
    return true;
}

// A live pipe may never end: drop what lies far behind the read position.
void HostStream::pipe_trim() {
    // Trimming waits for more than 4 MiB because the erase moves all bytes that stay. With 4 MiB +
    // 64 KiB kept from byte 0 and pos_ at 4 MiB, it drops 3 MiB, and many reads pass before the
    // next move.
    if (!live_ || int64_t(kept_.size()) <= 4 * LIVE_WINDOW) return;
    const int64_t keep_from = std::max(kept_start_, pos_ - LIVE_WINDOW);
    const size_t drop = size_t(std::min<int64_t>(keep_from - kept_start_, int64_t(kept_.size())));
    kept_.erase(kept_.begin(), kept_.begin() + long(drop));
    kept_start_ += int64_t(drop);
}

// Leaves pos_ alone, so the library's reading is not disturbed. On a pipe the bytes are read into
// the kept memory and remain there for the library; a closed file is opened again for this one
// look.
std::vector<uint8_t> HostStream::peek(int64_t offset, uint32_t count) {
    std::vector<uint8_t> out;
    if (offset < 0) return out;
    if (pipe_) {
        pipe_fill_to(offset + count);
        const int64_t end = kept_start_ + int64_t(kept_.size());
        if (offset < kept_start_ || offset >= end) return out;
        const size_t n = size_t(std::min<int64_t>(count, end - offset));
        const auto from = kept_.begin() + long(offset - kept_start_);
        out.assign(from, from + long(n));
        return out;
    }
    int fd = fd_;
    bool own = false;
    if (fd < 0) {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        own = true;
    }
    out.resize(count);
    const ssize_t n = ::pread(fd, out.data(), count, offset);
    out.resize(n > 0 ? size_t(n) : 0);
    if (own) ::close(fd);
    return out;
}

namespace {
constexpr off_t PREFETCH_HEAD = 128 * 1024;  // most tags and the first frames
}  // namespace

void prefetch_file(const std::string &path) {
    constexpr off_t ID3V1 = 128;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::posix_fadvise(fd, 0, PREFETCH_HEAD, POSIX_FADV_WILLNEED);
        // Up to 128 KiB the first request already covers the tail.
        if (st.st_size > PREFETCH_HEAD) ::posix_fadvise(fd, st.st_size - ID3V1, ID3V1, POSIX_FADV_WILLNEED);
    }
    ::close(fd);
}

// Relies on the page cache alone: whatever the header test does not confirm, including a head not
// yet cached, ends without any request.
void prefetch_tag(const std::string &path) {
#ifdef RWF_NOWAIT
    constexpr off_t AFTER_TAG = 32 * 1024;  // the open's read of the first frames
    constexpr off_t LARGEST = 16 << 20;     // a larger tag is read when it comes
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    uint8_t h[10];
    struct iovec v {h, sizeof h};
    // RWF_NOWAIT: only from the page cache; a head still on its way fails.
    if (::preadv2(fd, &v, 1, 0, RWF_NOWAIT) == ssize_t(sizeof h) && std::memcmp(h, "ID3", 3) == 0 &&
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
        // The size is stored with 7 bits per byte, hence the test above for clear top bits. Bytes
        // 0, 8, 0, 0 give 8 << 14 = 131072; without a footer, end is 10 + 131072 + 32768 = 163850,
        // so 32778 bytes past the head are requested.
        const off_t body = off_t(h[6]) << 21 | off_t(h[7]) << 14 | off_t(h[8]) << 7 | off_t(h[9]);
        const off_t end = 10 + body + ((h[5] & 0x10) ? 10 : 0) + AFTER_TAG;  // a footer follows the body
        if (end > PREFETCH_HEAD && end - PREFETCH_HEAD <= LARGEST)
            ::posix_fadvise(fd, PREFETCH_HEAD, end - PREFETCH_HEAD, POSIX_FADV_WILLNEED);
    }
    ::close(fd);
#else
    (void)path;
#endif
}

namespace {

// Atomic because the allocation callbacks carry no context and parsers on several threads share
// these counters.
std::atomic<uint64_t> g_allocations{0}, g_frees{0}, g_failed{0};

// Zero counts and sizes are raised to 1, so that a null result always means failure and g_failed
// counts nothing else.
void *host_calloc(uint32_t count, uint32_t size) {
    void *p = std::calloc(count ? count : 1, size ? size : 1);
    if (p) ++g_allocations; else ++g_failed;
    return p;
}

void *host_malloc(uint32_t size) {
    void *p = std::malloc(size ? size : 1);
    if (p) ++g_allocations; else ++g_failed;
    return p;
}

// A null block is not counted, so that frees can be compared with successful allocations.
void host_free(void *block) {
    if (!block) return;
    ++g_frees;
    std::free(block);
}

}  // namespace

const MemOps &host_mem_ops() {
    static const MemOps ops = {host_calloc, host_malloc, host_free, nullptr};
    return ops;
}

// The three counters are loaded one after another; while other threads allocate, they need not
// belong to the same instant.
HostMemoryStats host_memory_stats() { return {g_allocations.load(), g_frees.load(), g_failed.load()}; }

}  // namespace probe
