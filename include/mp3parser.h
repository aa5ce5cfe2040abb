/*
 * MP3 parser plug-in: public interface.
 *
 * A host loads the shared library, resolves ZelParserQueryInterface and asks
 * it for entry points by interface ID. Everything the library reads, allocates
 * or hands out goes through the three callback tables the host passes at
 * creation. This header compiles as C99 and as C++.
 */
#ifndef MP3PARSER_H
#define MP3PARSER_H

#include <stdint.h>

/* The release this header belongs to, for hosts that check it when they
   compile. MP3ParserVersionInfo answers a fixed text of its own. */
#define MP3PARSER_VERSION_MAJOR 3
#define MP3PARSER_VERSION_MINOR 3
#define MP3PARSER_VERSION_PATCH 12

#if defined(__GNUC__)
#define MP3PARSER_API __attribute__((visibility("default")))
#else
#define MP3PARSER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes, returned as signed 32-bit integers. */
#define RESULT_OK 0
#define RESULT_END_OF_STREAM 1
#define RESULT_ERROR (-1)
#define RESULT_NOT_SUPPORTED (-5)
#define RESULT_INVALID_PARAM (-6)
#define RESULT_NO_MEMORY (-7)
#define RESULT_OPEN_FAILED (-10)
#define RESULT_NOT_RECOGNISED (-20)

/* Interface IDs for ZelParserQueryInterface. Every other ID has no entry point. */
#define QID_VERSION_INFO 0u
#define QID_CREATE_PARSER 1u
#define QID_DELETE_PARSER 2u
#define QID_CREATE_PARSER2 5u
#define QID_INITIALIZE_INDEX 10u
#define QID_IMPORT_INDEX 11u
#define QID_EXPORT_INDEX 12u
#define QID_IS_SEEKABLE 20u
#define QID_MOVIE_DURATION 21u
#define QID_META_DATA 23u
#define QID_NUM_TRACKS 25u
#define QID_TRACK_TYPE 30u
#define QID_TRACK_DURATION 31u
#define QID_BIT_RATE 36u
#define QID_CODEC_SPECIFIC_INFO 37u
#define QID_AUDIO_NUM_CHANNELS 60u
#define QID_AUDIO_SAMPLE_RATE 61u
#define QID_AUDIO_BITS_PER_SAMPLE 62u
#define QID_GET_READ_MODE 100u
#define QID_SET_READ_MODE 101u
#define QID_ENABLE_TRACK 105u
#define QID_FILE_NEXT_SAMPLE 115u
#define QID_SEEK 120u

/* Creation flags of MP3CreateParser2; all other bits are ignored. */
#define CREATE_FLAGS_LIVE 3u                 /* bits 0 and 1 together */
#define CREATE_FLAG_NO_TEXT_CONVERSION 16u   /* leave ISO-8859-1 text as it is */
/* Seeks land at the start of the frame that holds the target, and time
 * stamps are the frames' true times; see the integrator's guide. */
#define CREATE_FLAG_ACCURATE_SEEK 256u

/* Sample flags. */
#define SAMPLE_FLAG_WHOLE 1u
#define SAMPLE_FLAG_DISCONTINUITY 32u

/* Seek mode that refuses a target beyond the duration. */
#define SEEK_MODE_REFUSE_BEYOND_END 3u

/* Metadata IDs. */
#define META_TITLE 0u
#define META_GENRE 2u
#define META_ARTIST 3u
#define META_COPYRIGHT 4u
#define META_YEAR 6u
#define META_ALBUM 8u
#define META_ARTWORK 11u
#define META_COMPOSER 12u
#define META_TRACK_NUMBER 23u
#define META_ENCODER_DELAY 31u
#define META_ENCODER_PADDING 32u
#define META_DISC_NUMBER 33u
#define META_ALBUM_ARTIST 40u

/* Metadata value kinds. */
#define META_KIND_TEXT 0u
#define META_KIND_JPEG 5u
#define META_KIND_PNG 6u
#define META_KIND_BMP 7u
#define META_KIND_GIF 8u
#define META_KIND_UINT32 12u

/* Index image kinds. */
#define INDEX_KIND_TOC 1u
#define INDEX_KIND_TABLE 8u

