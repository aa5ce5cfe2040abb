// The frame search for the later frames of a scan, for the frame callback:
// the search of mp3_parser_parse_frame_header with a reference, reduced to
// what that callback uses of a later frame and held to the stream's own
// frames (find_later_frame). It runs once for every frame of every scan, so
// it is inline and keeps the decoded header in registers.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "mp3/header_fields.h"
#include "mp3/header_info.h"
#include "mp3/mp3.h"
#include "mp3/vbr_tags.h"

namespace mp3p {

// The first position from pos on at which a header can start: its sync bits
// set and all 4 of its bytes inside the buffer. length when there is none.
// The first byte of the sync is looked for with memchr, which passes over
// the audio data between two frames far faster than a byte-wise test.
[[nodiscard]] inline uint32_t find_sync(const uint8_t *bytes, uint32_t pos, uint32_t length) {
    if (length < HEADER_BYTES) return length;
    const uint32_t last = length - HEADER_BYTES;  // the last start with 4 bytes to read
    while (pos <= last) {
        if (bytes[pos] != 0xFF) {
            const void *hit = std::memchr(bytes + pos, 0xFF, size_t(last - pos) + 1);
            if (hit == nullptr) return length;
            pos = uint32_t(static_cast<const uint8_t *>(hit) - bytes);
        }
        if (has_sync(bytes + pos)) return pos;  // pos + 1 <= last: byte 1 is inside
        ++pos;
    }
    return length;
}

// A later frame must continue the first frame's stream.
[[nodiscard]] inline bool same_stream(const FrameHeader &h, const Mp3HeaderInfo &reference) {
    return h.version == reference.version && h.layer == reference.layer && h.sample_rate == reference.sample_rate;
}

enum class LaterFrame {
    Found,         // h and offset describe the frame
    NotFound,      // no header of the reference's stream in the bytes
    NeedMoreData,  // the bytes end before the candidate could be settled
};

// Where the confirming header of a frame ending at next is looked for: the
// computed end of the frame, or one byte before or after it when only there
// a sync shows. Encoders that miscount the padding slot are common enough to
// allow this much. The caller guarantees bytes next - 1 to next + 3.
[[nodiscard]] inline uint32_t confirmation_position(const uint8_t *bytes, uint32_t next) {
    if (has_sync(bytes + next)) return next;
    if (has_sync(bytes + next - 1)) return next - 1;
    if (has_sync(bytes + next + 1)) return next + 1;
    return next;
}

// Whether the header found at start is confirmed by a header of its stream
// one frame length on; NeedMoreData when the bytes end first.
[[nodiscard]] inline LaterFrame confirmed_by_next(const uint8_t *bytes, uint32_t length, uint32_t start,
                                                  const FrameHeader &h) {
    if (uint64_t(start) + h.frame_length + HEADER_BYTES > length) return LaterFrame::NeedMoreData;
    // frame_length >= 24, so next - 1 is inside the frame; at most next + 3 is read.
    const uint8_t *at = bytes + confirmation_position(bytes, start + h.frame_length);
    return mp3_check_next_frame_header(at, int32_t(h.version), int32_t(h.layer), int32_t(h.sample_rate)) ==
                   HEADER_VALID
               ? LaterFrame::Found
               : LaterFrame::NotFound;
}

// Finds the first frame in bytes[0, length) with the version, layer and
// sample rate of reference. The candidates and their tests are those of
// mp3_parser_parse_frame_header with that reference, with two differences
// that keep a scan on the stream's own frames:
//  - A frame lying whole in the bytes is settled whatever its tag area holds.
//    A frame shorter than the tag area (104 bytes at 32 kbit/s, common at the
//    end of a variable-bit-rate file) would otherwise wait for bytes that, at
//    the end of the data, never come, and go uncounted.
//  - A frame found only after bytes were passed over is taken only when the
//    header one frame length on confirms it, as a scan's first frame is. The
//    bytes did not start with a frame, so the scan has lost the stream (the
//    probe's seeks, damage), and a sync inside a frame body passes every
//    test a lone header can take: about one landing in two hundred in real
//    files would otherwise count a false frame, with its own bit rate.
// On Found, h is its decoded header and offset the offset of that header. No
// information tag is stored: a later frame's tag only decides whether the
// bytes suffice. Reads nothing at or beyond length.
[[nodiscard]] inline LaterFrame find_later_frame(const uint8_t *bytes, uint32_t length,
                                                 const Mp3HeaderInfo &reference, FrameHeader &h, uint32_t &offset) {
    if (!bytes) return LaterFrame::NotFound;
    uint32_t pos = 0;
    while ((pos = find_sync(bytes, pos, length)) < length) {
        const uint32_t start = pos++;
        if (!decode_synced(be32(bytes + start), h)) continue;  // find_sync: the sync is set, start + 4 <= length
        if (!same_stream(h, reference)) continue;
        const bool whole = h.frame_length <= length - start;
        if (h.layer == 3 && !whole && info_tag_settled(ByteView{bytes, length}, start, h) == TagProbe::NeedMoreData)
            return LaterFrame::NeedMoreData;
        if (start > 0) {
            const LaterFrame confirmation = confirmed_by_next(bytes, length, start, h);
            if (confirmation == LaterFrame::NotFound) continue;
            if (confirmation == LaterFrame::NeedMoreData) return LaterFrame::NeedMoreData;
        }
        offset = start;
        return LaterFrame::Found;
    }
    return LaterFrame::NotFound;
}

// The search's outcome in the common case at a fraction of its cost: the
// engine hands over the bytes that follow the previous frame, so the frame
// usually starts at offset 0. true: find_later_frame would return Found with
// offset 0 and this h. false says nothing; find_later_frame decides.
[[nodiscard]] inline bool later_frame_at_start(const uint8_t *bytes, uint32_t length, const Mp3HeaderInfo &reference,
                                               FrameHeader &h) {
    if (!bytes || length < HEADER_BYTES || !has_sync(bytes)) return false;
    if (!decode_synced(be32(bytes), h) || !same_stream(h, reference)) return false;
    if (h.layer != 3) return true;
    // Layer III: the tag's 116 bytes inside, and no Xing/Info tag, whose
    // encoder tag could still want bytes (info_tag_settled gives Done).
    return length >= h.tag_at + INFO_TAG_MIN_BYTES && !is_xing_name(bytes + h.tag_at);
}

}  // namespace mp3p
