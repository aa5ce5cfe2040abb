// libFuzzer target over the whole parser surface: creation, every property
// and metadata query, sample delivery, seeks, the track-duration scan, index
// export and re-import into a second instance, the import of raw bytes as an
// index image into a third, and of a built table image into a fourth; all of
// it under a host that misbehaves the way the control bytes say.
//
// Input layout: when the input is longer than 16 bytes, its last 16 bytes
// c[0..15] steer the run. When bit 7 of c[15] is set and the input is longer
// than 32 bytes, the 16 bytes before them, x[0..15], steer further host
// faults. The rest is the stream; a shorter input is a stream with all
// controls zero.
//   c[0]  creation flags: bit 3 readable tags, bit 4 no text conversion,
//         bit 5 accurate seeks, bit 6 the quick open;
//         (c[0] & 7) == 7 live
//   c[1]  read granularity: 0 unlimited, 1..7 that many bytes, else c[1] * 64
//   c[2]  seek faults: bit 0 every seek fails, bits 1-7 the n-th seek fails
//   c[3]  FileOps.Size, by c[3] % 8: 0 true, 1 zero, 2 +1000, 3 half, 4 -1 byte,
//         5 +4 GiB, 6 INT64_MAX, 7 negative
//   c[4]  the n-th allocation fails (0 none)
//   c[5]  samples to deliver before the seeks: c[5] * 8
//   c[6..13]  four seeks: time byte, mode byte (time = byte / 255 of the duration,
//             bit 7 of the mode byte: add one full duration to go beyond the end)
//   c[14] buffer faults: bit 0 the 3rd buffer request fails, bit 1 every 7th does
//   c[15] bit 0 import the stream bytes as an index image into a third instance;
//         bit 7 the x[] bytes are present
//   x[0]  read faults, bits 0-1: what a failing FileOps.Read returns: 0 (no
//         fault), 1 -1, 2 0, 3 more than was asked; bit 2: every read from the
//         first failing one on fails
//   x[1]  read call 1 + x[1] is the first that fails
//   x[2]  and every x[2]-th read call after it (0: no more)
//   x[3]  FileOps.Tell, bits 0-2: 0 true, 1 zero, 2 +4 GiB, 3 -1, 4 1000 bytes
//         short, 5 the size, 6 zero on every other call, 7 the position before
//         the last read; bits 3-7: that many calls are answered truly first
//   x[4]  bytes that change between reads, bits 0-1: 0 never, 1 the region
//         changes once, at read call x[5] + 1; 2 it changes back and forth at
//         every read call after x[5]; 3 it takes a new value at every read
//         call after x[5]
//   x[6..7] region offset (little endian), x[8] region length - 1, x[9] the
//         XOR mask (0: 0xFF)
//   x[10] allocations failing after the c[4]-th: bits 0-6 every that many
//         more, bit 7 all of them
//   x[11] the n-th allocation of every index import fails (0 none); x[12] as
//         x[10], counted from that one
//   x[13] bit 0 create with MP3CreateParser instead of MP3CreateParser2; bit 1
//         reach every entry point through ZelParserQueryInterface; bit 2 a
//         fourth instance imports a table image built from x[14], x[15]
//   x[14], x[15] the built image: 61 + x[14] * 16 + (x[15] & 15) entries;
//         x[15] >> 4 picks the positions (see built_image)
//
// Invariants checked (abort on violation):
//   - a failed creation returns RESULT_ERROR, RESULT_NO_MEMORY or
//     RESULT_NOT_RECOGNISED, leaves a null handle, a closed file and nothing
//     allocated;
//   - deletion releases every block; MemOps.Free only sees live blocks;
//   - the query interface answers every ID, null exactly where no entry point is;
//   - metadata: null pointer iff size 0, text NUL-terminated at its size,
//     integers of size 4, artwork kinds 5 to 8;
//   - delivery returns RESULT_OK, RESULT_END_OF_STREAM or RESULT_NO_MEMORY, and
//     leaves no buffer in the slot when it fails; every delivered sample
//     starts with a plausible frame header, fits the buffer it asked for and
//     has SAMPLE_FLAG_WHOLE; the first after the open or a seek has the seek's
//     time (0 after the open) and SAMPLE_FLAG_DISCONTINUITY, and every later
//     one the time computed from the frames delivered before it, whatever
//     failed in between;
//   - a refused buffer is followed by the same frame once the host gives one;
//   - a seek whose FileOps.Seek fails returns RESULT_ERROR and delivery goes
//     on where it was;
//   - an index image re-imported into a second instance exports the same
//     payload; an import of a table image that reports RESULT_OK holds the
//     image's table, and one that fails changes nothing.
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

#include "index/index_table.h"
#include "interface/parser_instance.h"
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

bool g_verbose = false;  // FUZZ_PARSER_VERBOSE: report what each input did

// ---------------------------------------------------------------- controls

struct Controls {
    uint8_t c[kControlBytes] = {};
    uint8_t x[kControlBytes] = {};
    bool extended() const { return c[15] & 0x80; }
};

// ---------------------------------------------------------------- MemOps

// Which allocations fail: the first-th, then every period-th after it, or
// all of them from the first on.
struct AllocFaults {
    uint64_t first = 0;  // 1-based; 0 none
    uint32_t period = 0;
    bool all_after = false;
    static AllocFaults from(uint8_t first, uint8_t more) {
        return AllocFaults{first, uint32_t(more & 0x7F), (more & 0x80) != 0};
    }
    bool hits(uint64_t n) const {
        if (first == 0 || n < first) return false;
        if (n == first || all_after) return true;
        return period != 0 && (n - first) % period == 0;
    }
};

struct Heap {
    std::unordered_map<void *, uint32_t> live;
    uint64_t count = 0;
    AllocFaults faults;
    uint64_t failed = 0;
};
Heap g_heap;

