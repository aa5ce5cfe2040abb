// What kind of MPEG audio stream a file holds, as the library reads it: the
// first delivered frame decoded by the library's Mp3GetFrameSize, the start
// of the stream and its information frame found by the library's own frame
// search, and the tags around it.
#pragma once

#include <cstdint>
#include <string>

#include "plugin.h"

namespace probe {

// The header fields of one frame that the interface does not report itself.
struct FrameHeader {
    uint32_t word = 0;  // the 4 header bytes, most significant first
    uint32_t length = 0, sample_rate = 0, channels = 0, bit_rate = 0, samples_per_frame = 0;  // Mp3GetFrameSize
    bool valid = false;
    uint32_t padding() const { return word >> 9 & 1; }
    uint32_t channel_mode() const { return word >> 6 & 3; }  // 0 stereo, 1 joint, 2 dual, 3 single
};
FrameHeader decode_header(const MpegLayer &mpeg, const uint8_t header[4]);

const char *channel_mode_name(uint32_t mode);  // "stereo", "joint stereo", "dual channel", "mono"
const char *version_name(uint32_t version);    // "MPEG-1", "MPEG-2", "MPEG-2.5"
const char *layer_name(uint32_t layer);        // "Layer I", "Layer II", "Layer III"

struct StreamDescription {
    bool known = false;  // false: no frame was delivered, or the MPEG-layer functions are missing
    std::string why_unknown;

    // The first delivered frame.
    int64_t first_frame_offset = 0;
    uint32_t version = 0, layer = 0;  // version index (0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5), layer 1 to 3
    FrameHeader header;

    // Where the MPEG stream begins: the information frame, or the first frame.
    int64_t stream_start = 0;
    std::string info_frame;  // "Xing", "Info", "VBRI", or "" when there is none
    uint32_t info_frame_length = 0;
    uint32_t info_frames = 0, info_bytes = 0;  // counts the information frame gives, 0 when absent
    bool info_toc = false;
    bool info_delivered = false;  // a live stream delivers the information frame as its first sample

    // The encoder tag after a Xing/Info frame ("LAME", "Lavf" or "Lavc").
    bool encoder_tag = false;
    std::string encoder;    // its encoder string, e.g. "LAME3.100"
    int lame_method = -1;   // LAME's bit-rate method, 0 to 15; -1 when there is no tag

    // Tags.
    uint32_t id3v2_size = 0;  // 0: none
    int id3v2_major = 0, id3v2_revision = 0;
    int id3v1 = -1;  // 1 present, 0 absent, -1 not known (a pipe of unknown length)
};

// Describes the stream of a session whose first sample is `first`.
StreamDescription describe_stream(const MpegLayer &mpeg, HostStream &stream, const Sample &first);

// Constant, variable or average bit rate, with what says so.
struct BitRateMode {
    std::string mode;    // "constant", "variable", "average" or "unknown"
    std::string source;  // "LAME tag, vbr-new", "an Info frame", "as the library treats the stream"
};
// The LAME tag's method first, then the information frame's name, then
// `library_vbr`, the library's own verdict: 1 variable, 0 constant, -1 not known.
BitRateMode bit_rate_mode(const StreamDescription &d, int library_vbr);

}  // namespace probe
