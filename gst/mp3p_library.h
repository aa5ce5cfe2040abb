/*
 * The parser library as the element reaches it: loaded at the first pad
 * activation that needs it, resolved through ZelParserQueryInterface, and
 * kept for the life of the process.
 */
#ifndef MP3P_LIBRARY_H
#define MP3P_LIBRARY_H

#include <glib.h>

#include "mp3parser.h"
#include "mp3parser_frame.h"

G_BEGIN_DECLS

/* Mp3GetFrameSize of the frame layer, fetched by name. */
typedef int32_t (*Mp3pFrameSizeFn)(uint32_t header, uint32_t *frame_length, uint32_t *sample_rate,
                                   uint32_t *channels, uint32_t *bit_rate, uint32_t *samples_per_frame);
/* mp3_parser_parse_frame_header, likewise. */
typedef Mp3HeaderInfo (*Mp3pFrameHeaderFn)(const uint8_t *bytes, uint32_t length, const Mp3HeaderInfo *reference);

typedef struct {
    MP3CreateParser2Fn create;
    MP3DeleteParserFn destroy;
    MP3ParserGetFileNextSampleFn next_sample;
    MP3ParserSeekFn seek;
    MP3ParserGetTrackDurationFn track_duration;
    MP3ParserGetMetaDataFn meta_data;
    MP3ParserGetU32Fn sample_rate;
    MP3ParserGetU32Fn channels;
    MP3ParserGetU32Fn bit_rate;
    MP3ParserExportIndexFn export_index;
    MP3ParserImportIndexFn import_index;
    MP3ParserGetStreamInfoFn stream_info; /* null in a release without QID_STREAM_INFO */
    Mp3pFrameSizeFn frame_size;
    Mp3pFrameHeaderFn frame_header;       /* reads a first frame's Xing/Info/VBRI and encoder tags */
    const char *version;                  /* MP3ParserVersionInfo's text */
    char *path;                           /* the file dlopen found */
} Mp3pLibrary;

/* The library, loaded on the first call that succeeds; later calls return the
 * same table. A failure (no such library, a missing entry point) sets
 * `error` and is tried again on the next call. The name is
 * libmp3parser.so.1, found beside the plugin's folder or on the loader's
 * path, or the environment's MP3PARSER_LIBRARY. */
const Mp3pLibrary *mp3p_library_get(GError **error);

G_END_DECLS

#endif /* MP3P_LIBRARY_H */