typedef struct ParserInstance *ParserHandle;

/* File callbacks. Slot order and count are part of the interface. Every call
 * gets the host's context as its last argument. */
typedef struct FileOps {
    void *(*Open)(const char *name, const char *mode, void *context);
    int32_t (*Close)(void *handle, void *context);
    int32_t (*Read)(void *handle, void *buffer, uint32_t count, void *context);
    int32_t (*Seek)(void *handle, int64_t offset, int32_t origin, void *context);
    int64_t (*Tell)(void *handle, void *context);
    int64_t (*Size)(void *handle, void *context);
    void (*Reserved6)(void);
    void (*Reserved7)(void);
    void (*Reserved8)(void);
} FileOps;

/* Memory callbacks; they get no context. */
typedef struct MemOps {
    void *(*Calloc)(uint32_t count, uint32_t size);
    void *(*Malloc)(uint32_t size);
    void (*Free)(void *block);
    void (*Reserved3)(void);
} MemOps;

/* Sample buffer callbacks. */
typedef struct BufferOps {
    uint8_t *(*RequestBuffer)(uint32_t stream, uint32_t *size, void **buffer_context, void *context);
    void (*ReleaseBuffer)(uint32_t stream, uint8_t *buffer, void *buffer_context, void *context);
} BufferOps;

typedef void (*ParserEntryPoint)(void);

/* Discovery. */
MP3PARSER_API int32_t ZelParserQueryInterface(uint32_t id, ParserEntryPoint *entry);

/* Entry points, also reachable by name. */
MP3PARSER_API const char *MP3ParserVersionInfo(void);
MP3PARSER_API int32_t MP3CreateParser(int32_t live, const FileOps *file_ops, const MemOps *mem_ops,
                                      const BufferOps *buffer_ops, void *context, ParserHandle *handle);
MP3PARSER_API int32_t MP3CreateParser2(uint32_t flags, const FileOps *file_ops, const MemOps *mem_ops,
                                       const BufferOps *buffer_ops, void *context, ParserHandle *handle);
MP3PARSER_API int32_t MP3DeleteParser(ParserHandle handle);

MP3PARSER_API int32_t MP3ParserInitializeIndex(ParserHandle handle);
MP3PARSER_API int32_t MP3ParserImportIndex(ParserHandle handle, const uint8_t *image, uint32_t size);
MP3PARSER_API int32_t MP3ParserExportIndex(ParserHandle handle, uint8_t *buffer, uint32_t *size);

MP3PARSER_API int32_t MP3ParserIsSeekable(ParserHandle handle, uint32_t *seekable);
MP3PARSER_API int32_t MP3ParserGetMovieDuration(ParserHandle handle, uint64_t *duration_us);
MP3PARSER_API int32_t MP3ParserGetMetaData(ParserHandle handle, uint32_t id, uint32_t *kind,
                                           const uint8_t **value, uint32_t *size);
MP3PARSER_API int32_t MP3ParserGetNumTracks(ParserHandle handle, uint32_t *count);
MP3PARSER_API int32_t MP3ParserGetTrackType(ParserHandle handle, uint32_t track, uint32_t *type,
                                            uint32_t *codec, void *reserved);
MP3PARSER_API int32_t MP3ParserGetTrackDuration(ParserHandle handle, uint32_t track, uint64_t *duration_us);
MP3PARSER_API int32_t MP3ParserGetBitRate(ParserHandle handle, uint32_t track, uint32_t *bit_rate);
MP3PARSER_API int32_t MP3ParserGetCodecSpecificInfo(ParserHandle handle, uint32_t track, const uint8_t **data,
                                                    uint32_t *size);