bool alloc_fails() {
    ++g_heap.count;
    const bool fails = g_heap.faults.hits(g_heap.count);
    g_heap.failed += fails;
    return fails;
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

// Runs f with its own allocation faults, counted from the call.
template <typename F>
auto with_alloc_faults(const AllocFaults &faults, F f) {
    const uint64_t count = g_heap.count;
    const AllocFaults outer = g_heap.faults;
    g_heap.count = 0;
    g_heap.faults = faults;
    auto result = f();
    g_heap.count = count;
    g_heap.faults = outer;
    return result;
}

// ---------------------------------------------------------------- FileOps

struct Stream {
    const uint8_t *original = nullptr;
    std::vector<uint8_t> bytes;  // what the file holds now; exact size, so ASan sees overruns
    int64_t size = 0;
    int64_t pos = 0;
    bool open = false;
    int opens = 0;
    uint32_t granularity = 0;
    bool fail_all_seeks = false;
    int fail_seek_call = 0;
    int seeks = 0;
    int failed_seeks = 0;
    bool last_seek_failed = false;
    int size_mode = 0;
    // Read faults.
    int read_fault = 0;  // 0 none, 1 returns -1, 2 returns 0, 3 claims more
    bool fail_reads_on = false;
    uint32_t first_failing_read = 0, read_period = 0;
    uint32_t reads = 0;
    int failed_reads = 0;
    int32_t last_read = 0;
    // Tell.
    int tell_mode = 0;
    uint32_t honest_tells = 0, tells = 0;
    // Bytes that change.
    int change_mode = 0;
    uint32_t change_after = 0;
    uint32_t region_offset = 0, region_length = 0;
    uint8_t mask = 0;
    // BufferOps
    int buffer_faults = 0;
    int requests = 0;
    std::unordered_map<uint8_t *, uint32_t> outstanding;  // delivered or in flight
    bool refused = false;  // the last request was refused; its frame is due next
    uint8_t refused_header[4] = {};
    uint32_t refused_size = 0;

    // Whether the file behaves so that a refused frame can be read again.
    bool rereadable() const {
        return read_fault == 0 && tell_mode == 0 && change_mode == 0 && !fail_all_seeks && fail_seek_call == 0;
    }
    // Whether the host keeps every contract, so that playing the stream from
    // the start gives what any instance over these bytes gives.
    bool honest() const { return rereadable() && granularity == 0 && size_mode == 0 && buffer_faults == 0; }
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

// The file is being rewritten while it is read: the region's bytes change.
void change_bytes(Stream &s) {
    if (s.change_mode == 0 || s.reads <= s.change_after || s.region_offset >= s.bytes.size()) return;
    if (s.change_mode == 1 && s.reads != s.change_after + 1) return;
    const size_t end = std::min<size_t>(s.bytes.size(), size_t(s.region_offset) + s.region_length);
    for (size_t i = s.region_offset; i < end; ++i) {
        if (s.change_mode == 3)
            s.bytes[i] = uint8_t(s.original[i] ^ uint8_t(s.mask * s.reads));
        else
            s.bytes[i] ^= s.mask;
    }
}

bool read_fails(const Stream &s) {
    if (s.read_fault == 0 || s.reads < s.first_failing_read) return false;
    if (s.reads == s.first_failing_read || s.fail_reads_on) return true;
    return s.read_period != 0 && (s.reads - s.first_failing_read) % s.read_period == 0;
}

int32_t f_read(void *handle, void *buffer, uint32_t count, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s && s.open);
    ++s.reads;
    change_bytes(s);
    s.last_read = 0;
    if (read_fails(s)) {
        ++s.failed_reads;
        if (s.read_fault == 1) return -1;
        if (s.read_fault == 2) return 0;
    }
    if (count == 0 || s.pos >= s.size) return 0;
    uint64_t n = std::min<uint64_t>(count, uint64_t(s.size - s.pos));
    if (s.granularity && n > s.granularity) n = s.granularity;
    CHECK(buffer != nullptr);
    std::memcpy(buffer, s.bytes.data() + s.pos, size_t(n));
    s.pos += int64_t(n);
    s.last_read = int32_t(n);
    // A host that claims more than it was asked for; it wrote only what fitted.
    if (s.read_fault == 3 && read_fails(s)) return int32_t(std::min<uint64_t>(uint64_t(count) + 1 + s.reads % 4096, INT32_MAX));
    return int32_t(n);
}
int32_t f_seek(void *handle, int64_t offset, int32_t origin, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s && s.open);
    ++s.seeks;
    s.last_seek_failed = true;
    if (s.fail_all_seeks || s.seeks == s.fail_seek_call) {
        ++s.failed_seeks;
        return -1;
    }
    int64_t base = -1;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = s.pos; break;
    case 2: base = s.size; break;
    }
    // A position a file cannot have fails like a fault would: the library
    // must report it all the same.
    if (base < 0 || offset > INT64_MAX / 2 || offset < -(INT64_MAX / 2) || base + offset < 0) {
        ++s.failed_seeks;
        return -1;
    }
    s.pos = base + offset;  // beyond the end is allowed, as with a real file
    s.last_seek_failed = false;
    return 0;
}
int64_t f_tell(void *handle, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s);
    if (++s.tells <= s.honest_tells) return s.pos;
    switch (s.tell_mode) {
    case 1: return 0;
    case 2: return s.pos + (int64_t(1) << 32);
    case 3: return -1;
    case 4: return s.pos - 1000;
    case 5: return s.size;
    case 6: return s.tells % 2 ? 0 : s.pos;
    case 7: return s.pos - s.last_read;
    default: return s.pos;
    }
}
int64_t f_size(void *handle, void *context) {
    Stream &s = ctx(context);
    CHECK(handle == &s);
    switch (s.size_mode) {
    case 1: return 0;
    case 2: return s.size + 1000;
    case 3: return s.size / 2;
    case 4: return s.size > 0 ? s.size - 1 : 0;
    case 5: return s.size + (int64_t(1) << 32);
    case 6: return INT64_MAX;
    case 7: return -s.size - 1;
    default: return s.size;
    }
}
const FileOps kFileOps = {f_open, f_close, f_read, f_seek, f_tell, f_size, nullptr, nullptr, nullptr};

