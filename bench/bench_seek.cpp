// Seek accuracy and cost on the 60-minute files, once the index exists:
// the specified seek, the accurate seek of CREATE_FLAG_ACCURATE_SEEK,
// libavformat's default and fast seeks and libmpg123's mpg123_seek, each
// on the same targets.
//
// Every reader is judged by one clock, counted from the frames' own
// headers: frame i (from the first audio frame, the information-tag frame
// excluded) starts at floor(i * samples per frame * 1000000 / rate) us, its
// true start. For each target t:
//   stamp error  what the reader says the data it delivers next starts at,
//                minus the true start of that data (0: the time stamps are true)
//   lands at     the true start of that data minus t (the accurate seek lands
//                on the frame holding t: 0 down to one frame early; a
//                sample-accurate decoder at t itself)
//
// The timed op is one seek and the next frame (libmpg123: the next decoded
// frame, since mpg123_seek positions its decoder), in memory, after a full
// pass: the parser's track-duration query (with the flag it builds the
// index accurate seeks go by), mpg123_scan, and one read of every packet,
// which fills libavformat's index.
//
//   bench_seek [--targets N] [Google Benchmark options]
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"

#ifdef HAVE_AVFORMAT
extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/mathematics.h>
}
#endif

namespace {

using namespace mp3bench;

// lame -b 128 with its Info frame: the CBR file every lame user has.
constexpr Encoding kCbrInfo{"cbrinfo_60m", 3600, "-b 128"};
const char *const kFiles[] = {"cbr_60m", "cbrinfo_60m", "vbr_60m", "xing_60m"};

const TestFile &bench_file(const std::string &label) {
    if (label != kCbrInfo.label) return load_file(label);
    TestFile &f = files()[label];
    if (!f.ok()) {
        f.label = label;
        f.path = ensure_file(label + ".mp3", kCbrInfo.seconds, kCbrInfo.options);
        if (!f.path.empty()) f.bytes = load(f.path);
        f.seconds = kCbrInfo.seconds;
    }
    return f;
}

// ---------------------------------------------------------------- the clock

// The audio frames of a file, walked header by header from the first one
// that a second header confirms; a first frame holding "Xing" or "Info"
// describes the stream and is no audio.
struct Clock {
    std::vector<int64_t> pos;  // frame i starts here
    uint32_t samples = 0, rate = 0;

    static uint32_t length(const uint8_t *p, uint32_t &samples, uint32_t &rate) {
        static const uint16_t kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        static const uint32_t rates[4] = {44100, 48000, 32000, 0};
        // MPEG-1 Layer III only: what the benchmark files are.
        if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFA) return 0;
        const uint32_t bit_rate = kbps[p[2] >> 4], r = rates[(p[2] >> 2) & 3];
        if (bit_rate == 0 || r == 0) return 0;
        samples = 1152;
        rate = r;
        return 144000 * bit_rate / r + ((p[2] >> 1) & 1);
    }

    explicit Clock(const std::vector<uint8_t> &b) {
        size_t at = 0;
        if (b.size() > 10 && std::memcmp(b.data(), "ID3", 3) == 0)
            at = 10 + (size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | size_t(b[9]));
        for (; at + 4 <= b.size(); ++at) {
            const uint32_t n = length(&b[at], samples, rate);
            uint32_t s2 = 0, r2 = 0;
            if (n != 0 && at + n + 4 <= b.size() && length(&b[at + n], s2, r2) != 0) break;
        }
        if (at + 4 > b.size()) return;
        const uint32_t side = (b[at + 3] >> 6) == 3 ? 17 : 32;
        if (at + 4 + side + 4 <= b.size() &&
            (std::memcmp(&b[at + 4 + side], "Xing", 4) == 0 || std::memcmp(&b[at + 4 + side], "Info", 4) == 0))
            at += length(&b[at], samples, rate);
        for (uint32_t s = 0, r = 0, n; at + 4 <= b.size() && (n = length(&b[at], s, r)) != 0; at += n)
            pos.push_back(int64_t(at));
    }
    uint64_t start_us(uint64_t i) const { return i * samples / rate * 1000000 + i * samples % rate * 1000000 / rate; }
    uint64_t sample_us(uint64_t n) const { return n / rate * 1000000 + n % rate * 1000000 / rate; }
    // The frame starting at p, or -1.
    int64_t frame_at(int64_t p) const {
        const auto it = std::lower_bound(pos.begin(), pos.end(), p);
        return it != pos.end() && *it == p ? int64_t(it - pos.begin()) : -1;
    }
};

