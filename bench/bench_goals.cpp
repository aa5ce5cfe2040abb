// The speed goals of the parser in one run, each as a ratio against a peer
// (libmpg123, libavformat) or a copy floor, with a target and a verdict.
//
// Google Benchmark runs one case to the end before the next, so a machine
// whose speed drifts (other jobs, frequency changes) skews every ratio. Here
// every case takes one sample per round, the rounds repeat, and each ratio is
// formed within a round; the goal table gives the median and the minimum of
// the per-round ratios, and the verdict follows the median.
//
//   bench_goals [--rounds N] [--sample-ms MS] [--filter TEXT] [--instructions FILE]
//                                       --rounds 0 prints the instruction table alone
//   bench_goals --prepare               makes every input file and exits
//   bench_goals --catalogue N [--rounds R] [--probe PATH]
//                                       the cold catalogue scan of N files, the
//                                       parser beside mutagen, in R rounds; with
//                                       --probe, also `mp3probe scan` over them
//   bench_goals --list                  every case with its callgrind repeat count
//   bench_goals --count CASE [--repeat N]
//                                       runs CASE for callgrind: one untimed warm-up,
//                                       then N ops inside mp3bench_counted_op; prints
//                                       "units N" (bench/goals.sh collects these)
//
// Cases are named what/who/input. Units: an open, a seek or a tag read is one
// unit; a scan, a copy or a delivery pass counts the frames of its file, so
// that its figures are per frame.
//
// Fairness: every peer reads the same bytes through the same host Stream as
// the parser (memory, or one pread per read); libmpg123 opens with a fresh
// handle, as the parser opens a fresh instance; libavformat opens with its
// MP3 reader named and, for information, probing; a seek is timed up to the
// next delivered frame; the scan's peer is mpg123_scan.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "id3/id3_parser.h"

#ifdef HAVE_AVFORMAT
extern "C" {
#include <libavcodec/packet.h>
}
#endif