// ---------------------------------------------------------------- BufferOps

uint8_t *b_request(uint32_t stream, uint32_t *size, void **buffer_context, void *context) {
    Stream &s = ctx(context);
    CHECK(stream == 0 && size != nullptr && buffer_context != nullptr);
    ++s.requests;
    if (((s.buffer_faults & 1) && s.requests == 3) || ((s.buffer_faults & 2) && s.requests % 7 == 0)) {
        // The header of the refused frame is what the host served last.
        s.refused = s.pos >= 4 && s.pos <= s.size;
        if (s.refused) std::memcpy(s.refused_header, s.bytes.data() + s.pos - 4, 4);
        s.refused_size = *size;
        return nullptr;
    }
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

void configure(Stream &s, const uint8_t *data, size_t size, const Controls &k) {
    s = Stream{};
    s.original = data;
    s.bytes.assign(data, data + size);
    s.size = int64_t(size);
    const uint8_t g = k.c[1];
    s.granularity = g == 0 ? 0 : g < 8 ? g : uint32_t(g) * 64;
    s.fail_all_seeks = k.c[2] & 1;
    s.fail_seek_call = k.c[2] >> 1;
    s.size_mode = k.c[3] % 8;
    s.buffer_faults = k.c[14];
    if (!k.extended()) return;
    const uint8_t *x = k.x;
    s.read_fault = x[0] & 3;
    s.fail_reads_on = x[0] & 4;
    s.first_failing_read = 1u + x[1];
    s.read_period = x[2];
    s.tell_mode = x[3] & 7;
    s.honest_tells = x[3] >> 3;
    s.change_mode = x[4] & 3;
    s.change_after = x[5];
    s.region_offset = uint32_t(x[6]) | uint32_t(x[7]) << 8;
    s.region_length = 1u + x[8];
    s.mask = x[9] ? x[9] : 0xFF;
}

// ---------------------------------------------------------------- entry points

// Every entry point, reached by name or through the query interface.
struct Api {
    MP3CreateParserFn create;
    MP3CreateParser2Fn create2;
    MP3DeleteParserFn destroy;
    MP3ParserInitializeIndexFn initialize_index;
    MP3ParserImportIndexFn import_index;
    MP3ParserExportIndexFn export_index;
    MP3ParserIsSeekableFn is_seekable;
    MP3ParserGetMovieDurationFn movie_duration;
    MP3ParserGetMetaDataFn metadata;
    MP3ParserGetNumTracksFn num_tracks;
    MP3ParserGetTrackTypeFn track_type;
    MP3ParserGetTrackDurationFn track_duration;
    MP3ParserGetU32Fn bit_rate, channels, sample_rate, bits_per_sample;
    MP3ParserGetCodecSpecificInfoFn codec_info;
    MP3ParserGetReadModeFn get_read_mode;
    MP3ParserSetReadModeFn set_read_mode;
    MP3ParserEnableTrackFn enable_track;
    MP3ParserGetFileNextSampleFn next_sample;
    MP3ParserSeekFn seek;
};

const Api kByName = {MP3CreateParser, MP3CreateParser2, MP3DeleteParser, MP3ParserInitializeIndex,
                     MP3ParserImportIndex, MP3ParserExportIndex, MP3ParserIsSeekable, MP3ParserGetMovieDuration,
                     MP3ParserGetMetaData, MP3ParserGetNumTracks, MP3ParserGetTrackType,
                     MP3ParserGetTrackDuration, MP3ParserGetBitRate, MP3ParserGetAudioNumChannels,
                     MP3ParserGetAudioSampleRate, MP3ParserGetAudioBitsPerSample, MP3ParserGetCodecSpecificInfo,
                     MP3ParserGetReadMode, MP3ParserSetReadMode, MP3ParserEnableTrack,
                     MP3ParserGetFileNextSample, MP3ParserSeek};

template <typename Fn>
Fn fetch(uint32_t id) {
    ParserEntryPoint entry = reinterpret_cast<ParserEntryPoint>(&fail);  // must be overwritten
    CHECK(ZelParserQueryInterface(id, &entry) == RESULT_OK);
    CHECK(entry != nullptr);
    return reinterpret_cast<Fn>(entry);
}

// The query interface answers every ID; only the listed ones have an entry point.
Api queried_api() {
    static constexpr uint32_t kIds[] = {
        QID_VERSION_INFO,  QID_CREATE_PARSER,   QID_DELETE_PARSER,       QID_CREATE_PARSER2,
        QID_INITIALIZE_INDEX, QID_IMPORT_INDEX, QID_EXPORT_INDEX,        QID_IS_SEEKABLE,
        QID_MOVIE_DURATION, QID_META_DATA,      QID_NUM_TRACKS,          QID_TRACK_TYPE,
        QID_TRACK_DURATION, QID_BIT_RATE,       QID_CODEC_SPECIFIC_INFO, QID_AUDIO_NUM_CHANNELS,
        QID_AUDIO_SAMPLE_RATE, QID_AUDIO_BITS_PER_SAMPLE, QID_GET_READ_MODE, QID_SET_READ_MODE,
        QID_ENABLE_TRACK,  QID_FILE_NEXT_SAMPLE, QID_SEEK};
    CHECK(ZelParserQueryInterface(QID_SEEK, nullptr) == RESULT_INVALID_PARAM);
    for (uint32_t id : {0u, 3u, 121u, 255u, 0x80000000u, UINT32_MAX}) {
        ParserEntryPoint entry = reinterpret_cast<ParserEntryPoint>(&fail);
        CHECK(ZelParserQueryInterface(id, &entry) == RESULT_OK);
        CHECK((entry != nullptr) == (std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds)));
    }
    const auto version = fetch<MP3ParserVersionInfoFn>(QID_VERSION_INFO);
    CHECK(version() == MP3ParserVersionInfo());
    return Api{fetch<MP3CreateParserFn>(QID_CREATE_PARSER),
               fetch<MP3CreateParser2Fn>(QID_CREATE_PARSER2),
               fetch<MP3DeleteParserFn>(QID_DELETE_PARSER),
               fetch<MP3ParserInitializeIndexFn>(QID_INITIALIZE_INDEX),
               fetch<MP3ParserImportIndexFn>(QID_IMPORT_INDEX),
               fetch<MP3ParserExportIndexFn>(QID_EXPORT_INDEX),
               fetch<MP3ParserIsSeekableFn>(QID_IS_SEEKABLE),
               fetch<MP3ParserGetMovieDurationFn>(QID_MOVIE_DURATION),
               fetch<MP3ParserGetMetaDataFn>(QID_META_DATA),
               fetch<MP3ParserGetNumTracksFn>(QID_NUM_TRACKS),
               fetch<MP3ParserGetTrackTypeFn>(QID_TRACK_TYPE),
               fetch<MP3ParserGetTrackDurationFn>(QID_TRACK_DURATION),
               fetch<MP3ParserGetU32Fn>(QID_BIT_RATE),
               fetch<MP3ParserGetU32Fn>(QID_AUDIO_NUM_CHANNELS),
               fetch<MP3ParserGetU32Fn>(QID_AUDIO_SAMPLE_RATE),
               fetch<MP3ParserGetU32Fn>(QID_AUDIO_BITS_PER_SAMPLE),
               fetch<MP3ParserGetCodecSpecificInfoFn>(QID_CODEC_SPECIFIC_INFO),
               fetch<MP3ParserGetReadModeFn>(QID_GET_READ_MODE),
               fetch<MP3ParserSetReadModeFn>(QID_SET_READ_MODE),
               fetch<MP3ParserEnableTrackFn>(QID_ENABLE_TRACK),
               fetch<MP3ParserGetFileNextSampleFn>(QID_FILE_NEXT_SAMPLE),
               fetch<MP3ParserSeekFn>(QID_SEEK)};
}

