// The information tag that encoders put in the first Layer III frame:
// "Xing"/"Info" (with the encoder tag after it) or "VBRI".
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "mp3/header_fields.h"
#include "mp3/header_info.h"

namespace mp3p {

// Bytes from the tag position that must be in the buffer before the tag is
// looked at: name (4), flags (4), frames (4), bytes (4), table of contents (100).
inline constexpr uint32_t INFO_TAG_MIN_BYTES = 116;

enum class TagProbe {
    Done,          // r holds whatever tag there is (maybe none)
    NeedMoreData,  // the buffer ends before the tag could be settled
};

// Probes the Layer III frame whose header starts at frame_start in buf and
// fills the tag fields of r. Reads nothing at or beyond buf.size.
[[nodiscard]] TagProbe probe_info_tag(ByteView buf, uint32_t frame_start, const FrameHeader &h, Mp3HeaderInfo &r);

// The same decision as probe_info_tag without a record: whether the buffer
// holds enough of the frame to settle its tag. Nothing is stored, so this is
// what a frame needs whose tag is of no use (every frame after the first).
[[nodiscard]] TagProbe info_tag_settled(ByteView buf, uint32_t frame_start, const FrameHeader &h);

}  // namespace mp3p