namespace {

using namespace mp3bench;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- cases

// One measured case. `op` does one unit of timed work and returns the units
// it covered (0 on failure); `before` and `after`, when set, run untimed
// around every op.
struct Case {
    std::string name;
    std::function<double()> op;
    std::function<void()> before, after;
    std::string error;  // set when the case cannot run
    int batch = 1;      // ops per sample
    std::vector<double> per_unit;  // seconds per unit, one sample per round
};

// What the allocation and index goals need, gathered by the parser's cases.
struct Tally {
    uint64_t frames = 0, frame_allocations = 0;
    uint64_t seeks = 0, seek_allocations = 0, seek_failures = 0;
    int64_t index_bytes = -1;
    uint64_t index_duration_us = 0;
};
Tally g_tally;

// A parser over a Stream, both owned together so that the stream outlives it.
struct Ours {
    Stream stream;
    ParserHandle h = nullptr;
    Ours(HostKind kind, const TestFile &f, uint32_t flags = 0) : stream(kind, f) {
        if (stream.ok() && MP3CreateParser2(flags, &kFileOps, &kMemOps, &kBufferOps, &stream, &h) != RESULT_OK)
            h = nullptr;
    }
    ~Ours() {
        if (h) MP3DeleteParser(h);
    }
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;
};

// The file under `label`, or null after recording why the case cannot run.
const TestFile *input(Case &c, const std::string &label) {
    const TestFile &f = load_file(label);
    if (f.ok()) return &f;
    c.error = "input " + label + " missing";
    return nullptr;
}

// Where the parser's delivery starts and the size of every frame it
// delivers, from one pass; the floor replays these reads, the scans count
// their work in these frames.
struct FrameList {
    int64_t start = -1;
    std::vector<uint32_t> sizes;
};
const FrameList &frame_list(const std::string &label) {
    static std::map<std::string, FrameList> lists;
    auto found = lists.find(label);
    if (found != lists.end()) return found->second;
    FrameList list;
    const TestFile &f = load_file(label);
    if (f.ok()) {
        Ours p(HostKind::Mem, f);
        uint32_t size = 0;
        int64_t pos = p.stream.pos;
        while (p.h && next_sample(p.h, size) == RESULT_OK) {
            if (list.start < 0) list.start = pos;
            list.sizes.push_back(size);
            pos = p.stream.pos;
        }
    }
    return lists[label] = std::move(list);
}

// Seek targets in microseconds, in [0, duration - 1 s) and the same for
// every reader of a file, taken in turn.
class SeekTargets {
public:
    explicit SeekTargets(const TestFile &f) : times_(4096) {
        std::mt19937_64 rng(12345);
        const uint64_t span = uint64_t(std::max(1.0, f.seconds - 1) * 1e6);
        for (uint64_t &t : times_) t = rng() % span;
    }
    uint64_t take() { return times_[next_++ % times_.size()]; }

private:
    std::vector<uint64_t> times_;
    size_t next_ = 0;
};

// ------------------------------------------------ the parser's cases

// The host reads of one open from a file, by input.
std::map<std::string, uint64_t> g_open_reads;

// An open and the property queries. From a file, the op opens the file and
// closes it again, as a host does for every file it opens; `cold` drops the
// file from the page cache first (untimed).
void ours_open(Case &c, const std::string &label, HostKind kind, bool cold = false, uint32_t flags = 0) {
    const TestFile *f = input(c, label);
    if (!f) return;
    const auto open_once = [f, kind, flags](uint64_t *reads) -> double {
        Stream stream(kind, *f);
        if (!stream.ok()) return 0;
        ParserHandle h = nullptr;
        if (MP3CreateParser2(flags, &kFileOps, &kMemOps, &kBufferOps, &stream, &h) != RESULT_OK) return 0;
        if (reads) *reads = stream.reads;
        uint32_t rate = 0, channels = 0, bit_rate = 0;
        MP3ParserGetAudioSampleRate(h, 0, &rate);
        MP3ParserGetAudioNumChannels(h, 0, &channels);
        MP3ParserGetBitRate(h, 0, &bit_rate);
        benchmark::DoNotOptimize(rate + channels + bit_rate);
        MP3DeleteParser(h);
        return 1;
    };
    if (kind != HostKind::Mem && !Stream(kind, *f).ok()) return void(c.error = "cannot open " + f->path);
    if (kind == HostKind::Pread && !cold && flags == 0) open_once(&g_open_reads[label]);
    if (cold) {
        const std::string path = f->path;
        c.before = [path] { evict(path); };
    }
    c.op = [open_once] { return open_once(nullptr); };
}

// The first track-duration query of a fresh instance: the full scan.
void ours_scan(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    const double frames = double(frame_list(label).sizes.size());
    struct State {
        Stream stream;
        ParserHandle h = nullptr;
        uint64_t live = 0;
        explicit State(const TestFile &file) : stream(HostKind::Mem, file) {}
    };
    auto s = std::make_shared<State>(*f);
    c.before = [s] {
        if (MP3CreateParser2(0, &kFileOps, &kMemOps, &kBufferOps, &s->stream, &s->h) != RESULT_OK) s->h = nullptr;
        s->live = g_alloc.live;
    };
    c.op = [s, frames]() -> double {
        uint64_t duration = 0;
        if (!s->h || MP3ParserGetTrackDuration(s->h, 0, &duration) != RESULT_OK) return 0;
        benchmark::DoNotOptimize(duration);
        g_tally.index_duration_us = duration;
        return frames;
    };
    c.after = [s] {
        if (!s->h) return;
        g_tally.index_bytes = int64_t(g_alloc.live - s->live);
        MP3DeleteParser(s->h);
        s->h = nullptr;
    };
}

// Every frame from time 0 to the end, one instance reused across passes.
void ours_deliver(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    auto p = std::make_shared<Ours>(HostKind::Mem, *f);
    if (!p->h) return void(c.error = "create failed");
    c.op = [p]() -> double {
        uint64_t t = 0;
        if (MP3ParserSeek(p->h, 0, &t, 0) != RESULT_OK) return 0;
        const uint64_t allocations = g_alloc.allocations;
        // The out-slots of a host's playback loop, set up once.
        SampleSlots s;
        uint64_t n = 0;
        int32_t r;
        while ((r = s.next(p->h)) == RESULT_OK) ++n;
        g_tally.frames += n;
        g_tally.frame_allocations += g_alloc.allocations - allocations;
        return r == RESULT_END_OF_STREAM ? double(n) : 0;
    };
}

// One seek to a random time and the frame delivered there.
// With CREATE_FLAG_ACCURATE_SEEK: every reader lands on the frame that
// holds the target (libmpg123 by its frame index, libavformat after its
// full pass). The duration query builds the index first where one is used.
void ours_seek(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    auto p = std::make_shared<Ours>(HostKind::Mem, *f, CREATE_FLAG_ACCURATE_SEEK);
    if (!p->h) return void(c.error = "create failed");
    uint64_t duration = 0;
    MP3ParserGetTrackDuration(p->h, 0, &duration);  // the scan builds the index where the seeks need one
    auto targets = std::make_shared<SeekTargets>(*f);
    c.op = [p, targets]() -> double {
        uint64_t t = targets->take();
        const uint64_t allocations = g_alloc.allocations;
        uint32_t size = 0;
        const bool ok = MP3ParserSeek(p->h, 0, &t, 0) == RESULT_OK && next_sample(p->h, size) == RESULT_OK;
        g_tally.seek_allocations += g_alloc.allocations - allocations;
        ++g_tally.seeks;
        if (!ok) ++g_tally.seek_failures;
        return 1;
    };
}

// The ID3 reader over a tag of ten text frames and a 2 MiB picture.
const TestFile &large_tag_file() {
    TestFile &f = files()["tag_2mb"];
    if (!f.ok()) {
        f.label = "tag_2mb";
        f.bytes = typical_tag(2u << 20);
        f.tag_bytes = uint32_t(f.bytes.size());
        const TestFile &audio = load_file("cbr_10s");
        f.bytes.insert(f.bytes.end(), audio.bytes.begin(), audio.bytes.end());
    }
    return f;
}

void ours_tag(Case &c) {
    auto stream = std::make_shared<Stream>(HostKind::Mem, large_tag_file());
    {  // the reader must find the whole picture, or the case measures nothing
        ID3Parser *reader = nullptr;
        uint32_t kind = 0, size = 0;
        const uint8_t *data = nullptr;
        if (ID3ParserCreate(&kFileOps, &kMemOps, stream.get(), stream.get(), &reader, 1) == RESULT_OK)
            ID3ParserGetMetaData(reader, META_ARTWORK, &kind, &data, &size);
        ID3ParserDelete(reader);
        if (size != 2u << 20) return void(c.error = "the reader missed the picture");
    }
    c.op = [stream]() -> double {
        stream->pos = 0;
        ID3Parser *reader = nullptr;
        if (ID3ParserCreate(&kFileOps, &kMemOps, stream.get(), stream.get(), &reader, 1) != RESULT_OK) return 0;
        benchmark::DoNotOptimize(reader);
        ID3ParserDelete(reader);
        return 1;
    };
}

// ------------------------------------------------ floors

// The file read through the host in 16 KiB chunks, as a scan must at least.
void copy_16k(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    const double frames = double(frame_list(label).sizes.size());
    auto stream = std::make_shared<Stream>(HostKind::Mem, *f);
    auto chunk = std::make_shared<std::vector<uint8_t>>(16384);
    c.op = [stream, chunk, frames]() -> double {
        stream->pos = 0;
        while (kFileOps.Read(stream.get(), chunk->data(), 16384, stream.get()) > 0) benchmark::ClobberMemory();
        return frames;
    };
}

// What delivery cannot avoid: per frame, the host calls it makes (a 4-byte
// header read, one buffer request, the body read into the buffer behind the
// header) and nothing else; the frames are the parser's own, listed before.
void delivery_floor(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    const FrameList &list = frame_list(label);
    if (list.sizes.empty()) return void(c.error = "no frames delivered");
    auto stream = std::make_shared<Stream>(HostKind::Mem, *f);
    c.op = [stream, &list]() -> double {
        Stream *s = stream.get();
        kFileOps.Seek(s, list.start, 0, s);
        for (const uint32_t size : list.sizes) {
            uint8_t header[4];
            if (kFileOps.Read(s, header, 4, s) != 4) return 0;
            uint32_t granted = size;
            void *buffer_context = nullptr;
            uint8_t *buffer = kBufferOps.RequestBuffer(0, &granted, &buffer_context, s);
            std::memcpy(buffer, header, 4);
            if (kFileOps.Read(s, buffer + 4, size - 4, s) != int32_t(size - 4)) return 0;
            benchmark::DoNotOptimize(buffer);
        }
        return double(list.sizes.size());
    };
}

// The tag's bytes allocated and read in one piece, then freed.
void tag_copy(Case &c) {
    const TestFile &f = large_tag_file();
    auto stream = std::make_shared<Stream>(HostKind::Mem, f);
    const uint32_t n = f.tag_bytes;
    c.op = [stream, n]() -> double {
        stream->pos = 0;
        void *block = kMemOps.Malloc(n);
        if (!block) return 0;
        const bool ok = kFileOps.Read(stream.get(), block, n, stream.get()) == int32_t(n);
        benchmark::DoNotOptimize(block);
        kMemOps.Free(block);
        return ok ? 1 : 0;
    };
}

// ------------------------------------------------ libmpg123

#ifdef HAVE_MPG123
// mpg123_new, open, mpg123_getformat, close, mpg123_delete: a fresh handle
// per open, as the parser creates a fresh instance.
void mpg123_open_case(Case &c, const std::string &label, HostKind kind, bool cold = false) {
    const TestFile *f = input(c, label);
    if (!f) return;
    if (kind != HostKind::Mem && !Stream(kind, *f).ok()) return void(c.error = "cannot open " + f->path);
    if (cold) {
        const std::string path = f->path;
        c.before = [path] { evict(path); };
    }
    c.op = [f, kind]() -> double {
        Stream stream_here(kind, *f);  // the file opened and closed by every op
        Stream *stream = &stream_here;
        mpg123_handle *mh = new_mpg123();
        if (!mh) return 0;
        double units = 0;
        if (mpg123_open_handle(mh, stream) == MPG123_OK) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) units = 1;
            benchmark::DoNotOptimize(rate + channels + encoding);
            mpg123_close(mh);
        }
        mpg123_delete(mh);
        return units;
    };
}

