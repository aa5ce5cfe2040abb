// Open latency: MP3CreateParser2 plus the property queries a host makes right
// after it (sample rate, channels, bit rate, optionally movie duration), on
// 10 s and 60 min files held in memory, with and without a typical ID3v2 tag
// (ten text frames and a 100 KiB picture), against libmpg123's open plus
// mpg123_getformat on a fresh handle, and libavformat's avformat_open_input
// plus avformat_find_stream_info over the same bytes, its MP3 reader named and
// probed. Each case runs by itself (best of 3 repetitions); bench_goals
// interleaves them and gives the goal verdicts.
//
// Test files are encoded once with ffmpeg (signal) and lame into
// <build>/benchdata and reused; set MP3P_BENCHDATA to use another folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

using namespace mp3bench;

// ---------------------------------------------------------------- test files

// The encodings, then the 60-minute ones behind the typical tag.
const char *const kLabels[] = {"cbr_10s",     "cbr_60m",     "vbr_10s",     "vbr_60m",    "xing_10s",
                               "xing_60m",    "cbr_60m_tag", "vbr_60m_tag", "xing_60m_tag"};

// main calls this before it registers a case, so that the work of getting the files ready comes
// ahead of the timed runs. The returned references are not needed here.
void prepare_files() {
    for (const char *label : kLabels) load_file(label);
}

// ---------------------------------------------------------------- results for the summary

struct Measured {
    // Filled through time_slot by the reporter, while record() fills the fields below it. An entry
    // can therefore hold one half without the other, and find() asks for both.
    double us = 0;            // mean wall time per open
    double bytes_read = 0;
    double allocations = 0;
    double peak_bytes = 0;
    uint64_t duration_us = 0;
    uint32_t bit_rate = 0;
    bool valid = false;
};
std::map<std::string, Measured> g_results;  // key "<who>/<file>"

// Each call for a key overwrites the last, so after several repetitions the counters are those of
// the latest one. The time in the same entry is left untouched.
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
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream stream(HostKind::Mem, *f);
    uint64_t bytes = 0, reads = 0, allocs = 0, peak = 0;
    uint64_t duration = 0;
    uint32_t rate = 0, channels = 0, bit_rate = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        stream.bytes_read = 0;
        stream.reads = 0;
        const uint64_t allocs0 = g_alloc.allocations;
        const uint64_t live0 = g_alloc.live;
        // The peak is pulled down to what is live now, so that peak - live0 below is what this
        // open adds: from 1000 live bytes to a peak of 41000 is 40000. Allocations are likewise
        // taken as a difference, since g_alloc outlives the open.
        g_alloc.peak = live0;
        ParserHandle h = nullptr;
        const int32_t r = MP3CreateParser2(0, &kFileOps, &kMemOps, &kBufferOps, &stream, &h);
        if (r != RESULT_OK || !h) {
            state.SkipWithError(("MP3CreateParser2 failed: " + std::to_string(r)).c_str());
            break;
        }
        // The queries stay inside the timed loop, because a host needs their answers before it can
        // play; work the parser puts off until asked is then counted as well.
        MP3ParserGetAudioSampleRate(h, 0, &rate);
        MP3ParserGetAudioNumChannels(h, 0, &channels);
        MP3ParserGetBitRate(h, 0, &bit_rate);
        if (movie_duration) MP3ParserGetMovieDuration(h, &duration);
        benchmark::DoNotOptimize(rate + channels + bit_rate + duration);
        MP3DeleteParser(h);
        // Summed after the deletion, so whatever the parser reads or allocates up to its end
        // belongs to the open. An open that failed above has left the loop and adds nothing.
        bytes += stream.bytes_read;
        reads += stream.reads;
        allocs += g_alloc.allocations - allocs0;
        peak = std::max(peak, g_alloc.peak - live0);
        ++opens;
        // The live byte count has to return to its value from before the creation; a difference in
        // either direction ends the case with an error.
        if (g_alloc.live != live0) {
            state.SkipWithError("memory not released by MP3DeleteParser");
            break;
        }
    }
    // Guards the divisions below. With no record() call the entry stays invalid, and the summary
    // shows -1 for it.
    if (opens == 0) return;
    state.counters["bytes_read"] = double(bytes) / double(opens);
    state.counters["reads"] = double(reads) / double(opens);
    state.counters["allocs"] = double(allocs) / double(opens);
    // The worst open, not a mean like the counters above: one open at 50000 bytes among many at
    // 40000 reports 50000.
    state.counters["peak_B"] = double(peak);
    state.counters["dur_ms"] = double(duration) / 1000.0;
    state.counters["kbps"] = bit_rate / 1000.0;
    // Must equal the name registered in main without its "Open/", or the time and the counters end
    // up in different entries and find() returns null for both.
    const std::string key = std::string(movie_duration ? "ours+dur/" : "ours/") + label;
    record(key, state, double(bytes) / double(opens), double(allocs) / double(opens), double(peak));
    g_results[key].duration_us = duration;
    g_results[key].bit_rate = bit_rate;
}