MP3PARSER_API int32_t MP3ParserGetAudioNumChannels(ParserHandle handle, uint32_t track, uint32_t *channels);
MP3PARSER_API int32_t MP3ParserGetAudioSampleRate(ParserHandle handle, uint32_t track, uint32_t *rate);
MP3PARSER_API int32_t MP3ParserGetAudioBitsPerSample(ParserHandle handle, uint32_t track, uint32_t *bits);
MP3PARSER_API int32_t MP3ParserGetAudioBlockAlign(ParserHandle handle, uint32_t track, uint32_t *align);
MP3PARSER_API int32_t MP3ParserGetReadMode(ParserHandle handle, uint32_t *mode);
MP3PARSER_API int32_t MP3ParserSetReadMode(ParserHandle handle, uint32_t mode);
MP3PARSER_API int32_t MP3ParserEnableTrack(ParserHandle handle, uint32_t track, uint32_t enable);
MP3PARSER_API int32_t MP3ParserGetFileNextSample(ParserHandle handle, uint32_t *track, uint8_t **buffer,
                                                 void **buffer_context, uint32_t *size, uint64_t *time_us,
                                                 uint64_t *following, uint32_t *flags);
MP3PARSER_API int32_t MP3ParserSeek(ParserHandle handle, uint32_t track, uint64_t *time_us, uint32_t mode);

/* Entry-point types, for hosts that fetch them through ZelParserQueryInterface. */
typedef const char *(*MP3ParserVersionInfoFn)(void);
typedef int32_t (*MP3CreateParserFn)(int32_t, const FileOps *, const MemOps *, const BufferOps *, void *,
                                     ParserHandle *);
typedef int32_t (*MP3CreateParser2Fn)(uint32_t, const FileOps *, const MemOps *, const BufferOps *, void *,
                                      ParserHandle *);
typedef int32_t (*MP3DeleteParserFn)(ParserHandle);
typedef int32_t (*MP3ParserInitializeIndexFn)(ParserHandle);
typedef int32_t (*MP3ParserImportIndexFn)(ParserHandle, const uint8_t *, uint32_t);
typedef int32_t (*MP3ParserExportIndexFn)(ParserHandle, uint8_t *, uint32_t *);
typedef int32_t (*MP3ParserIsSeekableFn)(ParserHandle, uint32_t *);
typedef int32_t (*MP3ParserGetMovieDurationFn)(ParserHandle, uint64_t *);
typedef int32_t (*MP3ParserGetMetaDataFn)(ParserHandle, uint32_t, uint32_t *, const uint8_t **, uint32_t *);
typedef int32_t (*MP3ParserGetNumTracksFn)(ParserHandle, uint32_t *);
typedef int32_t (*MP3ParserGetTrackTypeFn)(ParserHandle, uint32_t, uint32_t *, uint32_t *, void *);
typedef int32_t (*MP3ParserGetTrackDurationFn)(ParserHandle, uint32_t, uint64_t *);
typedef int32_t (*MP3ParserGetU32Fn)(ParserHandle, uint32_t, uint32_t *); /* bit rate, channels, rate, bits */
typedef int32_t (*MP3ParserGetCodecSpecificInfoFn)(ParserHandle, uint32_t, const uint8_t **, uint32_t *);
typedef int32_t (*MP3ParserGetReadModeFn)(ParserHandle, uint32_t *);
typedef int32_t (*MP3ParserSetReadModeFn)(ParserHandle, uint32_t);
typedef int32_t (*MP3ParserEnableTrackFn)(ParserHandle, uint32_t, uint32_t);
typedef int32_t (*MP3ParserGetFileNextSampleFn)(ParserHandle, uint32_t *, uint8_t **, void **, uint32_t *,
                                                uint64_t *, uint64_t *, uint32_t *);
typedef int32_t (*MP3ParserSeekFn)(ParserHandle, uint32_t, uint64_t *, uint32_t);

/* The standard's tables (ISO/IEC 11172-3, ISO/IEC 13818-3), read-only.
 * mp3_bit_rate: kbit/s by [bit-rate index][V1L1, V1L2, V1L3, V2L1, V2L2, V2L3].
 * sampling_rate: Hz by [sample-rate index][MPEG-1, MPEG-2, MPEG-2.5].
 * sample_per_frame: by [layer - 1][version index].
 * lay3_side_info_size: bytes by [2 - channels][version index]. */
MP3PARSER_API extern const int16_t mp3_bit_rate[16][6];
MP3PARSER_API extern const uint32_t sampling_rate[4][3];
MP3PARSER_API extern const uint32_t sample_per_frame[3][3];
MP3PARSER_API extern const uint32_t lay3_side_info_size[2][3];

#ifdef __cplusplus
}
#endif

#endif /* MP3PARSER_H */
