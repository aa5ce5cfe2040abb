// The information tag that encoders put in the first Layer III frame:
// "Xing"/"Info" (with the encoder tag after it) or "VBRI".
#pragma once

#include <cstdint>
#include <cstring>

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

[[nodiscard]] inline bool same4(const uint8_t *p, const char (&name)[5]) { return std::memcmp(p, name, 4) == 0; }
[[nodiscard]] inline bool is_xing_name(const uint8_t *p) { return same4(p, "Xing") || same4(p, "Info"); }

// probe_info_tag on a record that is thrown away, for the valid header at
// frame_start: the rare later frame with a Xing/Info tag, whose encoder tag
// may still want bytes. Out of line and taking no decoded header, so that
// the callers' decoded headers can stay in registers.
[[nodiscard]] TagProbe settle_xing_tag(ByteView buf, uint32_t frame_start);

// The same decision as probe_info_tag without a record: whether the buffer
// holds enough of the frame to settle its tag. Nothing is stored, so this is
// what a frame needs whose tag is of no use (every frame after the first).
// The header must lie inside the buffer (frame_start + 4 <= buf.size), which
// leaves a single test for the tag's 116 bytes.
[[nodiscard]] inline TagProbe info_tag_settled(ByteView buf, uint32_t frame_start, const FrameHeader &h) {
    if (buf.size - frame_start < size_t(h.tag_at) + INFO_TAG_MIN_BYTES) return TagProbe::NeedMoreData;
    // Only a Xing/Info tag can still want bytes, for its encoder tag.
    if (!is_xing_name(buf.data + frame_start + h.tag_at)) return TagProbe::Done;
    return settle_xing_tag(buf, frame_start);
}

}  // namespace mp3p
