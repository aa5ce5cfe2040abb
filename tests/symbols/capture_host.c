/* A host that plays a file through every kind of entry point and prints
 * what it saw: properties, metadata, every sample with a checksum of its
 * bytes, seeks by time, and an index image exported from one instance and
 * imported into another.
 *
 * It is built twice. The hostile build also defines every name the library
 * exports (functions that abort, tables of garbage) and exports them to the
 * dynamic linker; the library must not reach any of them, so both builds
 * print the same story. usage: capture_host LIBRARY FILE
 */
#define _POSIX_C_SOURCE 200809L
#define _FILE_OFFSET_BITS 64
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/stdio_host.h"
#include "mp3parser.h"

/* The hostile build's own definitions of the library's tables (none in the plain build). */
extern unsigned char *const hostile_tables[];
extern const unsigned hostile_table_bytes;

/* The entry points, all fetched by ID. */
static struct {
    MP3ParserVersionInfoFn version_info;
    MP3CreateParser2Fn create;
    MP3DeleteParserFn destroy;
    MP3ParserGetU32Fn sample_rate, channels, bit_rate;
    MP3ParserGetTrackDurationFn track_duration;
    MP3ParserGetMovieDurationFn movie_duration;
    MP3ParserGetMetaDataFn meta_data;
    MP3ParserGetFileNextSampleFn next_sample;
    MP3ParserSeekFn seek;
    MP3ParserExportIndexFn export_index;
    MP3ParserImportIndexFn import_index;
} api;

static ParserEntryPoint fetch(int32_t (*query)(uint32_t, ParserEntryPoint *), uint32_t id) {
    ParserEntryPoint entry = 0;
    if (query(id, &entry) != RESULT_OK || entry == 0) {
        fprintf(stderr, "no entry point for ID %u\n", (unsigned)id);
        exit(1);
    }
    return entry;
}

static int load(const char *path) {
    int32_t (*query)(uint32_t, ParserEntryPoint *);
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    *(void **)&query = dlsym(lib, "ZelParserQueryInterface");
    if (!query) return 0;
    api.version_info = (MP3ParserVersionInfoFn)fetch(query, QID_VERSION_INFO);
    api.create = (MP3CreateParser2Fn)fetch(query, QID_CREATE_PARSER2);
    api.destroy = (MP3DeleteParserFn)fetch(query, QID_DELETE_PARSER);
    api.sample_rate = (MP3ParserGetU32Fn)fetch(query, QID_AUDIO_SAMPLE_RATE);
    api.channels = (MP3ParserGetU32Fn)fetch(query, QID_AUDIO_NUM_CHANNELS);
    api.bit_rate = (MP3ParserGetU32Fn)fetch(query, QID_BIT_RATE);
    api.track_duration = (MP3ParserGetTrackDurationFn)fetch(query, QID_TRACK_DURATION);
    api.movie_duration = (MP3ParserGetMovieDurationFn)fetch(query, QID_MOVIE_DURATION);
    api.meta_data = (MP3ParserGetMetaDataFn)fetch(query, QID_META_DATA);
    api.next_sample = (MP3ParserGetFileNextSampleFn)fetch(query, QID_FILE_NEXT_SAMPLE);
    api.seek = (MP3ParserSeekFn)fetch(query, QID_SEEK);
    api.export_index = (MP3ParserExportIndexFn)fetch(query, QID_EXPORT_INDEX);
    api.import_index = (MP3ParserImportIndexFn)fetch(query, QID_IMPORT_INDEX);
    return 1;
}

