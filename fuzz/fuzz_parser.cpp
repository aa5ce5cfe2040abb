// libFuzzer target over the whole parser surface: creation, every property
// and metadata query, sample delivery, seeks, the track-duration scan, index
// export and re-import into a second instance, and the import of raw bytes as
// an index image into a third.
//
// Input layout: when the input is longer than kControlBytes, its last
// kControlBytes bytes steer the run and the rest is the stream:
//   c[0]  creation flags: bit 4 no text conversion; (c[0] & 7) == 7 live
//   c[1]  read granularity: 0 unlimited, 1..7 that many bytes, else c[1] * 64
//   c[2]  seek faults: bit 0 every seek fails, bits 1-7 the n-th seek fails
//   c[3]  size reported by FileOps.Size: 0 true, 1 zero, 2 +1000, 3 half, 4 -1 byte
//   c[4]  the n-th allocation fails (0 none)
//   c[5]  samples to deliver before the seeks: c[5] * 8
//   c[6..13]  four seeks: time byte, mode byte (time = byte / 255 of the duration,
//             bit 7 of the mode byte: add one full duration to go beyond the end)
//   c[14] buffer faults: bit 0 the 3rd buffer request fails, bit 1 every 7th does
//   c[15] bit 0 import the stream bytes as an index image into a third instance
// A shorter input is a stream with all controls zero.
//
// Invariants checked (abort on violation):
//   - a failed creation leaves a null handle, and nothing allocated;
//   - deletion releases every block; MemOps.Free only sees live blocks;
//   - metadata: null pointer iff size 0, text NUL-terminated at its size,
//     integers of size 4, artwork kinds 5 to 8;
//   - every delivered sample starts with a plausible frame header, fits the
//     buffer it asked for and has SAMPLE_FLAG_WHOLE; the first after the open
//     or a seek has the seek's time (0 after the open) and
//     SAMPLE_FLAG_DISCONTINUITY, and every later one the time computed from
//     the frames delivered before it;
//   - an exported index re-imported into a second instance exports the same payload.
//
// Seeds: run the binary with FUZZ_PARSER_WRITE_SEEDS=<dir> to write a small
// hand-built corpus there (also kept under fuzz/seeds/parser).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "mp3parser.h"

namespace {

constexpr size_t kControlBytes = 16;
constexpr uint32_t kMaxSamples = 2048;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_parser invariant violated: %s\n", what);
    std::abort();
}
#define CHECK(cond)                          \
    do {                                     \
        if (!(cond)) fail(#cond);            \
    } while (0)

// ---------------------------------------------------------------- MemOps

struct Heap {
    std::unordered_map<void *, uint32_t> live;
    uint64_t count = 0;
    uint64_t fail_at = 0;  // 1-based index of the allocation that fails; 0 none
};
Heap g_heap;
bool g_verbose = false;  // FUZZ_PARSER_VERBOSE: report what each input did

bool alloc_fails() {
    ++g_heap.count;
    return g_heap.fail_at != 0 && g_heap.count == g_heap.fail_at;
}
void *heap_malloc(uint32_t n) {
    if (alloc_fails()) return nullptr;
    void *p = std::malloc(n ? n : 1);
    if (!p) return nullptr;
    std::memset(p, 0xA5, n);  // fresh memory is never zero by accident
    g_heap.live[p] = n;
    return p;
}
void *heap_calloc(uint32_t count, uint32_t size) {
    const uint64_t n = uint64_t(count) * size;
    if (n > (64u << 20)) return nullptr;
    if (alloc_fails()) return nullptr;
    void *p = std::calloc(n ? size_t(n) : 1, 1);
    if (!p) return nullptr;
    g_heap.live[p] = uint32_t(n);
    return p;
}
void heap_free(void *p) {
    if (!p) return;
    auto it = g_heap.live.find(p);
    CHECK(it != g_heap.live.end());  // not ours, or freed twice
    g_heap.live.erase(it);
    std::free(p);
}
const MemOps kMemOps = {heap_calloc, heap_malloc, heap_free, nullptr};

// ---------------------------------------------------------------- FileOps

struct Stream {
    const uint8_t *data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
    bool open = false;
    int opens = 0;
    uint32_t granularity = 0;
    bool fail_all_seeks = false;
    int fail_seek_call = 0;
    int seeks = 0;
    int size_mode = 0;
    // BufferOps
    int buffer_faults = 0;
    int requests = 0;
    std::unordered_map<uint8_t *, uint32_t> outstanding;  // delivered or in flight
};

Stream &ctx(void *context) { return *static_cast<Stream *>(context); }

void *f_open(const char *name, const char *mode, void *context) {
    Stream &s = ctx(context);
    CHECK(name == nullptr && mode != nullptr && std::strcmp(mode, "rb") == 0);
    CHECK(!s.open);
    ++s.opens;
    s.open = true;
    s.pos = 0;
    return &s;
}
int32_t f_close(void *handle, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s && s.open);
    s.open = false;
    return 0;
}
int32_t f_read(void *handle, void *buffer, uint32_t count, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s && s.open);
    if (count == 0 || s.pos >= s.size) return 0;
    uint64_t n = std::min<uint64_t>(count, uint64_t(s.size - s.pos));
    if (s.granularity && n > s.granularity) n = s.granularity;
    CHECK(buffer != nullptr);
    std::memcpy(buffer, s.data + s.pos, size_t(n));
    s.pos += int64_t(n);
    return int32_t(n);
}
int32_t f_seek(void *handle, int64_t offset, int32_t origin, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s && s.open);
    ++s.seeks;
    if (s.fail_all_seeks || s.seeks == s.fail_seek_call) return -1;
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = s.pos; break;
    case 2: base = s.size; break;
    default: return -1;
    }
    if (offset > INT64_MAX / 2 || offset < -(INT64_MAX / 2) || base + offset < 0) return -1;
    s.pos = base + offset;  // beyond the end is allowed, as with a real file
    return 0;
}
int64_t f_tell(void *handle, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s);
    return s.pos;
}
int64_t f_size(void *handle, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s);
    switch (s.size_mode) {
    case 1: return 0;
    case 2: return s.size + 1000;
    case 3: return s.size / 2;
    case 4: return s.size > 0 ? s.size - 1 : 0;
    default: return s.size;
    }
}
const FileOps kFileOps = {f_open, f_close, f_read, f_seek, f_tell, f_size, nullptr, nullptr, nullptr};

