// Delivery, full scan and seek on 60-minute files, through three hosts:
//   mem       FileOps over the bytes in memory (a memcpy per read)
//   pread     a bare FileOps that makes one pread(2) per Read
//   buffered  a FileOps that serves reads from a 32 KiB block refilled by pread
// and, on the same bytes, the baselines: a plain copy in 16 KiB chunks,
// libmpg123's frame-by-frame pass (no decoding) and mpg123_scan, and
// libavformat's av_read_frame loop. A summary of ratios against the goals is
// printed after the runs.
//
// Test files are encoded once with ffmpeg (signal) and lame into
// <build>/benchdata and reused; set MP3P_BENCHDATA to use another folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mp3parser.h"

#ifdef HAVE_MPG123
#include <mpg123.h>
#endif
#ifdef HAVE_AVFORMAT
extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#endif

namespace {

// ---------------------------------------------------------------- test files

std::string data_dir() {
    if (const char *env = std::getenv("MP3P_BENCHDATA")) return env;
#ifdef MP3P_BINARY_DIR
    return std::string(MP3P_BINARY_DIR) + "/benchdata";
#else
    return "benchdata";
#endif
}

bool file_exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// A stereo signal whose noise level wanders, so that VBR encodes really vary.
std::string signal_expr(int seconds) {
    return "aevalsrc=exprs='0.25*sin(2*PI*440*t*(1+0.3*sin(0.1*t)))+0.15*(random(0)-0.5)*(1+sin(0.7*t))|"
           "0.25*sin(2*PI*330*t)+0.15*(random(1)-0.5)*(1+cos(0.3*t))':s=44100:d=" +
           std::to_string(seconds);
}

// Encode once and cache: lame reads raw PCM from ffmpeg's signal generator.
std::string ensure_file(const std::string &name, int seconds, const std::string &lame_options) {
    const std::string dir = data_dir();
    const std::string path = dir + "/" + name;
    if (file_exists(path)) return path;
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::fprintf(stderr, "encoding %s (%d s, lame %s) ...\n", path.c_str(), seconds, lame_options.c_str());
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -f lavfi -i \"" + signal_expr(seconds) +
                            "\" -f s16le -ac 2 - 2>/dev/null | lame --quiet -r -s 44.1 --bitwidth 16 --signed "
                            "--little-endian -m j " +
                            lame_options + " - '" + path + ".tmp' 2>/dev/null && mv '" + path + ".tmp' '" + path +
                            "'";
    if (std::system(cmd.c_str()) != 0 || !file_exists(path)) {
        std::fprintf(stderr, "could not make %s\n", path.c_str());
        return {};
    }
    return path;
}

std::vector<uint8_t> load(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (n > 0) {
        bytes.resize(size_t(n));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    std::fclose(f);
    return bytes;
}

struct TestFile {
    std::string path;
    std::vector<uint8_t> bytes;
    double seconds = 0;
    bool ok() const { return !bytes.empty(); }
};

std::map<std::string, TestFile> &files() {
    static std::map<std::string, TestFile> all;
    return all;
}

void prepare_files() {
    struct Spec {
        const char *label;
        int seconds;
        const char *options;
    };
    // cbr and vbr carry no information-tag frame (lame -t); xing is lame's
    // default -V2 output with a Xing tag and table of contents.
    const Spec specs[] = {{"cbr_10s", 10, "-b 128 -t"}, {"cbr_60m", 3600, "-b 128 -t"}, {"vbr_10s", 10, "-V2 -t"},
                          {"vbr_60m", 3600, "-V2 -t"},  {"xing_10s", 10, "-V2"},        {"xing_60m", 3600, "-V2"}};
    for (const Spec &s : specs) {
        TestFile f;
        f.path = ensure_file(std::string(s.label) + ".mp3", s.seconds, s.options);
        if (!f.path.empty()) f.bytes = load(f.path);
        f.seconds = s.seconds;
        files()[s.label] = std::move(f);
    }
}

// ---------------------------------------------------------------- host callbacks

struct AllocStats {
    uint64_t live = 0, peak = 0;
    uint64_t allocations = 0;
};
AllocStats g_alloc;
constexpr size_t kPrefix = 16;

void *count_malloc(uint32_t n) {
    auto *p = static_cast<uint8_t *>(std::malloc(kPrefix + n));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    g_alloc.live += n;
    ++g_alloc.allocations;
    g_alloc.peak = std::max(g_alloc.peak, g_alloc.live);
    return p + kPrefix;
}
void *count_calloc(uint32_t count, uint32_t size) {
    const uint64_t n = uint64_t(count) * size;
    if (n > UINT32_MAX) return nullptr;
    void *p = count_malloc(uint32_t(n));
    if (p) std::memset(p, 0, size_t(n));
    return p;
}
void count_free(void *block) {
    if (!block) return;
    auto *p = static_cast<uint8_t *>(block) - kPrefix;
    uint32_t n = 0;
    std::memcpy(&n, p, sizeof n);
    g_alloc.live -= n;
    std::free(p);
}
const MemOps kMemOps = {count_calloc, count_malloc, count_free, nullptr};

enum class HostKind { Mem, Pread, Buffered };
const char *host_name(HostKind k) { return k == HostKind::Mem ? "mem" : k == HostKind::Pread ? "pread" : "buffered"; }

constexpr uint32_t kBlock = 32768;

struct Stream {
    HostKind kind = HostKind::Mem;
    const uint8_t *data = nullptr;  // mem
    int fd = -1;                    // pread, buffered
    int64_t size = 0;
    int64_t pos = 0;
    uint64_t reads = 0, syscalls = 0;
    // buffered: bytes [block_start, block_start + block_len) of the file
    std::vector<uint8_t> block;
    int64_t block_start = 0;
    int64_t block_len = 0;

    Stream(HostKind k, const TestFile &f) : kind(k) {
        size = int64_t(f.bytes.size());
        data = f.bytes.data();
        if (kind != HostKind::Mem) {
            fd = ::open(f.path.c_str(), O_RDONLY);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0) size = st.st_size;
        }
        if (kind == HostKind::Buffered) block.resize(kBlock);
    }
    ~Stream() {
        if (fd >= 0) ::close(fd);
    }
    Stream(const Stream &) = delete;
    bool ok() const { return kind == HostKind::Mem ? data != nullptr : fd >= 0; }

    __attribute__((noinline)) int32_t read(uint8_t *dst, uint32_t count) {
        ++reads;
        if (pos >= size || count == 0) return 0;
        uint32_t want = uint32_t(std::min<int64_t>(count, size - pos));
        switch (kind) {
        case HostKind::Mem:
            std::memcpy(dst, data + pos, want);
            pos += want;
            return int32_t(want);
        case HostKind::Pread: {
            ++syscalls;
            const ssize_t got = ::pread(fd, dst, want, pos);
            if (got < 0) return -1;
            pos += got;
            return int32_t(got);
        }
        case HostKind::Buffered: {
            uint32_t done = 0;
            while (done < want) {
                if (pos >= block_start && pos < block_start + block_len) {
                    const uint32_t n = uint32_t(std::min<int64_t>(want - done, block_start + block_len - pos));
                    std::memcpy(dst + done, block.data() + (pos - block_start), n);
                    done += n;
                    pos += n;
                    continue;
                }
                ++syscalls;
                if (want - done >= kBlock) {  // large reads bypass the block
                    const ssize_t got = ::pread(fd, dst + done, want - done, pos);
                    if (got <= 0) break;
                    done += uint32_t(got);
                    pos += got;
                    continue;
                }
                const ssize_t got = ::pread(fd, block.data(), kBlock, pos);
                if (got <= 0) {
                    block_len = 0;
                    break;
                }
                block_start = pos;
                block_len = got;
            }
            return int32_t(done);
        }
        }
        return -1;
    }
    int32_t seek(int64_t offset, int32_t origin) {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? pos : origin == 2 ? size : -1;
        if (base < 0 || base + offset < 0) return -1;
        pos = base + offset;
        return 0;
    }
};

void *s_open(const char *, const char *, void *context) {
    static_cast<Stream *>(context)->pos = 0;
    return context;
}
int32_t s_close(void *, void *) { return 0; }
int32_t s_read(void *, void *buffer, uint32_t count, void *context) {
    return static_cast<Stream *>(context)->read(static_cast<uint8_t *>(buffer), count);
}
int32_t s_seek(void *, int64_t offset, int32_t origin, void *context) {
    return static_cast<Stream *>(context)->seek(offset, origin);
}
int64_t s_tell(void *, void *context) { return static_cast<Stream *>(context)->pos; }
int64_t s_size(void *, void *context) { return static_cast<Stream *>(context)->size; }
const FileOps kFileOps = {s_open, s_close, s_read, s_seek, s_tell, s_size, nullptr, nullptr, nullptr};

// Every sample lands in the same reused buffer.
uint8_t g_sample[16384];
uint64_t g_buffer_requests = 0;
uint8_t *request_buffer(uint32_t, uint32_t *size, void **, void *) {
    ++g_buffer_requests;
    return *size <= sizeof g_sample ? g_sample : nullptr;
}
void release_buffer(uint32_t, uint8_t *, void *, void *) {}
const BufferOps kBufferOps = {request_buffer, release_buffer};

struct Parser {
    ParserHandle h = nullptr;
    int32_t result = RESULT_ERROR;
    explicit Parser(Stream &s) { result = MP3CreateParser2(0, &kFileOps, &kMemOps, &kBufferOps, &s, &h); }
    ~Parser() {
        if (h) MP3DeleteParser(h);
    }
    Parser(const Parser &) = delete;
};

int32_t next_sample(ParserHandle h, uint32_t &size) {
    uint32_t track = 0, flags = 0;
    uint8_t *buffer = nullptr;
    void *buffer_context = nullptr;
    uint64_t time_us = 0, following = 0;
    const int32_t r =
        MP3ParserGetFileNextSample(h, &track, &buffer, &buffer_context, &size, &time_us, &following, &flags);
    benchmark::DoNotOptimize(buffer);
    return r;
}

// ---------------------------------------------------------------- results for the summary

struct Result {
    double sec = 0;      // mean wall time per iteration (from the reporter)
    double units = 0;    // frames, bytes or seeks per iteration
    double extra = 0;    // benchmark-specific (allocations per unit, index bytes, ...)
    double extra2 = 0;
};
std::map<std::string, Result> g_results;

class CaptureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            // The machine is shared: keep the best of the repetitions.
            double &sec = g_results[run.run_name.function_name].sec;
            const double t = run.real_accumulated_time / double(run.iterations);
            if (sec <= 0 || t < sec) sec = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// ---------------------------------------------------------------- our parser

// Every frame to the end, from time 0, one instance reused across passes.
void BM_Deliver(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile &f = files()[label];
    if (!f.ok()) return state.SkipWithError("test file missing");
    Stream stream(kind, f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    Parser p(stream);
    if (p.result != RESULT_OK) return state.SkipWithError(("create failed: " + std::to_string(p.result)).c_str());
    uint64_t frames = 0, bytes = 0, allocs = 0, passes = 0;
    for (auto _ : state) {
        uint64_t t = 0;
        MP3ParserSeek(p.h, 0, &t, 0);
        const uint64_t a0 = g_alloc.allocations;
        uint32_t size = 0;
        uint64_t n = 0;
        int32_t r;
        while ((r = next_sample(p.h, size)) == RESULT_OK) {
            ++n;
            bytes += size;
        }
        allocs += g_alloc.allocations - a0;
        frames += n;
        ++passes;
        if (r != RESULT_END_OF_STREAM) return state.SkipWithError(("delivery ended with " + std::to_string(r)).c_str());
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames"] = double(frames) / double(passes);
    state.counters["allocs/frame"] = frames ? double(allocs) / double(frames) : 0;
    state.counters["syscalls/frame"] = frames ? double(stream.syscalls) / double(frames) : 0;
    Result &res = g_results[name];
    res.units = double(frames) / double(passes);
    res.extra = frames ? double(allocs) / double(frames) : 0;
}

// The first track-duration query on a VBR stream: one full scan that builds
// the index. A fresh instance each iteration; creation is not timed.
void BM_Scan(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile &f = files()[label];
    if (!f.ok()) return state.SkipWithError("test file missing");
    Stream stream(kind, f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    uint64_t index_bytes = 0, duration = 0, passes = 0, scan_allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *p = new Parser(stream);
        if (p->result != RESULT_OK) {
            delete p;
            state.ResumeTiming();
            return state.SkipWithError("create failed");
        }
        const uint64_t live0 = g_alloc.live, a0 = g_alloc.allocations;
        state.ResumeTiming();
        MP3ParserGetTrackDuration(p->h, 0, &duration);
        state.PauseTiming();
        index_bytes = g_alloc.live - live0;
        scan_allocs += g_alloc.allocations - a0;
        delete p;
        ++passes;
        state.ResumeTiming();
    }
    state.counters["MB/s"] = benchmark::Counter(double(f.bytes.size()) * double(passes) / 1e6,
                                                benchmark::Counter::kIsRate);
    const double hours = double(duration) / 3.6e9;
    state.counters["dur_s"] = double(duration) / 1e6;
    state.counters["index_B"] = double(index_bytes);
    state.counters["index_B/h"] = hours > 0 ? double(index_bytes) / hours : 0;
    state.counters["allocs"] = double(scan_allocs) / double(passes);
    Result &res = g_results[name];
    res.units = double(f.bytes.size());
    res.extra = double(index_bytes);
    res.extra2 = double(duration);
}

// Random targets in [0, duration), cycled. read_after: also deliver the first
// sample at the new position (which resynchronises after a linear seek).
void BM_Seek(benchmark::State &state, const std::string &label, HostKind kind, bool build_index, bool read_after,
             const std::string &name) {
    const TestFile &f = files()[label];
    if (!f.ok()) return state.SkipWithError("test file missing");
    Stream stream(kind, f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    Parser p(stream);
    if (p.result != RESULT_OK) return state.SkipWithError("create failed");
    uint64_t duration = 0;
    if (build_index)
        MP3ParserGetTrackDuration(p.h, 0, &duration);
    else
        MP3ParserGetMovieDuration(p.h, &duration);
    if (duration == 0) return state.SkipWithError("no duration");
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> targets(4096);
    for (uint64_t &t : targets) t = rng() % duration;
    size_t i = 0;
    uint64_t seeks = 0, allocs = 0, failures = 0;
    for (auto _ : state) {
        uint64_t t = targets[i];
        i = (i + 1) & (targets.size() - 1);
        const uint64_t a0 = g_alloc.allocations;
        if (MP3ParserSeek(p.h, 0, &t, 0) != RESULT_OK) ++failures;
        if (read_after) {
            uint32_t size = 0;
            if (next_sample(p.h, size) != RESULT_OK) ++failures;
        }
        allocs += g_alloc.allocations - a0;
        ++seeks;
    }
    state.counters["allocs/seek"] = double(allocs) / double(seeks);
    state.counters["failures"] = double(failures);
    Result &res = g_results[name];
    res.units = 1;
    res.extra = double(allocs) / double(seeks);
    res.extra2 = double(failures);
}

// The I/O floor: the file read through the same host in 16 KiB chunks.
void BM_Copy(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile &f = files()[label];
    if (!f.ok()) return state.SkipWithError("test file missing");
    Stream stream(kind, f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    std::vector<uint8_t> chunk(16384);
    uint64_t bytes = 0;
    for (auto _ : state) {
        stream.seek(0, 0);
        int32_t n;
        while ((n = stream.read(chunk.data(), 16384)) > 0) bytes += uint64_t(n);
        benchmark::DoNotOptimize(chunk.data());
        benchmark::ClobberMemory();
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    g_results[name].units = double(f.bytes.size());
}

// ---------------------------------------------------------------- libmpg123

#ifdef HAVE_MPG123
ssize_t mpg_read(void *handle, void *buf, size_t count) {
    const int32_t n = static_cast<Stream *>(handle)->read(static_cast<uint8_t *>(buf), uint32_t(count));
    return n < 0 ? -1 : ssize_t(n);
}
off_t mpg_lseek(void *handle, off_t offset, int whence) {
    auto *s = static_cast<Stream *>(handle);
    if (s->seek(offset, whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2) != 0) return -1;
    return off_t(s->pos);
}

mpg123_handle *new_mpg123() {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh) return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_replace_reader_handle(mh, mpg_read, mpg_lseek, nullptr);
    return mh;
}

// Frame by frame without decoding: mpg123_framebyframe_next to the end.
void BM_Mpg123Frames(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile &f = files()[label];
    if (!f.ok()) return state.SkipWithError("test file missing");
    Stream stream(kind, f);
    mpg123_handle *mh = new_mpg123();
    uint64_t frames = 0, passes = 0;
    for (auto _ : state) {
        stream.pos = 0;
        if (mpg123_open_handle(mh, &stream) != MPG123_OK) {
            mpg123_delete(mh);
            return state.SkipWithError("mpg123_open_handle failed");
        }
        int r;
        uint64_t n = 0;
        while ((r = mpg123_framebyframe_next(mh)) == MPG123_OK || r == MPG123_NEW_FORMAT) ++n;
        mpg123_close(mh);
        frames += n;
        ++passes;
    }
    mpg123_delete(mh);
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["frames"] = double(frames) / double(passes);
    g_results[name].units = double(frames) / double(passes);
}

void BM_Mpg123Scan(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile &f = files()[label];
    if (!f.ok()) return state.SkipWithError("test file missing");
    Stream stream(kind, f);
    mpg123_handle *mh = new_mpg123();
    uint64_t passes = 0;
    off_t length = 0;
    for (auto _ : state) {
        stream.pos = 0;
        if (mpg123_open_handle(mh, &stream) != MPG123_OK) {
            mpg123_delete(mh);
            return state.SkipWithError("mpg123_open_handle failed");
        }
        mpg123_scan(mh);
        length = mpg123_length(mh);
        mpg123_close(mh);
        ++passes;
    }
    mpg123_delete(mh);
    state.counters["MB/s"] = benchmark::Counter(double(f.bytes.size()) * double(passes) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["dur_s"] = double(length) / 44100.0;
    g_results[name].units = double(f.bytes.size());
}
#endif

// ---------------------------------------------------------------- libavformat

#ifdef HAVE_AVFORMAT
int av_read(void *opaque, uint8_t *buf, int buf_size) {
    const int32_t n = static_cast<Stream *>(opaque)->read(buf, uint32_t(buf_size));
    return n <= 0 ? AVERROR_EOF : n;
}
int64_t av_seek(void *opaque, int64_t offset, int whence) {
    auto *s = static_cast<Stream *>(opaque);
    if (whence == AVSEEK_SIZE) return s->size;
    const int w = whence & 3;
    if (s->seek(offset, w == SEEK_SET ? 0 : w == SEEK_CUR ? 1 : 2) != 0) return -1;
    return s->pos;
}

// av_read_frame to the end. by_path: libavformat's own file I/O (buffered by
// AVIOContext); otherwise a custom AVIOContext over the bytes in memory.
void BM_AvformatPackets(benchmark::State &state, const std::string &label, bool by_path, const std::string &name) {
    const TestFile &f = files()[label];
    if (!f.ok()) return state.SkipWithError("test file missing");
    Stream stream(HostKind::Mem, f);
    AVPacket *pkt = av_packet_alloc();
    uint64_t packets = 0, passes = 0;
    for (auto _ : state) {
        AVIOContext *avio = nullptr;
        AVFormatContext *fc = nullptr;
        if (by_path) {
            if (avformat_open_input(&fc, f.path.c_str(), nullptr, nullptr) < 0) {
                av_packet_free(&pkt);
                return state.SkipWithError("avformat_open_input failed");
            }
        } else {
            stream.pos = 0;
            constexpr int kAvioBuffer = 32768;
            auto *buffer = static_cast<uint8_t *>(av_malloc(kAvioBuffer));
            avio = avio_alloc_context(buffer, kAvioBuffer, 0, &stream, av_read, nullptr, av_seek);
            fc = avformat_alloc_context();
            fc->pb = avio;
            if (avformat_open_input(&fc, nullptr, nullptr, nullptr) < 0) {
                av_packet_free(&pkt);
                return state.SkipWithError("avformat_open_input failed");
            }
        }
        uint64_t n = 0;
        while (av_read_frame(fc, pkt) >= 0) {
            ++n;
            av_packet_unref(pkt);
        }
        avformat_close_input(&fc);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        packets += n;
        ++passes;
    }
    av_packet_free(&pkt);
    state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
    state.counters["packets"] = double(packets) / double(passes);
    g_results[name].units = double(packets) / double(passes);
}
#endif

// ---------------------------------------------------------------- registration

// Each case runs this often; the summary uses the fastest repetition.
constexpr int kRepetitions = 3;

void reg(const std::string &name, std::function<void(benchmark::State &)> fn, double min_time,
         benchmark::TimeUnit unit = benchmark::kMillisecond) {
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State &s) { fn(s); })
        ->Unit(unit)
        ->MinTime(min_time)
        ->Repetitions(kRepetitions);
}

void register_all() {
    const HostKind hosts[] = {HostKind::Mem, HostKind::Pread, HostKind::Buffered};
    // Delivery.
    for (const char *label : {"cbr_60m", "vbr_60m"})
        for (HostKind k : hosts) {
            const std::string name = std::string("Deliver/") + label + "/" + host_name(k);
            reg(name, [=](benchmark::State &s) { BM_Deliver(s, label, k, name); }, 0.5);
        }
    for (const char *label : {"cbr_10s", "vbr_10s", "xing_60m"}) {
        const std::string name = std::string("Deliver/") + label + "/mem";
        reg(name, [=](benchmark::State &s) { BM_Deliver(s, label, HostKind::Mem, name); }, 0.3);
    }
    // Full scan and the I/O floor.
    for (HostKind k : hosts) {
        const std::string name = std::string("Scan/vbr_60m/") + host_name(k);
        reg(name, [=](benchmark::State &s) { BM_Scan(s, "vbr_60m", k, name); }, 0.5);
        const std::string copy = std::string("Copy16K/vbr_60m/") + host_name(k);
        reg(copy, [=](benchmark::State &s) { BM_Copy(s, "vbr_60m", k, copy); }, 0.5);
    }
    reg("Scan/vbr_10s/mem", [](benchmark::State &s) { BM_Scan(s, "vbr_10s", HostKind::Mem, "Scan/vbr_10s/mem"); }, 0.3,
        benchmark::kMicrosecond);
    // Seeks: linear on CBR, table of contents on the Xing file, index on the -t VBR file.
    struct SeekCase {
        const char *method, *label;
        bool index;
    };
    const SeekCase seeks[] = {{"linear", "cbr_60m", false}, {"toc", "xing_60m", false}, {"index", "vbr_60m", true},
                              {"linear", "cbr_10s", false}, {"toc", "xing_10s", false}, {"index", "vbr_10s", true}};
    for (const SeekCase &c : seeks)
        for (bool read_after : {false, true})
            for (HostKind k : {HostKind::Mem, HostKind::Buffered}) {
                if (k == HostKind::Buffered && !read_after) continue;
                const std::string name = std::string(read_after ? "SeekRead/" : "Seek/") + c.method + "/" + c.label +
                                         "/" + host_name(k);
                reg(name, [=](benchmark::State &s) { BM_Seek(s, c.label, k, c.index, read_after, name); }, 0.2,
                    benchmark::kNanosecond);
            }
#ifdef HAVE_MPG123
    for (const char *label : {"cbr_60m", "vbr_60m"}) {
        const std::string name = std::string("Mpg123Frames/") + label + "/mem";
        reg(name, [=](benchmark::State &s) { BM_Mpg123Frames(s, label, HostKind::Mem, name); }, 0.5);
    }
    reg("Mpg123Scan/vbr_60m/mem",
        [](benchmark::State &s) { BM_Mpg123Scan(s, "vbr_60m", HostKind::Mem, "Mpg123Scan/vbr_60m/mem"); }, 0.5);
#endif
#ifdef HAVE_AVFORMAT
    for (const char *label : {"cbr_60m", "vbr_60m"})
        for (bool by_path : {false, true}) {
            const std::string name = std::string("AvPackets/") + label + (by_path ? "/file" : "/mem");
            reg(name, [=](benchmark::State &s) { BM_AvformatPackets(s, label, by_path, name); }, 0.5);
        }
#endif
}

// ---------------------------------------------------------------- summary

const Result *get(const std::string &name) {
    auto it = g_results.find(name);
    return it != g_results.end() && it->second.sec > 0 ? &it->second : nullptr;
}
double rate(const Result *r) { return r ? r->units / r->sec : 0; }  // units per second

void verdict(const char *what, const Result *a, const Result *b, double goal, bool higher_is_better = true) {
    if (!a || !b) {
        std::printf("  %-58s not measured\n", what);
        return;
    }
    const double ratio = rate(a) / rate(b);
    if (goal <= 0) {  // no goal: for information
        std::printf("  %-58s %8.2f  (info)\n", what, ratio);
        return;
    }
    const bool met = higher_is_better ? ratio >= goal : ratio <= goal;
    std::printf("  %-58s %8.2f  (goal %s %.2f: %s)\n", what, ratio, higher_is_better ? ">=" : "<=", goal,
                met ? "met" : "MISSED");
}

void print_summary() {
    std::printf("\n==== delivery / scan / seek summary ====\n");
    std::printf("throughput (per pass: frames or bytes; rate = units / mean time):\n");
    for (const auto &[name, r] : g_results) {
        if (r.sec <= 0) continue;
        if (name.rfind("Seek", 0) == 0) continue;
        const bool bytes = name.rfind("Scan", 0) == 0 || name.rfind("Copy", 0) == 0 || name.rfind("Mpg123Scan", 0) == 0;
        if (bytes)
            std::printf("  %-28s %9.2f ms/pass %10.1f MB/s\n", name.c_str(), r.sec * 1e3, rate(&r) / 1e6);
        else
            std::printf("  %-28s %9.2f ms/pass %10.0f frames/s %8.1f ns/frame (%.0f frames)\n", name.c_str(),
                        r.sec * 1e3, rate(&r), r.sec / r.units * 1e9, r.units);
    }
    std::printf("seeks (mean per seek):\n");
    for (const auto &[name, r] : g_results)
        if (r.sec > 0 && name.rfind("Seek", 0) == 0)
            std::printf("  %-34s %9.3f us  allocs/seek %.3f  failures %.0f\n", name.c_str(), r.sec * 1e6, r.extra,
                        r.extra2);

    std::printf("\n---- goals (ratios from this run, best of %d repetitions) ----\n", kRepetitions);
    verdict("full scan mem / 16 KiB copy mem (MB/s)", get("Scan/vbr_60m/mem"), get("Copy16K/vbr_60m/mem"), 0.5);
#ifdef HAVE_MPG123
    {
        // Pass time on the same file: frame-by-frame pass vs our full scan.
        const Result *scan = get("Scan/vbr_60m/mem"), *fbf = get("Mpg123Frames/vbr_60m/mem");
        if (scan && fbf)
            std::printf("  %-58s %8.2f  (goal >= 2.00: %s)\n", "full scan mem vs mpg123 frame-by-frame pass (time ratio)",
                        fbf->sec / scan->sec, fbf->sec / scan->sec >= 2 ? "met" : "MISSED");
        const Result *ms = get("Mpg123Scan/vbr_60m/mem");
        if (scan && ms)
            std::printf("  %-58s %8.2f  (info)\n", "full scan mem vs mpg123_scan (time ratio)", ms->sec / scan->sec);
    }
    verdict("delivery cbr mem / mpg123 frame-by-frame (frames/s)", get("Deliver/cbr_60m/mem"),
            get("Mpg123Frames/cbr_60m/mem"), 1.5);
    verdict("delivery vbr mem / mpg123 frame-by-frame (frames/s)", get("Deliver/vbr_60m/mem"),
            get("Mpg123Frames/vbr_60m/mem"), 1.5);
#endif
#ifdef HAVE_AVFORMAT
    verdict("delivery cbr mem / avformat av_read_frame mem", get("Deliver/cbr_60m/mem"), get("AvPackets/cbr_60m/mem"),
            10);
    verdict("delivery vbr mem / avformat av_read_frame mem", get("Deliver/vbr_60m/mem"), get("AvPackets/vbr_60m/mem"),
            10);
    verdict("delivery cbr buffered / avformat (own file I/O)", get("Deliver/cbr_60m/buffered"),
            get("AvPackets/cbr_60m/file"), 5);
    verdict("delivery vbr buffered / avformat (own file I/O)", get("Deliver/vbr_60m/buffered"),
            get("AvPackets/vbr_60m/file"), 5);
    verdict("delivery cbr buffered / avformat mem", get("Deliver/cbr_60m/buffered"), get("AvPackets/cbr_60m/mem"), 5);
    verdict("delivery cbr pread / avformat (own file I/O)", get("Deliver/cbr_60m/pread"),
            get("AvPackets/cbr_60m/file"), 0);
#endif
    for (const char *name : {"Deliver/cbr_60m/mem", "Deliver/vbr_60m/mem", "Deliver/cbr_60m/pread",
                             "Deliver/cbr_60m/buffered", "Deliver/vbr_60m/buffered"})
        if (const Result *r = get(name))
            std::printf("  %-58s %8.3f  (goal 0: %s)\n", (std::string("allocations per frame, ") + name).c_str(),
                        r->extra, r->extra == 0 ? "met" : "MISSED");
    for (const char *name : {"Seek/linear/cbr_60m/mem", "Seek/toc/xing_60m/mem", "Seek/index/vbr_60m/mem"})
        if (const Result *r = get(name))
            std::printf("  %-58s %8.3f us, %.3f allocs (goal a few us, 0 allocs: %s)\n",
                        (std::string("seek ") + name).c_str(), r->sec * 1e6, r->extra,
                        r->sec < 5e-6 && r->extra == 0 ? "met" : "MISSED");
    auto linear = [](const char *what, const char *small, const char *large) {
        const Result *a = get(small), *b = get(large);
        if (!a || !b) return;
        // Cost per unit of work on the 60 min file over the 10 s file; 1.0 is
        // linear. The 10 s file stays in the CPU caches, the 60 min one does not.
        const double ratio = (b->sec / b->units) / (a->sec / a->units);
        std::printf("  %-58s %8.2f  (1.0 = linear: %s)\n", what, ratio, ratio < 1.5 ? "met" : "MISSED");
    };
    linear("linearity delivery cbr: ns/frame 60 min / 10 s", "Deliver/cbr_10s/mem", "Deliver/cbr_60m/mem");
    linear("linearity delivery vbr: ns/frame 60 min / 10 s", "Deliver/vbr_10s/mem", "Deliver/vbr_60m/mem");
    linear("linearity full scan: ns/byte 60 min / 10 s", "Scan/vbr_10s/mem", "Scan/vbr_60m/mem");
    linear("linearity seek linear: us/seek 60 min / 10 s", "Seek/linear/cbr_10s/mem", "Seek/linear/cbr_60m/mem");
    linear("linearity seek toc: us/seek 60 min / 10 s", "Seek/toc/xing_10s/mem", "Seek/toc/xing_60m/mem");
    linear("linearity seek index: us/seek 60 min / 10 s", "Seek/index/vbr_10s/mem", "Seek/index/vbr_60m/mem");
    if (const Result *r = get("Scan/vbr_60m/mem")) {
        const double hours = r->extra2 / 3.6e9;
        const double per_hour = hours > 0 ? r->extra / hours : 0;
        std::printf("  %-58s %8.0f B  (%.0f B over %.3f h; goal <= 32768: %s)\n", "index memory per hour of audio",
                    per_hour, r->extra, hours, per_hour <= 32768 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char **argv) {
#ifdef HAVE_AVFORMAT
    av_log_set_level(AV_LOG_QUIET);
#endif
#ifdef HAVE_MPG123
    mpg123_init();
#endif
    prepare_files();
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CaptureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary();
    return 0;
}