const Clock &clock_of(const std::string &label) {
    static std::map<std::string, std::unique_ptr<Clock>> clocks;
    auto &c = clocks[label];
    if (!c) c = std::make_unique<Clock>(bench_file(label).bytes);
    return *c;
}

// The same targets for every reader of a file: uniform in [0, duration - 1 s).
std::vector<uint64_t> targets_of(const std::string &label, size_t n) {
    const Clock &c = clock_of(label);
    std::mt19937_64 rng(31337);
    const uint64_t span = c.start_us(c.pos.size()) - 1000000;
    std::vector<uint64_t> out(n);
    for (uint64_t &t : out) t = rng() % span;
    return out;
}

// ---------------------------------------------------------------- readers

// What one seek and the data after it came to, in true-clock terms.
struct Outcome {
    bool ok = false;
    int64_t stamp_error = 0;  // us
    int64_t lands_at = 0;     // us
};

class Reader {
public:
    virtual ~Reader() = default;
    virtual bool ready() const = 0;
    // One seek and the next frame: the op that is timed.
    virtual bool seek_next(uint64_t t) = 0;
    // The same, judged by the clock.
    virtual Outcome judge(uint64_t t, const Clock &clock) = 0;
    // Bytes its host has served so far.
    virtual uint64_t bytes_read() const = 0;
};

// The parser in memory, its index built by the track-duration query.
class Ours : public Reader {
public:
    // `indexed`: after the track-duration query, which makes the index.
    Ours(const TestFile &f, uint32_t flags, bool indexed = true) : stream_(HostKind::Mem, f) {
        if (MP3CreateParser2(flags, &kFileOps, &kMemOps, &kBufferOps, &stream_, &h_) != RESULT_OK) h_ = nullptr;
        uint64_t duration = 0;
        if (h_ && indexed) MP3ParserGetTrackDuration(h_, 0, &duration);
    }
    uint64_t bytes_read() const override { return stream_.bytes_read; }
    ~Ours() override {
        if (h_) MP3DeleteParser(h_);
    }
    bool ready() const override { return h_ != nullptr; }
    bool seek_next(uint64_t t) override {
        uint64_t stamp = 0;
        uint32_t size = 0;
        return seek(t) && next(stamp, size);
    }
    Outcome judge(uint64_t t, const Clock &clock) override {
        Outcome o;
        uint64_t stamp = 0;
        uint32_t size = 0;
        if (!seek(t) || !next(stamp, size)) return o;
        const int64_t frame = clock.frame_at(stream_.pos - int64_t(size));
        if (frame < 0) return o;
        const int64_t truth = int64_t(clock.start_us(uint64_t(frame)));
        o.ok = true;
        o.stamp_error = int64_t(stamp) - truth;
        o.lands_at = truth - int64_t(t);
        return o;
    }

private:
    bool seek(uint64_t t) { return MP3ParserSeek(h_, 0, &t, 0) == RESULT_OK; }
    bool next(uint64_t &stamp, uint32_t &size) {
        uint32_t track = 0, flags = 0;
        uint8_t *buffer = nullptr;
        void *buffer_context = nullptr;
        uint64_t following = 0;
        const int32_t r =
            MP3ParserGetFileNextSample(h_, &track, &buffer, &buffer_context, &size, &stamp, &following, &flags);
        benchmark::DoNotOptimize(buffer);
        return r == RESULT_OK;
    }
    Stream stream_;
    ParserHandle h_ = nullptr;
};

