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
/* Metadata as people read it: genre numbers as names, ID3v1's "no genre"
 * and track 0 as absent values, the front cover as the picture. */
#define CREATE_FLAG_READABLE_TAGS 512u
/* An open that trusts a complete information frame (Xing, Info or VBRI with
 * frame and byte counts) and skips the probe's middle and end segments. */
#define CREATE_FLAG_QUICK_OPEN 1024u

/* Sample flags. */
#define SAMPLE_FLAG_WHOLE 1u
#define SAMPLE_FLAG_DISCONTINUITY 32u
/* With CREATE_FLAG_ACCURATE_SEEK only: the first sample after bytes that
 * resynchronisation passed over. */
#define SAMPLE_FLAG_AFTER_SKIP 64u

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
/* The index of CREATE_FLAG_ACCURATE_SEEK: the playthrough as far as its
 * walks have come; written and read only by instances with that flag. */
#define INDEX_KIND_PLAYTHROUGH 80u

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

/* The stream description: an extension, reached through an interface ID of
 * its own, far from the others. The host sets `size` to the size of the
 * record it has (sizeof(Mp3StreamInfo) of the header it was built with); the
 * library fills at most that many bytes, writes back in `size` how many it
 * filled, and never writes beyond them. Later releases add fields only at
 * the end, so a record from an older header stays valid. Fields the library
 * does not know (a live stream, a file with no tag) are 0. */
#define QID_STREAM_INFO 1000u
#define MP3_STREAM_INFO_VERSION 1u

/* Mp3StreamInfo.bit_rate_mode */
#define BIT_RATE_MODE_UNKNOWN 0u
#define BIT_RATE_MODE_CONSTANT 1u
#define BIT_RATE_MODE_VARIABLE 2u
#define BIT_RATE_MODE_AVERAGE 3u
/* Mp3StreamInfo.bit_rate_mode_source: what says so */
#define BIT_RATE_FROM_PROBE 1u        /* the three-segment probe of the open */
#define BIT_RATE_FROM_ENCODER_TAG 2u  /* the encoder tag's method (encoder_method) */
#define BIT_RATE_FROM_INFO_FRAME 3u   /* "Info" constant, "Xing" and "VBRI" variable */

/* Mp3StreamInfo.info_frame */
#define INFO_FRAME_NONE 0u
#define INFO_FRAME_XING 1u
#define INFO_FRAME_INFO 2u
#define INFO_FRAME_VBRI 3u

/* Mp3StreamInfo.duration_source */
#define DURATION_UNKNOWN 0u           /* a live stream */
#define DURATION_FROM_BIT_RATE 1u     /* data length over the average bit rate: an estimate */
#define DURATION_FROM_INFO_FRAME 2u   /* the information frame's frame count */
#define DURATION_FROM_SCAN 3u         /* every frame counted */
#define DURATION_FROM_INDEX 4u        /* an imported index image */

typedef struct Mp3StreamInfo {
    uint32_t size;                 /* in: the record's size; out: bytes filled */
    uint32_t version;              /* MP3_STREAM_INFO_VERSION */

    /* The first audio frame. */
    uint32_t mpeg_version;         /* 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5 */
    uint32_t layer;                /* 1, 2 or 3 */
    uint32_t channel_mode;         /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    uint32_t sample_rate;          /* Hz */
    uint32_t channels;
    uint32_t samples_per_frame;

    uint32_t bit_rate_mode;        /* BIT_RATE_MODE_ */
    uint32_t bit_rate_mode_source; /* BIT_RATE_FROM_ */
    uint32_t encoder_method;       /* the encoder tag's bit-rate method, 0 to 15; 0xFFFFFFFF without one */

    /* The information frame, which is never delivered. */
    uint32_t info_frame;           /* INFO_FRAME_ */
    uint32_t info_frame_length;    /* bytes, header included */
    uint32_t info_frames;          /* its frame count, 0 when absent */
    uint32_t info_bytes;           /* its byte count, 0 when absent */
    uint32_t info_has_toc;         /* 1: a usable table of contents */

    /* Where the audio lies, as file offsets. */
    uint64_t stream_begin;         /* the information frame, else the first audio frame */
    uint64_t audio_begin;          /* the first frame delivered */
    uint64_t audio_end;            /* end of the audio data; all ones when unknown */

    /* Tags. */
    uint32_t id3v2_version;        /* major version 2, 3 or 4; 0 without a leading tag */
    uint32_t id3v2_revision;
    uint32_t id3v2_size;           /* bytes of leading tag, header and footer included */
    uint32_t has_id3v1;            /* 1: the last 128 bytes are an ID3v1 record */

    /* The encoder tag after a Xing or Info frame. */
    char encoder[24];              /* its encoder string, e.g. "LAME3.100", NUL-terminated; "" without one */
    uint32_t gapless_present;      /* 1: the next two fields hold the tag's values */
    int32_t encoder_delay;         /* samples; -1 when the stored value is out of range */
    int32_t encoder_padding;
    uint32_t reserved0;

    /* Length. */
    uint64_t total_samples;        /* samples of every audio frame, before any gapless trimming */
    uint32_t total_samples_exact;  /* 1: counted (information frame, scan, imported index); 0: estimated */
    uint32_t duration_source;      /* DURATION_ */
    uint64_t duration_us;          /* as MP3ParserGetTrackDuration answers now, without starting a scan */

    /* Progress. */
    /* With CREATE_FLAG_ACCURATE_SEEK, the index that its seeks walk and grow. */
    uint64_t index_end;            /* file offset up to which the seek index covers the audio; 0: none */
    uint64_t index_duration_us;    /* the audio time the index covers */
    uint64_t skipped_bytes;        /* bytes resynchronisation has passed over so far */
    uint32_t skips;                /* how many times it did */
    uint32_t reserved1;
} Mp3StreamInfo;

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
/* QID_STREAM_INFO: fills the host's record (see Mp3StreamInfo). A null
 * handle or record, or a size below 8: RESULT_INVALID_PARAM. It reads nothing
 * from the file and starts no scan. */
MP3PARSER_API int32_t MP3ParserGetStreamInfo(ParserHandle handle, Mp3StreamInfo *info);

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
typedef int32_t (*MP3ParserGetStreamInfoFn)(ParserHandle, Mp3StreamInfo *);

#ifdef __cplusplus
}
#endif

#endif /* MP3PARSER_H */
