// Everything a host learns from opening files, one line per answer, from
// any build of the library: two builds that must answer alike (a change of
// the read plan, a faster scan) are compared by diffing their output
// (bench/compare_open.sh). The host calls, which may differ by design, go to
// lines of their own that start with "calls".
//
//   open_answers LIBRARY.so [--flags N] FILE...
//
// For each file: the creation result, the properties, the stream
// description (as the open left it, and after the duration query), every
// metadata value (kind, size and a hash of its bytes), every delivered
// sample (hashed: offsets, sizes, time stamps, flags and bytes), the track
// and movie durations and the index image.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mp3parser.h"

namespace {

// FNV-1a, 64-bit.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    // The state carries over between calls, so hashing in pieces gives the same result as hashing
    // the joined bytes; zero bytes leave it as it was.
    void bytes(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    // Hashes the object's memory as it lies, so the width of T and the machine's byte order count.
    // Only plain integers are passed here; a struct with padding would bring in indeterminate
    // bytes.
    template <typename T> void value(const T &v) { bytes(&v, sizeof v); }
};

// A pread host with counters.
struct File {
    int fd = -1;
    // The position is kept here because pread leaves the descriptor's own offset alone.
    int64_t size = 0, pos = 0;
    // Host calls counted since answer() set up the File; bytes adds up what was delivered, not
    // what was asked for.
    uint64_t reads = 0, seeks = 0, tells = 0, bytes = 0, zero_reads = 0;
};

// Ignores the path and hands back the File that answer() has already opened. It rewinds but keeps
// the counters, so a second open adds to the same totals.
void *f_open(const char *, const char *, void *c) {
    auto *f = static_cast<File *>(c);
    f->pos = 0;
    return f;
}
// The descriptor belongs to answer(), which closes it after the parser is gone.
int32_t f_close(void *, void *) { return 0; }
int32_t f_read(void *, void *buffer, uint32_t count, void *c) {
    auto *f = static_cast<File *>(c);
    ++f->reads;
    if (count == 0) ++f->zero_reads;
    // Reads at or past the end return 0 but have already been counted above.
    if (f->pos >= f->size || count == 0) return 0;
    const ssize_t got = ::pread(f->fd, buffer, count, f->pos);
    if (got < 0) return -1;
    f->pos += got;
    f->bytes += uint64_t(got);
    return int32_t(got);
}
int32_t f_seek(void *, int64_t offset, int32_t origin, void *c) {
    auto *f = static_cast<File *>(c);
    ++f->seeks;
    // Origins 0, 1 and 2 count from the start, the current position and the end; anything else
    // gives -1 and is refused. With size 1000, origin 2 and offset -128 the position becomes 872.
    // A target beyond the end is accepted, and the next read there returns 0.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : origin == 2 ? f->size : -1;
    if (base < 0 || base + offset < 0) return -1;
    f->pos = base + offset;
    return 0;
}
int64_t f_tell(void *, void *c) {
    ++static_cast<File *>(c)->tells;
    return static_cast<File *>(c)->pos;
}
int64_t f_size(void *, void *c) { return static_cast<File *>(c)->size; }

void *m_calloc(uint32_t n, uint32_t s) { return std::calloc(n, s); }
// malloc(0) may return null, which a caller could take for exhausted memory, so at least one byte
// is requested.
void *m_malloc(uint32_t n) { return std::malloc(n ? n : 1); }
void m_free(void *p) { std::free(p); }

std::vector<uint8_t> g_sample;
// One buffer serves every request and only grows. A later request may move or overwrite it, so a
// sample's bytes have to be hashed before the next one is fetched.
uint8_t *request_buffer(uint32_t, uint32_t *size, void **, void *) {
    if (g_sample.size() < *size) g_sample.resize(*size);
    return g_sample.data();
}
// Nothing to give back: g_sample keeps its storage for the next request.
void release_buffer(uint32_t, uint8_t *, void *, void *) {}

struct Api {
    MP3CreateParser2Fn create;
    MP3DeleteParserFn destroy;
    MP3ParserGetU32Fn bit_rate, channels, rate;
    MP3ParserGetTrackDurationFn track_duration;
    MP3ParserGetMovieDurationFn movie_duration;
    MP3ParserGetMetaDataFn meta;
    MP3ParserGetFileNextSampleFn next;
    MP3ParserExportIndexFn export_index;
    MP3ParserGetStreamInfoFn stream_info;
};

// Looks up one entry point by id through the library's single exported query function. `out` is
// written only on success, so a failed lookup leaves the null that main() put there.
template <typename Fn> bool entry(void *lib, uint32_t id, Fn &out) {
    using Query = int32_t (*)(uint32_t, ParserEntryPoint *);
    auto query = reinterpret_cast<Query>(dlsym(lib, "ZelParserQueryInterface"));
    ParserEntryPoint e = nullptr;
    if (!query || query(id, &e) != RESULT_OK) return false;
    out = reinterpret_cast<Fn>(e);
    return true;
}

void print_stream_info(const Api &api, ParserHandle h, const char *when) {
    // The stream description is optional: a library without it prints no info lines, and the other
    // answers still come out.
    if (!api.stream_info) return;
    Mp3StreamInfo s{};
    s.size = sizeof s;
    if (api.stream_info(h, &s) != RESULT_OK) return;
    std::printf("info %s: v%u L%u mode %u rate %u ch %u spf %u brm %u/%u method %u info %u len %u frames %u bytes %u toc %u "
                "begin %" PRIu64 "/%" PRIu64 " end %" PRIu64 " id3v2 %u.%u %u enc '%s' gap %u %d %d samples %" PRIu64
                "/%u dur %u %" PRIu64 " index %" PRIu64 " %" PRIu64 " skipped %" PRIu64 " %u\n",
                when, s.mpeg_version, s.layer, s.channel_mode, s.sample_rate, s.channels, s.samples_per_frame,
                s.bit_rate_mode, s.bit_rate_mode_source, s.encoder_method, s.info_frame, s.info_frame_length,
                s.info_frames, s.info_bytes, s.info_has_toc, s.stream_begin, s.audio_begin, s.audio_end,
                s.id3v2_version, s.id3v2_revision, s.id3v2_size, s.encoder, s.gapless_present, s.encoder_delay,
                s.encoder_padding, s.total_samples, s.total_samples_exact, s.duration_source, s.duration_us,
                s.index_end, s.index_duration_us, s.skipped_bytes, s.skips);
    // Printed apart: a build that reads the last 128 bytes for every file
    // knows it where another knew it only without an ID3v2 tag.
    std::printf("id3v1 %s: %u\n", when, s.has_id3v1);
}

void answer(const Api &api, const char *path, uint32_t flags) {
    File f;
    f.fd = ::open(path, O_RDONLY);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        std::printf("file %s: cannot open\n", path);
        return;
    }
    f.size = st.st_size;
    const FileOps file_ops = {f_open, f_close, f_read, f_seek, f_tell, f_size, nullptr, nullptr, nullptr};
    const MemOps mem_ops = {m_calloc, m_malloc, m_free, nullptr};
    const BufferOps buffer_ops = {request_buffer, release_buffer};
    std::printf("file %s\n", path);
    ParserHandle h = nullptr;
    const int32_t created = api.create(flags, &file_ops, &mem_ops, &buffer_ops, &f, &h);
    std::printf("create %d\n", created);
    // Printed before any other query, so the counts cover creation alone; the reads made for
    // samples and durations later are not reported.
    std::printf("calls open: reads %" PRIu64 " zero-byte %" PRIu64 " seeks %" PRIu64 " tells %" PRIu64
                " bytes %" PRIu64 "\n",
                f.reads, f.zero_reads, f.seeks, f.tells, f.bytes);
    if (created != RESULT_OK) {
        ::close(f.fd);
        return;
    }
    // Starts at zero and the results are not checked, so a query that fails without writing prints
    // 0.
    uint32_t v[3] = {};
    api.bit_rate(h, 0, &v[0]);
    api.channels(h, 0, &v[1]);
    api.rate(h, 0, &v[2]);
    std::printf("props: bit rate %u channels %u rate %u\n", v[0], v[1], v[2]);
    print_stream_info(api, h, "open");
    // Probes a fixed range of ids and skips those refused or empty, so only values that are
    // present give a line.
    for (uint32_t id = 0; id <= 40; ++id) {
        uint32_t kind = 0, size = 0;
        const uint8_t *value = nullptr;
        const int32_t r = api.meta(h, id, &kind, &value, &size);
        if (r != RESULT_OK || (kind == 0 && size == 0)) continue;
        Hash hash;
        // A null value leaves the hash at its starting state, while kind and size are still
        // printed.
        if (value) hash.bytes(value, size);
        std::printf("meta %u: kind %u size %u hash %016" PRIx64 "\n", id, kind, size, hash.h);
    }
    // Every sample, in one hash; the first ones also line by line.
    Hash all;
    uint64_t count = 0;
    int32_t r = RESULT_OK;
    for (;;) {
        uint32_t track = 0, size = 0, sflags = 0;
        uint8_t *buffer = nullptr;
        void *bc = nullptr;
        uint64_t t = 0, following = 0;
        // Taken before the call, because f_read moves the position while the sample is fetched.
        const int64_t at = f.pos;
        r = api.next(h, &track, &buffer, &bc, &size, &t, &following, &sflags);
        // The end of the stream and a failure both stop the loop; the code printed as "end" tells
        // them apart.
        if (r != RESULT_OK) break;
        all.value(at);
        all.value(size);
        all.value(t);
        all.value(sflags);
        all.bytes(buffer, size);
        if (count < 3) std::printf("sample %" PRIu64 ": at %" PRId64 " size %u time %" PRIu64 " flags %u\n", count, at, size, t, sflags);
        ++count;
    }
    std::printf("samples: %" PRIu64 " end %d hash %016" PRIx64 "\n", count, r, all.h);
    uint64_t track = 0, movie = 0;
    api.track_duration(h, 0, &track);
    api.movie_duration(h, &movie);
    std::printf("durations: track %" PRIu64 " movie %" PRIu64 "\n", track, movie);
    print_stream_info(api, h, "after query");
    // Asked twice: the null buffer obtains the size, then the second call fills an image of that
    // size. Its result is printed, so a failed export still shows.
    uint32_t image_size = 0;
    if (api.export_index(h, nullptr, &image_size) == RESULT_OK) {
        std::vector<uint8_t> image(image_size);
        const int32_t e = api.export_index(h, image.data(), &image_size);
        Hash hash;
        hash.bytes(image.data(), image.size());
        std::printf("index: %d size %u hash %016" PRIx64 "\n", e, image_size, hash.h);
    }
    // Must come before the close and before f goes out of scope, since the parser holds callbacks
    // that use both.
    api.destroy(h);
    ::close(f.fd);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: open_answers LIBRARY.so [--flags N] FILE...\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "open_answers: %s\n", dlerror());
        return 1;
    }
    Api api{};
    // The chain stops at the first entry point that is missing, and main() then gives up before
    // any file is opened.
    bool ok = entry(lib, QID_CREATE_PARSER2, api.create) && entry(lib, QID_DELETE_PARSER, api.destroy) &&
              entry(lib, QID_BIT_RATE, api.bit_rate) && entry(lib, QID_AUDIO_NUM_CHANNELS, api.channels) &&
              entry(lib, QID_AUDIO_SAMPLE_RATE, api.rate) && entry(lib, QID_TRACK_DURATION, api.track_duration) &&
              entry(lib, QID_MOVIE_DURATION, api.movie_duration) && entry(lib, QID_META_DATA, api.meta) &&
              entry(lib, QID_FILE_NEXT_SAMPLE, api.next) && entry(lib, QID_EXPORT_INDEX, api.export_index);
    // Left out of `ok` on purpose: print_stream_info() copes with a null pointer here.
    entry(lib, QID_STREAM_INFO, api.stream_info);
    if (!ok) {
        std::fprintf(stderr, "open_answers: %s lacks an entry point\n", argv[1]);
        return 1;
    }
    uint32_t flags = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
            // Holds for the files after it until the next --flags, so one run can mix settings.
            // Base 0 accepts hex: "0x10" gives 16. As the last argument, with no value behind it,
            // "--flags" is taken as a file name.
            flags = uint32_t(std::strtoul(argv[++i], nullptr, 0));
            continue;
        }
        answer(api, argv[i], flags);
    }
    return 0;
}