#ifdef HAVE_AVFORMAT
// libavformat's MP3 reader over the same Stream, after one read of every
// packet. `context_flags` AVFMT_FLAG_FAST_SEEK gives its fast seek.
class Av : public Reader {
public:
    // `indexed`: after one read of every packet, which fills its index.
    Av(const TestFile &f, int context_flags, int seek_flags, bool indexed = true)
        : stream_(HostKind::Mem, f), seek_flags_(seek_flags) {
        constexpr int kAvioBuffer = 32768;
        auto *buffer = static_cast<uint8_t *>(av_malloc(kAvioBuffer));
        avio_ = avio_alloc_context(buffer, kAvioBuffer, 0, &stream_, av_read, nullptr, av_seek);
        fc_ = avformat_alloc_context();
        fc_->pb = avio_;
        fc_->flags |= context_flags;
        if (avformat_open_input(&fc_, nullptr, mp3_reader(), nullptr) < 0 ||
            avformat_find_stream_info(fc_, nullptr) < 0) {
            close();
            return;
        }
        packet_ = av_packet_alloc();
        bool first = true;
        while ((first || indexed) && av_read_frame(fc_, packet_) >= 0) {
            if (first) pts0_ = packet_->pts;
            first = false;
            av_packet_unref(packet_);
        }
    }
    uint64_t bytes_read() const override { return stream_.bytes_read; }
    ~Av() override { close(); }
    bool ready() const override { return fc_ != nullptr; }
    bool seek_next(uint64_t t) override {
        if (av_seek_frame(fc_, -1, int64_t(t), seek_flags_) < 0 || av_read_frame(fc_, packet_) < 0) return false;
        av_packet_unref(packet_);
        return true;
    }
    Outcome judge(uint64_t t, const Clock &clock) override {
        Outcome o;
        if (av_seek_frame(fc_, -1, int64_t(t), seek_flags_) < 0 || av_read_frame(fc_, packet_) < 0) return o;
        const int64_t frame = clock.frame_at(packet_->pos);
        const AVRational tb = fc_->streams[packet_->stream_index]->time_base;
        // Truncated to the microsecond, as the clock is: its time base (1/14112000 s) is exact.
        const int64_t stamp =
            av_rescale_q_rnd(packet_->pts - pts0_, tb, AVRational{1, 1000000}, AV_ROUND_DOWN);
        av_packet_unref(packet_);
        if (frame < 0) return o;
        const int64_t truth = int64_t(clock.start_us(uint64_t(frame)));
        o.ok = true;
        o.stamp_error = stamp - truth;
        o.lands_at = truth - int64_t(t);
        return o;
    }

private:
    void close() {
        if (packet_) av_packet_free(&packet_);
        if (fc_) avformat_close_input(&fc_);
        if (avio_) {
            av_freep(&avio_->buffer);
            avio_context_free(&avio_);
        }
    }
    Stream stream_;
    int seek_flags_;
    AVIOContext *avio_ = nullptr;
    AVFormatContext *fc_ = nullptr;
    AVPacket *packet_ = nullptr;
    int64_t pts0_ = 0;
};
#endif

