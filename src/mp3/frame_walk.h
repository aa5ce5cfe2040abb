// The later frames of a scan as the frame callback finds them, walked
// without a call per frame: the engine's scans run this in place of
// calling Mp3ParserFrame at every frame that starts right where the last
// one ended, which is nearly every frame of a stream.
#pragma once

#include <cstdint>

#include "engine/format.h"
#include "mp3/frame_search.h"

namespace mp3p {

// The frames that calls of Mp3ParserFrame on rec would report one after
// another, each at offset 0 of the bytes that follow the one before: each
// goes to on_frame (its offset counted from bytes), and rec is left as the
// last of those calls leaves it. Returns the bytes walked, 0 when the first
// call would take the first-frame path or have to search.
template <typename OnFrame>
[[nodiscard]] inline uint32_t walk_later_frames(AudioFrameInfo &rec, const uint8_t *bytes, uint32_t length,
                                                OnFrame &&on_frame) {
    uint32_t bits = 0;
    if (rec.frame_count == 0 || !stream_bits_of(rec.first_frame, bits)) return 0;
    const uint32_t first_bit_rate = rec.first_frame.bit_rate;
    uint32_t count = 0, same_bit_rate = 1, last_offset = 0;
    const uint32_t walked = walk_frames(bytes, length, bits, [&](const WalkedFrame &f) {
        // A flag, not a branch: in a variable-bit-rate stream the comparison
        // goes either way from frame to frame.
        same_bit_rate &= uint32_t(f.bit_rate == first_bit_rate);
        ++count;
        last_offset = f.offset;
        on_frame(f);
    });
    if (count == 0) return 0;
    FrameHeader last;
    (void)decode_synced(be32(bytes + last_offset), last);  // walked: valid
    if (!same_bit_rate) rec.constant_bit_rate = 0;
    rec.found = 1;
    rec.frame_count += count;
    rec.payload_offset = HEADER_BYTES;  // each call's bytes start at its frame
    rec.payload_length = last.frame_length - HEADER_BYTES;
    rec.bit_rate = last.bit_rate;
    rec.samples_per_frame = last.samples_per_frame;
    rec.sample_rate = last.sample_rate;
    rec.channels = last.channels;
    return walked;
}

}  // namespace mp3p
