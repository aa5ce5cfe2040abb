// The entry points: argument checks, then an answer from the instance or a
// call into the engine, the index image or the ID3 reader. Out-slots are
// written only on success.
#include "engine/delivery.h"
#include "id3/id3_parser.h"
#include "index/index_table.h"
#include "interface/parser_instance.h"

namespace {

// The text has static storage, so the pointer MP3ParserVersionInfo returns needs no handle and is
// not the host's to free.
constexpr char VERSION_TEXT[] = "MP3PARSER_03.03.12  build on Sep 26 2022 16:20:36";

// Fixed answers in the host's own enumerations.
constexpr uint32_t TRACK_COUNT = 1;
constexpr uint32_t TRACK_TYPE_AUDIO = 2;
constexpr uint32_t CODEC_MP3 = 5;
constexpr uint32_t READ_MODE_FILE = 0;
constexpr uint32_t BLOCK_ALIGN = 8;
// The bound is inclusive: track 10 is answered as audio and track 11 is refused, although
// MP3ParserGetNumTracks reports a single track.
constexpr uint32_t HIGHEST_TRACK = 10;

// Files up to this size get their exact duration from the movie-duration query too.
constexpr uint64_t MOVIE_SCAN_LIMIT = 6291456;

// Dereferences the handle without a test, so every caller has to reject a null handle first.
AudioParserBase &engine(ParserHandle h) { return h->engine; }

}  // namespace

