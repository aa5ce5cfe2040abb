#include "host_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace probe {

HostStream::HostStream(std::string path) : path_(std::move(path)) {}

HostStream::~HostStream() {
    if (fd_ >= 0) ::close(fd_);
}

const FileOps &HostStream::file_ops() {
    static const FileOps ops = {Open, Close, Read, Seek, Tell, Size, nullptr, nullptr, nullptr};
    return ops;
}

const BufferOps &HostStream::buffer_ops() {
    static const BufferOps ops = {RequestBuffer, ReleaseBuffer};
    return ops;
}

// The library never names a file: it asks for the stream its context stands for.
void *HostStream::Open(const char *, const char *, void *context) {
    auto *self = static_cast<HostStream *>(context);
    ++self->stats_.opens;
    if (self->fd_ >= 0) return self;
    const int fd = ::open(self->path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        self->error_ = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        self->error_ = errno;
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        // Reads are served with pread, which a pipe or terminal cannot take.
        self->error_ = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
        ::close(fd);
        return nullptr;
    }
    int64_t size = st.st_size;
    if (S_ISBLK(st.st_mode)) size = ::lseek(fd, 0, SEEK_END);
    self->fd_ = fd;
    self->size_ = size < 0 ? 0 : size;
    self->pos_ = 0;
    self->block_.resize(HOST_BLOCK_SIZE);
    self->block_len_ = 0;
    return self;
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

int32_t HostStream::Seek(void *handle, int64_t offset, int32_t origin, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.seeks;
    int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = self->pos_; break;
    case 2: base = self->size_; break;
    default: return -1;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    self->pos_ = base + offset;  // past the end is allowed, as with fseek; reads there return 0
    return 0;
}

int64_t HostStream::Tell(void *handle, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.tells;
    return self->pos_;
}

int64_t HostStream::Size(void *handle, void *) {
    auto *self = static_cast<HostStream *>(handle);
    ++self->stats_.sizes;
    return self->size_;
}

uint8_t *HostStream::RequestBuffer(uint32_t, uint32_t *size, void **buffer_context, void *context) {
    auto *self = static_cast<HostStream *>(context);
    ++self->stats_.buffers_requested;
    auto *p = static_cast<uint8_t *>(std::malloc(*size ? *size : 1));
    *buffer_context = p;
    return p;
}

void HostStream::ReleaseBuffer(uint32_t, uint8_t *buffer, void *, void *context) {
    auto *self = static_cast<HostStream *>(context);
    ++self->stats_.buffers_released;
    std::free(buffer);
}

int HostStream::refill() {
    ssize_t n;
    do {
        n = ::pread(fd_, block_.data(), HOST_BLOCK_SIZE, pos_);
    } while (n < 0 && errno == EINTR);
    ++stats_.preads;
    if (n < 0) {
        if (error_ == 0) error_ = errno;
        return -1;
    }
    if (n == 0) return 0;
    stats_.bytes_fetched += uint64_t(n);
    block_start_ = pos_;
    block_len_ = uint32_t(n);
    return 1;
}

int32_t HostStream::read(uint8_t *dst, uint32_t count) {
    if (fd_ < 0) return -1;
    if (count > uint32_t(INT32_MAX)) count = uint32_t(INT32_MAX);
    uint32_t done = 0;
    bool failed = false;
    while (done < count) {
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
            ++stats_.preads;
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
    stats_.bytes_served += done;
    last_read_end_ = pos_;
    if (done == 0 && failed) return -1;
    return int32_t(done);
}

std::vector<uint8_t> HostStream::peek(int64_t offset, uint32_t count) const {
    std::vector<uint8_t> out;
    int fd = fd_;
    bool own = false;
    if (fd < 0) {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        own = true;
    }
    out.resize(count);
    const ssize_t n = offset < 0 ? -1 : ::pread(fd, out.data(), count, offset);
    out.resize(n > 0 ? size_t(n) : 0);
    if (own) ::close(fd);
    return out;
}

namespace {

std::atomic<uint64_t> g_allocations{0}, g_frees{0}, g_failed{0};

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

HostMemoryStats host_memory_stats() { return {g_allocations.load(), g_frees.load(), g_failed.load()}; }

}  // namespace probe