// A handle opened over a Stream, closed and deleted with it.
struct Mpg123 {
    Stream stream;
    mpg123_handle *mh = nullptr;
    Mpg123(const TestFile &f) : stream(HostKind::Mem, f) {}
    bool open() {
        mh = new_mpg123();
        long rate = 0;
        int channels = 0, encoding = 0;
        return mh && mpg123_open_handle(mh, &stream) == MPG123_OK &&
               mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK;
    }
    void close() {
        if (!mh) return;
        mpg123_close(mh);
        mpg123_delete(mh);
        mh = nullptr;
    }
    ~Mpg123() { close(); }
    Mpg123(const Mpg123 &) = delete;
    Mpg123 &operator=(const Mpg123 &) = delete;
};

// mpg123_scan on a freshly opened handle; the open is not timed.
void mpg123_scan_case(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    const double frames = double(frame_list(label).sizes.size());
    auto m = std::make_shared<Mpg123>(*f);
    c.before = [m] {
        if (!m->open()) m->close();
    };
    c.op = [m, frames]() -> double {
        if (!m->mh || mpg123_scan(m->mh) != MPG123_OK) return 0;
        benchmark::DoNotOptimize(mpg123_length(m->mh));
        return frames;
    };
    c.after = [m] { m->close(); };
}

// Frame by frame without decoding, from frame 0 to the end.
void mpg123_deliver(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    auto m = std::make_shared<Mpg123>(*f);
    if (!m->open()) return void(c.error = "mpg123 open failed");
    c.op = [m]() -> double {
        if (mpg123_seek_frame(m->mh, 0, SEEK_SET) < 0) return 0;
        uint64_t n = 0;
        int r;
        while ((r = mpg123_framebyframe_next(m->mh)) == MPG123_OK || r == MPG123_NEW_FORMAT) ++n;
        return r == MPG123_DONE ? double(n) : 0;
    };
}

// One seek and the frame read there, on a handle whose frame index a full
// mpg123_scan has filled.
void mpg123_seek_case(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    auto m = std::make_shared<Mpg123>(*f);
    if (!m->open() || mpg123_scan(m->mh) != MPG123_OK) return void(c.error = "mpg123 open or scan failed");
    auto targets = std::make_shared<SeekTargets>(*f);
    c.op = [m, targets]() -> double {
        const uint64_t t = targets->take();
        const off_t frame = mpg123_timeframe(m->mh, double(t) / 1e6);
        if (frame < 0 || mpg123_seek_frame(m->mh, frame, SEEK_SET) < 0) return 0;
        const int r = mpg123_framebyframe_next(m->mh);
        return r == MPG123_OK || r == MPG123_NEW_FORMAT ? 1 : 0;
    };
}
#endif

// ------------------------------------------------ libavformat

#ifdef HAVE_AVFORMAT
// avformat_open_input and avformat_find_stream_info over the Stream, the
// reader named or probed.
void av_open_case(Case &c, const std::string &label, bool named) {
    const TestFile *f = input(c, label);
    if (!f) return;
    const AVInputFormat *format = named ? mp3_reader() : nullptr;
    if (named && !format) return void(c.error = "no mp3 reader in libavformat");
    auto stream = std::make_shared<Stream>(HostKind::Mem, *f);
    c.op = [stream, format]() -> double {
        stream->pos = 0;
        AvInput in;
        if (!in.open_stream(*stream, format)) return 0;
        const bool ok = avformat_find_stream_info(in.fc, nullptr) >= 0;
        benchmark::DoNotOptimize(in.fc->duration);
        in.close();
        return ok ? 1 : 0;
    };
}

