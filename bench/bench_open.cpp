// Open latency: MP3CreateParser2 plus the property queries a host makes right
// after it (sample rate, channels, bit rate, optionally movie duration), on a
// 10 s and a 60 min file held in memory, against libmpg123's open plus
// mpg123_getformat and libavformat's avformat_open_input plus
// avformat_find_stream_info over the same bytes.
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

void prepare_files() {
    load_encoded_files();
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
        g_alloc.peak = live0;
        ParserHandle h = nullptr;
        const int32_t r = MP3CreateParser2(0, &kFileOps, &kMemOps, &kBufferOps, &stream, &h);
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
// fresh: mpg123_new and mpg123_delete are inside the timed open, as our
// creation and deletion are; otherwise one handle is reused.
void BM_Mpg123Open(benchmark::State &state, const std::string &label, bool fresh) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream io(HostKind::Mem, *f);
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
void BM_AvformatOpen(benchmark::State &state, const std::string &label) {
    const TestFile *f = test_file(state, label);
    if (!f) return;
    Stream io(HostKind::Mem, *f);
    uint64_t bytes = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        io.pos = 0;
        io.bytes_read = 0;
        AvInput in;
        if (!in.open_stream(io)) {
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
    record("avformat/" + label, state, double(bytes) / double(opens), 0, 0);
}
#endif

// ---------------------------------------------------------------- summary

// The reporter's slot for a run: names are "Open/<who>/<file>", the key
// drops the group; times are kept in microseconds.
double &time_slot(const std::string &name) {
    const size_t slash = name.find('/');
    return g_results[slash == std::string::npos ? name : name.substr(slash + 1)].us;
}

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
    init_peers();
    prepare_files();
    const char *labels[] = {"cbr_10s", "cbr_60m", "vbr_10s", "vbr_60m", "xing_10s", "xing_60m", "cbr_10s_id3"};
    for (const char *l : labels) {
        const std::string label = l;
        reg("Open/ours/" + label, [label](benchmark::State &s) { BM_Open(s, label, false); }, 0.2,
            benchmark::kMicrosecond);
        reg("Open/ours+dur/" + label, [label](benchmark::State &s) { BM_Open(s, label, true); }, 0.2,
            benchmark::kMicrosecond);
#ifdef HAVE_MPG123
        reg("Open/mpg123/" + label, [label](benchmark::State &s) { BM_Mpg123Open(s, label, false); }, 0.2,
            benchmark::kMicrosecond);
        if (label == "cbr_10s")
            reg("Open/mpg123new/" + label, [label](benchmark::State &s) { BM_Mpg123Open(s, label, true); }, 0.2,
                benchmark::kMicrosecond);
#endif
#ifdef HAVE_AVFORMAT
        reg("Open/avformat/" + label, [label](benchmark::State &s) { BM_AvformatOpen(s, label); }, 0.2,
            benchmark::kMicrosecond);
#endif
    }
    CaptureReporter reporter(time_slot, 1e6);
    if (!run_benchmarks(argc, argv, reporter)) return 1;
    print_summary();
    return 0;
}
