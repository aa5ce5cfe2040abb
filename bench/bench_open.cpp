// Open latency: MP3CreateParser2 plus the property queries a host makes right
// after it (sample rate, channels, bit rate, optionally movie duration), on a
// 10 s and a 60 min file held in memory, against libmpg123's open plus
// mpg123_getformat and libavformat's avformat_open_input plus
// avformat_find_stream_info over the same bytes.
//
// Test files are encoded once with ffmpeg (signal) and lame into
// <build>/benchdata and reused; set MP3P_BENCHDATA to use another folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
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

// An ID3v2.3 tag with three text frames and a picture of `picture_bytes`.
std::vector<uint8_t> id3_tag(uint32_t picture_bytes) {
    std::vector<uint8_t> body;
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) body.push_back(uint8_t(v >> s));
    };
    auto text = [&](const char *id, const std::string &value) {
        body.insert(body.end(), id, id + 4);
        be32(uint32_t(value.size() + 1));
        body.push_back(0);
        body.push_back(0);
        body.push_back(0);  // ISO-8859-1
        body.insert(body.end(), value.begin(), value.end());
    };
    text("TIT2", "A benchmark title");
    text("TPE1", "Some artist");
    text("TALB", "An album");
    const std::string mime = "image/jpeg";
    body.insert(body.end(), {'A', 'P', 'I', 'C'});
    be32(uint32_t(1 + mime.size() + 1 + 1 + 1 + picture_bytes));
    body.push_back(0);
    body.push_back(0);
    body.push_back(0);  // encoding
    body.insert(body.end(), mime.begin(), mime.end());
    body.push_back(0);
    body.push_back(3);  // front cover
    body.push_back(0);  // empty description
    const size_t pic = body.size();
    body.resize(pic + picture_bytes, 0x5A);
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    std::memcpy(body.data() + pic, jpeg, sizeof jpeg);
    body.insert(body.end(), 256, 0);  // padding

    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
    const uint32_t n = uint32_t(body.size());
    tag.push_back(uint8_t((n >> 21) & 0x7F));
    tag.push_back(uint8_t((n >> 14) & 0x7F));
    tag.push_back(uint8_t((n >> 7) & 0x7F));
    tag.push_back(uint8_t(n & 0x7F));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

struct TestFile {
    std::string label;
    std::vector<uint8_t> bytes;
    uint32_t tag_bytes = 0;  // leading ID3v2 tag
    bool ok() const { return !bytes.empty(); }
};

std::map<std::string, TestFile> &files() {
    static std::map<std::string, TestFile> all;
    return all;
}

void prepare_files() {
    struct Spec {
        const char *label, *name;
        int seconds;
        const char *options;
    };
    const Spec specs[] = {
        {"cbr_10s", "cbr_10s.mp3", 10, "-b 128 -t"},   {"cbr_60m", "cbr_60m.mp3", 3600, "-b 128 -t"},
        {"vbr_10s", "vbr_10s.mp3", 10, "-V2 -t"},      {"vbr_60m", "vbr_60m.mp3", 3600, "-V2 -t"},
        {"xing_10s", "xing_10s.mp3", 10, "-V2"},       {"xing_60m", "xing_60m.mp3", 3600, "-V2"},
    };
    for (const Spec &s : specs) {
        TestFile f;
        f.label = s.label;
        const std::string path = ensure_file(s.name, s.seconds, s.options);
        if (!path.empty()) f.bytes = load(path);
        files()[s.label] = std::move(f);
    }
    // The 10 s CBR file behind a 200 KiB ID3v2 tag with a picture.
    TestFile tagged;
    tagged.label = "cbr_10s_id3";
    if (files()["cbr_10s"].ok()) {
        tagged.bytes = id3_tag(200 * 1024);
        tagged.tag_bytes = uint32_t(tagged.bytes.size());
        const auto &audio = files()["cbr_10s"].bytes;
        tagged.bytes.insert(tagged.bytes.end(), audio.begin(), audio.end());
    }
    files()["cbr_10s_id3"] = std::move(tagged);
}