extern "C" {

const char *MP3ParserVersionInfo(void) { return VERSION_TEXT; }

// A null argument is refused before anything is allocated and leaves *handle as it was. Once
// mp3_parser_open runs, a failure sets *handle to null. The context may not be null, even if the
// host's callbacks have no use for one.
int32_t MP3CreateParser2(uint32_t flags, const FileOps *file_ops, const MemOps *mem_ops,
                         const BufferOps *buffer_ops, void *context, ParserHandle *handle) {
    if (!file_ops || !mem_ops || !buffer_ops || !context || !handle) return RESULT_INVALID_PARAM;
    return mp3_parser_open(handle, flags, file_ops, mem_ops, buffer_ops, context);
}

// The older form carries a single choice: any non-zero live value selects CREATE_FLAGS_LIVE. The
// other creation flags can be given only through MP3CreateParser2.
int32_t MP3CreateParser(int32_t live, const FileOps *file_ops, const MemOps *mem_ops, const BufferOps *buffer_ops,
                        void *context, ParserHandle *handle) {
    return MP3CreateParser2(live ? CREATE_FLAGS_LIVE : 0u, file_ops, mem_ops, buffer_ops, context, handle);
}

int32_t MP3DeleteParser(ParserHandle handle) {
    if (!handle) return RESULT_INVALID_PARAM;
    return mp3_parser_close(handle);
}

// Does no work beyond the handle check; the index is built or filled by the duration queries,
// seeks and import.
int32_t MP3ParserInitializeIndex(ParserHandle handle) { return handle ? RESULT_OK : RESULT_INVALID_PARAM; }

int32_t MP3ParserImportIndex(ParserHandle handle, const uint8_t *image, uint32_t size) {
    if (!handle || size == 0) return RESULT_INVALID_PARAM;
    return ImportIndexTable(&engine(handle), image, size);
}

// Meant to be called twice: with a null buffer it stores the bytes needed in *size, then with a
// buffer of at least that size it writes the image. On the second call *size is only read as the
// capacity, and a short buffer gives RESULT_NOT_SUPPORTED with *size unchanged.
int32_t MP3ParserExportIndex(ParserHandle handle, uint8_t *buffer, uint32_t *size) {
    if (!handle || !size) return RESULT_INVALID_PARAM;
    // The sum is made in 64 bits so that adding the 32 header bytes cannot wrap. In 32 bits a
    // table size of 4294967290 would give 26, and a tiny buffer would pass the capacity check
    // below.
    const uint64_t needed = uint64_t(GetIndexTableSize(&engine(handle))) + INDEX_IMAGE_HEADER_BYTES;
    if (buffer == nullptr) {
        *size = uint32_t(needed);
        return RESULT_OK;
    }
    if (*size < needed) return RESULT_NOT_SUPPORTED;
    return ExportIndexTable(&engine(handle), buffer);
}

int32_t MP3ParserIsSeekable(ParserHandle handle, uint32_t *seekable) {
    if (!handle || !seekable) return RESULT_INVALID_PARAM;
    *seekable = 1;
    return RESULT_OK;
}

int32_t MP3ParserGetNumTracks(ParserHandle handle, uint32_t *count) {
    if (!handle || !count) return RESULT_INVALID_PARAM;
    *count = TRACK_COUNT;
    return RESULT_OK;
}

int32_t MP3ParserGetTrackType(ParserHandle handle, uint32_t track, uint32_t *type, uint32_t *codec,
                              void *reserved) {
    // The reserved pointer must not be null, though nothing is written through it.
    if (!handle || !type || !codec || !reserved) return RESULT_INVALID_PARAM;
    if (track > HIGHEST_TRACK) return RESULT_INVALID_PARAM;
    *type = TRACK_TYPE_AUDIO;
    *codec = CODEC_MP3;
    return RESULT_OK;
}

// Success with a size of 0 means there are no such bytes. *data is not written, so a caller must
// look at the size before using the pointer.
int32_t MP3ParserGetCodecSpecificInfo(ParserHandle handle, uint32_t, const uint8_t **data, uint32_t *size) {
    if (!handle || !data || !size) return RESULT_INVALID_PARAM;
    *size = 0;
    return RESULT_OK;
}

// Answers with the engine's average, not the rate of the frame last parsed. The unnamed track
// argument is ignored, here and in the other queries that leave it unnamed, so a wrong track
// number is no error there.
int32_t MP3ParserGetBitRate(ParserHandle handle, uint32_t, uint32_t *bit_rate) {
    if (!handle || !bit_rate) return RESULT_INVALID_PARAM;
    *bit_rate = engine(handle).avg_bit_rate;
    return RESULT_OK;
}

int32_t MP3ParserGetAudioNumChannels(ParserHandle handle, uint32_t, uint32_t *channels) {
    if (!handle || !channels) return RESULT_INVALID_PARAM;
    *channels = engine(handle).channels;
    return RESULT_OK;
}

int32_t MP3ParserGetAudioSampleRate(ParserHandle handle, uint32_t, uint32_t *rate) {
    if (!handle || !rate) return RESULT_INVALID_PARAM;
    *rate = engine(handle).sample_rate;
    return RESULT_OK;
}

int32_t MP3ParserGetAudioBitsPerSample(ParserHandle handle, uint32_t, uint32_t *bits) {
    if (!handle || !bits) return RESULT_INVALID_PARAM;
    *bits = engine(handle).file_info.bits_per_sample;
    return RESULT_OK;
}

int32_t MP3ParserGetAudioBlockAlign(ParserHandle handle, uint32_t, uint32_t *align) {
    if (!handle || !align) return RESULT_INVALID_PARAM;
    *align = BLOCK_ALIGN;
    return RESULT_OK;
}

int32_t MP3ParserGetReadMode(ParserHandle handle, uint32_t *mode) {
    if (!handle || !mode) return RESULT_INVALID_PARAM;
    *mode = READ_MODE_FILE;
    return RESULT_OK;
}

// Only the mode that MP3ParserGetReadMode reports is accepted; nothing is stored, so setting it
// changes no state.
int32_t MP3ParserSetReadMode(ParserHandle handle, uint32_t mode) {
    if (!handle) return RESULT_INVALID_PARAM;
    return mode == READ_MODE_FILE ? RESULT_OK : RESULT_NOT_SUPPORTED;
}

int32_t MP3ParserEnableTrack(ParserHandle, uint32_t, uint32_t) { return RESULT_OK; }

// The first query on a stream that is not constant bit rate scans it once,
// making the duration exact and building the seek index. With accurate
// seeks, it builds the index those need too (where a table of contents or
// a constant bit rate would have spared the scan), so that a host can have
// the scan made early, off its playback thread.
int32_t MP3ParserGetTrackDuration(ParserHandle handle, uint32_t, uint64_t *duration_us) {
    if (!handle || !duration_us) return RESULT_INVALID_PARAM;
    AudioParserBase &e = engine(handle);
    // Nothing here remembers an earlier scan: the call is made on each query while cbr is 0, and
    // scanning only once rests with the engine. The duration is read after both calls so that the
    // answer includes what they changed.
    if (e.cbr == 0) ParserCalculateVBRDuration(&e);
    if (e.accurate.enabled) AccurateSeekIndex(&e);
    *duration_us = e.duration_us;
    return RESULT_OK;
}

int32_t MP3ParserGetMovieDuration(ParserHandle handle, uint64_t *duration_us) {
    if (!handle || !duration_us) return RESULT_INVALID_PARAM;
    const AudioParserBase &e = engine(handle);
    // A file of exactly 6291456 bytes (6 MiB) still takes the scanning path; one byte more, or any
    // stream flag such as live, gets the engine's present duration without starting a scan. The
    // host should therefore expect this call to block on small files.
    if (e.file_size <= MOVIE_SCAN_LIMIT && e.stream_flags == 0) return MP3ParserGetTrackDuration(handle, 0, duration_us);
    *duration_us = e.duration_us;
    return RESULT_OK;
}

// The size and value slots are cleared first, so a failed lookup in this function leaves 0 and
// null. For the two gapless items *value points into the instance itself: nothing is copied, and
// the pointer dies with MP3DeleteParser. They are stored as signed 32-bit numbers, and a delay of
// -1 (out of range) read as unsigned would appear as 4294967295.
int32_t MP3ParserGetMetaData(ParserHandle handle, uint32_t id, uint32_t *kind, const uint8_t **value,
                             uint32_t *size) {
    if (!handle || !kind || !value || !size) return RESULT_INVALID_PARAM;
    *size = 0;
    *value = nullptr;
    // The encoder tag of the first frame outranks an "iTunSMPB" comment.
    if (handle->gapless_present && (id == META_ENCODER_DELAY || id == META_ENCODER_PADDING)) {
        *kind = META_KIND_UINT32;
        *size = sizeof(int32_t);
        *value = reinterpret_cast<const uint8_t *>(id == META_ENCODER_DELAY ? &handle->encoder_delay
                                                                              : &handle->encoder_padding);
        return RESULT_OK;
    }
    // Reached for every other ID, and for delay and padding when the first frame had no encoder
    // tag; then the ID3 reader, if there is one, answers.
    if (engine(handle).id3 == nullptr) return RESULT_INVALID_PARAM;
    return ID3ParserGetMetaData(engine(handle).id3, id, kind, value, size);
}

int32_t MP3ParserGetFileNextSample(ParserHandle handle, uint32_t *track, uint8_t **buffer, void **buffer_context,
                                   uint32_t *size, uint64_t *time_us, uint64_t *following, uint32_t *flags) {
    if (!handle || !track || !buffer || !buffer_context || !size || !time_us || !following || !flags)
        return RESULT_INVALID_PARAM;
    *track = 0;
    // The instance's engine decodes with the MP3 callbacks it was created with.
    return mp3p::deliver_sample<mp3p::Decode::MP3>(&engine(handle), handle->buffer_ops, handle->context, buffer,
                                                   buffer_context, size, time_us, following, flags);
}

int32_t MP3ParserSeek(ParserHandle handle, uint32_t, uint64_t *time_us, uint32_t mode) {
    if (!handle || !time_us) return RESULT_INVALID_PARAM;
    // The host's slot itself is passed on, not a copy. Signed and unsigned forms of one integer
    // type may alias, so the cast is legal, but a time of 2^63 or more would reach the engine as
    // negative.
    return Seek(&engine(handle), reinterpret_cast<int64_t *>(time_us), mode);
}

}  // extern "C"