// ---------------------------------------------------------------- libmpg123

#ifdef HAVE_MPG123
// mpg123_new and mpg123_delete are inside the timed open, as our creation
// and deletion are.
void BM_Mpg123Open(benchmark::State &state, const std::string &label) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream io(HostKind::Mem, *f);
    uint64_t bytes = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        // The Stream outlives the handle, so it is rewound by hand; otherwise the next fresh
        // handle would begin where the last one stopped reading.
        io.pos = 0;
        io.bytes_read = 0;
        mpg123_handle *mh = new_mpg123();
        if (!mh || mpg123_open_handle(mh, &io) != MPG123_OK) {
            state.SkipWithError("mpg123_open_handle failed");
            break;
        }
        long rate = 0;
        int channels = 0, encoding = 0;
        // Asking for the format makes libmpg123 read on to the first frame, which puts its open on
        // a par with our property queries.
        if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) {
            state.SkipWithError("mpg123_getformat failed");
            break;
        }
        benchmark::DoNotOptimize(rate + channels + encoding);
        mpg123_close(mh);
        mpg123_delete(mh);
        bytes += io.bytes_read;
        ++opens;
    }
    if (opens == 0) return;
    state.counters["bytes_read"] = double(bytes) / double(opens);
    // The zeros stand for not measured: this case takes no figures from g_alloc, and the summary
    // prints neither value for a peer.
    record("mpg123/" + label, state, double(bytes) / double(opens), 0, 0);
}
#endif

// ---------------------------------------------------------------- libavformat

#ifdef HAVE_AVFORMAT
// named: the MP3 reader is given; otherwise libavformat probes for it.
void BM_AvformatOpen(benchmark::State &state, const std::string &label, bool named) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    const AVInputFormat *format = named ? mp3_reader() : nullptr;
    if (named && !format) return state.SkipWithError("no mp3 reader in libavformat");
    Stream io(HostKind::Mem, *f);
    uint64_t bytes = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        io.pos = 0;
        io.bytes_read = 0;
        // Declared inside the loop, so each open sets up its own input and the cost of that is
        // timed, as is the close below.
        AvInput in;
        if (!in.open_stream(io, format)) {
            state.SkipWithError("avformat_open_input failed");
            break;
        }
        avformat_find_stream_info(in.fc, nullptr);
        benchmark::DoNotOptimize(in.fc->duration);
        in.close();
        bytes += io.bytes_read;
        ++opens;
    }
    if (opens == 0) return;
    state.counters["bytes_read"] = double(bytes) / double(opens);
    record((named ? "avnamed/" : "avformat/") + label, state, double(bytes) / double(opens), 0, 0);
}
#endif

// ---------------------------------------------------------------- summary

// The reporter's slot for a run: names are "Open/<who>/<file>", the key
// drops the group; times are kept in microseconds.
double &time_slot(const std::string &name) {
    // Only the group before the first slash goes: "Open/ours+dur/cbr_10s" becomes
    // "ours+dur/cbr_10s". The reference stays good while other cases are added, because std::map
    // does not move its elements.
    const size_t slash = name.find('/');
    return g_results[slash == std::string::npos ? name : name.substr(slash + 1)].us;
}