// ---------------------------------------------------------------- host callbacks

// Counting allocator with a size prefix; MemOps has no context, so the
// counters are process-wide.
struct AllocStats {
    uint64_t live = 0, peak = 0, total_bytes = 0;
    uint64_t allocations = 0;
};
AllocStats g_alloc;
constexpr size_t kPrefix = 16;

void *count_malloc(uint32_t n) {
    auto *p = static_cast<uint8_t *>(std::malloc(kPrefix + n));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    g_alloc.live += n;
    g_alloc.total_bytes += n;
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

// In-memory stream over borrowed bytes.
struct MemStream {
    const uint8_t *data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
    uint64_t bytes_read = 0;
    uint64_t reads = 0;
};

void *mem_open(const char *, const char *, void *context) {
    static_cast<MemStream *>(context)->pos = 0;
    return context;
}
int32_t mem_close(void *, void *) { return 0; }
int32_t mem_read(void *, void *buffer, uint32_t count, void *context) {
    auto *s = static_cast<MemStream *>(context);
    ++s->reads;
    if (s->pos >= s->size) return 0;
    const int64_t n = std::min<int64_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, size_t(n));
    s->pos += n;
    s->bytes_read += uint64_t(n);
    return int32_t(n);
}
int32_t mem_seek(void *, int64_t offset, int32_t origin, void *context) {
    auto *s = static_cast<MemStream *>(context);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? s->pos : origin == 2 ? s->size : -1;
    if (base < 0 || base + offset < 0) return -1;
    s->pos = base + offset;
    return 0;
}
int64_t mem_tell(void *, void *context) { return static_cast<MemStream *>(context)->pos; }
int64_t mem_size(void *, void *context) { return static_cast<MemStream *>(context)->size; }
const FileOps kMemFileOps = {mem_open, mem_close, mem_read, mem_seek, mem_tell, mem_size, nullptr, nullptr, nullptr};

uint8_t g_sample[16384];
uint8_t *request_buffer(uint32_t, uint32_t *size, void **, void *) { return *size <= sizeof g_sample ? g_sample : nullptr; }
void release_buffer(uint32_t, uint8_t *, void *, void *) {}
const BufferOps kBufferOps = {request_buffer, release_buffer};

// ---------------------------------------------------------------- results for the summary

struct Measured {
    double us = 0;            // mean wall time per open
    double bytes_read = 0;
    double allocations = 0;
    double peak_bytes = 0;
    uint64_t duration_us = 0;
    uint32_t bit_rate = 0;
    bool valid = false;
};
std::map<std::string, Measured> g_results;  // key "<who>/<file>"

void record(const std::string &key, benchmark::State &state, double bytes, double allocs, double peak) {
    Measured &m = g_results[key];
    m.bytes_read = bytes;
    m.allocations = allocs;
    m.peak_bytes = peak;
    m.valid = true;
    (void)state;
}

// ---------------------------------------------------------------- our parser