const Api *g_api = &kByName;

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
    const Api &api = *g_api;
    uint32_t u = 0, v = 0;
    uint64_t d = 0;
    int dummy = 0;
    const uint8_t *p = nullptr;
    CHECK(api.is_seekable(h, &u) == RESULT_OK && u == 1);
    CHECK(api.num_tracks(h, &u) == RESULT_OK && u == 1);
    CHECK(api.track_type(h, 0, &u, &v, &dummy) == RESULT_OK && u == 2 && v == 5);
    CHECK(api.track_type(h, 11, &u, &v, &dummy) == RESULT_INVALID_PARAM);
    CHECK(api.codec_info(h, 0, &p, &u) == RESULT_OK && u == 0);
    CHECK(api.bit_rate(h, 0, &u) == RESULT_OK);
    CHECK(api.channels(h, 0, &u) == RESULT_OK && u <= 2);
    CHECK(api.sample_rate(h, 0, &u) == RESULT_OK);
    CHECK(api.bits_per_sample(h, 0, &u) == RESULT_OK);
    CHECK(MP3ParserGetAudioBlockAlign(h, 0, &u) == RESULT_OK && u == 8);  // reachable by name only
    CHECK(api.get_read_mode(h, &u) == RESULT_OK && u == 0);
    CHECK(api.set_read_mode(h, 1) == RESULT_NOT_SUPPORTED);
    CHECK(api.set_read_mode(h, 0) == RESULT_OK);
    CHECK(api.enable_track(h, 0, 1) == RESULT_OK);
    CHECK(api.initialize_index(h) == RESULT_OK);
    CHECK(api.movie_duration(h, &d) == RESULT_OK);
    for (uint32_t id = 0; id <= 42; ++id) {
        uint32_t kind = 0xDEAD, size = 0xDEAD;
        const uint8_t *value = reinterpret_cast<const uint8_t *>(&kind);
        const int32_t r = api.metadata(h, id, &kind, &value, &size);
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

// What the time stamps of the samples since the open or the last seek must
// be: sample i carries base + (samples of the frames delivered before it) *
// 1000000 / (sample rate of the frame before it), the first one base itself
// with SAMPLE_FLAG_DISCONTINUITY. A run survives failed calls in between.
// A target above INT64_MAX is negative to the engine, whose handling of
// negative targets is its own choice: then only the first sample's time is
// taken as the base, unchecked. After an accurate seek the base is the true
// start of the frame landed on, and sample i carries the true time of that
// frame's first sample plus the samples before it instead.
struct Played {
    int64_t pos;
    uint32_t size;
    uint64_t time_us;
};

struct Run {
    uint64_t base = 0;
    bool exact_base = true;
    bool first = true;
    uint64_t count = 0;
    uint32_t prev_rate = 0;
    bool in_samples = false;
    uint64_t base_samples = 0;  // with in_samples: the samples before the frame landed on
    std::vector<Played> played;  // from an honest host: where each sample lay
    static Run from(uint64_t base) {
        Run run;
        run.base = base;
        run.exact_base = base <= uint64_t(INT64_MAX);
        return run;
    }
};

uint64_t expected_time(const Run &run) {
    if (run.first) return run.base;
    if (!run.in_samples) return run.base + run.count * 1000000u / run.prev_rate;
    return (run.base_samples + run.count) * 1000000u / run.prev_rate;
}

// Delivers up to n samples; returns the number delivered.
uint32_t deliver(ParserHandle h, Stream &s, Run &run, uint32_t n) {
    uint32_t delivered = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t track = 7, size = 0, flags = 0xFF;
        uint8_t *buffer = nullptr;
        void *buffer_context = nullptr;
        uint64_t time_us = 0, following = 0;
        const int32_t r = g_api->next_sample(h, &track, &buffer, &buffer_context, &size, &time_us, &following, &flags);
        if (r != RESULT_OK) {
            CHECK(r == RESULT_NO_MEMORY || r == RESULT_END_OF_STREAM);
            CHECK(flags == 0 && buffer == nullptr);
            if (r == RESULT_END_OF_STREAM) break;
            continue;  // a refused buffer: the next call delivers that frame
        }
        CHECK(track == 0);
        CHECK(buffer != nullptr && buffer_context == buffer);
        auto it = s.outstanding.find(buffer);
        CHECK(it != s.outstanding.end());
        CHECK(size >= 4 && size <= it->second);
        CHECK(plausible_header(buffer));
        CHECK(flags & SAMPLE_FLAG_WHOLE);
        CHECK(following == 1);
        if (s.refused && s.rereadable()) {
            CHECK(std::memcmp(buffer, s.refused_header, 4) == 0);  // not lost: the refused frame comes now
            CHECK(it->second == s.refused_size);
        }
        s.refused = false;
        if (run.first && !run.exact_base) run.base = time_us;
        const uint64_t expected = expected_time(run);
        if (time_us != expected)
            std::fprintf(stderr, "sample %u: time %llu us, expected %llu (base %llu, %llu samples before)\n", i,
                         (unsigned long long)time_us, (unsigned long long)expected, (unsigned long long)run.base,
                         (unsigned long long)run.count);
        CHECK(time_us == expected);
        if (run.first)
            CHECK(flags & SAMPLE_FLAG_DISCONTINUITY);
        else
            CHECK(!(flags & SAMPLE_FLAG_DISCONTINUITY));
        uint32_t samples = 0, rate = 0;
        header_timing(buffer, samples, rate);
        run.count += samples;
        run.prev_rate = rate;
        run.first = false;
        if (s.honest()) run.played.push_back({s.pos - int64_t(size), size, time_us});
        s.outstanding.erase(it);
        std::free(buffer);
        ++delivered;
    }
    if (g_verbose) std::fprintf(stderr, "  from %llu us: %u samples\n", (unsigned long long)run.base, delivered);
    return delivered;
}