static uint32_t checksum(const uint8_t *bytes, uint32_t size) {
    uint32_t h = 2166136261u; /* FNV-1a */
    uint32_t i;
    for (i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

/* Prints up to `limit` samples (all of them for 0); returns how many there were. */
static unsigned play(ParserHandle parser, unsigned limit) {
    uint32_t track, size, flags;
    uint64_t time_us, following;
    uint8_t *buffer;
    void *buffer_context;
    unsigned count = 0;
    int32_t rc;
    while ((limit == 0 || count < limit) &&
           (rc = api.next_sample(parser, &track, &buffer, &buffer_context, &size, &time_us, &following, &flags)) ==
               RESULT_OK) {
        printf("sample %u: %u bytes at %llu us, flags %u, checksum %08x\n", count, (unsigned)size,
               (unsigned long long)time_us, (unsigned)flags, (unsigned)checksum(buffer, size));
        free(buffer);
        ++count;
    }
    return count;
}

static void print_metadata(ParserHandle parser) {
    static const uint32_t ids[] = {META_TITLE, META_ARTIST, META_ALBUM, META_ARTWORK, META_ENCODER_DELAY,
                                   META_ENCODER_PADDING};
    size_t i;
    for (i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        uint32_t kind = 0, size = 0;
        const uint8_t *data = NULL;
        const int32_t rc = api.meta_data(parser, ids[i], &kind, &data, &size);
        printf("metadata %u: result %d, kind %u, %u bytes", (unsigned)ids[i], (int)rc, (unsigned)kind,
               (unsigned)size);
        if (rc == RESULT_OK && kind == META_KIND_TEXT && data) printf(", \"%.*s\"", (int)size, (const char *)data);
        if (rc == RESULT_OK && kind == META_KIND_UINT32 && data && size == 4) {
            uint32_t v;
            memcpy(&v, data, 4);
            printf(", %u", (unsigned)v);
        }
        if (rc == RESULT_OK && data && kind != META_KIND_TEXT) printf(", checksum %08x", (unsigned)checksum(data, size));
        printf("\n");
    }
}

static void seek_to(ParserHandle parser, uint64_t t) {
    uint64_t slot = t;
    const int32_t rc = api.seek(parser, 0, &slot, 0);
    printf("seek %llu us: result %d, target %llu us\n", (unsigned long long)t, (int)rc, (unsigned long long)slot);
    play(parser, 3);
}

int main(int argc, char **argv) {
    ParserHandle parser, second;
    uint32_t rate = 0, channels = 0, bit_rate = 0, image_size = 0;
    uint64_t duration = 0, movie = 0;
    uint8_t *image;
    unsigned i, samples;
    int32_t rc;

    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY FILE\n", argv[0]);
        return 2;
    }
    for (i = 0; hostile_tables[i]; ++i) memset(hostile_tables[i], 0xA5, hostile_table_bytes);
    if (!load(argv[1])) return 1;

    printf("version: %s\n", api.version_info());
    rc = api.create(0, &stdio_file_ops, &heap_mem_ops, &heap_buffer_ops, argv[2], &parser);
    if (rc != RESULT_OK) {
        fprintf(stderr, "%s: result %d\n", argv[2], (int)rc);
        return 1;
    }
    api.sample_rate(parser, 0, &rate);
    api.channels(parser, 0, &channels);
    api.bit_rate(parser, 0, &bit_rate);
    api.track_duration(parser, 0, &duration);
    api.movie_duration(parser, &movie);
    printf("%u Hz, %u channels, %u bit/s, track %llu us, movie %llu us\n", (unsigned)rate, (unsigned)channels,
           (unsigned)bit_rate, (unsigned long long)duration, (unsigned long long)movie);
    print_metadata(parser);
    samples = play(parser, 0);
    printf("%u samples\n", samples);
    seek_to(parser, 1500000);
    seek_to(parser, 0);
    seek_to(parser, duration + 1000000);

    /* The index image of this instance, imported into a second one. */
    rc = api.export_index(parser, NULL, &image_size);
    image = malloc(image_size ? image_size : 1);
    if (rc == RESULT_OK && image) rc = api.export_index(parser, image, &image_size);
    printf("index image: result %d, %u bytes, checksum %08x\n", (int)rc, (unsigned)image_size,
           (unsigned)checksum(image, image_size));
    rc = api.create(0, &stdio_file_ops, &heap_mem_ops, &heap_buffer_ops, argv[2], &second);
    if (rc == RESULT_OK) {
        printf("import: result %d\n", (int)api.import_index(second, image, image_size));
        seek_to(second, 2000000);
        api.destroy(second);
    }
    free(image);
    api.destroy(parser);

    /* Both builds agreeing on nothing would prove nothing: the story must be a real one. */
    if (rate == 0 || channels == 0 || duration == 0 || samples < 10) {
        fprintf(stderr, "the file did not play: %u Hz, %u channels, %u samples\n", (unsigned)rate,
                (unsigned)channels, samples);
        return 1;
    }
    return 0;
}