void BM_Open(benchmark::State &state, const std::string &label, bool movie_duration) {
    const TestFile &f = files()[label];
    if (!f.ok()) {
        state.SkipWithError("test file missing");
        return;
    }
    MemStream stream{f.bytes.data(), int64_t(f.bytes.size())};
    uint64_t bytes = 0, reads = 0, allocs = 0, peak = 0;
    uint64_t duration = 0;
    uint32_t rate = 0, channels = 0, bit_rate = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        stream.bytes_read = 0;
        stream.reads = 0;
        const uint64_t allocs0 = g_alloc.allocations;
        const uint64_t live0 = g_alloc.live;
        g_alloc.peak = live0;
        ParserHandle h = nullptr;
        const int32_t r = MP3CreateParser2(0, &kMemFileOps, &kMemOps, &kBufferOps, &stream, &h);
        if (r != RESULT_OK || !h) {
            state.SkipWithError(("MP3CreateParser2 failed: " + std::to_string(r)).c_str());
            break;
        }
        MP3ParserGetAudioSampleRate(h, 0, &rate);
        MP3ParserGetAudioNumChannels(h, 0, &channels);
        MP3ParserGetBitRate(h, 0, &bit_rate);
        if (movie_duration) MP3ParserGetMovieDuration(h, &duration);
        benchmark::DoNotOptimize(rate + channels + bit_rate + duration);
        MP3DeleteParser(h);
        bytes += stream.bytes_read;
        reads += stream.reads;
        allocs += g_alloc.allocations - allocs0;
        peak = std::max(peak, g_alloc.peak - live0);
        ++opens;
        if (g_alloc.live != live0) {
            state.SkipWithError("memory not released by MP3DeleteParser");
            break;
        }
    }
    if (opens == 0) return;
    state.counters["bytes_read"] = double(bytes) / double(opens);
    state.counters["reads"] = double(reads) / double(opens);
    state.counters["allocs"] = double(allocs) / double(opens);
    state.counters["peak_B"] = double(peak);
    state.counters["dur_ms"] = double(duration) / 1000.0;
    state.counters["kbps"] = bit_rate / 1000.0;
    const std::string key = std::string(movie_duration ? "ours+dur/" : "ours/") + label;
    record(key, state, double(bytes) / double(opens), double(allocs) / double(opens), double(peak));
    g_results[key].duration_us = duration;
    g_results[key].bit_rate = bit_rate;
}

// ---------------------------------------------------------------- libmpg123

#ifdef HAVE_MPG123
struct Mpg123Io {
    const uint8_t *data;
    int64_t size;
    int64_t pos;
    uint64_t bytes_read;
};
ssize_t mpg_read(void *handle, void *buf, size_t count) {
    auto *io = static_cast<Mpg123Io *>(handle);
    if (io->pos >= io->size) return 0;
    const int64_t n = std::min<int64_t>(int64_t(count), io->size - io->pos);
    std::memcpy(buf, io->data + io->pos, size_t(n));
    io->pos += n;
    io->bytes_read += uint64_t(n);
    return ssize_t(n);
}
off_t mpg_lseek(void *handle, off_t offset, int whence) {
    auto *io = static_cast<Mpg123Io *>(handle);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? io->pos : io->size;
    if (base + offset < 0) return -1;
    io->pos = base + offset;
    return off_t(io->pos);
}

mpg123_handle *new_mpg123() {
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh) return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_replace_reader_handle(mh, mpg_read, mpg_lseek, nullptr);
    return mh;
}

// fresh: mpg123_new and mpg123_delete are inside the timed open, as our
// creation and deletion are; otherwise one handle is reused.
void BM_Mpg123Open(benchmark::State &state, const std::string &label, bool fresh) {
    const TestFile &f = files()[label];
    if (!f.ok()) {
        state.SkipWithError("test file missing");
        return;
    }
    Mpg123Io io{f.bytes.data(), int64_t(f.bytes.size()), 0, 0};
    mpg123_handle *reused = fresh ? nullptr : new_mpg123();
    uint64_t bytes = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        io.pos = 0;
        io.bytes_read = 0;
        mpg123_handle *mh = fresh ? new_mpg123() : reused;
        if (!mh || mpg123_open_handle(mh, &io) != MPG123_OK) {
            state.SkipWithError("mpg123_open_handle failed");
            break;
        }
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) {
            state.SkipWithError("mpg123_getformat failed");
            break;
        }
        benchmark::DoNotOptimize(rate + channels + encoding);
        mpg123_close(mh);
        if (fresh) mpg123_delete(mh);
        bytes += io.bytes_read;
        ++opens;
    }
    if (reused) mpg123_delete(reused);
    if (opens == 0) return;
    state.counters["bytes_read"] = double(bytes) / double(opens);
    record(std::string(fresh ? "mpg123new/" : "mpg123/") + label, state, double(bytes) / double(opens), 0, 0);
}
#endif

// ---------------------------------------------------------------- libavformat