// What the first instance delivered from the start before its seeks, under
// an honest host: a prefix of its playthrough, or all of it when the file
// was read to its end.
struct Playthrough {
    std::vector<Played> frames;
    bool whole = false;
};
Playthrough g_playthrough;

// After an accurate seek to t from an honest host: the samples delivered are
// the playthrough's from the frame that holds t on (the first frame whose
// successor is stamped after t, or the last), and t became that frame's stamp.
void check_playthrough(const Run &run, uint64_t target, uint64_t written) {
    const std::vector<Played> &p = g_playthrough.frames;
    if (p.empty()) return;
    size_t i = 0;
    while (i + 1 < p.size() && p[i + 1].time_us <= target) ++i;
    if (i + 1 == p.size() && !g_playthrough.whole) return;  // the frame that holds it may lie beyond
    CHECK(written == p[i].time_us);
    for (size_t k = 0; k < run.played.size() && i + k < p.size(); ++k) {
        const Played &got = run.played[k], &want = p[i + k];
        if (g_verbose)
            std::fprintf(stderr, "  sample %zu: %lld %u %llu, playing gives %lld %u %llu\n", k, (long long)got.pos,
                         got.size, (unsigned long long)got.time_us, (long long)want.pos, want.size,
                         (unsigned long long)want.time_us);
        CHECK(got.pos == want.pos && got.size == want.size && got.time_us == want.time_us);
    }
}

void seek_and_deliver(ParserHandle h, Stream &s, Run &run, uint8_t time_byte, uint8_t mode_byte,
                      uint64_t duration, bool own_playthrough = false) {
    uint64_t t = duration / 255 * time_byte + (duration % 255) * time_byte / 255;
    if (mode_byte & 0x80) t += duration + 1;
    const uint32_t mode = mode_byte & 3;
    const uint64_t requested = t;
    // The target after the end rule, as the engine measures it now (in
    // signed arithmetic: a duration above INT64_MAX clamps every target).
    const uint64_t known = h->engine.duration_us;
    uint64_t target = requested > uint64_t(INT64_MAX) ? 0 : requested;
    if (int64_t(target) > int64_t(known)) target = known < 10 ? 0 : (known - 10) / 1000000 * 1000000;
    const int failed_before = s.failed_seeks;
    s.refused = false;  // a refused frame is not due after a seek
    const int32_t r = g_api->seek(h, 0, &t, mode);
    const bool host_failed = s.failed_seeks != failed_before;
    if (g_verbose)
        std::fprintf(stderr, "  seek %llu us mode %u (duration %llu): %d, now %llu%s\n", (unsigned long long)requested,
                     mode, (unsigned long long)duration, r, (unsigned long long)t,
                     host_failed ? " (FileOps.Seek failed)" : "");
    if (r == RESULT_END_OF_STREAM) {
        CHECK(mode == SEEK_MODE_REFUSE_BEYOND_END);
        CHECK(t == requested);
        return;
    }
    if (r == RESULT_ERROR) {
        // Nothing moved: delivery goes on with the run it had.
        CHECK(host_failed && t == requested);
    } else {
        CHECK(r == RESULT_OK);
        // A seek that did not happen is not reported done. An accurate seek
        // may run the duration scan first, whose seek back to where playback
        // was can fail without harm: the landing's own seek comes last.
        if (h->engine.accurate.enabled) CHECK(!host_failed || !s.last_seek_failed);
        else CHECK(!host_failed);
        run = Run::from(t);
        run.in_samples = h->engine.accurate.stamps_in_samples != 0;
        run.base_samples = h->engine.accurate.base_samples;
        // The frame landed on starts at or before the target.
        if (run.in_samples) CHECK(t <= target);
    }
    deliver(h, s, run, 4 + (mode_byte >> 4));
    if (own_playthrough && r == RESULT_OK && run.in_samples && s.honest()) check_playthrough(run, target, t);
}

void check_released(const char *where) {
    if (!g_heap.live.empty()) {
        std::fprintf(stderr, "%zu blocks still live after %s\n", g_heap.live.size(), where);
        fail("memory leak");
    }
}