#ifdef HAVE_MPG123
// libmpg123 after mpg123_scan, gapless trimming off so that its samples
// count from the first audio frame like the clock's. mpg123_seek positions
// its decoder at the target sample; the decoded frame after it tells where
// it is.
class Mpg123 : public Reader {
public:
    // `indexed`: after mpg123_scan, which makes its frame index.
    explicit Mpg123(const TestFile &f, bool indexed = true) : stream_(HostKind::Mem, f) {
        mh_ = new_mpg123();
        if (!mh_) return;
        mpg123_param(mh_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_open_handle(mh_, &stream_) != MPG123_OK ||
            mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK ||
            (indexed && mpg123_scan(mh_) != MPG123_OK)) {
            mpg123_delete(mh_);
            mh_ = nullptr;
            return;
        }
        rate_ = uint64_t(rate);
    }
    uint64_t bytes_read() const override { return stream_.bytes_read; }
    ~Mpg123() override {
        if (!mh_) return;
        mpg123_close(mh_);
        mpg123_delete(mh_);
    }
    bool ready() const override { return mh_ != nullptr; }
    bool seek_next(uint64_t t) override {
        off_t at = 0;
        return decode_after(t, at) >= 0;
    }
    Outcome judge(uint64_t t, const Clock &clock) override {
        Outcome o;
        off_t at = 0;
        const off_t num = decode_after(t, at);
        if (num < 0) return o;
        // The frame it decoded is its frame `num`; the clock says which it is.
        const int64_t frame = clock.frame_at(mpg123_framepos(mh_));
        if (frame < 0) return o;
        const uint64_t into = uint64_t(at) - uint64_t(num) * clock.samples;  // output starts this far into the frame
        const int64_t truth = int64_t(clock.sample_us(uint64_t(frame) * clock.samples + into));
        o.ok = true;
        o.stamp_error = int64_t(clock.sample_us(uint64_t(at))) - truth;
        o.lands_at = truth - int64_t(t);
        return o;
    }

private:
    // The sample offset mpg123_seek reports in `at`; the number of the frame
    // decoded next, or -1.
    off_t decode_after(uint64_t t, off_t &at) {
        at = mpg123_seek(mh_, off_t(t * rate_ / 1000000), SEEK_SET);
        if (at < 0) return -1;
        off_t num = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(mh_, &num, &audio, &bytes);
        benchmark::DoNotOptimize(audio);
        return r == MPG123_OK || r == MPG123_NEW_FORMAT ? num : -1;
    }
    Stream stream_;
    mpg123_handle *mh_ = nullptr;
    uint64_t rate_ = 44100;
};
#endif

struct ReaderKind {
    const char *name;   // in the case names
    const char *title;  // in the tables
    std::unique_ptr<Reader> (*make)(const TestFile &);
};

const ReaderKind kReaders[] = {
    {"specified", "specified seek (no flag)",
     [](const TestFile &f) -> std::unique_ptr<Reader> { return std::make_unique<Ours>(f, 0); }},
    {"accurate", "CREATE_FLAG_ACCURATE_SEEK",
     [](const TestFile &f) -> std::unique_ptr<Reader> {
         return std::make_unique<Ours>(f, CREATE_FLAG_ACCURATE_SEEK);
     }},
#ifdef HAVE_AVFORMAT
    {"av_default", "libavformat av_seek_frame",
     [](const TestFile &f) -> std::unique_ptr<Reader> { return std::make_unique<Av>(f, 0, 0); }},
    {"av_fast", "libavformat fast seek",
     [](const TestFile &f) -> std::unique_ptr<Reader> {
         return std::make_unique<Av>(f, AVFMT_FLAG_FAST_SEEK, AVSEEK_FLAG_ANY);
     }},
#endif
#ifdef HAVE_MPG123
    {"mpg123", "libmpg123 mpg123_seek",
     [](const TestFile &f) -> std::unique_ptr<Reader> { return std::make_unique<Mpg123>(f); }},
#endif
};

// ---------------------------------------------------------------- errors

struct Spread {
    size_t n = 0, failed = 0, exact = 0;
    int64_t min = 0, median = 0, max = 0, p95_abs = 0;
};

