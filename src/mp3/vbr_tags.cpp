// Xing/Info, VBRI and the LAME-style encoder tag in the first Layer III frame.
#include "mp3/vbr_tags.h"

#include <cstring>

#include "mp3parser_frame.h"

namespace mp3p {

namespace {

// Xing/Info, offsets from the tag position:
//   0  "Xing" (VBR) or "Info" (CBR, written by LAME and FFmpeg)
//   4  flags, big-endian; bit 0 frames, bit 1 bytes, bit 2 table of contents
//   8  then only the fields whose flag is set: frames (4), bytes (4), toc (100)
//   .. quality (4): skipped whatever flag bit 3 says
//   .. encoder tag
inline constexpr uint32_t XING_FLAG_FRAMES = 0x1;
inline constexpr uint32_t XING_FLAG_BYTES = 0x2;
inline constexpr uint32_t XING_FLAG_TOC = 0x4;
inline constexpr uint32_t XING_FIELDS_AT = 8;
inline constexpr uint32_t TOC_BYTES = 100;
inline constexpr uint32_t QUALITY_BYTES = 4;
static_assert(XING_FIELDS_AT + 4 + 4 + TOC_BYTES == INFO_TAG_MIN_BYTES);
static_assert(sizeof(Mp3HeaderInfo{}.toc) == TOC_BYTES);

// VBRI (Fraunhofer), offsets from the tag position: "VBRI" (4), version (2),
// delay (2), quality (2), bytes (4), frames (4), then its own table of
// contents, which nothing here uses.
inline constexpr uint32_t VBRI_BYTES_AT = 10;
inline constexpr uint32_t VBRI_FRAMES_AT = 14;
static_assert(VBRI_FRAMES_AT + 4 <= INFO_TAG_MIN_BYTES);

// Encoder tag, offsets from its name: "LAME"/"Lavf"/"Lavc" and the rest of
// the version string (9), revision and VBR method (1), lowpass (1), peak
// amplitude (4), radio and audiophile replay gain (2 + 2), encoding flags and
// ATH type (1), bit rate (1): 21 bytes, then 12 bits of encoder delay and 12
// bits of padding.
inline constexpr uint32_t ENCODER_VERSION_BYTES = 9;  // then the revision and method byte
inline constexpr uint32_t ENCODER_DELAYS_AT = ENCODER_VERSION_BYTES + 1 + 1 + 4 + 2 + 2 + 1 + 1;
inline constexpr uint32_t ENCODER_TAG_BYTES = ENCODER_DELAYS_AT + 3;
static_assert(ENCODER_DELAYS_AT == 21);
// The furthest byte ever read: every Xing field present puts the name at
// the tag + 120 and the delays up to the tag + 143.
static_assert(INFO_TAG_MIN_BYTES + QUALITY_BYTES + ENCODER_TAG_BYTES == 144);

// Above this the delay or padding is taken as junk; 3000 itself is kept.
inline constexpr uint32_t MAX_ENCODER_SAMPLES = 3000;

// Positions are 64-bit so that no sum of an offset near the end of a 4 GiB
// buffer and a field offset can wrap, whatever the width of size_t.
[[nodiscard]] bool fits(ByteView buf, uint64_t off, uint64_t n) { return off <= buf.size && n <= buf.size - off; }

[[nodiscard]] int32_t encoder_samples(uint32_t stored) {
    return stored > MAX_ENCODER_SAMPLES ? -1 : int32_t(stored);
}

// The encoder tag after the Xing/Info fields, at name_at. frame_end bounds
// what the frame itself can hold.
TagProbe read_encoder_tag(ByteView buf, uint64_t name_at, uint64_t frame_end, Mp3HeaderInfo *r,
                          InfoTagFacts *facts) {
    if (!fits(buf, name_at, ENCODER_TAG_BYTES)) {
        // A readable name that is no encoder's settles it now.
        if (fits(buf, name_at, 4) && !encoder_tag_named(buf.data + name_at)) return TagProbe::Done;
        // The tag can only be inside the frame: when the frame reaches that
        // far the rest of it will show the tag; otherwise it has none.
        return name_at + ENCODER_TAG_BYTES <= frame_end ? TagProbe::NeedMoreData : TagProbe::Done;
    }
    const uint8_t *p = buf.data + name_at;
    if (!r || !encoder_tag_named(p)) return TagProbe::Done;
    const uint32_t delays = be24(p + ENCODER_DELAYS_AT);
    r->has_lame_tag = 1;
    r->encoder_delay = encoder_samples(delays >> 12);
    r->encoder_padding = encoder_samples(delays & 0xFFF);
    if (facts) {
        // The version string: 9 bytes, of which a short one is padded with
        // zeros or blanks; only printable ASCII is kept.
        uint32_t n = 0;
        for (uint32_t i = 0; i < ENCODER_VERSION_BYTES && p[i] >= 0x20 && p[i] < 0x7F; ++i) facts->encoder[n++] = char(p[i]);
        while (n > 0 && facts->encoder[n - 1] == ' ') --n;
        facts->encoder[n] = '\0';
        facts->encoder_method = p[ENCODER_VERSION_BYTES] & 0x0Fu;
    }
    return TagProbe::Done;
}

// Called with the tag's first INFO_TAG_MIN_BYTES in the buffer, which is all
// that is read up to the table of contents. Without a record only the
// flags are read, for where the encoder tag would be.
TagProbe read_xing(ByteView buf, uint64_t tag, uint32_t kind, uint64_t frame_end, Mp3HeaderInfo *r,
                   InfoTagFacts *facts) {
    // Only the low byte of the big-endian flags field carries defined bits.
    const uint32_t flags = buf.data[tag + 7];
    uint64_t cur = tag + XING_FIELDS_AT;
    const uint8_t *frames = buf.data + cur;
    if (flags & XING_FLAG_FRAMES) cur += 4;
    const uint8_t *bytes = buf.data + cur;
    if (flags & XING_FLAG_BYTES) cur += 4;
    const uint8_t *toc = buf.data + cur;
    if (flags & XING_FLAG_TOC) cur += TOC_BYTES;
    if (r) {
        r->has_xing = 1;
        if (flags & XING_FLAG_FRAMES) r->total_frames = be32(frames);
        if (flags & XING_FLAG_BYTES) r->total_bytes = be32(bytes);
        if (flags & XING_FLAG_TOC) std::memcpy(r->toc, toc, TOC_BYTES);
    }
    if (facts) facts->kind = kind;
    return read_encoder_tag(buf, cur + QUALITY_BYTES, frame_end, r, facts);
}

}  // namespace

TagProbe probe_info_tag(ByteView buf, uint32_t frame_start, const FrameHeader &h, Mp3HeaderInfo *r,
                        InfoTagFacts *facts) {
    // The side information sits between the header and the tag; its size
    // depends on version and channels only (h.tag_at, from
    // lay3_side_info_size). A CRC after the header does not move the tag:
    // lame -p writes it at the same place, and FFmpeg reads it there too.
    const uint64_t tag = uint64_t(frame_start) + h.tag_at;
    if (!fits(buf, tag, INFO_TAG_MIN_BYTES)) return TagProbe::NeedMoreData;

    const uint8_t *name = buf.data + tag;
    const uint64_t frame_end = uint64_t(frame_start) + h.frame_length;
    const uint32_t kind = info_tag_named(name);
    if (kind == INFO_FRAME_XING || kind == INFO_FRAME_INFO) return read_xing(buf, tag, kind, frame_end, r, facts);
    if (r && kind == INFO_FRAME_VBRI) {
        if (facts) facts->kind = kind;
        r->has_vbri = 1;
        r->total_bytes = be32(name + VBRI_BYTES_AT);
        r->total_frames = be32(name + VBRI_FRAMES_AT);
    }
    return TagProbe::Done;
}

}  // namespace mp3p
