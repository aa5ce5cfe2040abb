// What the benchmark programs share: the test files (encoded once with ffmpeg
// and lame, then cached), the host callbacks handed to the parser (a counting
// allocator, in-memory / pread / buffered FileOps, one reused sample buffer),
// the libmpg123 and libavformat reader glue over the same host stream, and the
// reporter and registration helpers behind each program's summary.
//
// Test files live in <build>/benchdata; set MP3P_BENCHDATA to use another folder.
#pragma once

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
#include <string>
#include <utility>
#include <vector>

#include "mp3parser.h"

#ifdef HAVE_MPG123
#include <mpg123.h>
#endif
#ifdef HAVE_AVFORMAT
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#endif

namespace mp3bench {

// ---------------------------------------------------------------- test files

inline std::string data_dir() {
    if (const char *env = std::getenv("MP3P_BENCHDATA")) return env;
#ifdef MP3P_BINARY_DIR
    return std::string(MP3P_BINARY_DIR) + "/benchdata";
#else
    return "benchdata";
#endif
}

inline bool file_exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// A stereo signal whose noise level wanders, so that VBR encodes really vary.
inline std::string signal_expr(int seconds) {
    return "aevalsrc=exprs='0.25*sin(2*PI*440*t*(1+0.3*sin(0.1*t)))+0.15*(random(0)-0.5)*(1+sin(0.7*t))|"
           "0.25*sin(2*PI*330*t)+0.15*(random(1)-0.5)*(1+cos(0.3*t))':s=44100:d=" +
           std::to_string(seconds);
}

// Encode once and cache: lame reads raw PCM from ffmpeg's signal generator.
inline std::string ensure_file(const std::string &name, int seconds, const std::string &lame_options) {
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

inline std::vector<uint8_t> load(const std::string &path) {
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
    std::string label;
    std::string path;  // empty for files built in memory
    std::vector<uint8_t> bytes;
    double seconds = 0;
    uint32_t tag_bytes = 0;  // leading ID3v2 tag
    bool ok() const { return !bytes.empty(); }
};

inline std::map<std::string, TestFile> &files() {
    static std::map<std::string, TestFile> all;
    return all;
}

// The encodings, as "<label>.mp3". cbr and vbr carry no information-tag
// frame (lame -t); xing is lame's default -V2 output with a Xing tag and
// table of contents, cbrinfo lame's default -b 128 output with its Info frame.
struct Encoding {
    const char *label;
    int seconds;
    const char *options;
};
inline constexpr Encoding kEncodings[] = {{"cbr_10s", 10, "-b 128 -t"}, {"cbr_60m", 3600, "-b 128 -t"},
                                          {"vbr_10s", 10, "-V2 -t"},    {"vbr_60m", 3600, "-V2 -t"},
                                          {"xing_10s", 10, "-V2"},      {"xing_60m", 3600, "-V2"},
                                          {"cbrinfo_60m", 3600, "-b 128"}};

// An ID3v2.3 tag as a released track carries one: ten text frames, a front
// cover of `picture_bytes` (a JPEG signature, then filler) and mutagen's
// default 1024 bytes of padding.
inline std::vector<uint8_t> typical_tag(uint32_t picture_bytes) {
    std::vector<uint8_t> body;
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) body.push_back(uint8_t(v >> s));
    };
    auto frame_header = [&](const char *id, uint32_t size) {
        body.insert(body.end(), id, id + 4);
        be32(size);
        body.push_back(0);
        body.push_back(0);
    };
    const std::pair<const char *, const char *> texts[] = {
        {"TIT2", "A benchmark title"}, {"TPE1", "Some artist"}, {"TALB", "An album"},
        {"TPE2", "The album artist"},  {"TCOM", "A composer"},  {"TYER", "2024"},
        {"TCON", "(17)Rock"},          {"TRCK", "3/12"},        {"TPOS", "1/2"},
        {"TCOP", "2024 Someone"}};
    for (const auto &[id, value] : texts) {
        const size_t n = std::strlen(value);
        frame_header(id, uint32_t(1 + n));
        body.push_back(0);  // ISO-8859-1
        body.insert(body.end(), value, value + n);
    }
    const std::string mime = "image/jpeg";
    frame_header("APIC", uint32_t(1 + mime.size() + 1 + 1 + 1 + picture_bytes));
    body.push_back(0);  // encoding
    body.insert(body.end(), mime.begin(), mime.end());
    body.push_back(0);
    body.push_back(3);  // front cover
    body.push_back(0);  // empty description
    const size_t picture = body.size();
    body.resize(picture + picture_bytes, 0x5A);
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    std::memcpy(body.data() + picture, jpeg, std::min<size_t>(sizeof jpeg, picture_bytes));
    body.insert(body.end(), 1024, 0);

    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
    const uint32_t n = uint32_t(body.size());
    for (int s = 21; s >= 0; s -= 7) tag.push_back(uint8_t((n >> s) & 0x7F));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

constexpr uint32_t kTypicalPicture = 100 * 1024;
inline const char kTaggedSuffix[] = "_tag";
inline const char kId3v1Suffix[] = "_v1";

// An ID3v1.1 record as taggers append it: title, artist, album, year,
// comment, track 3, genre 17 (Rock).
inline std::vector<uint8_t> typical_id3v1() {
    std::vector<uint8_t> r(128, 0);
    auto put = [&](size_t at, const char *text) { std::memcpy(r.data() + at, text, std::strlen(text)); };
    put(0, "TAG");
    put(3, "A benchmark title");
    put(33, "Some artist");
    put(63, "An album");
    put(93, "2024");
    put(97, "A comment");
    r[126] = 3;
    r[127] = 17;
    return r;
}

inline bool has_suffix(const std::string &label, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return label.size() > n && label.compare(label.size() - n, n, suffix) == 0;
}

// Writes `bytes` to `path` unless the file already holds exactly them.
inline bool write_if_changed(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (load(path) == bytes) return true;
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The file under `label`, made on first use: an encoding's label, or the
// label followed by "_tag" for that encoding behind the typical tag (written
// next to the encodings, so that hosts reading the file see it too). An
// unknown label or a failed encoding leaves the file empty.
inline const TestFile &load_file(const std::string &label) {
    auto found = files().find(label);
    if (found != files().end()) return found->second;
    TestFile f;
    f.label = label;
    const bool tagged = has_suffix(label, kTaggedSuffix), with_v1 = !tagged && has_suffix(label, kId3v1Suffix);
    if (tagged || with_v1) {
        const size_t cut = std::strlen(tagged ? kTaggedSuffix : kId3v1Suffix);
        const TestFile &plain = load_file(label.substr(0, label.size() - cut));
        if (plain.ok()) {
            if (tagged) {
                f.bytes = typical_tag(kTypicalPicture);
                f.tag_bytes = uint32_t(f.bytes.size());
            }
            f.bytes.insert(f.bytes.end(), plain.bytes.begin(), plain.bytes.end());
            if (with_v1) {
                const std::vector<uint8_t> v1 = typical_id3v1();
                f.bytes.insert(f.bytes.end(), v1.begin(), v1.end());
            }
            f.tag_bytes += tagged ? 0 : plain.tag_bytes;
            f.seconds = plain.seconds;
            f.path = data_dir() + "/" + label + ".mp3";
            if (!write_if_changed(f.path, f.bytes)) f.path.clear();
        }
    } else {
        for (const Encoding &e : kEncodings)
            if (label == e.label) {
                f.path = ensure_file(label + ".mp3", e.seconds, e.options);
                if (!f.path.empty()) f.bytes = load(f.path);
                f.seconds = e.seconds;
            }
    }
    return files()[label] = std::move(f);
}

inline void load_encoded_files() {
    for (const Encoding &e : kEncodings) load_file(e.label);
}

// The file under `label`, or null after marking the run as skipped.
inline const TestFile *test_file(benchmark::State &state, const std::string &label) {
    const TestFile &f = load_file(label);
    if (f.ok()) return &f;
    state.SkipWithError("test file missing");
    return nullptr;
}

// Drops the file's pages from the page cache, so that the next read of it
// goes to the device: a cold read. False when the kernel would not. (Under a
// virtual machine the device's own host may still hold the blocks.)
inline bool evict(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // Pages not yet written back (a file just made) would stay.
    const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------- host callbacks

// Counting allocator with a size prefix; MemOps has no context, so the
// counters are process-wide.
struct AllocStats {
    uint64_t live = 0, peak = 0, total_bytes = 0;
    uint64_t allocations = 0;
};
inline AllocStats g_alloc;
constexpr size_t kPrefix = 16;

inline void *count_malloc(uint32_t n) {
    auto *p = static_cast<uint8_t *>(std::malloc(kPrefix + n));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    g_alloc.live += n;
    g_alloc.total_bytes += n;
    ++g_alloc.allocations;
    g_alloc.peak = std::max(g_alloc.peak, g_alloc.live);
    return p + kPrefix;
}
inline void *count_calloc(uint32_t count, uint32_t size) {
    const uint64_t n = uint64_t(count) * size;
    if (n > UINT32_MAX) return nullptr;
    void *p = count_malloc(uint32_t(n));
    if (p) std::memset(p, 0, size_t(n));
    return p;
}
inline void count_free(void *block) {
    if (!block) return;
    auto *p = static_cast<uint8_t *>(block) - kPrefix;
    uint32_t n = 0;
    std::memcpy(&n, p, sizeof n);
    g_alloc.live -= n;
    std::free(p);
}
inline const MemOps kMemOps = {count_calloc, count_malloc, count_free, nullptr};

// How the host serves reads:
//   Mem       from the bytes in memory (a memcpy per read)
//   Pread     one pread(2) per Read
//   Buffered  from a 32 KiB block refilled by pread
enum class HostKind { Mem, Pread, Buffered };
inline const char *host_name(HostKind k) {
    return k == HostKind::Mem ? "mem" : k == HostKind::Pread ? "pread" : "buffered";
}

constexpr uint32_t kBlock = 32768;

class Stream {
public:
    HostKind kind = HostKind::Mem;
    const uint8_t *data = nullptr;  // mem
    int fd = -1;                    // pread, buffered
    int64_t size = 0;
    int64_t pos = 0;
    uint64_t reads = 0, syscalls = 0, bytes_read = 0;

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
    Stream &operator=(const Stream &) = delete;
    bool ok() const { return kind == HostKind::Mem ? data != nullptr : fd >= 0; }

    // From memory the read is a copy and little else: the 4-byte header
    // reads of delivery are copied in place, as a host's own buffer would
    // serve them; from a file it is one pread or the block (read_file).
    __attribute__((noinline)) int32_t read(uint8_t *dst, uint32_t count) {
        ++reads;
        if (kind != HostKind::Mem) return read_file(dst, count);
        if (pos >= size || count == 0) return 0;
        const uint32_t want = uint32_t(std::min<int64_t>(count, size - pos));
        const uint8_t *from = data + pos;
        pos += want;
        bytes_read += want;
        if (want == 4)
            std::memcpy(dst, from, 4);
        else
            std::memcpy(dst, from, want);
        return int32_t(want);
    }

    __attribute__((noinline)) int32_t read_file(uint8_t *dst, uint32_t count) {
        if (pos >= size || count == 0) return 0;
        uint32_t want = uint32_t(std::min<int64_t>(count, size - pos));
        switch (kind) {
        case HostKind::Mem:
            return -1;  // read() serves it
        case HostKind::Pread: {
            ++syscalls;
            const ssize_t got = ::pread(fd, dst, want, pos);
            if (got < 0) return -1;
            pos += got;
            bytes_read += uint64_t(got);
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
            bytes_read += done;
            return int32_t(done);
        }
        }
        return -1;
    }
    // origin: 0 start, 1 current position, 2 end.
    int32_t seek(int64_t offset, int32_t origin) {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? pos : origin == 2 ? size : -1;
        if (base < 0 || base + offset < 0) return -1;
        pos = base + offset;
        return 0;
    }

private:
    // buffered: bytes [block_start, block_start + block_len) of the file
    std::vector<uint8_t> block;
    int64_t block_start = 0;
    int64_t block_len = 0;
};

inline void *s_open(const char *, const char *, void *context) {
    static_cast<Stream *>(context)->pos = 0;
    return context;
}
inline int32_t s_close(void *, void *) { return 0; }
inline int32_t s_read(void *, void *buffer, uint32_t count, void *context) {
    return static_cast<Stream *>(context)->read(static_cast<uint8_t *>(buffer), count);
}
inline int32_t s_seek(void *, int64_t offset, int32_t origin, void *context) {
    return static_cast<Stream *>(context)->seek(offset, origin);
}
inline int64_t s_tell(void *, void *context) { return static_cast<Stream *>(context)->pos; }
inline int64_t s_size(void *, void *context) { return static_cast<Stream *>(context)->size; }
inline const FileOps kFileOps = {s_open, s_close, s_read, s_seek, s_tell, s_size, nullptr, nullptr, nullptr};

// Every sample lands in the same reused buffer.
inline uint8_t g_sample[16384];
inline uint64_t g_buffer_requests = 0;
inline uint8_t *request_buffer(uint32_t, uint32_t *size, void **, void *) {
    ++g_buffer_requests;
    return *size <= sizeof g_sample ? g_sample : nullptr;
}
inline void release_buffer(uint32_t, uint8_t *, void *, void *) {}
inline const BufferOps kBufferOps = {request_buffer, release_buffer};

// The next sample into the reused buffer; its size in `size`.
inline int32_t next_sample(ParserHandle h, uint32_t &size) {
    uint32_t track = 0, flags = 0;
    uint8_t *buffer = nullptr;
    void *buffer_context = nullptr;
    uint64_t time_us = 0, following = 0;
    const int32_t r =
        MP3ParserGetFileNextSample(h, &track, &buffer, &buffer_context, &size, &time_us, &following, &flags);
    benchmark::DoNotOptimize(buffer);
    return r;
}

// The same, with the out-slots of a playback loop kept from call to call.
struct SampleSlots {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t *buffer = nullptr;
    void *buffer_context = nullptr;
    uint64_t time_us = 0, following = 0;
    int32_t next(ParserHandle h) {
        const int32_t r =
            MP3ParserGetFileNextSample(h, &track, &buffer, &buffer_context, &size, &time_us, &following, &flags);
        benchmark::DoNotOptimize(buffer);
        return r;
    }
};

// ---------------------------------------------------------------- libmpg123

#ifdef HAVE_MPG123
inline ssize_t mpg_read(void *handle, void *buf, size_t count) {
    const int32_t n = static_cast<Stream *>(handle)->read(static_cast<uint8_t *>(buf), uint32_t(count));
    return n < 0 ? -1 : ssize_t(n);
}
inline off_t mpg_lseek(void *handle, off_t offset, int whence) {
    auto *s = static_cast<Stream *>(handle);
    if (s->seek(offset, whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2) != 0) return -1;
    return off_t(s->pos);
}

// A quiet handle that reads through a Stream passed to mpg123_open_handle.
inline mpg123_handle *new_mpg123() {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh) return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_replace_reader_handle(mh, mpg_read, mpg_lseek, nullptr);
    return mh;
}
#endif

// ---------------------------------------------------------------- libavformat

#ifdef HAVE_AVFORMAT
inline int av_read(void *opaque, uint8_t *buf, int buf_size) {
    const int32_t n = static_cast<Stream *>(opaque)->read(buf, uint32_t(buf_size));
    return n <= 0 ? AVERROR_EOF : n;
}
inline int64_t av_seek(void *opaque, int64_t offset, int whence) {
    auto *s = static_cast<Stream *>(opaque);
    if (whence == AVSEEK_SIZE) return s->size;
    const int w = whence & 3;
    if (s->seek(offset, w == SEEK_SET ? 0 : w == SEEK_CUR ? 1 : 2) != 0) return -1;
    return s->pos;
}

// libavformat's MP3 reader, for opens that name it instead of probing.
inline const AVInputFormat *mp3_reader() { return av_find_input_format("mp3"); }

// A format context, opened by path (libavformat's own file I/O) or over a
// custom AVIOContext that reads through a Stream; a null `format` probes.
struct AvInput {
    AVFormatContext *fc = nullptr;
    AVIOContext *avio = nullptr;

    bool open_path(const std::string &path) { return avformat_open_input(&fc, path.c_str(), nullptr, nullptr) >= 0; }
    bool open_stream(Stream &stream, const AVInputFormat *format = nullptr) {
        constexpr int kAvioBuffer = 32768;
        auto *buffer = static_cast<uint8_t *>(av_malloc(kAvioBuffer));
        avio = avio_alloc_context(buffer, kAvioBuffer, 0, &stream, av_read, nullptr, av_seek);
        fc = avformat_alloc_context();
        fc->pb = avio;
        if (avformat_open_input(&fc, nullptr, format, nullptr) >= 0) return true;
        close();
        return false;
    }
    void close() {
        if (fc) avformat_close_input(&fc);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
};
#endif

// ---------------------------------------------------------------- runs and summary

// Each case runs this often; the summaries use the fastest repetition.
constexpr int kRepetitions = 3;

inline void reg(const std::string &name, std::function<void(benchmark::State &)> fn, double min_time,
                benchmark::TimeUnit unit = benchmark::kMillisecond) {
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State &s) { fn(s); })
        ->Unit(unit)
        ->MinTime(min_time)
        ->Repetitions(kRepetitions);
}

// Prints as the console reporter does and keeps, for every run, the mean wall
// time per iteration times `scale` in the slot that `slot` returns for the
// run's name. The machine is shared: a slot keeps the best of the repetitions.
class CaptureReporter : public benchmark::ConsoleReporter {
public:
    using Slot = double &(*)(const std::string &name);
    explicit CaptureReporter(Slot slot, double scale = 1) : slot_(slot), scale_(scale) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            double &best = slot_(run.run_name.function_name);
            const double t = run.real_accumulated_time / double(run.iterations) * scale_;
            if (best <= 0 || t < best) best = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Slot slot_;
    double scale_;
};

// The peers' global set-up, before any benchmark runs.
inline void init_peers() {
#ifdef HAVE_AVFORMAT
    av_log_set_level(AV_LOG_QUIET);
#endif
#ifdef HAVE_MPG123
    mpg123_init();
#endif
}

// Runs the registered (and selected) benchmarks; false on unknown arguments.
inline bool run_benchmarks(int &argc, char **argv, benchmark::BenchmarkReporter &reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

}  // namespace mp3bench
