// The frame search: the next MPEG audio frame in a buffer, confirmed by the
// header that follows it (first frame) or matched against the stream's first
// frame (every later one).
#include "mp3/frame_search.h"

#include <cstring>

#include "common/bytes.h"
#include "mp3/header_fields.h"
#include "mp3/mp3.h"
#include "mp3/vbr_tags.h"

using namespace mp3p;

namespace {

// What a candidate leaves behind when it turns out not to be the frame.
void forget_candidate(Mp3HeaderInfo &r, uint32_t length) {
    // Only a Xing/Info tag writes the table of contents; otherwise it is
    // still all zero and clearing it again would be wasted work.
    if (r.has_xing) std::memset(r.toc, 0, sizeof r.toc);
    r.frame_length = 0;
    r.frame_offset = length;
    r.need_more_data = 0;
    r.has_xing = 0;
    r.has_vbri = 0;
    r.total_frames = 0;
    r.total_bytes = 0;
    r.has_lame_tag = 0;
    r.encoder_delay = 0;
    r.encoder_padding = 0;
}

}  // namespace

MP3_EXPORT Mp3HeaderInfo mp3_parser_parse_frame_header(const uint8_t *bytes, uint32_t length,
                                                       const Mp3HeaderInfo *reference) {
    Mp3HeaderInfo r{};
    r.frame_offset = length;
    if (!bytes) return r;
    const ByteView buf{bytes, length};

    // Every pass either returns or moves pos forward by at least one byte.
    uint32_t pos = 0;
    while ((pos = find_sync(bytes, pos, length)) < length) {
        const uint32_t start = pos;
        pos = start + 1;  // where the search resumes if this candidate fails
        forget_candidate(r, length);

        FrameHeader h;
        if (decode_header(be32(bytes + start), h) != HeaderStatus::Valid) continue;
        r.version = h.version;
        r.layer = h.layer;
        r.bit_rate = h.bit_rate;
        r.sample_rate = h.sample_rate;
        r.samples_per_frame = h.samples_per_frame;
        if (reference && !same_stream(h, *reference)) continue;

        r.frame_length = h.frame_length;
        r.channels = h.channels;
        r.frame_offset = start;
        if (h.layer == 3 && probe_info_tag(buf, start, h, r) == TagProbe::NeedMoreData) {
            r.need_more_data = 1;
            return r;
        }
        // Later frames need no confirmation, and neither does a first frame
        // that carries an information tag: that frame is often followed by
        // padding or a frame of another bit rate.
        if (reference || r.has_xing || r.has_vbri) return r;

        // frame_length >= 24, so next - 1 is inside the candidate; the check
        // reads at most up to next + 3.
        if (!buf.has(start, size_t(h.frame_length) + HEADER_BYTES)) {
            r.need_more_data = 1;
            return r;
        }
        const uint32_t next = start + h.frame_length;
        const uint8_t *confirm = bytes + confirmation_position(bytes, next);
        if (mp3_check_next_frame_header(confirm, int32_t(h.version), int32_t(h.layer), int32_t(h.sample_rate)) ==
            HEADER_VALID)
            return r;
    }
    forget_candidate(r, length);
    return r;
}