#ifdef HAVE_AVFORMAT
struct AvIo {
    const uint8_t *data;
    int64_t size;
    int64_t pos;
    uint64_t bytes_read;
};
int av_read(void *opaque, uint8_t *buf, int buf_size) {
    auto *io = static_cast<AvIo *>(opaque);
    if (io->pos >= io->size) return AVERROR_EOF;
    const int64_t n = std::min<int64_t>(buf_size, io->size - io->pos);
    std::memcpy(buf, io->data + io->pos, size_t(n));
    io->pos += n;
    io->bytes_read += uint64_t(n);
    return int(n);
}
int64_t av_seek(void *opaque, int64_t offset, int whence) {
    auto *io = static_cast<AvIo *>(opaque);
    if (whence == AVSEEK_SIZE) return io->size;
    const int64_t base = (whence & 3) == SEEK_SET ? 0 : (whence & 3) == SEEK_CUR ? io->pos : io->size;
    if (base + offset < 0) return -1;
    io->pos = base + offset;
    return io->pos;
}

void BM_AvformatOpen(benchmark::State &state, const std::string &label) {
    const TestFile &f = files()[label];
    if (!f.ok()) {
        state.SkipWithError("test file missing");
        return;
    }
    AvIo io{f.bytes.data(), int64_t(f.bytes.size()), 0, 0};
    uint64_t bytes = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        io.pos = 0;
        io.bytes_read = 0;
        constexpr int kAvioBuffer = 32768;
        auto *buffer = static_cast<uint8_t *>(av_malloc(kAvioBuffer));
        AVIOContext *avio = avio_alloc_context(buffer, kAvioBuffer, 0, &io, av_read, nullptr, av_seek);
        AVFormatContext *fc = avformat_alloc_context();
        fc->pb = avio;
        if (avformat_open_input(&fc, nullptr, nullptr, nullptr) < 0) {
            state.SkipWithError("avformat_open_input failed");
            av_freep(&avio->buffer);
            avio_context_free(&avio);
            break;
        }
        avformat_find_stream_info(fc, nullptr);
        benchmark::DoNotOptimize(fc->duration);
        avformat_close_input(&fc);
        av_freep(&avio->buffer);
        avio_context_free(&avio);
        bytes += io.bytes_read;
        ++opens;
    }
    if (opens == 0) return;
    state.counters["bytes_read"] = double(bytes) / double(opens);
    record("avformat/" + label, state, double(bytes) / double(opens), 0, 0);
}
#endif

// ---------------------------------------------------------------- summary

// Keeps every run's mean time per iteration for the summary printed at the end.
class CaptureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            // Names are "Open/<who>/<file>"; the key drops the group.
            const size_t slash = name.find('/');
            const std::string key = slash == std::string::npos ? name : name.substr(slash + 1);
            // The machine is shared: keep the best of the repetitions.
            double &us = g_results[key].us;
            const double t = run.real_accumulated_time / double(run.iterations) * 1e6;
            if (us <= 0 || t < us) us = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

const Measured *find(const std::string &key) {
    auto it = g_results.find(key);
    return it != g_results.end() && it->second.valid && it->second.us > 0 ? &it->second : nullptr;
}