// av_read_frame to the end after an open with the reader named.
void av_deliver(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    auto stream = std::make_shared<Stream>(HostKind::Mem, *f);
    c.op = [stream]() -> double {
        stream->pos = 0;
        AvInput in;
        if (!in.open_stream(*stream, mp3_reader())) return 0;
        AVPacket *packet = av_packet_alloc();
        uint64_t n = 0;
        while (av_read_frame(in.fc, packet) >= 0) {
            ++n;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        in.close();
        return double(n);
    };
}

// av_seek_frame to a time and the packet read there.
void av_seek_case(Case &c, const std::string &label) {
    const TestFile *f = input(c, label);
    if (!f) return;
    struct State {
        Stream stream;
        AvInput in;
        AVPacket *packet = av_packet_alloc();
        explicit State(const TestFile &file) : stream(HostKind::Mem, file) {}
        ~State() {
            av_packet_free(&packet);
            in.close();
        }
    };
    auto s = std::make_shared<State>(*f);
    if (!s->in.open_stream(s->stream, mp3_reader()) || avformat_find_stream_info(s->in.fc, nullptr) < 0)
        return void(c.error = "avformat open failed");
    // Its generic seek fills an index as it reads: one pass first, so that
    // every seek is timed in the steady state, as the other readers' are
    // after their full scans.
    while (av_read_frame(s->in.fc, s->packet) >= 0) av_packet_unref(s->packet);
    auto targets = std::make_shared<SeekTargets>(*f);
    c.op = [s, targets]() -> double {
        const int64_t t = int64_t(targets->take());
        if (av_seek_frame(s->in.fc, -1, t, 0) < 0) return 0;
        if (av_read_frame(s->in.fc, s->packet) < 0) return 0;
        av_packet_unref(s->packet);
        return 1;
    };
}
#endif

// ---------------------------------------------------------------- the case list

struct Recipe {
    std::string name;
    int repeat;  // ops per callgrind run
    std::function<void(Case &)> build;
};

// What encoders write: lame's Info or Xing frame, an ID3v1 record, and
// behind a typical ID3v2 tag (ten text frames and a 100 KiB picture).
const char *const kOpenInputs[] = {"cbrinfo_60m_v1", "xing_60m_v1", "cbrinfo_60m_v1_tag", "xing_60m_v1_tag"};
const char *const kCachedInputs[] = {"cbr_10s", "vbr_10s"};
const char *const kLongInputs[] = {"cbr_60m", "vbr_60m"};
// The seek method each input exercises.
struct SeekInput {
    const char *label, *method;
    bool index;
};
constexpr SeekInput kSeekInputs[] = {
    {"cbrinfo_60m_v1", "accurate, grid", false}, {"xing_60m_v1", "accurate, index", true}, {"vbr_60m", "accurate, index", true}};
const char kScanInput[] = "vbr_60m";

// Every input the cases read, made before any case runs (callgrind runs
// them in parallel processes, which must not write the same file at once).
bool prepare_inputs() {
    bool ok = large_tag_file().ok();
    for (const Encoding &e : kEncodings) ok = load_file(e.label).ok() && ok;
    for (const std::string l : kOpenInputs) ok = load_file(l).ok() && ok;
    return ok;
}

std::vector<Recipe> recipes() {
    std::vector<Recipe> all;
    auto add = [&](std::string name, int repeat, std::function<void(Case &)> build) {
        all.push_back({std::move(name), repeat, std::move(build)});
    };
    for (const std::string l : kOpenInputs) {
        add("open-mem/ours/" + l, 20, [l](Case &c) { ours_open(c, l, HostKind::Mem); });
        add("open-file/ours/" + l, 20, [l](Case &c) { ours_open(c, l, HostKind::Pread); });
        add("open-cold/ours/" + l, 20, [l](Case &c) { ours_open(c, l, HostKind::Pread, true); });
        add("open-cold/ours-quick/" + l, 20,
            [l](Case &c) { ours_open(c, l, HostKind::Pread, true, CREATE_FLAG_QUICK_OPEN); });
#ifdef HAVE_MPG123
        add("open-mem/mpg123/" + l, 20, [l](Case &c) { mpg123_open_case(c, l, HostKind::Mem); });
        add("open-file/mpg123/" + l, 20, [l](Case &c) { mpg123_open_case(c, l, HostKind::Pread); });
        add("open-cold/mpg123/" + l, 20, [l](Case &c) { mpg123_open_case(c, l, HostKind::Pread, true); });
#endif
#ifdef HAVE_AVFORMAT
        add("open-mem/av-named/" + l, 5, [l](Case &c) { av_open_case(c, l, true); });
        add("open-mem/av-probe/" + l, 5, [l](Case &c) { av_open_case(c, l, false); });
#endif
    }
    const std::string scan = kScanInput;
    add("scan/ours/" + scan, 1, [scan](Case &c) { ours_scan(c, scan); });
    add("scan/copy16k/" + scan, 1, [scan](Case &c) { copy_16k(c, scan); });
#ifdef HAVE_MPG123
    add("scan/mpg123-scan/" + scan, 1, [scan](Case &c) { mpg123_scan_case(c, scan); });
#endif
    for (const std::string l : kCachedInputs) {
        add("deliver/ours/" + l, 20, [l](Case &c) { ours_deliver(c, l); });
#ifdef HAVE_MPG123
        add("deliver/mpg123/" + l, 20, [l](Case &c) { mpg123_deliver(c, l); });
#endif
    }
    for (const std::string l : kLongInputs) {
        add("deliver/ours/" + l, 1, [l](Case &c) { ours_deliver(c, l); });
        add("deliver/floor/" + l, 1, [l](Case &c) { delivery_floor(c, l); });
#ifdef HAVE_MPG123
        add("deliver/mpg123/" + l, 1, [l](Case &c) { mpg123_deliver(c, l); });
#endif
#ifdef HAVE_AVFORMAT
        add("deliver/av/" + l, 1, [l](Case &c) { av_deliver(c, l); });
#endif
    }
    for (const SeekInput &s : kSeekInputs) {
        const std::string l = s.label;
        add("seek/ours/" + l, 500, [l](Case &c) { ours_seek(c, l); });
#ifdef HAVE_MPG123
        add("seek/mpg123/" + l, 500, [l](Case &c) { mpg123_seek_case(c, l); });
#endif
#ifdef HAVE_AVFORMAT
        add("seek/av/" + l, 100, [l](Case &c) { av_seek_case(c, l); });
#endif
    }
    add("tag/ours/tag_2mb", 5, [](Case &c) { ours_tag(c); });
    add("tag/copy/tag_2mb", 5, [](Case &c) { tag_copy(c); });
    return all;
}

// ---------------------------------------------------------------- sampling

// One op with its untimed set-up and tear-down; the seconds it took.
double timed_op(Case &c, double &units) {
    if (c.before) c.before();
    const auto t0 = Clock::now();
    units = c.op();
    const auto t1 = Clock::now();
    if (c.after) c.after();
    return std::chrono::duration<double>(t1 - t0).count();
}

// One sample: `batch` ops; false when an op fails.
bool sample(Case &c) {
    double seconds = 0, units = 0;
    if (c.before || c.after) {
        for (int i = 0; i < c.batch; ++i) {
            double u = 0;
            seconds += timed_op(c, u);
            if (u <= 0) return false;
            units += u;
        }
    } else {
        const auto t0 = Clock::now();
        for (int i = 0; i < c.batch; ++i) {
            const double u = c.op();
            if (u <= 0) return false;
            units += u;
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    c.per_unit.push_back(seconds / units);
    return true;
}

// A warm-up op, then the batch that makes a sample last about `sample_s`.
void calibrate(Case &c, double sample_s) {
    double units = 0, fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t = timed_op(c, units);
        if (units <= 0) return void(c.error = "the op failed");
        if (i > 0) fastest = std::min(fastest, t);
    }
    c.batch = int(std::clamp(std::ceil(sample_s / std::max(fastest, 1e-9)), 1.0, 1e6));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------- report

std::map<std::string, Case *> g_by_name;

const Case *measured(const std::string &name) {
    auto found = g_by_name.find(name);
    return found != g_by_name.end() && found->second->error.empty() && !found->second->per_unit.empty()
               ? found->second
               : nullptr;
}

std::string time_text(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f ns", seconds * 1e9);
    return text;
}

const char *unit_of(const std::string &name) {
    if (name.rfind("open", 0) == 0) return "open";
    if (name.rfind("catalogue", 0) == 0) return "file";
    if (name.rfind("seek", 0) == 0) return "seek";
    if (name.rfind("tag", 0) == 0) return "tag";
    return "frame";
}

void print_cases(const std::vector<std::unique_ptr<Case>> &cases) {
    std::printf("%-32s %7s %14s %14s  per\n", "case", "batch", "median", "min");
    for (const auto &c : cases) {
        if (!c->error.empty()) {
            std::printf("%-32s  not measured: %s\n", c->name.c_str(), c->error.c_str());
            continue;
        }
        const double least = *std::min_element(c->per_unit.begin(), c->per_unit.end());
        std::printf("%-32s %7d %14s %14s  %s\n", c->name.c_str(), c->batch, time_text(median(c->per_unit)).c_str(),
                    time_text(least).c_str(), unit_of(c->name));
    }
}

constexpr int kGoalColumn = 52;

void print_goal_header() {
    std::printf("%-*s %-18s %9s %9s %19s  %s\n", kGoalColumn, "goal", "input", "target", "median", "min - max",
                "verdict");
}

// Ratios of one round each: their median and their range, and the verdict
// by the median against the target (0: for information).
void print_ratios(const std::string &what, const std::string &input, const std::vector<double> &ratios,
                  const char *op, double target) {
    if (ratios.empty()) {
        std::printf("%-*s %-18s %9s  not measured\n", kGoalColumn, what.c_str(), input.c_str(), "");
        return;
    }
    const bool speed = op[0] == '>';
    const double mid = median(ratios);
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    char goal[16] = "", range[32];
    const char *verdict = "info";
    if (target > 0) {
        std::snprintf(goal, sizeof goal, "%s %.2f", op, target);
        verdict = (speed ? mid >= target : mid <= target) ? "pass" : "MISS";
    }
    std::snprintf(range, sizeof range, "%.3fx - %.3fx", *least, *most);
    std::printf("%-*s %-18s %9s %8.3fx %19s  %s\n", kGoalColumn, what.c_str(), input.c_str(), goal, mid, range,
                verdict);
}

// A timed goal. `ours` against `other`, round by round: a time ratio
// (ours / other) for a "<=" target, a speed ratio (other / ours) for a ">="
// target; no target (0) marks a figure for information.
void ratio_goal(const std::string &what, const std::string &input, const std::string &ours,
                const std::string &other, const char *op, double target) {
    const Case *a = measured(ours), *b = measured(other);
    if (!a || !b) {
        std::printf("%-*s %-18s %9s  not measured\n", kGoalColumn, what.c_str(), input.c_str(), "");
        return;
    }
    const bool speed = op[0] == '>';
    std::vector<double> ratios;
    for (size_t r = 0; r < std::min(a->per_unit.size(), b->per_unit.size()); ++r)
        ratios.push_back(speed ? b->per_unit[r] / a->per_unit[r] : a->per_unit[r] / b->per_unit[r]);
    print_ratios(what, input, ratios, op, target);
}

// A counted goal: a figure that does not vary from run to run.
void value_goal(const std::string &what, const std::string &input, bool known, double value, double target,
                const char *unit) {
    if (!known) {
        std::printf("%-*s %-18s %9s  not measured\n", kGoalColumn, what.c_str(), input.c_str(), "");
        return;
    }
    char goal[24];
    std::snprintf(goal, sizeof goal, "<= %g", target);
    std::printf("%-*s %-18s %9s %9.5g %19s  %s   (%s)\n", kGoalColumn, what.c_str(), input.c_str(), goal, value, "",
                value <= target ? "pass" : "MISS", unit);
}

// Callgrind's counts for one case, from bench/goals.sh: the instructions of
// its ops, the part spent in the host's Stream::read (the same code for the
// parser and every peer), and the units covered.
struct Counted {
    double total = 0, host = 0, units = 0;
    // The sample entry point's instructions less those of the host
    // callbacks it called (0 where there is none): the library's own.
    double entry = 0;
    double per_unit() const { return total / units; }
    double library_per_unit() const { return (total - host) / units; }
    double entry_per_unit() const { return entry / units; }
};
using Counts = std::map<std::string, Counted>;

// Lines "case instructions units host-instructions".
Counts read_instructions(const std::string &path) {
    Counts counts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        Counted c;
        if (fields >> name >> c.total >> c.units && c.units > 0) {
            fields >> c.host >> c.entry;
            counts[name] = c;
        }
    }
    return counts;
}

// Per unit of work and input: the parser first, then every peer and floor.
void print_instructions(const Counts &counts) {
    std::printf("\n==== instructions per unit (callgrind; library = total less the host's reads) ====\n");
    std::printf("%-9s %-13s %-12s %12s %12s %12s %12s  per\n", "work", "input", "who", "total", "library",
                "ours/who", "(library)");
    std::map<std::string, std::vector<std::pair<std::string, Counted>>> groups;  // "work input" -> (who, counts)
    for (const auto &[name, c] : counts) {
        const size_t a = name.find('/'), b = name.rfind('/');
        if (a == std::string::npos || a == b) continue;
        auto &members = groups[name.substr(0, a) + " " + name.substr(b + 1)];
        const std::string who = name.substr(a + 1, b - a - 1);
        members.insert(who == "ours" ? members.begin() : members.end(), {who, c});
    }
    for (const auto &[group, members] : groups) {
        const std::string work = group.substr(0, group.find(' ')), input = group.substr(group.find(' ') + 1);
        const Counted *ours = members.front().first == "ours" ? &members.front().second : nullptr;
        for (const auto &[who, c] : members) {
            std::printf("%-9s %-13s %-12s %12.0f %12.0f", work.c_str(), input.c_str(), who.c_str(), c.per_unit(),
                        c.library_per_unit());
            // A floor is all host reads, so only its total compares.
            const bool floor = who == "floor" || who.rfind("copy", 0) == 0;
            if (ours && &c != ours) std::printf(" %11.3fx", ours->per_unit() / c.per_unit());
            if (ours && &c != ours && !floor)
                std::printf(" %11.3fx", ours->library_per_unit() / c.library_per_unit());
            else
                std::printf(" %12s", "");
            if (!ours || &c == ours) std::printf(" %12s", "");
            std::printf("  %s\n", unit_of(group));
        }
    }
}

void print_goals(const Counts &instructions) {
    std::printf("\n==== goals ====\n");
    print_goal_header();
    for (const std::string l : kOpenInputs)
        ratio_goal("open in memory, x libmpg123", l, "open-mem/ours/" + l, "open-mem/mpg123/" + l, "<=", 0.5);
    for (const std::string l : kOpenInputs)
        ratio_goal("open from a file (open, pread, close), x libmpg123", l, "open-file/ours/" + l,
                   "open-file/mpg123/" + l, "<=", 0.7);
    for (const std::string l : kOpenInputs) {
        const auto found = g_open_reads.find(l);
        value_goal("host reads of one open from a file", l, found != g_open_reads.end(),
                   found != g_open_reads.end() ? double(found->second) : 0, 6, "FileOps.Read calls");
    }
    for (const std::string l : kOpenInputs)
        ratio_goal("open, x libavformat with its mp3 reader named", l, "open-mem/ours/" + l,
                   "open-mem/av-named/" + l, "<=", 0.05);
    const std::string scan = kScanInput;
    ratio_goal("full scan speed, x the 16 KiB copy limit", scan, "scan/ours/" + scan, "scan/copy16k/" + scan, ">=",
               0.9);
    for (const std::string l : kLongInputs) {
        const auto found = instructions.find("deliver/ours/" + l);
        const bool known = found != instructions.end();
        char note[96];
        std::snprintf(note, sizeof note, "callgrind, the host's calls included; the host's %.0f",
                      known ? found->second.per_unit() - found->second.entry_per_unit() : 0.0);
        value_goal("delivery instructions per frame", l, known, known ? found->second.per_unit() : 0, 300, note);
        value_goal("  of which the library's own", l, known && found->second.entry > 0,
                   known ? found->second.entry_per_unit() : 0, 130, "the entry point less the host's callbacks");
    }
    for (const std::string l : kCachedInputs)
        ratio_goal("delivery speed, cache-resident file, x libmpg123", l, "deliver/ours/" + l, "deliver/mpg123/" + l,
                   ">=", 1.5);
    for (const std::string l : kLongInputs)
        ratio_goal("delivery speed, 60-minute file, x two-copy floor", l, "deliver/ours/" + l, "deliver/floor/" + l,
                   ">=", 0.95);
    const double hours = double(g_tally.index_duration_us) / 3.6e9;
    value_goal("index bytes for one hour", scan, g_tally.index_bytes >= 0 && hours > 0,
               hours > 0 ? double(g_tally.index_bytes) / hours : 0, 32768, "bytes per hour of audio");
    ratio_goal("2 MiB-picture tag read, x its copy floor", "tag_2mb", "tag/ours/tag_2mb", "tag/copy/tag_2mb", "<=",
               1.3);
    value_goal("allocations per delivered frame", "all", g_tally.frames > 0,
               g_tally.frames ? double(g_tally.frame_allocations) / double(g_tally.frames) : 0, 0, "MemOps calls");
    value_goal("allocations per seek (to the next frame)", "all", g_tally.seeks > 0,
               g_tally.seeks ? double(g_tally.seek_allocations) / double(g_tally.seeks) : 0, 0, "MemOps calls");

    std::printf("\nfor information:\n");
    ratio_goal("full scan speed, x mpg123_scan", scan, "scan/ours/" + scan, "scan/mpg123-scan/" + scan, ">", 0);
    for (const std::string l : kOpenInputs) {
        ratio_goal("cold open (file evicted), x libmpg123", l, "open-cold/ours/" + l, "open-cold/mpg123/" + l, "", 0);
        ratio_goal("cold quick open (file evicted), x libmpg123", l, "open-cold/ours-quick/" + l,
                   "open-cold/mpg123/" + l, "", 0);
    }
    for (const std::string l : kOpenInputs)
        ratio_goal("open, x libavformat probing", l, "open-mem/ours/" + l, "open-mem/av-probe/" + l, "", 0);
    for (const std::string l : kLongInputs) {
        ratio_goal("delivery speed, 60-minute file, x libmpg123", l, "deliver/ours/" + l, "deliver/mpg123/" + l, ">",
                   0);
        ratio_goal("delivery speed, 60-minute file, x libavformat", l, "deliver/ours/" + l, "deliver/av/" + l, ">", 0);
    }
    for (const SeekInput &s : kSeekInputs) {
        const std::string l = s.label;
        ratio_goal(std::string("seek (") + s.method + ") to next frame, time x libmpg123", l, "seek/ours/" + l,
                   "seek/mpg123/" + l, "", 0);
        ratio_goal(std::string("seek (") + s.method + ") to next frame, time x libavformat", l, "seek/ours/" + l,
                   "seek/av/" + l, "", 0);
    }
    if (g_tally.seek_failures)
        std::printf("(%" PRIu64 " of %" PRIu64 " seeks did not deliver a frame)\n", g_tally.seek_failures,
                    g_tally.seeks);
    std::printf("(time ratios: ours / peer, lower is better; speed ratios: peer time / ours, higher is better)\n");
}

// ---------------------------------------------------------------- the catalogue scan

// A music folder: copies of a 3-minute lame -V2 encoding, each behind its own
// typical tag (the picture differs in a byte) and with an ID3v1 record.
std::vector<std::string> catalogue_files(int count) {
    std::vector<std::string> paths;
    const std::string base = ensure_file("catalogue_base.mp3", 180, "-V2");
    if (base.empty()) return paths;
    const std::vector<uint8_t> audio = load(base);
    const std::string dir = data_dir() + "/catalogue";
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::vector<uint8_t> v1 = typical_id3v1();
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes = typical_tag(kTypicalPicture);
        bytes[bytes.size() - 2000] = uint8_t(i);  // inside the picture
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        bytes.insert(bytes.end(), v1.begin(), v1.end());
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.mp3", i);
        if (!write_if_changed(dir + name, bytes)) return {};
        paths.push_back(dir + name);
    }
    return paths;
}

// What a catalogue keeps of a file: the properties, the duration and the
// tag's text and picture. One file opened, read and closed.
bool catalogue_one(const std::string &path, uint32_t flags) {
    TestFile f;
    f.path = path;
    Stream stream(HostKind::Pread, f);
    if (!stream.ok()) return false;
    ParserHandle h = nullptr;
    if (MP3CreateParser2(flags, &kFileOps, &kMemOps, &kBufferOps, &stream, &h) != RESULT_OK) return false;
    uint32_t rate = 0, channels = 0, bit_rate = 0, kind = 0, size = 0, total = 0;
    uint64_t duration = 0;
    MP3ParserGetAudioSampleRate(h, 0, &rate);
    MP3ParserGetAudioNumChannels(h, 0, &channels);
    MP3ParserGetBitRate(h, 0, &bit_rate);
    MP3ParserGetTrackDuration(h, 0, &duration);
    for (const uint32_t id : {META_TITLE, META_ARTIST, META_ALBUM, META_YEAR, META_TRACK_NUMBER, META_ARTWORK}) {
        const uint8_t *value = nullptr;
        if (MP3ParserGetMetaData(h, id, &kind, &value, &size) == RESULT_OK) total += size;
    }
    benchmark::DoNotOptimize(rate + channels + bit_rate + duration + total);
    MP3DeleteParser(h);
    return true;
}

// The reads the quick open makes of a catalogue file, and nothing else:
// its first 32 KiB, the rest of its tag and 16 KiB after it, its last 128
// bytes. What the device gives for these is the floor of any reader that
// wants the tag, the first frame and the ID3v1 record.
bool catalogue_floor_one(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    static std::vector<uint8_t> buffer(1 << 20);
    bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, buffer.data(), 32768, 0) == 32768;
    if (ok && buffer[0] == 'I' && buffer[1] == 'D' && buffer[2] == '3') {
        const uint32_t tag = 10 + (uint32_t(buffer[6] & 0x7F) << 21 | uint32_t(buffer[7] & 0x7F) << 14 |
                                   uint32_t(buffer[8] & 0x7F) << 7 | uint32_t(buffer[9] & 0x7F));
        const uint32_t rest = tag + 16384 > 32768 ? tag + 16384 - 32768 : 0;
        ok = rest < buffer.size() && ::pread(fd, buffer.data(), rest, 32768) == ssize_t(rest);
    }
    ok = ok && ::pread(fd, buffer.data(), 128, st.st_size - 128) == 128;
    ::close(fd);
    return ok;
}

