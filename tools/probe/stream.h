// What kind of MPEG audio stream a file holds, as the library found it at
// open: the stream description it answers through QID_STREAM_INFO
// (Mp3StreamInfo), put into words. The tool reads no header bit and no tag
// mark of its own for it; per-frame values (the frames command) come from the
// library's exported header decoder, Mp3GetFrameSize.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "plugin.h"

namespace probe {

// One delivered frame's header, decoded by the library's Mp3GetFrameSize.
struct FrameHeader {
    uint32_t word = 0;  // the 4 header bytes, most significant first
    uint32_t length = 0, sample_rate = 0, channels = 0, bit_rate = 0, samples_per_frame = 0;
    bool valid = false;
    // The two fields of the header word that the decoder does not return:
    // the padding bit and the channel mode (ISO/IEC 11172-3, 2.4.1.3).
    uint32_t padding() const { return word >> 9 & 1; }
    uint32_t channel_mode() const { return word >> 6 & 3; }  // 0 stereo, 1 joint, 2 dual, 3 single
};
FrameHeader decode_header(const MpegLayer &mpeg, const uint8_t header[4]);

const char *channel_mode_name(uint32_t mode);  // "stereo", "joint stereo", "dual channel", "mono"
const char *version_name(uint32_t version);    // "MPEG-1", "MPEG-2", "MPEG-2.5"
const char *layer_name(uint32_t layer);        // "Layer I", "Layer II", "Layer III"
const char *info_frame_name(uint32_t kind);    // "Xing", "Info", "VBRI", or "" for INFO_FRAME_NONE

struct StreamDescription {
    bool known = false;  // false: the library answers no description, or found no frame (a live stream)
    std::string why_unknown;
    Mp3StreamInfo info{};  // the record as the library filled it

    // Where the audio is: the information frame (or the first frame), and the first frame delivered.
    int64_t stream_start() const { return int64_t(info.stream_begin); }
    int64_t first_frame_offset() const { return int64_t(info.audio_begin); }
    // The end of the audio data, or -1 when the library does not know it.
    int64_t audio_end() const { return info.audio_end == UINT64_MAX ? -1 : int64_t(info.audio_end); }
    std::string info_frame() const { return info_frame_name(info.info_frame); }
    bool encoder_tag() const { return info.encoder_method != UINT32_MAX; }
    std::string encoder() const { return std::string(info.encoder, strnlen(info.encoder, sizeof info.encoder)); }
    // The frame count an information frame gives, 0 without one.
    uint32_t info_frames() const { return info.info_frames; }
};

// The session's stream description as the library answers it now; the
// duration fields change once a duration query has scanned.
StreamDescription describe_stream(Session &session);

// Constant, variable or average bit rate, with what says so.
struct BitRateMode {
    std::string mode;    // "constant", "variable", "average" or "unknown"
    std::string source;  // "LAME tag, vbr-new", "the Info frame", "the open's probe of three segments"
};
BitRateMode bit_rate_mode(const StreamDescription &d);

}  // namespace probe