void print_summary() {
    std::printf("\n==== open summary (mean per open, best of 3 repetitions, in-memory host) ====\n");
    std::printf("%-12s %10s %10s %10s %9s %9s %8s %9s %11s %9s\n", "file", "ours_us", "ours+dur", "mpg123_us",
                "ratio", "avfmt_us", "ratio", "bytes", "+dur bytes", "peak_B");
    const char *labels[] = {"cbr_10s", "cbr_60m", "vbr_10s", "vbr_60m", "xing_10s", "xing_60m", "cbr_10s_id3"};
    for (const char *label : labels) {
        const Measured *ours = find(std::string("ours/") + label);
        const Measured *dur = find(std::string("ours+dur/") + label);
        const Measured *mpg = find(std::string("mpg123/") + label);
        const Measured *av = find(std::string("avformat/") + label);
        auto num = [](const Measured *m, double v) { return m ? v : -1.0; };
        std::printf("%-12s %10.2f %10.2f %10.2f %9.3f %9.1f %8.4f %9.0f %11.0f %9.0f\n", label,
                    num(ours, ours ? ours->us : 0), num(dur, dur ? dur->us : 0), num(mpg, mpg ? mpg->us : 0),
                    ours && mpg ? ours->us / mpg->us : -1.0, num(av, av ? av->us : 0),
                    ours && av ? ours->us / av->us : -1.0, num(ours, ours ? ours->bytes_read : 0),
                    num(dur, dur ? dur->bytes_read : 0), num(dur, dur ? dur->peak_bytes : 0));
    }
    const Measured *mn = find("mpg123new/cbr_10s");
    if (mn) std::printf("(mpg123 with mpg123_new/mpg123_delete per open, cbr_10s: %.2f us)\n", mn->us);

    std::printf("\n---- goals ----\n");
    auto pair_check = [](const char *a, const char *b) {
        const Measured *x = find(std::string("ours/") + a), *y = find(std::string("ours/") + b);
        if (!x || !y) {
            std::printf("%s vs %s: not measured\n", a, b);
            return;
        }
        std::printf("%s vs %s: bytes read %.0f vs %.0f (%s), time %.2f vs %.2f us (x%.2f)\n", a, b, x->bytes_read,
                    y->bytes_read, x->bytes_read == y->bytes_read ? "same" : "DIFFERENT", x->us, y->us, y->us / x->us);
    };
    pair_check("cbr_10s", "cbr_60m");
    pair_check("vbr_10s", "vbr_60m");
    pair_check("xing_10s", "xing_60m");
    for (const char *label : labels) {
        const Measured *ours = find(std::string("ours/") + label);
        const Measured *mpg = find(std::string("mpg123/") + label);
        const Measured *av = find(std::string("avformat/") + label);
        if (ours && mpg)
            std::printf("%-12s ours/mpg123 = %.3f (goal <= 0.5: %s)", label, ours->us / mpg->us,
                        ours->us / mpg->us <= 0.5 ? "met" : "MISSED");
        if (ours && av)
            std::printf("   ours/avformat = %.4f (goal <= 0.05: %s)", ours->us / av->us,
                        ours->us / av->us <= 0.05 ? "met" : "MISSED");
        if (ours) std::printf("\n");
    }
    for (const char *label : labels) {
        const Measured *dur = find(std::string("ours+dur/") + label);
        if (!dur) continue;
        const double limit = 65536.0 + files()[label].tag_bytes;
        std::printf("%-12s peak %.0f B with movie duration (limit %.0f: %s), %.1f allocations\n", label,
                    dur->peak_bytes, limit, dur->peak_bytes < limit ? "met" : "MISSED", dur->allocations);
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
    const char *labels[] = {"cbr_10s", "cbr_60m", "vbr_10s", "vbr_60m", "xing_10s", "xing_60m", "cbr_10s_id3"};
    for (const char *l : labels) {
        const std::string label = l;
        benchmark::RegisterBenchmark(("Open/ours/" + label).c_str(),
                                     [label](benchmark::State &s) { BM_Open(s, label, false); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("Open/ours+dur/" + label).c_str(),
                                     [label](benchmark::State &s) { BM_Open(s, label, true); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(3);
#ifdef HAVE_MPG123
        benchmark::RegisterBenchmark(("Open/mpg123/" + label).c_str(),
                                     [label](benchmark::State &s) { BM_Mpg123Open(s, label, false); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(3);
        if (label == "cbr_10s")
            benchmark::RegisterBenchmark(("Open/mpg123new/" + label).c_str(),
                                         [label](benchmark::State &s) { BM_Mpg123Open(s, label, true); })
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2)
            ->Repetitions(3);
#endif
#ifdef HAVE_AVFORMAT
        benchmark::RegisterBenchmark(("Open/avformat/" + label).c_str(),
                                     [label](benchmark::State &s) { BM_AvformatOpen(s, label); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(3);
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CaptureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary();
    return 0;
}
