#include "stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "output.h"

namespace probe {

namespace {

// How far before the first delivered frame the frame search looks for the
// start of the stream, and how much it reads past it: a frame (2881 bytes at
// most) and the next header.
constexpr int64_t SEARCH_BEFORE = 1 << 20;
constexpr uint32_t SEARCH_AFTER = 4096;

// The information frame names its kind within its first bytes: "Xing" or
// "Info" after the side information, "VBRI" 32 bytes after the header.
constexpr size_t INFO_NAME_SPAN = 64;

// The encoder tag: a 9-byte encoder string after its 4-byte name's start,
// then a byte whose low nibble is LAME's bit-rate method.
constexpr size_t ENCODER_STRING = 9;
constexpr size_t METHOD_BYTE = 9;

size_t find(const std::vector<uint8_t> &bytes, size_t from, size_t to, const char *name) {
    to = std::min(to, bytes.size());
    for (size_t i = from; i + 4 <= to; ++i)
        if (std::memcmp(bytes.data() + i, name, 4) == 0) return i;
    return std::string::npos;
}

std::string encoder_string(const std::vector<uint8_t> &bytes, size_t at) {
    std::string out;
    for (size_t i = at; i < at + ENCODER_STRING && i < bytes.size(); ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x20 || c > 0x7E) break;
        out += char(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The information frame's kind and, after a Xing/Info frame, its encoder tag.
void read_info_frame(StreamDescription &d, HostStream &stream, const Mp3HeaderInfo &info) {
    const std::vector<uint8_t> frame = stream.peek(d.stream_start, info.frame_length);
    size_t tag = std::string::npos;
    for (const char *name : {"Xing", "Info", "VBRI"}) {
        const size_t at = find(frame, 4, INFO_NAME_SPAN, name);
        if (at < tag) {
            tag = at;
            d.info_frame = name;
        }
    }
    if (d.info_frame.empty()) d.info_frame = info.has_vbri ? "VBRI" : "Xing";
    d.info_frame_length = info.frame_length;
    d.info_frames = info.total_frames;
    d.info_bytes = info.total_bytes;
    d.info_toc = std::any_of(std::begin(info.toc), std::end(info.toc), [](uint8_t b) { return b != 0; });
    if (!info.has_lame_tag || tag == std::string::npos) return;
    d.encoder_tag = true;
    size_t name = std::string::npos;
    for (const char *n : {"LAME", "Lavf", "Lavc"}) name = std::min(name, find(frame, tag + 8, frame.size(), n));
    if (name == std::string::npos) return;
    d.encoder = encoder_string(frame, name);
    if (name + METHOD_BYTE < frame.size()) d.lame_method = frame[name + METHOD_BYTE] & 0x0F;
}

void read_tags(StreamDescription &d, const MpegLayer &mpeg, HostStream &stream) {
    const std::vector<uint8_t> head = stream.peek(0, 10);
    if (mpeg.id3v2_size && head.size() == 10) {
        d.id3v2_size = mpeg.id3v2_size(head.data());
        if (d.id3v2_size) {
            d.id3v2_major = head[3];
            d.id3v2_revision = head[4];
        }
    }
    if (!stream.size_known()) return;
    d.id3v1 = 0;
    if (stream.size() >= 128) {
        const std::vector<uint8_t> tail = stream.peek(stream.size() - 128, 3);
        d.id3v1 = tail.size() == 3 && std::memcmp(tail.data(), "TAG", 3) == 0;
    }
}

}  // namespace

FrameHeader decode_header(const MpegLayer &mpeg, const uint8_t header[4]) {
    FrameHeader h;
    h.word = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    if (mpeg.frame_size)
        h.valid = mpeg.frame_size(h.word, &h.length, &h.sample_rate, &h.channels, &h.bit_rate,
                                  &h.samples_per_frame) == 0;
    return h;
}

const char *channel_mode_name(uint32_t mode) {
    switch (mode) {
    case 0: return "stereo";
    case 1: return "joint stereo";
    case 2: return "dual channel";
    default: return "mono";
    }
}

const char *version_name(uint32_t version) {
    switch (version) {
    case 0: return "MPEG-1";
    case 1: return "MPEG-2";
    case 2: return "MPEG-2.5";
    default: return "MPEG-?";
    }
}

const char *layer_name(uint32_t layer) {
    switch (layer) {
    case 1: return "Layer I";
    case 2: return "Layer II";
    case 3: return "Layer III";
    default: return "Layer ?";
    }
}

StreamDescription describe_stream(const MpegLayer &mpeg, HostStream &stream, const Sample &first) {
    StreamDescription d;
    read_tags(d, mpeg, stream);
    if (!mpeg.complete()) {
        d.why_unknown = "the library exports no MPEG-layer functions (Mp3GetFrameSize, "
                        "mp3_parser_parse_frame_header, mp3_parser_get_id3_v2_size)";
        return d;
    }
    if (first.result != RESULT_OK) {
        d.why_unknown = std::string("the library delivered no frame (") + result_name(first.result) + ")";
        return d;
    }
    d.first_frame_offset = first.offset;
    d.stream_start = first.offset;
    d.header = decode_header(mpeg, first.header);

    // The library's frame search over what lies between the tag and the
    // first delivered frame finds where the stream begins.
    const int64_t from = std::min(first.offset, std::max<int64_t>(d.id3v2_size, first.offset - SEARCH_BEFORE));
    std::vector<uint8_t> lead = stream.peek(from, uint32_t(first.offset - from) + SEARCH_AFTER);
    const Mp3HeaderInfo start = mpeg.find_frame(lead.data(), uint32_t(lead.size()), nullptr);
    const bool found = start.frame_length != 0 && start.frame_offset < lead.size() &&
                       from + int64_t(start.frame_offset) <= first.offset;
    if (found && from + int64_t(start.frame_offset) < first.offset && (start.has_xing || start.has_vbri)) {
        d.stream_start = from + int64_t(start.frame_offset);
        read_info_frame(d, stream, start);
    }

    // Version and layer of the first delivered frame, accepted on its own
    // header given the stream's first frame as the reference.
    const std::vector<uint8_t> frame = stream.peek(first.offset, SEARCH_AFTER);
    const Mp3HeaderInfo audio = mpeg.find_frame(frame.data(), uint32_t(frame.size()), found ? &start : nullptr);
    if (audio.frame_offset != 0 || audio.frame_length == 0) {
        d.why_unknown = "the library's frame search does not find the first delivered frame again";
        return d;
    }
    d.version = audio.version;
    d.layer = audio.layer;
    if (d.info_frame.empty() && (audio.has_xing || audio.has_vbri)) {
        read_info_frame(d, stream, audio);
        d.info_delivered = true;
    }
    d.known = d.header.valid;
    if (!d.known) d.why_unknown = "the first delivered frame's header does not decode";
    return d;
}

BitRateMode bit_rate_mode(const StreamDescription &d, int library_vbr) {
    switch (d.lame_method) {
    case 1: return {"constant", "LAME tag"};
    case 8: return {"constant", "LAME tag, two passes"};
    case 2: return {"average", "LAME tag"};
    case 9: return {"average", "LAME tag, two passes"};
    case 3: return {"variable", "LAME tag, vbr-old"};
    case 4: return {"variable", "LAME tag, vbr-new"};
    case 5:
    case 6: return {"variable", "LAME tag"};
    default: break;
    }
    // Encoders name the information frame of a constant-bit-rate stream "Info".
    if (d.info_frame == "Info") return {"constant", "an Info frame"};
    if (d.info_frame == "Xing" || d.info_frame == "VBRI") return {"variable", "a " + d.info_frame + " frame"};
    if (library_vbr == 1) return {"variable", "as the library treats the stream"};
    if (library_vbr == 0) return {"constant", "as the library treats the stream"};
    return {"unknown", ""};
}

}  // namespace probe