void evict_all(const std::vector<std::string> &paths) {
    for (const std::string &p : paths) evict(p);
}

double seconds_of(const std::function<bool()> &run) {
    const auto t0 = Clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// mutagen over the same files in one Python process, timed inside it: the
// seconds, or -1 when it cannot run.
double mutagen_seconds(const std::string &list) {
    const std::string script =
        "import sys, time\n"
        "from mutagen.mp3 import MP3\n"
        "paths = open(sys.argv[1]).read().split()\n"
        "t0 = time.perf_counter()\n"
        "for p in paths:\n"
        "    a = MP3(p)\n"
        "    x = (a.info.length, a.info.bitrate, a.info.sample_rate, a.info.channels)\n"
        "    t = a.tags\n"
        "    y = [t.get(k) for k in ('TIT2', 'TPE1', 'TALB', 'TYER', 'TRCK')] + t.getall('APIC')\n"
        "print(time.perf_counter() - t0)\n";
    const std::string py = data_dir() + "/catalogue_mutagen.py";
    FILE *out = std::fopen(py.c_str(), "w");
    if (!out) return -1;
    std::fputs(script.c_str(), out);
    std::fclose(out);
    FILE *p = ::popen(("/usr/bin/python3 '" + py + "' '" + list + "' 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    return ::pclose(p) == 0 ? seconds : -1;
}

// `mp3probe scan` over the catalogue folder, one worker, as a person runs it
// (the quick open unless `options` says --full-open, the files next in line
// read ahead): the seconds of the whole process, or -1 when it fails.
double probe_seconds(const std::string &probe, const std::string &options, const std::string &dir) {
    if (probe.empty()) return -1;
    const std::string command =
        "'" + probe + "' scan --jobs 1 --keep-going " + options + " '" + dir + "' >/dev/null 2>&1";
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The catalogue scan over `count` files evicted from the page cache before
// every pass, in rounds: the parser with the quick open and with the full
// open, mp3probe's scan with each when its path is given, and mutagen, one
// after the other in each round.
int catalogue(int count, int rounds, const std::string &probe) {
    const std::vector<std::string> paths = catalogue_files(count);
    if (paths.empty()) {
        std::fprintf(stderr, "bench_goals: could not make the catalogue files\n");
        return 1;
    }
    const std::string list = data_dir() + "/catalogue/list.txt";
    {
        FILE *f = std::fopen(list.c_str(), "w");
        if (!f) return 1;
        for (const std::string &p : paths) std::fprintf(f, "%s\n", p.c_str());
        std::fclose(f);
    }
    const auto scan = [&](uint32_t flags) {
        return [&paths, flags] {
            for (const std::string &p : paths)
                if (!catalogue_one(p, flags)) return false;
            return true;
        };
    };
    std::vector<double> quick, full, theirs, floor, tool, tool_full, quick_ratio, full_ratio, tool_ratio,
        tool_full_ratio;
    for (int r = 0; r < rounds; ++r) {
        evict_all(paths);
        const double b = seconds_of([&paths] {
            for (const std::string &p : paths)
                if (!catalogue_floor_one(p)) return false;
            return true;
        });
        if (b > 0) floor.push_back(b / count);
        evict_all(paths);
        const double q = seconds_of(scan(CREATE_FLAG_QUICK_OPEN));
        evict_all(paths);
        const double w = seconds_of(scan(0));
        evict_all(paths);
        const double t = probe_seconds(probe, "", data_dir() + "/catalogue");
        evict_all(paths);
        const double tf = probe_seconds(probe, "--full-open", data_dir() + "/catalogue");
        evict_all(paths);
        const double m = mutagen_seconds(list);
        if (q <= 0 || w <= 0) {
            std::fprintf(stderr, "bench_goals: the catalogue scan failed\n");
            return 1;
        }
        quick.push_back(q / count);
        full.push_back(w / count);
        if (m > 0) {
            theirs.push_back(m / count);
            quick_ratio.push_back(m / q);
            full_ratio.push_back(m / w);
        }
        if (t > 0) {
            tool.push_back(t / count);
            if (m > 0) tool_ratio.push_back(m / t);
        }
        if (tf > 0) {
            tool_full.push_back(tf / count);
            if (m > 0) tool_full_ratio.push_back(m / tf);
        }
        std::fprintf(stderr, "\rcatalogue round %d of %d", r + 1, rounds);
    }
    std::fprintf(stderr, "\n");
    std::printf("\n==== cold catalogue scan: %d files of 3 minutes, evicted before every pass, %d rounds ====\n", count,
                rounds);
    const auto line = [](const char *who, const std::vector<double> &per_file) {
        if (per_file.empty()) return void(std::printf("%-34s not measured\n", who));
        const auto [least, most] = std::minmax_element(per_file.begin(), per_file.end());
        std::printf("%-34s %9.1f files/s (%.1f - %.1f)\n", who, 1 / median(per_file), 1 / *most, 1 / *least);
    };
    line("parser, quick open", quick);
    line("parser, full open", full);
    if (!probe.empty()) line("mp3probe scan (the whole process)", tool);
    if (!probe.empty()) line("mp3probe scan --full-open", tool_full);
    line("mutagen, one Python process", theirs);
    line("floor: the quick open's reads alone", floor);
    print_goal_header();
    // The catalogue tool reads the next files ahead while it parses one;
    // the library alone, one file after the other, waits for each read, and
    // the floor above bounds it.
    print_ratios("cold catalogue scan, mp3probe scan, x mutagen", "catalogue", tool_ratio, ">=", 3);
    print_ratios("the same with --full-open, x mutagen", "catalogue", tool_full_ratio, ">=", 1);
    print_ratios("cold catalogue scan, quick open, x mutagen", "catalogue", quick_ratio, ">=", 0);
    print_ratios("cold catalogue scan, full open, x mutagen", "catalogue", full_ratio, ">=", 0);
    return 0;
}

// ---------------------------------------------------------------- callgrind

// The counted region: bench/goals.sh collects instructions inside this
// function only, so set-up, tear-down and the warm-up stay out.
extern "C" __attribute__((noipa)) double mp3bench_counted_op(Case *c) { return c->op(); }

int count(const Recipe &recipe, int repeat) {
    Case c;
    c.name = recipe.name;
    recipe.build(c);
    double units = 0;
    if (c.error.empty()) timed_op(c, units);  // warm-up
    if (!c.error.empty() || units <= 0) {
        std::fprintf(stderr, "%s: %s\n", recipe.name.c_str(), c.error.empty() ? "the op failed" : c.error.c_str());
        return 1;
    }
    double total = 0;
    for (int i = 0; i < repeat; ++i) {
        if (c.before) c.before();
        total += mp3bench_counted_op(&c);
        if (c.after) c.after();
    }
    std::printf("units %.0f\n", total);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_goals [--rounds N] [--sample-ms MS] [--filter TEXT] [--instructions FILE]\n"
                 "       bench_goals --catalogue N [--rounds R] [--probe PATH]\n"
                 "       bench_goals --prepare\n"
                 "       bench_goals --list\n"
                 "       bench_goals --count CASE [--repeat N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 15, repeat = 0, catalogue_count = 0;
    double sample_ms = 10;
    std::string filter, instructions_path, counted, probe;
    bool list = false, prepare = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--rounds" && has_value)
            rounds = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--sample-ms" && has_value)
            sample_ms = std::max(0.01, std::atof(argv[++i]));
        else if (arg == "--filter" && has_value)
            filter = argv[++i];
        else if (arg == "--instructions" && has_value)
            instructions_path = argv[++i];
        else if (arg == "--count" && has_value)
            counted = argv[++i];
        else if (arg == "--repeat" && has_value)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--catalogue" && has_value)
            catalogue_count = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--probe" && has_value)
            probe = argv[++i];
        else if (arg == "--list")
            list = true;
        else if (arg == "--prepare")
            prepare = true;
        else
            return usage();
    }
    init_peers();
    if (prepare) return prepare_inputs() ? 0 : 1;
    if (catalogue_count > 0) return catalogue(catalogue_count, std::max(1, rounds), probe);
    if (rounds == 0) {
        print_instructions(read_instructions(instructions_path));
        return 0;
    }
    const std::vector<Recipe> all = recipes();
    if (list) {
        for (const Recipe &s : all) std::printf("%s %d\n", s.name.c_str(), s.repeat);
        return 0;
    }
    if (!counted.empty()) {
        for (const Recipe &s : all)
            if (s.name == counted) return count(s, repeat > 0 ? repeat : s.repeat);
        std::fprintf(stderr, "no case %s (see --list)\n", counted.c_str());
        return 2;
    }

    std::vector<std::unique_ptr<Case>> cases;
    for (const Recipe &s : all) {
        if (!filter.empty() && s.name.find(filter) == std::string::npos) continue;
        auto c = std::make_unique<Case>();
        c->name = s.name;
        s.build(*c);
        g_by_name[c->name] = c.get();
        cases.push_back(std::move(c));
    }
    for (auto &c : cases)
        if (c->error.empty()) calibrate(*c, sample_ms / 1e3);
    // Every round samples every case, starting one case further along, so
    // that no case always follows the same neighbour.
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < cases.size(); ++i) {
            Case &c = *cases[(i + size_t(r)) % cases.size()];
            if (c.error.empty() && !sample(c)) c.error = "an op failed in round " + std::to_string(r + 1);
        }
        std::fprintf(stderr, "\rround %d of %d", r + 1, rounds);
    }
    std::fprintf(stderr, "\n");

    std::printf("==== cases (%d interleaved rounds, per unit) ====\n", rounds);
    print_cases(cases);
    const Counts instructions = instructions_path.empty() ? Counts{} : read_instructions(instructions_path);
    if (!instructions.empty()) print_instructions(instructions);
    print_goals(instructions);
    return 0;
}
