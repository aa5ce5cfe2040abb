// The frame search for the later frames of a scan, for the frame callback:
// the same search as mp3_parser_parse_frame_header with a reference, reduced
// to what that callback uses of a later frame.
#pragma once

#include <cstdint>

#include "mp3/header_fields.h"
#include "mp3/header_info.h"

namespace mp3p {

enum class LaterFrame {
    Found,         // h and offset describe the frame
    NotFound,      // no header of the reference's stream in the bytes
    NeedMoreData,  // the bytes end before the candidate could be settled
};

// Finds the first frame in bytes[0, length) with the version, layer and
// sample rate of reference, exactly as mp3_parser_parse_frame_header does
// with that reference; on Found, h is its decoded header and offset the
// offset of that header. No information tag is stored: a later frame's tag
// only decides whether the bytes suffice. Reads nothing at or beyond length.
[[nodiscard]] LaterFrame find_later_frame(const uint8_t *bytes, uint32_t length, const Mp3HeaderInfo &reference,
                                          FrameHeader &h, uint32_t &offset);

}  // namespace mp3p
