/*
 * MP3 parser plug-in: the MPEG audio frame layer, for hosts and tools that
 * read frame headers as the library does. The parser's own interface is in
 * mp3parser.h, which does not include this header: the tables below are
 * exported data, and a host that never includes this header can use their
 * names for its own variables. Compiles as C99 and as C++.
 */
#ifndef MP3PARSER_FRAME_H
#define MP3PARSER_FRAME_H

#include <stdint.h>

#include "mp3parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One located frame's header values plus what its information tag says. */
typedef struct Mp3HeaderInfo {
    uint32_t frame_length;     /* bytes, header included; 0 when nothing was found */
    uint32_t frame_offset;     /* header offset in the buffer; the buffer length when none */
    uint32_t bit_rate;         /* kbit/s */
    uint32_t need_more_data;   /* 1: the buffer ended before the candidate was settled */
    uint32_t total_frames;     /* Xing/Info or VBRI frame count, 0 when absent */
    uint32_t total_bytes;      /* Xing/Info or VBRI byte count, 0 when absent */
    uint32_t sample_rate;      /* Hz */
    uint32_t samples_per_frame;
    uint32_t layer;            /* 1, 2 or 3 */
    uint32_t version;          /* 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5 */
    uint32_t has_xing;         /* "Xing" or "Info" */
    uint32_t has_vbri;
    uint32_t channels;
    uint8_t toc[100];          /* 256ths of total_bytes at each percent of the duration */
    uint32_t has_lame_tag;     /* "LAME", "Lavf" or "Lavc" after the Xing/Info fields */
    int32_t encoder_delay;     /* samples; -1 when the stored value is above 3000 */
    int32_t encoder_padding;
} Mp3HeaderInfo;

/* Decodes a 4-byte header given as a word, first byte in bits 31-24.
 * Returns 0 for a valid header (the outputs are written; channels may be
 * null), 1 otherwise. */
MP3PARSER_API int32_t Mp3GetFrameSize(uint32_t header, uint32_t *frame_length, uint32_t *sample_rate,
                                      uint32_t *channels, uint32_t *bit_rate, uint32_t *samples_per_frame);
/* 0 when the three bytes at `bytes` begin a header of the stream with this
 * version index, layer and sample rate; 1 otherwise. */
MP3PARSER_API int32_t mp3_check_next_frame_header(const uint8_t *bytes, int32_t version, int32_t layer,
                                                  int32_t sample_rate);
/* The total size of the ID3v2 tag that begins at `bytes` (10 readable
 * bytes), or 0. */
MP3PARSER_API uint32_t mp3_parser_get_id3_v2_size(const uint8_t *bytes);
/* The next frame in `bytes`: without a reference the first frame of a
 * stream, confirmed by the next header; with one, a later frame of the
 * reference's stream. */
MP3PARSER_API Mp3HeaderInfo mp3_parser_parse_frame_header(const uint8_t *bytes, uint32_t length,
                                                          const Mp3HeaderInfo *reference);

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

#endif /* MP3PARSER_FRAME_H */
