// The contract between the format-independent engine and a bit-stream format:
// two records the format fills and three callbacks the engine calls.
#pragma once

#include <cstdint>

#include "mp3parser_frame.h"

// What the file-header callback learned from the first bytes of the audio data.
struct AudioFileInfo {
    uint32_t constant_bit_rate;  // with variable_rate and has_layout: data_size fixes the end
    uint32_t variable_rate;      // 0: the header describes no layout
    uint32_t has_layout;         // 1: data_offset moves the begin point
    uint32_t min_carry;          // frame header length: a located frame starts this far before payload_offset
    uint64_t data_offset;
    uint64_t data_size;
    uint32_t bits_per_sample;
    uint32_t end_mode;           // 3: data_size does not set the end
};

using ParseFileHeaderFn = int32_t (*)(AudioFileInfo *info, const uint8_t *data, uint32_t length);
// The frame-scan record, rewritten by every call of the frame callback.
struct AudioFrameInfo {
    uint32_t found;              // 1 when this call located a frame
    uint32_t constant_bit_rate;  // cleared when a frame's bit rate differs from first_frame's
    uint32_t frame_count;        // frames located since the scan began
    uint32_t payload_offset;     // first byte after the located frame's header
    uint32_t payload_length;     // frame length minus the header
    uint32_t bit_rate;           // kbit/s
    uint32_t samples_per_frame;
    uint32_t sample_rate;
    uint32_t channels;
    Mp3HeaderInfo first_frame;   // the scan's first frame, with its information tag
    uint32_t gapless_present;    // the first frame carried an encoder tag
    int32_t encoder_delay;
    int32_t encoder_padding;
    // Beyond the callback contract, for the stream description: what the
    // format says of the scan's first frame besides first_frame. The MP3
    // callback fills them with first_frame; a format may leave them 0.
    uint32_t first_header;       // the first frame's 4 header bytes as a word
    uint32_t info_kind;          // INFO_FRAME_ of the public header
    uint32_t encoder_method;     // the encoder tag's bit-rate method; NO_ENCODER_METHOD without one
    char encoder[10];            // the encoder tag's version string, NUL-terminated
    // Set by the engine when the bytes of its next call do not continue from
    // the last frame located: after a skip of the probe, or after a stretch
    // without frames longer than the carry holds. The format then takes the
    // first frame it finds there only as it takes one found after bytes it
    // passed over (the MP3 callback: confirmed by the next header), even at
    // the first byte. The format clears it when it locates a frame.
    uint32_t lost_sync;
};
inline constexpr uint32_t NO_ENCODER_METHOD = 0xFFFFFFFFu;

// Whether a scan's first frame carries an information tag ("Xing"/"Info"
// or "VBRI"): a frame that describes the stream instead of carrying audio,
// which the open skips and whose counts it takes.
[[nodiscard]] constexpr bool has_info_tag(const Mp3HeaderInfo &frame) {
    return frame.has_xing != 0 || frame.has_vbri != 0;
}

using ParseFrameFn = int32_t (*)(AudioFrameInfo *info, const uint8_t *data, uint32_t length);
using GetFrameSizeFn = int32_t (*)(uint32_t header, uint32_t *frame_length, uint32_t *sample_rate,
                                   uint32_t *channels, uint32_t *bit_rate, uint32_t *samples_per_frame);

// File-header callback result that refuses the stream.
inline constexpr int32_t FILE_HEADER_NOT_THIS_FORMAT = 1;
