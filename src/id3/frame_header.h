// ID3v2 frame headers: their layout by version, and the one reading of a
// header at a position that every walk over the frames goes through (the
// 2.4 normalisation at load time and the iterator afterwards).
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "id3/id3_core.h"

namespace mp3p::id3 {

// Frame headers:
//   2.2  id(3) size(3, big-endian)
//   2.3  id(4) size(4, big-endian) status(1) format(1)  format %ijk00000
//        i compressed, j encrypted, k grouping
//   2.4  id(4) size(4, synchsafe)  status(1) format(1)  format %0h00kmnp
//        h grouping, k compressed, m encrypted, n unsynchronised,
//        p data length indicator (4 synchsafe bytes before the data)
// A frame's size excludes its header. Four (2.2: three) zero identifier
// bytes start the padding.
enum class SizeField : uint8_t { BigEndian24, BigEndian32, Synchsafe32 };
struct FrameGeometry {
    uint32_t id_len;
    uint32_t header_len;
    SizeField size_field;
    uint8_t unreadable;  // format flags of frames we cannot decode (compressed, encrypted)
};
inline constexpr FrameGeometry GEOMETRY_V22{3, 6, SizeField::BigEndian24, 0x00};
inline constexpr FrameGeometry GEOMETRY_V23{4, 10, SizeField::BigEndian32, 0xC0};
inline constexpr FrameGeometry GEOMETRY_V24{4, 10, SizeField::Synchsafe32, 0x0C};
// iTunes and older taggers write 2.4 sizes as plain 32-bit numbers.
inline constexpr FrameGeometry GEOMETRY_V24_PLAIN{4, 10, SizeField::BigEndian32, 0x0C};
inline constexpr uint32_t FORMAT_FLAGS_AT = 9;  // second flag byte of a 10-byte header

inline constexpr uint8_t V24_FRAME_DATA_LENGTH = 0x01;
inline constexpr uint8_t V24_FRAME_UNSYNC = 0x02;

[[nodiscard]] constexpr const FrameGeometry *geometry_of(uint32_t version) {
    switch (version) {
    case ID3_V2_2: return &GEOMETRY_V22;
    case ID3_V2_3: return &GEOMETRY_V23;
    case ID3_V2_4: return &GEOMETRY_V24;
    default: return nullptr;
    }
}

[[nodiscard]] inline bool all_zero(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// What stands at a position of the tag bytes.
enum class HeaderAt : uint8_t {
    Frame,       // a header; its size field is read
    End,         // no whole header fits before the tag size, or the padding starts here
    Unreadable,  // a synchsafe size with a byte of bit 7 set: no size at all
};
struct FrameHeader {
    uint8_t *bytes = nullptr;  // the header's first byte
    uint32_t size = 0;         // the size field as read: data bytes, excluding the header
};

// The header at pos in the core's tag bytes, read by the geometry. Whether
// the frame fits the tag is the caller's question, since the walks answer a
// frame that does not differently.
[[nodiscard]] inline HeaderAt header_at(const ID3Core &core, const FrameGeometry &g, uint64_t pos, FrameHeader &out) {
    if (pos + g.header_len > core.tag_size) return HeaderAt::End;
    uint8_t *h = core.tag_bytes + pos;
    if (all_zero(h, g.id_len)) return HeaderAt::End;
    out.bytes = h;
    switch (g.size_field) {
    case SizeField::BigEndian24: out.size = be24(h + 3); break;
    case SizeField::BigEndian32: out.size = be32(h + 4); break;
    case SizeField::Synchsafe32:
        if (!read_synchsafe(h + 4, out.size)) return HeaderAt::Unreadable;
        break;
    }
    return HeaderAt::Frame;
}

// Drops every 0x00 that follows a 0xFF in p[0..n), in place, and returns
// the new length (unsync.cpp).
[[nodiscard]] uint32_t drop_unsync_zeros(uint8_t *p, uint32_t n);

// Rewrites the frame headers of a 2.4 body loaded into the core (after its
// extended header) into the canonical form; false when no size reading
// makes a frame walk of them (v24_frames.cpp).
[[nodiscard]] bool normalise_v24_frames(ID3Core *core);

}  // namespace mp3p::id3