ParserHandle create(Stream &s, uint32_t flags, bool old_entry) {
    ParserHandle h = reinterpret_cast<ParserHandle>(&s);
    // The older entry knows only "live or not"; it always converts text.
    const int32_t r = old_entry ? g_api->create((flags & CREATE_FLAGS_LIVE) == CREATE_FLAGS_LIVE ? 1 : 0, &kFileOps,
                                                &kMemOps, &kBufferOps, &s, &h)
                                : g_api->create2(flags, &kFileOps, &kMemOps, &kBufferOps, &s, &h);
    if (g_verbose)
        std::fprintf(stderr, "create%s(flags %u, %lld bytes): %d\n", old_entry ? "" : "2", flags, (long long)s.size, r);
    if (r != RESULT_OK) {
        CHECK(h == nullptr);
        CHECK(!s.open);  // the file is closed again
        CHECK(r == RESULT_ERROR || r == RESULT_NO_MEMORY || r == RESULT_NOT_RECOGNISED);
        return nullptr;
    }
    CHECK(h != nullptr && s.opens == 1);
    return h;
}

void destroy(ParserHandle h, Stream &s) {
    CHECK(g_api->destroy(h) == RESULT_OK);
    CHECK(!s.open);
    free_outstanding(s);
}

// ---------------------------------------------------------------- index images

uint32_t read_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The table's own image, empty when it has none.
std::vector<uint8_t> table_image(ParserHandle h) {
    AudioIndexTable *table = h->engine.index_table;
    uint32_t size = 0;
    if (table == nullptr || AudioIndexTableExport(table, nullptr, &size) != RESULT_OK) return {};
    std::vector<uint8_t> out(size);
    CHECK(AudioIndexTableExport(table, out.data(), &size) == RESULT_OK);
    return out;
}

// What an import may change.
struct IndexState {
    uint64_t duration_us;
    uint32_t index_ready, use_toc;
    uint8_t toc[100];
    std::vector<uint8_t> table;
    static IndexState of(ParserHandle h) {
        IndexState st{h->engine.duration_us, h->engine.index_ready, h->engine.use_toc, {}, table_image(h)};
        std::memcpy(st.toc, h->engine.frame_info.first_frame.toc, sizeof st.toc);
        return st;
    }
    bool operator==(const IndexState &o) const {
        return duration_us == o.duration_us && index_ready == o.index_ready && use_toc == o.use_toc &&
               std::memcmp(toc, o.toc, sizeof toc) == 0 && table == o.table;
    }
};

// An import, under the input's allocation faults for imports. A table image
// that is taken must be in the table afterwards; one that is refused leaves
// everything as it was.
int32_t import_index(ParserHandle h, const Controls &k, const uint8_t *image, uint32_t size) {
    const IndexState before = IndexState::of(h);
    const AllocFaults faults = k.extended() ? AllocFaults::from(k.x[11], k.x[12]) : AllocFaults{};
    const int32_t r = with_alloc_faults(faults, [&] { return g_api->import_index(h, image, size); });
    if (g_verbose) std::fprintf(stderr, "  import of %u bytes: %d\n", size, r);
    if (r != RESULT_OK) {
        CHECK(r == RESULT_INVALID_PARAM || r == RESULT_NO_MEMORY);
        CHECK(IndexState::of(h) == before);
        return r;
    }
    CHECK(size > INDEX_IMAGE_HEADER_BYTES);
    if (read_u32(image + 4) == INDEX_KIND_TABLE && read_u32(image + 8) == 1000) {
        // The table's image: its position (12 bytes), 24 bytes it writes as
        // zeros and reads not at all, the minute blocks.
        const std::vector<uint8_t> table = table_image(h);
        const uint8_t *payload = image + INDEX_IMAGE_HEADER_BYTES;
        const uint32_t payload_size = size - INDEX_IMAGE_HEADER_BYTES;
        CHECK(table.size() == payload_size && std::memcmp(table.data(), payload, 12) == 0);
        CHECK(std::memcmp(table.data() + INDEX_TABLE_HEADER_BYTES, payload + INDEX_TABLE_HEADER_BYTES,
                          payload_size - INDEX_TABLE_HEADER_BYTES) == 0);
        CHECK(h->engine.index_ready == 1);
    }
    return r;
}

void write_u32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void write_u64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

