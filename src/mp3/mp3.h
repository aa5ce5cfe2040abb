// MPEG audio frame layer: header decoding, frame search, first-frame tags and
// the format callbacks handed to the engine.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "engine/format.h"


// Header tests return these; note that 0 means valid.
inline constexpr int32_t HEADER_VALID = 0;
inline constexpr int32_t HEADER_INVALID = 1;

MP3_EXPORT int32_t Mp3GetFrameSize(uint32_t header, uint32_t *frame_length, uint32_t *sample_rate,
                                   uint32_t *channels, uint32_t *bit_rate, uint32_t *samples_per_frame);
MP3_EXPORT int32_t mp3_check_next_frame_header(const uint8_t *bytes, int32_t version, int32_t layer,
                                               int32_t sample_rate);
MP3_EXPORT uint32_t mp3_parser_get_id3_v2_size(const uint8_t *bytes);
MP3_EXPORT Mp3HeaderInfo mp3_parser_parse_frame_header(const uint8_t *bytes, uint32_t length,
                                                       const Mp3HeaderInfo *reference);

MP3_EXPORT int32_t Mp3ParserFileHeader(AudioFileInfo *info, const uint8_t *data, uint32_t length);
MP3_EXPORT int32_t Mp3ParserFrame(AudioFrameInfo *rec, const uint8_t *data, uint32_t length);
