// The information tag that encoders put in the first Layer III frame:
// "Xing"/"Info" (with the encoder tag after it) or "VBRI".
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "mp3/header_fields.h"
#include "mp3parser_frame.h"

namespace mp3p {

// Bytes from the tag position that must be in the buffer before the tag is
// looked at: name (4), flags (4), frames (4), bytes (4), table of contents (100).
inline constexpr uint32_t INFO_TAG_MIN_BYTES = 116;

enum class TagProbe {
    Done,          // r holds whatever tag there is (maybe none)
    NeedMoreData,  // the buffer ends before the tag could be settled
};

// What the stream description reports of an information tag besides the
// record's fields: which tag it is, and the encoder tag's version string and
// bit-rate method.
struct InfoTagFacts {
    uint32_t kind = 0;                        // INFO_FRAME_ of the public header
    uint32_t encoder_method = 0xFFFFFFFFu;    // 0 to 15; all ones without an encoder tag
    char encoder[10] = {};                    // NUL-terminated
};

// Probes the Layer III frame whose header starts at frame_start in buf and
// fills the tag fields of r, and of facts when given. Without a record it
// only settles whether the buffer holds enough of the frame to decide its
// tag, which is all a frame after the first needs. Reads nothing at or
// beyond buf.size.
[[nodiscard]] TagProbe probe_info_tag(ByteView buf, uint32_t frame_start, const FrameHeader &h, Mp3HeaderInfo *r,
                                      InfoTagFacts *facts = nullptr);

[[nodiscard]] inline bool same4(const uint8_t *p, const char (&name)[5]) { return std::memcmp(p, name, 4) == 0; }

// The names the tags go by in the stream, 4 bytes each: the information
// tags, with the kind the stream description reports, and the encoder tags
// that may follow a "Xing"/"Info" tag's fields. Every test of a name is
// against these.
struct InfoTagName {
    char name[5];
    uint32_t kind;  // INFO_FRAME_
};
inline constexpr std::array<InfoTagName, 3> INFO_TAG_NAMES{
    {{"Xing", INFO_FRAME_XING}, {"Info", INFO_FRAME_INFO}, {"VBRI", INFO_FRAME_VBRI}}};
struct EncoderTagName {
    char name[5];
};
inline constexpr std::array<EncoderTagName, 3> ENCODER_TAG_NAMES{{{"LAME"}, {"Lavf"}, {"Lavc"}}};

// The information tag named by the 4 bytes at p; INFO_FRAME_NONE for none.
[[nodiscard]] inline uint32_t info_tag_named(const uint8_t *p) {
    for (const InfoTagName &t : INFO_TAG_NAMES)
        if (same4(p, t.name)) return t.kind;
    return INFO_FRAME_NONE;
}

// Whether the 4 bytes at p name an encoder tag.
[[nodiscard]] inline bool encoder_tag_named(const uint8_t *p) {
    for (const EncoderTagName &t : ENCODER_TAG_NAMES)
        if (same4(p, t.name)) return true;
    return false;
}

}  // namespace mp3p