// A table image of more entries than one minute block holds. The positions,
// by x[15] >> 4: 0 ascending through the stream, 1 the same with every
// seventh slot empty, 2 beyond the end of the stream, 3 descending, 4 to 15
// from the stream's own bytes. The duration is the entries' span, or with bit
// 3 of x[15] a second more than the table covers.
std::vector<uint8_t> built_image(const Controls &k, const Stream &s) {
    const uint32_t entries = 61 + uint32_t(k.x[14]) * 16 + (k.x[15] & 15);
    const uint32_t blocks = (entries + 59) / 60;
    const uint32_t last = entries - 1;
    std::vector<uint8_t> image(INDEX_IMAGE_HEADER_BYTES + INDEX_TABLE_HEADER_BYTES + blocks * INDEX_BLOCK_BYTES, 0);
    write_u32(image, 4, INDEX_KIND_TABLE);
    write_u32(image, 8, 1000);
    write_u32(image, 12, entries);
    write_u64(image, 16, uint64_t(last) * 1000000u + ((k.x[15] & 8) ? 1999999 : 500000));
    const size_t table = INDEX_IMAGE_HEADER_BYTES;
    write_u32(image, table + 0, last / 3600);
    write_u32(image, table + 4, last / 60 % 60);
    write_u32(image, table + 8, last % 60);
    const uint64_t size = uint64_t(s.size);
    for (uint32_t i = 0; i < blocks * 60; ++i) {
        uint64_t p = ~uint64_t(0);  // a slot after the last entry
        if (i < entries) {
            switch (k.x[15] >> 4) {
            case 0: p = size * i / entries; break;
            case 1: p = i % 7 == 6 ? ~uint64_t(0) : size * i / entries; break;
            case 2: p = size + uint64_t(i) * 4096; break;
            case 3: p = size - size * i / entries; break;
            default: p = s.size > 0 ? s.original[i % s.size] * (size / 256 + 1) + i : i; break;
            }
        }
        write_u64(image, table + INDEX_TABLE_HEADER_BYTES + size_t(i) * 8, p);
    }
    return image;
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
    Bytes xing;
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
        xing = x;
        for (int i = 0; i < 8; ++i) append(xing, f96);
        Bytes s = xing;
        append(s, controls({0, 0, 0, 0, 0, 2, 50, 0, 128, 0x00, 250, 0x03, 0, 0, 0, 0}));
        write_seed(dir, "xing_toc_lame.bin", s);
    }
    Bytes tagged;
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
        tagged = s;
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

    // Seeds of the x[] faults: x[] comes before c[], and c[15] has bit 7.
    auto with_x = [](Bytes s, std::initializer_list<uint8_t> x, std::initializer_list<uint8_t> c) {
        append(s, controls(x));
        append(s, controls(c));
        s.back() |= 0x80;
        return s;
    };
    Bytes vbr;
    for (int i = 0; i < 24; ++i) append(vbr, i % 3 ? f96 : frame(0xFB, 0x54, 0xC0, 192));
    // A read error in the middle of the delivery, then every 9th read fails too.
    write_seed(dir, "read_error_mid_delivery.bin", with_x(vbr, {1, 12, 9}, {0, 0, 0, 0, 0, 3, 20, 0, 200, 0x20}));
    // Reads that return 0 from the 20th on, under a 7-byte read granularity.
    write_seed(dir, "read_zero_from_then_on.bin", with_x(vbr, {2 | 4, 19}, {0, 7, 0, 0, 0, 2, 128, 0}));
    // A read that claims more than was asked, once at the open.
    write_seed(dir, "read_claims_more.bin", with_x(tagged, {3, 2}, {0, 0, 0, 0, 0, 1, 40, 0}));
    // A Tell that answers 0 after three true answers, and a size 4 GiB too large.
    write_seed(dir, "tell_zero_size_4g.bin", with_x(vbr, {0, 0, 0, 1 | 3 << 3}, {0, 0, 0, 5, 0, 2, 100, 0, 30, 1}));
    // The ID3 header's size bytes change between reads; the Tell lags one read behind.
    write_seed(dir, "tag_rewritten_while_read.bin",
               with_x(tagged, {0, 0, 0, 7, 2, 0, 6, 0, 3, 0x40}, {0, 0, 0, 0, 0, 1, 10, 0}));
    // A frame header changes after the open: delivery meets other bytes than the scans did.
    write_seed(dir, "frame_rewritten_after_open.bin",
               with_x(xing, {0, 0, 0, 0, 1, 12, 0xC0, 0, 3, 0x0C}, {0, 0, 0, 0, 0, 2, 50, 0, 128, 0}));
    // Every allocation from the 4th on fails; the imports fail their 2nd and every 3rd after it.
    write_seed(dir, "allocations_fail_repeatedly.bin",
               with_x(xing, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 2, 3}, {0, 0, 0, 0, 4, 1, 30, 0}));
    // Through the query interface and MP3CreateParser; a 1221-entry image over three hours of blocks.
    write_seed(dir, "query_interface_big_image.bin",
               with_x(vbr, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 76, 0x05}, {0, 0, 0, 0, 0, 2, 60, 1, 200, 2}));
    // A built image with empty slots and a longer duration, imported while its 3rd allocation fails.
    write_seed(dir, "big_image_alloc_fault.bin",
               with_x(vbr, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 4, 0x1A}, {0, 0, 0, 0, 0, 1, 240, 0, 10, 3}));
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
        if (k.extended() && stream_size > kControlBytes) {
            stream_size -= kControlBytes;
            std::memcpy(k.x, data + stream_size, kControlBytes);
        } else {
            k.c[15] &= 0x7F;
        }
    }
    // The stream gets its own exact-size copy so that ASan catches reads past its end.
    std::vector<uint8_t> bytes(data, data + stream_size);
    const uint8_t *stream_data = bytes.empty() ? nullptr : bytes.data();

    uint32_t flags = 0;
    if ((k.c[0] & 7) == 7) flags |= CREATE_FLAGS_LIVE;
    if (k.c[0] & 0x08) flags |= CREATE_FLAG_READABLE_TAGS;
    if (k.c[0] & 0x10) flags |= CREATE_FLAG_NO_TEXT_CONVERSION;
    if (k.c[0] & 0x20) flags |= CREATE_FLAG_ACCURATE_SEEK;
    if (k.c[0] & 0x40) flags |= CREATE_FLAG_QUICK_OPEN;
    const bool old_entry = k.extended() && (k.x[13] & 1);
    g_api = &kByName;
    static const Api queried = queried_api();
    if (k.extended() && (k.x[13] & 2)) g_api = &queried;

    g_heap = Heap{};
    g_heap.faults = AllocFaults::from(k.c[4], k.extended() ? k.x[10] : 0);
    g_playthrough = Playthrough{};

    Stream s;
    configure(s, stream_data, stream_size, k);
    ParserHandle h = create(s, flags, old_entry);
    if (!h) {
        check_released("failed creation");
        return 0;
    }
    query_properties(h);
    Run run = Run::from(0);
    const uint32_t wanted = std::min<uint32_t>(uint32_t(k.c[5]) * 8, kMaxSamples);
    const uint32_t delivered = deliver(h, s, run, wanted);
    if (s.honest()) g_playthrough = Playthrough{run.played, delivered < wanted && s.pos >= s.size};

    uint64_t movie = 0;
    CHECK(g_api->movie_duration(h, &movie) == RESULT_OK);
    for (int i = 0; i < 4; ++i) seek_and_deliver(h, s, run, k.c[6 + 2 * i], k.c[7 + 2 * i], movie, true);

    uint64_t duration = 0, again = 0;
    const int seeks_failed_before = s.failed_seeks;
    CHECK(g_api->track_duration(h, 0, &duration) == RESULT_OK);
    const bool scan_could_not_start = s.failed_seeks != seeks_failed_before;
    CHECK(g_api->track_duration(h, 0, &again) == RESULT_OK);
    if (g_verbose) std::fprintf(stderr, "  movie %llu us, track %llu us\n", (unsigned long long)movie,
                                (unsigned long long)again);
    // A scan refused for want of memory, or one whose seek to the first frame
    // failed, changes nothing and may succeed on the second query.
    if (g_heap.failed == 0 && !scan_could_not_start) CHECK(again == duration);
    seek_and_deliver(h, s, run, k.c[6], k.c[9], again, true);

    // Index export: size request, a too-small buffer, then the image.
    uint32_t image_size = 0;
    CHECK(g_api->export_index(h, nullptr, &image_size) == RESULT_OK);
    CHECK(image_size >= 32);
    std::vector<uint8_t> image(image_size + 8, 0xEE);
    uint32_t small = image_size - 1;
    CHECK(g_api->export_index(h, image.data(), &small) == RESULT_NOT_SUPPORTED);
    uint32_t room = image_size;
    CHECK(g_api->export_index(h, image.data(), &room) == RESULT_OK);
    CHECK(room == image_size);
    for (size_t i = image_size; i < image.size(); ++i) CHECK(image[i] == 0xEE);  // nothing past the image
    image.resize(image_size);
    if (g_verbose) std::fprintf(stderr, "  index image %u bytes\n", image_size);
    destroy(h, s);
    check_released("deletion");

    // A second instance over the same bytes takes the image back.
    g_heap = Heap{};
    configure(s, stream_data, stream_size, k);
    ParserHandle h2 = create(s, flags, old_entry);
    if (h2) {
        const int32_t r = import_index(h2, k, image.data(), uint32_t(image.size()));
        const bool taken = r == RESULT_OK;
        if (image.size() < 33) CHECK(r == RESULT_INVALID_PARAM);
        uint64_t d2 = 0;
        CHECK(g_api->track_duration(h2, 0, &d2) == RESULT_OK);
        uint32_t size2 = 0;
        CHECK(g_api->export_index(h2, nullptr, &size2) == RESULT_OK);
        // A playthrough index that was not complete goes on growing there.
        const bool grows = image.size() > 40 && read_u32(image.data() + 4) == INDEX_KIND_PLAYTHROUGH &&
                           !(read_u32(image.data() + 36) & 1);
        if (taken && !grows && size2 == image.size() && image.size() > 32) {
            std::vector<uint8_t> image2(size2);
            CHECK(g_api->export_index(h2, image2.data(), &size2) == RESULT_OK);
            // A playthrough image also records whether the duration scan has
            // made the duration final, and where the duration came from: the
            // first instance's scan may have failed on purpose (its
            // allocations fail), the second one's not. The walks' index must
            // come back as it went.
            std::vector<uint8_t> a(image.begin() + 32, image.end()), b(image2.begin() + 32, image2.end());
            bool duration_final = true;
            if (read_u32(image.data() + 4) == INDEX_KIND_PLAYTHROUGH && a.size() >= 80) {
                // The flags are a u32 in native byte order.
                constexpr uint32_t FLAG_DURATION_FINAL = 8;
                duration_final = (read_u32(a.data() + 4) & FLAG_DURATION_FINAL) != 0;
                for (std::vector<uint8_t> *p : {&a, &b}) {
                    const uint32_t masked = read_u32(p->data() + 4) & ~FLAG_DURATION_FINAL;
                    std::memcpy(p->data() + 4, &masked, 4);
                }
                std::fill(a.begin() + 76, a.begin() + 80, 0);  // the duration's source
                std::fill(b.begin() + 76, b.begin() + 80, 0);
            }
            CHECK(a == b);
            if (duration_final) CHECK(std::memcmp(image.data() + 16, image2.data() + 16, 8) == 0);  // duration
        }
        Run run2 = Run::from(0);
        for (int i = 0; i < 2; ++i) seek_and_deliver(h2, s, run2, k.c[10 + 2 * i], k.c[11 + 2 * i], d2);
        destroy(h2, s);
    }
    check_released("second instance");

    // A third instance imports the stream bytes themselves as an index image.
    if ((k.c[15] & 1) && stream_size > 0) {
        g_heap = Heap{};
        configure(s, stream_data, stream_size, k);
        ParserHandle h3 = create(s, flags, old_entry);
        if (h3) {
            import_index(h3, k, stream_data, uint32_t(std::min<size_t>(stream_size, UINT32_MAX)));
            uint64_t d3 = 0;
            CHECK(g_api->movie_duration(h3, &d3) == RESULT_OK);
            Run run3 = Run::from(0);
            for (int i = 0; i < 3; ++i) seek_and_deliver(h3, s, run3, k.c[6 + 2 * i], k.c[7 + 2 * i], d3);
            destroy(h3, s);
        }
        check_released("third instance");
    }

    // A fourth imports a table image of more than 60 entries.
    if (k.extended() && (k.x[13] & 4)) {
        g_heap = Heap{};
        configure(s, stream_data, stream_size, k);
        ParserHandle h4 = create(s, flags, old_entry);
        if (h4) {
            const std::vector<uint8_t> built = built_image(k, s);
            import_index(h4, k, built.data(), uint32_t(built.size()));
            uint64_t d4 = 0;
            CHECK(g_api->track_duration(h4, 0, &d4) == RESULT_OK);
            Run run4 = Run::from(0);
            for (int i = 0; i < 4; ++i) seek_and_deliver(h4, s, run4, k.c[6 + 2 * i], k.c[7 + 2 * i], d4);
            destroy(h4, s);
        }
        check_released("fourth instance");
    }
    return 0;
}
