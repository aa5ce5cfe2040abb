// Delivery, full scan and seek on 60-minute files, through three hosts:
//   mem       FileOps over the bytes in memory (a memcpy per read)
//   pread     a bare FileOps that makes one pread(2) per Read
//   buffered  a FileOps that serves reads from a 32 KiB block refilled by pread
// and, on the same bytes, the baselines: a plain copy in 16 KiB chunks,
// libmpg123's frame-by-frame pass (no decoding) and mpg123_scan, and
// libavformat's av_read_frame loop. Seeks are timed up to the first sample
// delivered after them. A summary of ratios is printed after the runs; the
// speed goals against libmpg123 and the copy floors are judged by
// bench_goals, which interleaves its cases.
//
// Test files are encoded once with ffmpeg (signal) and lame into
// <build>/benchdata and reused; set MP3P_BENCHDATA to use another folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"

#ifdef HAVE_AVFORMAT
extern "C" {
#include <libavcodec/packet.h>
}
#endif

namespace {

using namespace mp3bench;

// ---------------------------------------------------------------- parser glue

struct Parser {
    // Stays null until creation succeeds in filling it, which is what the destructor tests before
    // deleting.
    ParserHandle h = nullptr;
    int32_t result = RESULT_ERROR;
    // The Stream goes in as the host context, and the s_ callbacks cast it back to Stream. It must
    // therefore outlive the parser, so the benchmarks declare the stream first and destruction
    // runs in the reverse order.
    explicit Parser(Stream &s) { result = MP3CreateParser2(0, &kFileOps, &kMemOps, &kBufferOps, &s, &h); }
    ~Parser() {
        if (h) MP3DeleteParser(h);
    }
    // A copy would hold the same handle, and both destructors would delete it.
    Parser(const Parser &) = delete;
};

// ---------------------------------------------------------------- results for the summary

struct Result {
    // Written by the reporter once a run has finished, not by the benchmark function. It stays 0
    // for a case that was filtered out or skipped, and get() takes that as not measured.
    double sec = 0;      // mean wall time per iteration (from the reporter)
    double units = 0;    // frames, bytes or seeks per iteration
    // Allocations per frame for deliveries, allocations per seek for seeks, and index bytes for
    // scans.
    double extra = 0;    // benchmark-specific (allocations per unit, index bytes, ...)
    // The track duration in microseconds for scans, the number of failed seeks for seeks, and 0
    // elsewhere.
    double extra2 = 0;
};
// Two writers meet under one key: the benchmark function stores units and extras under the name it
// was given, the reporter stores the time under the name of the run. The name passed to reg() and
// the one passed to the function must be identical, or the two halves land in separate entries.
std::map<std::string, Result> g_results;

// The reporter's slot for a run: its full name, in seconds.
double &time_slot(const std::string &name) { return g_results[name].sec; }

// ---------------------------------------------------------------- our parser

// Every frame to the end, from time 0, one instance reused across passes.
void BM_Deliver(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream stream(kind, *f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    Parser p(stream);
    if (p.result != RESULT_OK) return state.SkipWithError(("create failed: " + std::to_string(p.result)).c_str());
    // Sums over all passes of this run; the per-pass figures below divide by passes.
    uint64_t frames = 0, bytes = 0, allocs = 0, passes = 0;
    for (auto _ : state) {
        uint64_t t = 0;
        // Rewinding is part of the timed pass. The previous pass left the parser at the end of the
        // stream, so without it later passes would deliver nothing.
        MP3ParserSeek(p.h, 0, &t, 0);
        // Taken after the seek, so that only allocations made while delivering samples are counted
        // against the goal of zero.
        const uint64_t a0 = g_alloc.allocations;
        uint32_t size = 0;
        uint64_t n = 0;
        int32_t r;
        // Any result but RESULT_OK ends the loop; r outlives it so that the reason can be checked
        // below.
        while ((r = next_sample(p.h, size)) == RESULT_OK) {
            ++n;
            bytes += size;
        }
        allocs += g_alloc.allocations - a0;
        frames += n;
        ++passes;
        // A pass that stops for another reason covered only part of the file, so its time says
        // nothing about a full delivery and the run is dropped.
        if (r != RESULT_END_OF_STREAM) return state.SkipWithError(("delivery ended with " + std::to_string(r)).c_str());
    }
    // kIsRate divides by the run's time, hence the total over all passes here. The library uses
    // CPU time for this by default while the summary uses wall time, so the two can differ when
    // reads go through the kernel.
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames"] = double(frames) / double(passes);
    state.counters["allocs/frame"] = frames ? double(allocs) / double(frames) : 0;
    // The stream counts from its construction, so reads made during creation and the rewinds are
    // included. It is 0 for the in-memory host, which makes no system calls.
    state.counters["syscalls/frame"] = frames ? double(stream.syscalls) / double(frames) : 0;
    // The library may call this function several times under one name, to settle the iteration
    // count and for each repetition. Each call overwrites these fields, while sec keeps the
    // fastest repetition.
    Result &res = g_results[name];
    res.units = double(frames) / double(passes);
    res.extra = frames ? double(allocs) / double(frames) : 0;
}

// The first track-duration query on a VBR stream: one full scan that builds
// the index. A fresh instance each iteration; creation is not timed.
void BM_Scan(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    // One stream serves the parsers of all iterations in turn; s_open sets its position back to 0.
    Stream stream(kind, *f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    uint64_t index_bytes = 0, duration = 0, passes = 0, scan_allocs = 0;
    for (auto _ : state) {
        // Only the duration query should be timed, so the clock is stopped while the parser is
        // created here and again while it is deleted.
        state.PauseTiming();
        auto *p = new Parser(stream);
        if (p->result != RESULT_OK) {
            delete p;
            state.ResumeTiming();
            return state.SkipWithError("create failed");
        }
        // The baseline is taken after creation, which leaves the parser's own memory out of the
        // index size.
        const uint64_t live0 = g_alloc.live, a0 = g_alloc.allocations;
        state.ResumeTiming();
        MP3ParserGetTrackDuration(p->h, 0, &duration);
        state.PauseTiming();
        // Must be read before the parser is deleted, since that releases the index. This is memory
        // still held after the scan, not the peak, and the last pass's value is the one reported.
        index_bytes = g_alloc.live - live0;
        scan_allocs += g_alloc.allocations - a0;
        delete p;
        ++passes;
        state.ResumeTiming();
    }
    state.counters["MB/s"] = benchmark::Counter(double(f->bytes.size()) * double(passes) / 1e6,
                                                benchmark::Counter::kIsRate);
    // The duration is in microseconds and an hour has 3.6e9 of them: 3,600,000,000 gives 1.0, and
    // a 10 s file about 0.0028.
    const double hours = double(duration) / 3.6e9;
    state.counters["dur_s"] = double(duration) / 1e6;
    state.counters["index_B"] = double(index_bytes);
    state.counters["index_B/h"] = hours > 0 ? double(index_bytes) / hours : 0;
    state.counters["allocs"] = double(scan_allocs) / double(passes);
    Result &res = g_results[name];
    // With the file size as the unit, rate() yields bytes per second and the linearity check
    // compares time per byte.
    res.units = double(f->bytes.size());
    res.extra = double(index_bytes);
    res.extra2 = double(duration);
}

// Random targets in [0, duration), cycled; each seek is timed up to the
// first sample delivered at the new position (after a linear seek that
// includes the resynchronisation).
void BM_Seek(benchmark::State &state, const std::string &label, HostKind kind, bool build_index,
             const std::string &name) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream stream(kind, *f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    Parser p(stream);
    if (p.result != RESULT_OK) return state.SkipWithError("create failed");
    uint64_t duration = 0;
    // The index cases run the full scan here, outside the timed loop. The others ask for the movie
    // duration instead, so that they do not start with an index built by this query.
    if (build_index)
        MP3ParserGetTrackDuration(p.h, 0, &duration);
    else
        MP3ParserGetMovieDuration(p.h, &duration);
    // The modulo below needs a non-zero duration.
    if (duration == 0) return state.SkipWithError("no duration");
    // A fixed seed gives the same targets in each run and for each host, so that the timings can
    // be compared.
    std::mt19937_64 rng(12345);
    // The size must stay a power of two because the index wraps with a mask: after 4095 comes 4096
    // & 4095 = 0. Drawing the targets beforehand keeps the generator out of the timing.
    std::vector<uint64_t> targets(4096);
    for (uint64_t &t : targets) t = rng() % duration;
    size_t i = 0;
    uint64_t seeks = 0, allocs = 0, failures = 0;
    for (auto _ : state) {
        // The seek takes its target by pointer; the copy keeps the table unchanged for the next
        // round.
        uint64_t t = targets[i];
        i = (i + 1) & (targets.size() - 1);
        const uint64_t a0 = g_alloc.allocations;
        uint32_t size = 0;
        // No sample is requested after a failed seek, so an iteration adds at most one failure.
        if (MP3ParserSeek(p.h, 0, &t, 0) != RESULT_OK || next_sample(p.h, size) != RESULT_OK) ++failures;
        allocs += g_alloc.allocations - a0;
        ++seeks;
    }
    state.counters["allocs/seek"] = double(allocs) / double(seeks);
    state.counters["failures"] = double(failures);
    Result &res = g_results[name];
    // One iteration is one seek, so sec is already the time per seek.
    res.units = 1;
    res.extra = double(allocs) / double(seeks);
    res.extra2 = double(failures);
}

// The I/O floor: the file read through the same host in 16 KiB chunks.
void BM_Copy(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream stream(kind, *f);
    if (!stream.ok()) return state.SkipWithError("cannot open file");
    // At this size the pread host makes one system call per chunk, while the buffered host serves
    // two chunks from each full 32 KiB block.
    std::vector<uint8_t> chunk(16384);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // The previous pass left the position at the end, where read() returns 0 at once.
        stream.seek(0, 0);
        int32_t n;
        while ((n = stream.read(chunk.data(), 16384)) > 0) bytes += uint64_t(n);
        // The copied bytes are not used, so the compiler is told that they are observed and may
        // not drop the work.
        benchmark::DoNotOptimize(chunk.data());
        benchmark::ClobberMemory();
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    g_results[name].units = double(f->bytes.size());
}

// ---------------------------------------------------------------- libmpg123

#ifdef HAVE_MPG123
// Frame by frame without decoding: mpg123_framebyframe_next to the end.
void BM_Mpg123Frames(benchmark::State &state, const std::string &label, HostKind kind, const std::string &name) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream stream(kind, *f);
    mpg123_handle *mh = new_mpg123();
    uint64_t frames = 0, passes = 0;
    for (auto _ : state) {
        // libmpg123 reads from wherever the stream stands, and the last pass left it at the end.
        stream.pos = 0;
        if (mpg123_open_handle(mh, &stream) != MPG123_OK) {
            // The handle has no owning wrapper, so this early exit must free it as the normal path
            // does.
            mpg123_delete(mh);
            return state.SkipWithError("mpg123_open_handle failed");
        }
        int r;
        // MPG123_NEW_FORMAT also comes with a frame, the first one included. It has to count and
        // continue the loop, which would otherwise stop right after the start of the file.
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
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream stream(kind, *f);
    mpg123_handle *mh = new_mpg123();
    uint64_t passes = 0;
    off_t length = 0;
    for (auto _ : state) {
        // Opening and closing are inside the timed region here, whereas BM_Scan leaves out the
        // parser's creation.
        stream.pos = 0;
        if (mpg123_open_handle(mh, &stream) != MPG123_OK) {
            mpg123_delete(mh);
            return state.SkipWithError("mpg123_open_handle failed");
        }
        mpg123_scan(mh);
        // Read before the close, as the length belongs to the open stream. After a scan it rests
        // on the whole file rather than on an estimate.
        length = mpg123_length(mh);
        mpg123_close(mh);
        ++passes;
    }
    mpg123_delete(mh);
    state.counters["MB/s"] = benchmark::Counter(double(f->bytes.size()) * double(passes) / 1e6,
                                                benchmark::Counter::kIsRate);
    // The length is in samples per channel, and the test signal is generated at 44.1 kHz:
    // 158,760,000 samples are 3600 s.
    state.counters["dur_s"] = double(length) / 44100.0;
    g_results[name].units = double(f->bytes.size());
}
#endif

// ---------------------------------------------------------------- libavformat

#ifdef HAVE_AVFORMAT
// av_read_frame to the end. by_path: libavformat's own file I/O (buffered by
// AVIOContext); otherwise a custom AVIOContext over the bytes in memory.
void BM_AvformatPackets(benchmark::State &state, const std::string &label, bool by_path, const std::string &name) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    // Used only by the in-memory variant; the by_path variant lets libavformat open the file
    // itself.
    Stream stream(HostKind::Mem, *f);
    AVPacket *pkt = av_packet_alloc();
    uint64_t packets = 0, passes = 0;
    for (auto _ : state) {
        // A new context for each pass, so opening, probing the format and closing are all part of
        // the measured time.
        AvInput in;
        stream.pos = 0;
        // After a failed open neither variant leaves a context to close, so only the packet needs
        // freeing.
        if (!(by_path ? in.open_path(f->path) : in.open_stream(stream))) {
            av_packet_free(&pkt);
            return state.SkipWithError("avformat_open_input failed");
        }
        uint64_t n = 0;
        while (av_read_frame(in.fc, pkt) >= 0) {
            ++n;
            // The caller owns a reference to each packet's data; it must be given up before the
            // packet is reused.
            av_packet_unref(pkt);
        }
        // AvInput has no destructor, so each pass has to release its context explicitly.
        in.close();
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

void register_all() {
    const HostKind hosts[] = {HostKind::Mem, HostKind::Pread, HostKind::Buffered};
    // Delivery.
    for (const char *label : {"cbr_60m", "vbr_60m"})
        for (HostKind k : hosts) {
            // print_summary() looks results up by these exact strings, such as
            // "Deliver/cbr_60m/pread". If a name changes in one place only, its line reads "not
            // measured" or is left out.
            const std::string name = std::string("Deliver/") + label + "/" + host_name(k);
            // The lambda runs long after this function has returned, so it captures by copy. The
            // label is a pointer to a string literal and stays valid.
            reg(name, [=](benchmark::State &s) { BM_Deliver(s, label, k, name); }, 0.5);
        }
    // The 10 s files are the small side of the linearity checks; the Xing file appears only in the
    // throughput table.
    for (const char *label : {"cbr_10s", "vbr_10s", "xing_60m"}) {
        const std::string name = std::string("Deliver/") + label + "/mem";
        reg(name, [=](benchmark::State &s) { BM_Deliver(s, label, HostKind::Mem, name); }, 0.3);
    }
    // Full scan and the I/O floor.
    for (HostKind k : hosts) {
        const std::string name = std::string("Scan/vbr_60m/") + host_name(k);
        reg(name, [=](benchmark::State &s) { BM_Scan(s, "vbr_60m", k, name); }, 0.5);
        // The same file and hosts as the scan, so that dividing the two rates compares equal
        // bytes.
        const std::string copy = std::string("Copy16K/vbr_60m/") + host_name(k);
        reg(copy, [=](benchmark::State &s) { BM_Copy(s, "vbr_60m", k, copy); }, 0.5);
    }
    // The name is written twice because this lambda captures nothing; both must match. The time
    // unit changes the console output only, as the summary works in seconds.
    reg("Scan/vbr_10s/mem", [](benchmark::State &s) { BM_Scan(s, "vbr_10s", HostKind::Mem, "Scan/vbr_10s/mem"); }, 0.3,
        benchmark::kMicrosecond);
    // Seeks: linear on CBR, table of contents on the Xing file, index on the -t VBR file.
    struct SeekCase {
        // The method is just part of the name. Which kind of seek is exercised follows from the
        // file and from the index flag.
        const char *method, *label;
        bool index;
    };
    const SeekCase seeks[] = {{"linear", "cbr_60m", false}, {"toc", "xing_60m", false}, {"index", "vbr_60m", true},
                              {"linear", "cbr_10s", false}, {"toc", "xing_10s", false}, {"index", "vbr_10s", true}};
    for (const SeekCase &c : seeks)
        for (HostKind k : {HostKind::Mem, HostKind::Buffered}) {
            const std::string name = std::string("Seek/") + c.method + "/" + c.label + "/" + host_name(k);
            // Capturing c by copy stores the whole SeekCase, which matters because the array is
            // local to this function.
            reg(name, [=](benchmark::State &s) { BM_Seek(s, c.label, k, c.index, name); }, 0.2,
                benchmark::kNanosecond);
        }
#ifdef HAVE_MPG123
    // The same labels as the in-memory deliveries, which the summary pairs with these one by one.
    for (const char *label : {"cbr_10s", "vbr_10s", "cbr_60m", "vbr_60m"}) {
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
    // Uses find, since operator[] would add an empty entry for each name that was asked for but
    // not run.
    auto it = g_results.find(name);
    return it != g_results.end() && it->second.sec > 0 ? &it->second : nullptr;
}
// For example, 100,000 frames in 0.002 s are 50 million frames per second.
double rate(const Result *r) { return r ? r->units / r->sec : 0; }  // units per second

// Prints the rate of a over the rate of b and holds it against the goal. With 30 million against
// 2.5 million frames per second the ratio is 12, which meets a goal of 10. A goal of 0 or less
// prints the ratio without judging it.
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
        // An entry without a time comes from a case that gave no valid run, and would divide by
        // zero in rate().
        if (r.sec <= 0) continue;
        if (name.rfind("Seek", 0) == 0) continue;
        // rfind with position 0 tests for a prefix. "Mpg123Scan" is checked in full because
        // "Mpg123Frames" counts frames and belongs in the other branch, as do the packet runs.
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
    std::printf("  (the speed goals against libmpg123 and the copy floors: bench_goals, interleaved)\n");
    // Both sides count the file's bytes, so 0.5 would mean that the scan takes twice as long as
    // the plain copy.
    verdict("full scan mem / 16 KiB copy mem (MB/s)", get("Scan/vbr_60m/mem"), get("Copy16K/vbr_60m/mem"), 0);
#ifdef HAVE_MPG123
    {
        // Pass time on the same file: mpg123_scan vs our full scan.
        const Result *scan = get("Scan/vbr_60m/mem"), *ms = get("Mpg123Scan/vbr_60m/mem");
        // Worked out directly rather than through verdict(), as a ratio of times: 2.0 means
        // mpg123_scan takes twice as long as our scan.
        if (scan && ms)
            std::printf("  %-58s %8.2f  (info)\n", "full scan mem vs mpg123_scan (time ratio)", ms->sec / scan->sec);
    }
    for (const char *label : {"cbr_10s", "vbr_10s", "cbr_60m", "vbr_60m"})
        verdict((std::string("delivery ") + label + " mem / mpg123 frame-by-frame (frames/s)").c_str(),
                get(std::string("Deliver/") + label + "/mem"), get(std::string("Mpg123Frames/") + label + "/mem"), 0);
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
    // The comparison with zero is exact. A single allocation in a pass of well over 100,000 frames
    // prints as 0.000 but still counts as missed.
    for (const char *name : {"Deliver/cbr_60m/mem", "Deliver/vbr_60m/mem", "Deliver/cbr_60m/pread",
                             "Deliver/cbr_60m/buffered", "Deliver/vbr_60m/buffered"})
        if (const Result *r = get(name))
            std::printf("  %-58s %8.3f  (goal 0: %s)\n", (std::string("allocations per frame, ") + name).c_str(),
                        r->extra, r->extra == 0 ? "met" : "MISSED");
    // Both conditions must hold: a mean below 5 microseconds and no allocation in any timed seek.
    for (const char *name : {"Seek/linear/cbr_60m/mem", "Seek/toc/xing_60m/mem", "Seek/index/vbr_60m/mem"})
        if (const Result *r = get(name))
            std::printf("  %-58s %8.3f us, %.3f allocs (goal a few us, 0 allocs: %s)\n",
                        (std::string("seek ") + name).c_str(), r->sec * 1e6, r->extra,
                        r->sec < 5e-6 && r->extra == 0 ? "met" : "MISSED");
    auto linear = [](const char *what, const char *small, const char *large) {
        const Result *a = get(small), *b = get(large);
        // Unlike verdict(), a pair with a side missing is left out without a line.
        if (!a || !b) return;
        // Cost per unit of work on the 60 min file over the 10 s file; 1.0 is
        // linear. The 10 s file stays in the CPU caches, the 60 min one does not.
        const double ratio = (b->sec / b->units) / (a->sec / a->units);
        // For example, 50 ns per frame on the long file against 40 ns on the short one gives 1.25,
        // which passes; the limit of 1.5 leaves room for the cache effect.
        std::printf("  %-58s %8.2f  (1.0 = linear: %s)\n", what, ratio, ratio < 1.5 ? "met" : "MISSED");
    };
    linear("linearity delivery cbr: ns/frame 60 min / 10 s", "Deliver/cbr_10s/mem", "Deliver/cbr_60m/mem");
    linear("linearity delivery vbr: ns/frame 60 min / 10 s", "Deliver/vbr_10s/mem", "Deliver/vbr_60m/mem");
    linear("linearity full scan: ns/byte 60 min / 10 s", "Scan/vbr_10s/mem", "Scan/vbr_60m/mem");
    // A seek has one unit whatever the file, so for these three a ratio of 1.0 means that the cost
    // does not grow with the length of the file.
    linear("linearity seek linear: us/seek 60 min / 10 s", "Seek/linear/cbr_10s/mem", "Seek/linear/cbr_60m/mem");
    linear("linearity seek toc: us/seek 60 min / 10 s", "Seek/toc/xing_10s/mem", "Seek/toc/xing_60m/mem");
    linear("linearity seek index: us/seek 60 min / 10 s", "Seek/index/vbr_10s/mem", "Seek/index/vbr_60m/mem");
    // The scan left the index size in extra and the duration in extra2. An index of 24,000 bytes
    // for 3.6e9 microseconds is 24,000 bytes per hour, within the goal.
    if (const Result *r = get("Scan/vbr_60m/mem")) {
        const double hours = r->extra2 / 3.6e9;
        const double per_hour = hours > 0 ? r->extra / hours : 0;
        std::printf("  %-58s %8.0f B  (%.0f B over %.3f h; goal <= 32768: %s)\n", "index memory per hour of audio",
                    per_hour, r->extra, hours, per_hour <= 32768 ? "met" : "MISSED");
    }
}

}  // namespace

// The steps depend on their order: the files are made before anything is timed, so encoding never
// falls into a measurement, and the cases must be registered before the library selects which to
// run. The summary comes last because it reads what the benchmark functions and the reporter have
// stored.
int main(int argc, char **argv) {
    init_peers();
    load_encoded_files();
    register_all();
    // The scale is left at 1, so the slots hold seconds, as rate() and the limits in the summary
    // expect.
    CaptureReporter reporter(time_slot);
    // Unknown arguments end the program before any benchmark runs. Missed goals are only printed
    // and do not change the exit status.
    if (!run_benchmarks(argc, argv, reporter)) return 1;
    print_summary();
    return 0;
}