Spread spread(std::vector<int64_t> v, size_t failed) {
    Spread s;
    s.n = v.size();
    s.failed = failed;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v[v.size() / 2];
    s.exact = size_t(std::count(v.begin(), v.end(), 0));
    std::vector<int64_t> a(v.size());
    std::transform(v.begin(), v.end(), a.begin(), [](int64_t x) { return x < 0 ? -x : x; });
    std::sort(a.begin(), a.end());
    s.p95_abs = a[std::min(a.size() - 1, a.size() * 95 / 100)];
    return s;
}

struct Judged {
    Spread stamp, lands;
};
std::map<std::string, Judged> g_judged;  // by "reader/file"
bool g_accurate_exact = true;            // every accurate seek: the frame holding t, its true stamp

void judge_all(size_t n) {
    for (const char *label : kFiles) {
        const TestFile &f = bench_file(label);
        if (!f.ok()) continue;
        const Clock &clock = clock_of(label);
        const std::vector<uint64_t> targets = targets_of(label, n);
        for (const ReaderKind &kind : kReaders) {
            const std::unique_ptr<Reader> reader = kind.make(f);
            if (!reader->ready()) continue;
            const bool accurate = std::string(kind.name) == "accurate";
            std::vector<int64_t> stamp, lands;
            size_t failed = 0;
            for (const uint64_t t : targets) {
                const Outcome o = reader->judge(t, clock);
                if (!o.ok) {
                    ++failed;
                    continue;
                }
                stamp.push_back(o.stamp_error);
                lands.push_back(o.lands_at);
                // The frame holding t starts at most one frame before it.
                const int64_t frame_us = int64_t(clock.start_us(1));
                if (accurate && (o.stamp_error != 0 || o.lands_at > 0 || o.lands_at <= -frame_us))
                    g_accurate_exact = false;
            }
            if (accurate && failed) g_accurate_exact = false;
            g_judged[std::string(kind.name) + "/" + label] = {spread(stamp, failed), spread(lands, failed)};
        }
    }
}

void print_errors() {
    std::printf("\n==== seek error on the same targets, in microseconds (true clock: the frames' own samples) ====\n");
    std::printf("(\"failed\": the seek delivered nothing, or bytes that are none of the file's frames)\n");
    for (const char *label : kFiles) {
        std::printf("\n%s\n", label);
        std::printf("  %-28s | %-46s | %s\n", "", "stamp error: said minus true start",
                    "lands at: true start minus target");
        std::printf("  %-28s | %6s %9s %9s %9s %9s | %9s %9s %9s\n", "reader", "exact", "min", "median", "p95 |e|",
                    "max", "min", "median", "max");
        for (const ReaderKind &kind : kReaders) {
            const auto it = g_judged.find(std::string(kind.name) + "/" + label);
            if (it == g_judged.end()) continue;
            const Spread &s = it->second.stamp, &l = it->second.lands;
            std::printf("  %-28s | %5zu%% %9" PRId64 " %9" PRId64 " %9" PRId64 " %9" PRId64 " | %9" PRId64
                        " %9" PRId64 " %9" PRId64 "%s\n",
                        kind.title, s.n ? s.exact * 100 / s.n : 0, s.min, s.median, s.p95_abs, s.max, l.min, l.median,
                        l.max, s.failed ? (" (" + std::to_string(s.failed) + " failed)").c_str() : "");
        }
    }
}

// ---------------------------------------------------------------- the first seek

// The first seek to 10 %, 50 % and 100 % of a file by a reader that has
// read nothing but what its open reads (cold), and the same seek by one
// whose index exists (after the full pass of the tables above): the time of
// the seek and the next frame, the best of kRepetitions readers (fresh ones
// when cold), and the bytes they read. The accurate seek walks the file up
// to the frame that holds the target, and the index it grows spares the
// next seek the walk; libmpg123 decodes its way up to the target sample
// without its index; libavformat estimates from the bit rate or the Xing
// table when it has no index.
const double kFractions[] = {0.10, 0.50, 1.00};