// ---------------------------------------------------------------- BufferOps

uint8_t *b_request(uint32_t stream, uint32_t *size, void **buffer_context, void *context) {
    Stream &s = ctx(context);
    CHECK(stream == 0 && size != nullptr && buffer_context != nullptr);
    ++s.requests;
    if ((s.buffer_faults & 1) && s.requests == 3) return nullptr;
    if ((s.buffer_faults & 2) && s.requests % 7 == 0) return nullptr;
    CHECK(*size <= 65536);  // an MPEG audio frame is at most 2881 bytes
    auto *p = static_cast<uint8_t *>(std::malloc(*size ? *size : 1));  // exact size: ASan sees overruns
    std::memset(p, 0xA5, *size);
    s.outstanding[p] = *size;
    *buffer_context = p;
    return p;
}
void b_release(uint32_t stream, uint8_t *buffer, void *buffer_context, void *context) {
    Stream &s = ctx(context);
    CHECK(stream == 0 && buffer_context == buffer);
    auto it = s.outstanding.find(buffer);
    CHECK(it != s.outstanding.end());
    s.outstanding.erase(it);
    std::free(buffer);
}
const BufferOps kBufferOps = {b_request, b_release};

void free_outstanding(Stream &s) {
    for (auto &[p, n] : s.outstanding) std::free(p);
    s.outstanding.clear();
}

// ---------------------------------------------------------------- checks

bool plausible_header(const uint8_t *b) {
    const uint32_t h = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    if (((h >> 19) & 3) == 1) return false;     // reserved version
    if (((h >> 17) & 3) == 0) return false;     // reserved layer
    const uint32_t rate = (h >> 12) & 15;
    if (rate == 0 || rate == 15) return false;  // free format, invalid
    if (((h >> 10) & 3) == 3) return false;     // reserved sample rate
    return true;
}

