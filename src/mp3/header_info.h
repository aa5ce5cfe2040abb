// The record in which the frame search reports one frame and its tags.
#pragma once

#include <cstdint>

// One located frame's header values plus what its information tag says.
struct Mp3HeaderInfo {
    uint32_t frame_length;     // bytes, header included; 0 when nothing was found
    uint32_t frame_offset;     // header offset in the buffer; the buffer length when none
    uint32_t bit_rate;         // kbit/s
    uint32_t need_more_data;   // 1: the buffer ended before the candidate was settled
    uint32_t total_frames;     // Xing/Info or VBRI frame count, 0 when absent
    uint32_t total_bytes;      // Xing/Info or VBRI byte count, 0 when absent
    uint32_t sample_rate;      // Hz
    uint32_t samples_per_frame;
    uint32_t layer;            // 1, 2 or 3
    uint32_t version;          // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    uint32_t has_xing;         // "Xing" or "Info"
    uint32_t has_vbri;
    uint32_t channels;
    uint8_t toc[100];          // 256ths of total_bytes at each percent of the duration
    uint32_t has_lame_tag;     // "LAME", "Lavf" or "Lavc" after the Xing/Info fields
    int32_t encoder_delay;     // samples; -1 when the stored value is above 3000
    int32_t encoder_padding;
};