struct FirstSeekKind {
    const char *title;
    std::unique_ptr<Reader> (*make)(const TestFile &, bool indexed);
};
const FirstSeekKind kFirstSeekReaders[] = {
    {"CREATE_FLAG_ACCURATE_SEEK",
     [](const TestFile &f, bool indexed) -> std::unique_ptr<Reader> {
         return std::make_unique<Ours>(f, CREATE_FLAG_ACCURATE_SEEK, indexed);
     }},
    {"specified seek (no flag)",
     [](const TestFile &f, bool indexed) -> std::unique_ptr<Reader> { return std::make_unique<Ours>(f, 0, indexed); }},
#ifdef HAVE_MPG123
    {"libmpg123 mpg123_seek",
     [](const TestFile &f, bool indexed) -> std::unique_ptr<Reader> { return std::make_unique<Mpg123>(f, indexed); }},
#endif
#ifdef HAVE_AVFORMAT
    {"libavformat av_seek_frame",
     [](const TestFile &f, bool indexed) -> std::unique_ptr<Reader> { return std::make_unique<Av>(f, 0, 0, indexed); }},
#endif
};
constexpr size_t kFirstSeekKinds = sizeof kFirstSeekReaders / sizeof kFirstSeekReaders[0];
constexpr size_t kFractionCount = sizeof kFractions / sizeof kFractions[0];

struct FirstSeek {
    double seconds = -1;  // -1: no frame came after the seek
    uint64_t bytes = 0;
};

// One timed seek and the next frame; the best of the tries.
void time_seek(Reader &reader, uint64_t t, FirstSeek &best) {
    const uint64_t before = reader.bytes_read();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = reader.seek_next(t);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) return;
    if (best.seconds < 0 || seconds < best.seconds) best = {seconds, reader.bytes_read() - before};
}

// [file][reader][fraction], cold and indexed.
std::map<std::string, std::vector<std::vector<FirstSeek>>> g_cold, g_indexed;

void measure_first_seeks() {
    for (const char *label : kFiles) {
        const TestFile &f = bench_file(label);
        if (!f.ok()) continue;
        const Clock &clock = clock_of(label);
        const uint64_t duration = clock.start_us(clock.pos.size());
        auto &cold = g_cold[label];
        auto &indexed = g_indexed[label];
        cold.assign(kFirstSeekKinds, std::vector<FirstSeek>(kFractionCount));
        indexed.assign(kFirstSeekKinds, std::vector<FirstSeek>(kFractionCount));
        for (size_t r = 0; r < kFirstSeekKinds; ++r) {
            const std::unique_ptr<Reader> warm = kFirstSeekReaders[r].make(f, true);
            for (size_t i = 0; i < kFractionCount; ++i) {
                const uint64_t t = uint64_t(double(duration) * kFractions[i]);
                for (int rep = 0; rep < kRepetitions; ++rep) {
                    const std::unique_ptr<Reader> fresh = kFirstSeekReaders[r].make(f, false);
                    if (fresh->ready()) time_seek(*fresh, t, cold[r][i]);
                    if (warm->ready()) time_seek(*warm, t, indexed[r][i]);
                }
            }
        }
    }
}

std::string cell(const FirstSeek &m) {
    if (m.seconds < 0) return "no frame after it";
    char out[64];
    const double us = m.seconds * 1e6;
    const double kb = double(m.bytes) / 1024;
    std::snprintf(out, sizeof out, us < 1000 ? "%.1f us" : "%.2f ms", us < 1000 ? us : us / 1000);
    std::string text = out;
    std::snprintf(out, sizeof out, kb < 1024 ? ", %.1f KiB" : ", %.1f MiB", kb < 1024 ? kb : kb / 1024);
    return text + out;
}