void query_properties(ParserHandle h) {
    uint32_t u = 0, v = 0;
    uint64_t d = 0;
    int dummy = 0;
    const uint8_t *p = nullptr;
    CHECK(MP3ParserIsSeekable(h, &u) == RESULT_OK && u == 1);
    CHECK(MP3ParserGetNumTracks(h, &u) == RESULT_OK && u == 1);
    CHECK(MP3ParserGetTrackType(h, 0, &u, &v, &dummy) == RESULT_OK && u == 2 && v == 5);
    CHECK(MP3ParserGetTrackType(h, 11, &u, &v, &dummy) == RESULT_INVALID_PARAM);
    CHECK(MP3ParserGetCodecSpecificInfo(h, 0, &p, &u) == RESULT_OK && u == 0);
    CHECK(MP3ParserGetBitRate(h, 0, &u) == RESULT_OK);
    CHECK(MP3ParserGetAudioNumChannels(h, 0, &u) == RESULT_OK && u <= 2);
    CHECK(MP3ParserGetAudioSampleRate(h, 0, &u) == RESULT_OK);
    CHECK(MP3ParserGetAudioBitsPerSample(h, 0, &u) == RESULT_OK);
    CHECK(MP3ParserGetAudioBlockAlign(h, 0, &u) == RESULT_OK && u == 8);
    CHECK(MP3ParserGetReadMode(h, &u) == RESULT_OK && u == 0);
    CHECK(MP3ParserSetReadMode(h, 1) == RESULT_NOT_SUPPORTED);
    CHECK(MP3ParserSetReadMode(h, 0) == RESULT_OK);
    CHECK(MP3ParserEnableTrack(h, 0, 1) == RESULT_OK);
    CHECK(MP3ParserInitializeIndex(h) == RESULT_OK);
    CHECK(MP3ParserGetMovieDuration(h, &d) == RESULT_OK);
    for (uint32_t id = 0; id <= 42; ++id) {
        uint32_t kind = 0xDEAD, size = 0xDEAD;
        const uint8_t *value = reinterpret_cast<const uint8_t *>(&kind);
        const int32_t r = MP3ParserGetMetaData(h, id, &kind, &value, &size);
        if (r == RESULT_INVALID_PARAM) {
            CHECK(value == nullptr && size == 0);
            continue;
        }
        CHECK(r == RESULT_OK);
        CHECK((value == nullptr) == (size == 0));
        if (size == 0) continue;
        switch (kind) {
        case META_KIND_TEXT: {
            // Touch every byte so that ASan sees a short allocation.
            uint32_t sum = 0;
            for (uint32_t i = 0; i < size; ++i) sum += value[i];
            (void)sum;
            CHECK(value[size] == 0);
            break;
        }
        case META_KIND_UINT32: CHECK(size == 4); break;
        case META_KIND_JPEG:
        case META_KIND_PNG:
        case META_KIND_BMP:
        case META_KIND_GIF: {
            CHECK(id == META_ARTWORK);
            volatile uint8_t first = value[0], last = value[size - 1];
            (void)first;
            (void)last;
            break;
        }
        default: fail("unknown metadata kind");
        }
    }
}