const Measured *find(const std::string &key) {
    auto it = g_results.find(key);
    // A lookup by find() rather than operator[], so asking for a case that was filtered out or not
    // built does not create an empty entry.
    return it != g_results.end() && it->second.valid && it->second.us > 0 ? &it->second : nullptr;
}

void print_summary() {
    std::printf("\n==== open summary (mean per open, best of 3 repetitions, in-memory host) ====\n");
    std::printf("%-13s %9s %9s %9s %7s %9s %7s %9s %7s %9s %10s %8s\n", "file", "ours_us", "ours+dur", "mpg123_us",
                "ratio", "avnamed", "ratio", "avprobe", "ratio", "bytes", "+dur bytes", "peak_B");
    for (const char *label : kLabels) {
        const Measured *ours = find(std::string("ours/") + label);
        const Measured *dur = find(std::string("ours+dur/") + label);
        const Measured *mpg = find(std::string("mpg123/") + label);
        const Measured *named = find(std::string("avnamed/") + label);
        const Measured *av = find(std::string("avformat/") + label);
        auto us = [](const Measured *m) { return m ? m->us : -1.0; };
        // Below 1 means our open is faster: 5 us against 20 us gives 0.250. A missing side gives
        // -1, which no real ratio can be.
        auto ratio = [&](const Measured *peer) { return ours && peer ? ours->us / peer->us : -1.0; };
        std::printf("%-13s %9.2f %9.2f %9.2f %7.3f %9.1f %7.4f %9.1f %7.4f %9.0f %10.0f %8.0f\n", label, us(ours),
                    us(dur), us(mpg), ratio(mpg), us(named), ratio(named), us(av), ratio(av),
                    ours ? ours->bytes_read : -1.0, dur ? dur->bytes_read : -1.0, dur ? dur->peak_bytes : -1.0);
    }
    std::printf("(ratios: ours / peer; bench_goals measures them interleaved and gives the goal verdicts)\n");

    std::printf("\n---- goals ----\n");
    // Compares a short and a long file of one encoding, without the duration query. If the cost of
    // an open does not depend on length, the bytes match and the time factor is near 1; 6 us after
    // 5 us prints x1.20.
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
    for (const char *label : kLabels) {
        const Measured *dur = find(std::string("ours+dur/") + label);
        if (!dur) continue;
        // The allowance is 64 KiB plus the size of the file's tag, and the peak must stay strictly
        // below it: with a tag of 100000 bytes the limit is 165536.
        const double limit = 65536.0 + files()[label].tag_bytes;
        std::printf("%-13s peak %.0f B with movie duration (limit %.0f: %s), %.1f allocations\n", label,
                    dur->peak_bytes, limit, dur->peak_bytes < limit ? "met" : "MISSED", dur->allocations);
    }
}

}  // namespace

int main(int argc, char **argv) {
    init_peers();
    prepare_files();
    for (const char *l : kLabels) {
        // The lambdas run later, inside run_benchmarks, when this loop variable is gone; each
        // therefore captures its own copy of the string.
        const std::string label = l;
        reg("Open/ours/" + label, [label](benchmark::State &s) { BM_Open(s, label, false); }, 0.2,
            benchmark::kMicrosecond);
        reg("Open/ours+dur/" + label, [label](benchmark::State &s) { BM_Open(s, label, true); }, 0.2,
            benchmark::kMicrosecond);
#ifdef HAVE_MPG123
        reg("Open/mpg123/" + label, [label](benchmark::State &s) { BM_Mpg123Open(s, label); }, 0.2,
            benchmark::kMicrosecond);
#endif
#ifdef HAVE_AVFORMAT
        reg("Open/avnamed/" + label, [label](benchmark::State &s) { BM_AvformatOpen(s, label, true); }, 0.2,
            benchmark::kMicrosecond);
        reg("Open/avformat/" + label, [label](benchmark::State &s) { BM_AvformatOpen(s, label, false); }, 0.2,
            benchmark::kMicrosecond);
#endif
    }
    // The factor turns seconds into the microseconds that Measured::us holds, so 0.000005 is
    // stored as 5. The summary reads these slots, so it can only follow the run.
    CaptureReporter reporter(time_slot, 1e6);
    if (!run_benchmarks(argc, argv, reporter)) return 1;
    print_summary();
    return 0;
}