void print_first_seeks() {
    std::printf("\n==== the first seek to 10 %%, 50 %% and 100 %% of the file: cold, and once the index exists ====\n");
    std::printf("(seek + next frame in memory, best of %d; bytes read by them; cold: a fresh reader that has only\n"
                " opened the file; indexed: after the full pass of the tables above; 100 %%: the target is the\n"
                " end of the last frame)\n",
                kRepetitions);
    for (const char *label : kFiles) {
        const auto c = g_cold.find(label), w = g_indexed.find(label);
        if (c == g_cold.end()) continue;
        std::printf("\n%s\n  %-28s", label, "reader");
        for (const char *when : {"cold", "indexed"})
            for (const double fraction : kFractions) std::printf(" | %3.0f %% %-15s", fraction * 100, when);
        std::printf("\n");
        for (size_t r = 0; r < kFirstSeekKinds; ++r) {
            std::printf("  %-28s", kFirstSeekReaders[r].title);
            for (const auto *table : {&c->second, &w->second})
                for (size_t i = 0; i < kFractionCount; ++i) std::printf(" | %-21s", cell((*table)[r][i]).c_str());
            std::printf("\n");
        }
    }
}

// ---------------------------------------------------------------- timing

double &slot(const std::string &name) {
    static std::map<std::string, double> times;
    return times[name];
}

void register_timings(size_t n) {
    for (const char *label : kFiles)
        for (const ReaderKind &kind : kReaders) {
            const std::string name = std::string("seek+next/") + kind.name + "/" + label;
            const std::string file = label;
            const ReaderKind *k = &kind;
            reg(name,
                [file, k, n](benchmark::State &state) {
                    const TestFile *f = test_file(state, file);
                    if (!f) return;
                    const std::unique_ptr<Reader> reader = k->make(*f);
                    if (!reader->ready()) return state.SkipWithError("reader could not open the file");
                    const std::vector<uint64_t> targets = targets_of(file, n);
                    size_t i = 0, failures = 0;
                    for (auto _ : state)
                        if (!reader->seek_next(targets[i++ % targets.size()])) ++failures;
                    if (failures) state.SkipWithError("a seek delivered nothing");
                },
                0.3, benchmark::kMicrosecond);
        }
}

void print_times() {
    std::printf("\n==== seek + next frame, in memory, once the index exists (us per seek, best of %d) ====\n",
                kRepetitions);
    std::printf("  %-28s", "reader");
    for (const char *label : kFiles) std::printf(" %12s", label);
    std::printf("\n");
    for (const ReaderKind &kind : kReaders) {
        std::printf("  %-28s", kind.title);
        for (const char *label : kFiles) {
            const double t = slot(std::string("seek+next/") + kind.name + "/" + label);
            if (t > 0) std::printf(" %12.2f", t * 1e6);
            else std::printf(" %12s", "-");
        }
        std::printf("\n");
    }
#ifdef HAVE_MPG123
    std::printf("  (libmpg123 decodes: its seek positions a decoder, so its next frame is decoded PCM)\n");
#endif
}

void print_goals() {
    double slowest = 0;
    for (const char *label : kFiles) slowest = std::max(slowest, slot(std::string("seek+next/accurate/") + label));
    std::printf("\n==== goals ====\n");
    std::printf("  accurate seek: 0 us stamp error on every target, on the frame holding it  %s\n",
                g_accurate_exact ? "PASS" : "MISS");
    std::printf("  accurate seek + next frame under 50 us in memory: slowest file %.2f us    %s\n", slowest * 1e6,
                slowest > 0 && slowest < 50e-6 ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char **argv) {
    size_t n = 1000;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--targets") == 0 && i + 1 < argc) {
            n = size_t(std::strtoul(argv[i + 1], nullptr, 10));
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    if (n == 0) n = 1;
    init_peers();
    for (const char *label : kFiles) bench_file(label);
    judge_all(n);
    measure_first_seeks();
    register_timings(n);
    CaptureReporter reporter([](const std::string &name) -> double & { return slot(name); });
    if (!run_benchmarks(argc, argv, reporter)) return 1;
    print_errors();
    print_first_seeks();
    print_times();
    print_goals();
    return 0;
}