// Samples per frame and sample rate of a plausible header, by the standard's tables.
void header_timing(const uint8_t *b, uint32_t &samples, uint32_t &rate) {
    static constexpr uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const uint32_t version_code = (b[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint32_t version = version_code == 3 ? 0 : version_code == 2 ? 1 : 2;
    const uint32_t layer = 4 - ((b[1] >> 1) & 3);
    rate = kRates[version][(b[2] >> 2) & 3];
    samples = layer == 1 ? 384 : (layer == 2 || version == 0) ? 1152 : 576;
}

// Delivers up to n samples; returns the number delivered. The time stamps of
// a run are checked exactly: sample i carries base + (samples of the frames
// delivered before it) * 1000000 / (sample rate of the frame before it), the
// first one base itself with SAMPLE_FLAG_DISCONTINUITY.
// A target above INT64_MAX is negative to the engine, whose handling of
// negative targets is its own choice: then only the first sample's time is
// taken as the base, unchecked.
uint32_t deliver(ParserHandle h, Stream &s, uint32_t n, uint64_t base) {
    const bool exact_base = base <= uint64_t(INT64_MAX);
    bool first = true;
    uint64_t count = 0;
    uint32_t prev_rate = 0;
    uint32_t delivered = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t track = 7, size = 0, flags = 0xFF;
        uint8_t *buffer = nullptr;
        void *buffer_context = nullptr;
        uint64_t time_us = 0, following = 0;
        const int32_t r =
            MP3ParserGetFileNextSample(h, &track, &buffer, &buffer_context, &size, &time_us, &following, &flags);
        if (r == RESULT_NO_MEMORY) continue;  // refused buffer: the next call resynchronises
        if (r == RESULT_END_OF_STREAM) break;
        CHECK(r == RESULT_OK);
        CHECK(track == 0);
        CHECK(buffer != nullptr && buffer_context == buffer);
        auto it = s.outstanding.find(buffer);
        CHECK(it != s.outstanding.end());
        CHECK(size >= 4 && size <= it->second);
        CHECK(plausible_header(buffer));
        CHECK(flags & SAMPLE_FLAG_WHOLE);
        CHECK(following == 1);
        if (first && !exact_base) base = time_us;
        const uint64_t expected = first ? base : base + count * 1000000u / prev_rate;
        if (time_us != expected)
            std::fprintf(stderr, "sample %u: time %llu us, expected %llu (base %llu, %llu samples before)\n", i,
                         (unsigned long long)time_us, (unsigned long long)expected, (unsigned long long)base,
                         (unsigned long long)count);
        CHECK(time_us == expected);
        if (first)
            CHECK(flags & SAMPLE_FLAG_DISCONTINUITY);
        else
            CHECK(!(flags & SAMPLE_FLAG_DISCONTINUITY));
        uint32_t samples = 0, rate = 0;
        header_timing(buffer, samples, rate);
        count += samples;
        prev_rate = rate;
        first = false;
        s.outstanding.erase(it);
        std::free(buffer);
        ++delivered;
    }
    if (g_verbose) std::fprintf(stderr, "  from %llu us: %u samples\n", (unsigned long long)base, delivered);
    return delivered;
}

void seek_and_deliver(ParserHandle h, Stream &s, uint8_t time_byte, uint8_t mode_byte, uint64_t duration) {
    uint64_t t = duration / 255 * time_byte + (duration % 255) * time_byte / 255;
    if (mode_byte & 0x80) t += duration + 1;
    const uint32_t mode = mode_byte & 3;
    const uint64_t requested = t;
    const int32_t r = MP3ParserSeek(h, 0, &t, mode);
    if (g_verbose)
        std::fprintf(stderr, "  seek %llu us mode %u (duration %llu): %d, now %llu\n", (unsigned long long)requested,
                     mode, (unsigned long long)duration, r, (unsigned long long)t);
    if (r == RESULT_END_OF_STREAM) {
        CHECK(mode == SEEK_MODE_REFUSE_BEYOND_END);
        CHECK(t == requested);
        return;
    }
    CHECK(r == RESULT_OK);
    deliver(h, s, 4 + (mode_byte >> 4), t);
}

struct Controls {
    uint8_t c[kControlBytes] = {};
};

void configure(Stream &s, const uint8_t *data, size_t size, const Controls &k) {
    s = Stream{};
    s.data = data;
    s.size = int64_t(size);
    const uint8_t g = k.c[1];
    s.granularity = g == 0 ? 0 : g < 8 ? g : uint32_t(g) * 64;
    s.fail_all_seeks = k.c[2] & 1;
    s.fail_seek_call = k.c[2] >> 1;
    s.size_mode = k.c[3] % 8;
    s.buffer_faults = k.c[14];
}

void check_released(const char *where) {
    if (!g_heap.live.empty()) {
        std::fprintf(stderr, "%zu blocks still live after %s\n", g_heap.live.size(), where);
        fail("memory leak");
    }
}

ParserHandle create(Stream &s, uint32_t flags) {
    ParserHandle h = reinterpret_cast<ParserHandle>(&s);
    const int32_t r = MP3CreateParser2(flags, &kFileOps, &kMemOps, &kBufferOps, &s, &h);
    if (g_verbose) std::fprintf(stderr, "create(flags %u, %lld bytes): %d\n", flags, (long long)s.size, r);
    if (r != RESULT_OK) {
        CHECK(h == nullptr);
        CHECK(!s.open);  // the file is closed again
        CHECK(r == RESULT_ERROR || r == RESULT_NO_MEMORY || r == RESULT_NOT_RECOGNISED ||
              r == RESULT_OPEN_FAILED || r < 0);
        return nullptr;
    }
    CHECK(h != nullptr);
    return h;
}

void destroy(ParserHandle h, Stream &s) {
    CHECK(MP3DeleteParser(h) == RESULT_OK);
    CHECK(!s.open);
    free_outstanding(s);
}

// ---------------------------------------------------------------- seed corpus

using Bytes = std::vector<uint8_t>;

// MPEG-1 Layer III header word fields: bit-rate index, sample-rate index, mono.
Bytes frame(uint8_t b1, uint8_t b2, uint8_t b3, uint32_t length, uint8_t fill = 0) {
    Bytes f(length, fill);
    f[0] = 0xFF;
    f[1] = b1;
    f[2] = b2;
    f[3] = b3;
    return f;
}
void append(Bytes &a, const Bytes &b) { a.insert(a.end(), b.begin(), b.end()); }
Bytes controls(std::initializer_list<uint8_t> v) {
    Bytes c(kControlBytes, 0);
    std::copy(v.begin(), v.end(), c.begin());
    return c;
}

void write_seed(const std::string &dir, const std::string &name, const Bytes &bytes) {
    const std::string path = dir + "/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void write_seeds(const std::string &dir) {
    ::mkdir(dir.c_str(), 0755);
    // MPEG-1 Layer III, 32 kbit/s, 48 kHz, mono: 96-byte frames.
    const Bytes f96 = frame(0xFB, 0x14, 0xC0, 96);
    {
        Bytes s;
        for (int i = 0; i < 6; ++i) append(s, f96);
        append(s, controls({0, 0, 0, 0, 0, 4, 128, 0, 255, 0x83, 10, 0x10, 200, 0x02, 0, 0}));
        write_seed(dir, "cbr_l3_mono.bin", s);
    }
    {
        // Variable bit rate: 32 and 64 kbit/s frames (96 and 192 bytes), garbage in the middle.
        Bytes s;
        const Bytes f192 = frame(0xFB, 0x54, 0xC0, 192);
        for (int i = 0; i < 8; ++i) append(s, i % 3 ? f96 : f192);
        for (int i = 0; i < 37; ++i) s.push_back(uint8_t(0x11 * i));
        for (int i = 0; i < 8; ++i) append(s, i % 2 ? f96 : f192);
        append(s, controls({0, 0, 0, 0, 0, 8, 64, 0, 192, 0x01, 255, 0x02, 0, 0x03, 0, 0}));
        write_seed(dir, "vbr_resync.bin", s);
    }
    {
        // Xing frame (64 kbit/s, 48 kHz, mono; side info 17 bytes) with frames, bytes, TOC and a LAME tag.
        Bytes x = frame(0xFB, 0x54, 0xC0, 192);
        size_t o = 4 + 17;
        const char *tag = "Xing";
        std::memcpy(&x[o], tag, 4);
        o += 4;
        x[o + 3] = 0x0F;  // frames, bytes, toc, quality
        o += 4;
        x[o + 3] = 8;  // 8 frames
        o += 4;
        x[o + 2] = 0x03;  // 768 bytes
        o += 4;
        for (int i = 0; i < 100; ++i) x[o + i] = uint8_t(i * 256 / 100);
        o += 100;
        o += 4;  // quality
        std::memcpy(&x[o], "LAME3.100", 9);
        o += 9 + 12;
        x[o] = 0x24;  // delay 576, padding 1000: 0x240 0x3E8 in 12-bit fields
        x[o + 1] = 0x03;
        x[o + 2] = 0xE8;
        Bytes s = x;
        for (int i = 0; i < 8; ++i) append(s, f96);
        append(s, controls({0, 0, 0, 0, 0, 2, 50, 0, 128, 0x00, 250, 0x03, 0, 0, 0, 0}));
        write_seed(dir, "xing_toc_lame.bin", s);
    }
    {
        // ID3v2.3 tag (title, artist, a tiny PNG picture), frames, ID3v1 at the end.
        Bytes body;
        auto text = [&](const char *id, const char *value) {
            const uint32_t n = uint32_t(std::strlen(value) + 1);
            body.insert(body.end(), id, id + 4);
            body.insert(body.end(), {0, 0, 0, uint8_t(n), 0, 0, 0});
            body.insert(body.end(), value, value + n - 1);
        };
        text("TIT2", "Seed");
        text("TPE1", "Fuzz");
        text("TRCK", "3/9");
        const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4};
        const char *mime = "image/png";
        const uint32_t n = uint32_t(1 + std::strlen(mime) + 1 + 1 + 1 + sizeof png);
        body.insert(body.end(), {'A', 'P', 'I', 'C', 0, 0, 0, uint8_t(n), 0, 0, 0});
        body.insert(body.end(), mime, mime + std::strlen(mime) + 1);
        body.insert(body.end(), {3, 0});
        body.insert(body.end(), png, png + sizeof png);
        const char comm[] = "COMM";
        const char smpb[] = "eng\0iTunSMPB\0 00000000 00000210 000003E8 0000000000001234";
        body.insert(body.end(), comm, comm + 4);
        body.insert(body.end(), {0, 0, 0, uint8_t(1 + sizeof smpb - 1), 0, 0, 0});  // last: encoding
        body.insert(body.end(), smpb, smpb + sizeof smpb - 1);
        const uint32_t n_body = uint32_t(body.size());
        Bytes s = {'I', 'D', '3', 3, 0, 0, uint8_t(n_body >> 21 & 0x7F), uint8_t(n_body >> 14 & 0x7F),
                   uint8_t(n_body >> 7 & 0x7F), uint8_t(n_body & 0x7F)};
        append(s, body);
        for (int i = 0; i < 5; ++i) append(s, f96);
        Bytes v1(128, 0);
        std::memcpy(v1.data(), "TAG", 3);
        std::memcpy(v1.data() + 3, "Old title", 9);
        v1[126] = 7;
        v1[127] = 12;
        append(s, v1);
        append(s, controls({0x10, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        write_seed(dir, "id3v23_id3v1.bin", s);
    }
    {
        // ID3v2.2 tag, then MPEG-2 Layer III frames (64 kbit/s, 24 kHz: 72 * 64000 / 24000 = 192 bytes)
        // with a VBRI tag where the parser looks for it: after the side information (9 bytes, mono).
        Bytes s = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 14};
        s.insert(s.end(), {'T', 'T', '2', 0, 0, 5, 0, 'a', 'b', 'c', 'd', 0, 0, 0});
        Bytes v = frame(0xF3, 0x84, 0xC4, 192);  // MPEG-2, 64 kbit/s, 24 kHz, mono
        const size_t t = 4 + 9;
        std::memcpy(&v[t], "VBRI", 4);
        v[t + 5] = 1;      // version
        v[t + 12] = 0x05;  // 1344 bytes
        v[t + 13] = 0x40;
        v[t + 17] = 6;     // frames
        append(s, v);
        for (int i = 0; i < 6; ++i) append(s, frame(0xF3, 0x84, 0xC4, 192));
        append(s, controls({0, 0, 0, 2, 0, 2, 30, 0, 90, 0x82, 0, 0, 0, 0, 0x01, 0}));
        write_seed(dir, "id3v22_mpeg2_vbri.bin", s);
    }
    {
        // MPEG-2.5 Layer III 8 kHz and Layer I 44.1 kHz streams, back to back, with allocation fault 3.
        Bytes s;
        for (int i = 0; i < 5; ++i) append(s, frame(0xE3, 0x28, 0xC0, 72 * 16000 / 8000));  // 16 kbit/s: 144 bytes
        for (int i = 0; i < 5; ++i) append(s, frame(0xFF, 0x10, 0x00, 12 * 32000 / 44100 * 4));
        append(s, controls({0, 0, 0, 0, 3, 1, 255, 0x80, 0, 0, 0, 0, 0, 0, 0, 1}));
        write_seed(dir, "mpeg25_layer1_faults.bin", s);
    }
    {
        // A live stream and a lying size.
        Bytes s;
        for (int i = 0; i < 4; ++i) append(s, f96);
        append(s, controls({7, 0, 0, 1, 0, 2, 10, 0, 20, 0, 0, 0, 0, 0, 0, 0}));
        write_seed(dir, "live.bin", s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const char *dir = std::getenv("FUZZ_PARSER_WRITE_SEEDS")) write_seeds(dir);
    g_verbose = std::getenv("FUZZ_PARSER_VERBOSE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Controls k;
    size_t stream_size = size;
    if (size > kControlBytes) {
        stream_size = size - kControlBytes;
        std::memcpy(k.c, data + stream_size, kControlBytes);
    }
    // The stream gets its own exact-size copy so that ASan catches reads past its end.
    std::vector<uint8_t> bytes(data, data + stream_size);
    const uint8_t *stream_data = bytes.empty() ? nullptr : bytes.data();

    uint32_t flags = 0;
    if ((k.c[0] & 7) == 7) flags |= CREATE_FLAGS_LIVE;
    if (k.c[0] & 0x10) flags |= CREATE_FLAG_NO_TEXT_CONVERSION;

    g_heap = Heap{};
    g_heap.fail_at = k.c[4];

    Stream s;
    configure(s, stream_data, stream_size, k);
    ParserHandle h = create(s, flags);
    if (!h) {
        check_released("failed creation");
        return 0;
    }
    query_properties(h);
    deliver(h, s, std::min<uint32_t>(uint32_t(k.c[5]) * 8, kMaxSamples), 0);

    uint64_t movie = 0;
    CHECK(MP3ParserGetMovieDuration(h, &movie) == RESULT_OK);
    for (int i = 0; i < 4; ++i) seek_and_deliver(h, s, k.c[6 + 2 * i], k.c[7 + 2 * i], movie);

    uint64_t duration = 0, again = 0;
    CHECK(MP3ParserGetTrackDuration(h, 0, &duration) == RESULT_OK);
    CHECK(MP3ParserGetTrackDuration(h, 0, &again) == RESULT_OK);
    if (g_verbose) std::fprintf(stderr, "  movie %llu us, track %llu us\n", (unsigned long long)movie,
                                (unsigned long long)again);
    // A scan refused for want of memory may succeed on the second query.
    if (g_heap.fail_at == 0) CHECK(again == duration);
    seek_and_deliver(h, s, k.c[6], k.c[9], again);

    // Index export: size request, a too-small buffer, then the image.
    uint32_t image_size = 0;
    CHECK(MP3ParserExportIndex(h, nullptr, &image_size) == RESULT_OK);
    CHECK(image_size >= 32);
    std::vector<uint8_t> image(image_size + 8, 0xEE);
    uint32_t small = image_size - 1;
    CHECK(MP3ParserExportIndex(h, image.data(), &small) == RESULT_NOT_SUPPORTED);
    uint32_t room = image_size;
    CHECK(MP3ParserExportIndex(h, image.data(), &room) == RESULT_OK);
    CHECK(room == image_size);
    for (size_t i = image_size; i < image.size(); ++i) CHECK(image[i] == 0xEE);  // nothing past the image
    image.resize(image_size);
    if (g_verbose) std::fprintf(stderr, "  index image %u bytes\n", image_size);
    destroy(h, s);
    check_released("deletion");

    // A second instance over the same bytes takes the image back.
    g_heap = Heap{};
    configure(s, stream_data, stream_size, k);
    ParserHandle h2 = create(s, flags);
    if (h2) {
        const int32_t r = MP3ParserImportIndex(h2, image.data(), uint32_t(image.size()));
        CHECK(r == RESULT_OK || r == RESULT_INVALID_PARAM);
        if (image.size() < 33) CHECK(r == RESULT_INVALID_PARAM);
        uint64_t d2 = 0;
        CHECK(MP3ParserGetTrackDuration(h2, 0, &d2) == RESULT_OK);
        uint32_t size2 = 0;
        CHECK(MP3ParserExportIndex(h2, nullptr, &size2) == RESULT_OK);
        if (r == RESULT_OK && size2 == image.size() && image.size() > 32) {
            std::vector<uint8_t> image2(size2);
            CHECK(MP3ParserExportIndex(h2, image2.data(), &size2) == RESULT_OK);
            CHECK(std::memcmp(image.data() + 32, image2.data() + 32, image.size() - 32) == 0);
            CHECK(std::memcmp(image.data() + 16, image2.data() + 16, 8) == 0);  // duration
        }
        for (int i = 0; i < 2; ++i) seek_and_deliver(h2, s, k.c[10 + 2 * i], k.c[11 + 2 * i], d2);
        destroy(h2, s);
    }
    check_released("second instance");

    // A third instance imports the stream bytes themselves as an index image.
    if ((k.c[15] & 1) && stream_size > 0) {
        g_heap = Heap{};
        configure(s, stream_data, stream_size, k);
        ParserHandle h3 = create(s, flags);
        if (h3) {
            const int32_t r = MP3ParserImportIndex(h3, stream_data, uint32_t(std::min<size_t>(stream_size, UINT32_MAX)));
            CHECK(r == RESULT_OK || r == RESULT_INVALID_PARAM);
            uint64_t d3 = 0;
            CHECK(MP3ParserGetMovieDuration(h3, &d3) == RESULT_OK);
            for (int i = 0; i < 3; ++i) seek_and_deliver(h3, s, k.c[6 + 2 * i], k.c[7 + 2 * i], d3);
            destroy(h3, s);
        }
        check_released("third instance");
    }
    return 0;
}
