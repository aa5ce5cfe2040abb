// The three small header tests built on the header decoding.
#include "mp3/header_fields.h"

#include "mp3/mp3.h"
#include "mp3parser_frame.h"

using namespace mp3p;

namespace {

// What a header with sync but a bad field leaves as its samples per frame:
// those of the commonest frame, MPEG-1 Layer III.
constexpr uint32_t DEFAULT_SAMPLES_PER_FRAME = 1152;

}  // namespace

MP3_EXPORT int32_t Mp3GetFrameSize(uint32_t header, uint32_t *frame_length, uint32_t *sample_rate,
                                   uint32_t *channels, uint32_t *bit_rate, uint32_t *samples_per_frame) {
    if (!frame_length || !sample_rate || !bit_rate || !samples_per_frame) return HEADER_INVALID;
    if (field(header, HDR_SYNC) != SYNC_ALL_SET) return HEADER_INVALID;

    // A word with sync but a bad field still leaves these defaults behind;
    // callers resynchronising on them rely on a zero length, never a stale one.
    *frame_length = 0;
    *sample_rate = 0;
    *bit_rate = 0;
    *samples_per_frame = DEFAULT_SAMPLES_PER_FRAME;
    if (channels) *channels = 0;

    FrameHeader h;
    if (decode_header(header, h) != HeaderStatus::Valid) return HEADER_INVALID;
    *bit_rate = h.bit_rate;
    *frame_length = h.frame_length;
    *samples_per_frame = h.samples_per_frame;
    *sample_rate = h.sample_rate;
    if (channels) *channels = h.channels;
    return HEADER_VALID;
}

// Whether the header at bytes continues the stream of the given version index,
// layer and sample rate. Bit rate, padding, CRC and channel mode may change
// from frame to frame, so they are not looked at; only bytes 0 to 2 are read.
MP3_EXPORT int32_t mp3_check_next_frame_header(const uint8_t *bytes, int32_t version, int32_t layer,
                                               int32_t sample_rate) {
    if (!bytes || !has_sync(bytes)) return HEADER_INVALID;
    const uint32_t word = uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8;
    const uint32_t v = version_index(word);
    const uint32_t l = layer_number(word);
    const uint32_t rate_index = field(word, HDR_SAMPLE_RATE);
    // A reserved code is no stream's, whatever the caller passes: layer code 0
    // would read as layer 4 and rate index 3 as the 99999 marker.
    if (v == VERSION_NONE || l > 3 || rate_index == SAMPLE_RATE_RESERVED) return HEADER_INVALID;
    if (int64_t(v) != version || int64_t(l) != layer) return HEADER_INVALID;
    if (int64_t(sampling_rate[rate_index][v]) != sample_rate) return HEADER_INVALID;
    return HEADER_VALID;
}

// Size of an ID3v2 tag at the start of a file: the 10-byte header, the body
// and, when flag 0x10 says so, the 10-byte footer. The size bytes are
// synchsafe (7 bits each) and are taken whole, as they are stored.
MP3_EXPORT uint32_t mp3_parser_get_id3_v2_size(const uint8_t *bytes) {
    if (!bytes || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    const uint32_t body = (uint32_t(bytes[6]) << 21) + (uint32_t(bytes[7]) << 14) + (uint32_t(bytes[8]) << 7) +
                          uint32_t(bytes[9]);
    constexpr uint8_t FLAG_FOOTER = 0x10;
    return body + ((bytes[5] & FLAG_FOOTER) ? 20u : 10u);
}
