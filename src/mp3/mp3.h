// MPEG audio frame layer: header decoding, frame search, first-frame tags and
// the format callbacks handed to the engine.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "engine/format.h"
#include "mp3parser_frame.h"


// Header tests return these; note that 0 means valid.
inline constexpr int32_t HEADER_VALID = 0;
inline constexpr int32_t HEADER_INVALID = 1;

// Mp3GetFrameSize, mp3_check_next_frame_header, mp3_parser_get_id3_v2_size
// and mp3_parser_parse_frame_header are declared in the public header.

MP3_EXPORT int32_t Mp3ParserFileHeader(AudioFileInfo *info, const uint8_t *data, uint32_t length);
MP3_EXPORT int32_t Mp3ParserFrame(AudioFrameInfo *rec, const uint8_t *data, uint32_t length);
