/*
 * Turns the library's numeric answers about a stream into records and phrases the tool can print.
 * There are two independent routes: describe_stream fetches the whole-stream record through the
 * session, from which bit_rate_mode then draws its wording, while decode_header works on the four
 * bytes of a single frame. Codes outside the known ones get a fallback name instead of an error.
 */
#include "stream.h"

#include "output.h"

namespace probe {

FrameHeader decode_header(const MpegLayer &mpeg, const uint8_t header[4]) {
    FrameHeader h;
    // Bytes FF FB 90 64 become 0xFFFB9064, from which padding() reads 0 and channel_mode() reads
    // 1, joint stereo.
    h.word = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    // Without the decoder only `word` is filled and `valid` stays false, so check `valid` before
    // using the other fields.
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
    // channel_mode() yields two bits, so 3 is the only value from it that arrives here.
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

const char *info_frame_name(uint32_t kind) {
    switch (kind) {
    case INFO_FRAME_XING: return "Xing";
    case INFO_FRAME_INFO: return "Info";
    case INFO_FRAME_VBRI: return "VBRI";
    default: return "";
    }
}

// Call this after Session::create, since it needs the parser handle and the live flag. When
// `known` is false, why_unknown holds the reason to print.
StreamDescription describe_stream(Session &session) {
    StreamDescription d;
    const int32_t rc = session.stream_info(d.info);
    if (rc != RESULT_OK) {
        d.why_unknown = rc == RESULT_NOT_SUPPORTED
                            ? "the library answers no stream description (no entry point for QID_STREAM_INFO)"
                            : std::string("the stream description failed (") + result_name(rc) + ")";
        return d;
    }
    // A successful call can still describe nothing; zero samples per frame marks that case, and
    // the live flag only chooses the wording.
    if (d.info.samples_per_frame == 0) {
        d.why_unknown = session.live() ? "a live stream: the library examines nothing at open"
                                       : "the library found no frame at open";
        return d;
    }
    d.known = true;
    return d;
}

namespace {

// The encoder tag's bit-rate method (its byte 9, low nibble), as lame names them.
const char *method_name(uint32_t method) {
    switch (method) {
    case 1: return "LAME tag";
    case 2: return "LAME tag";
    case 3: return "LAME tag, vbr-old";
    case 4: return "LAME tag, vbr-new";
    case 8: return "LAME tag, two passes";
    case 9: return "LAME tag, two passes";
    default: return "LAME tag";
    }
}

const char *mode_name(uint32_t mode) {
    switch (mode) {
    case BIT_RATE_MODE_CONSTANT: return "constant";
    case BIT_RATE_MODE_VARIABLE: return "variable";
    case BIT_RATE_MODE_AVERAGE: return "average";
    default: return "unknown";
    }
}

}  // namespace

// Mode and source are looked up separately, so an unrecognised source leaves its text empty
// without touching the mode. A variable mode taken from an encoder tag with method 4 gives
// "variable" and "LAME tag, vbr-new".
BitRateMode bit_rate_mode(const StreamDescription &d) {
    const Mp3StreamInfo &i = d.info;
    BitRateMode m{mode_name(i.bit_rate_mode), ""};
    switch (i.bit_rate_mode_source) {
    case BIT_RATE_FROM_ENCODER_TAG: m.source = method_name(i.encoder_method); break;
    case BIT_RATE_FROM_INFO_FRAME: m.source = "the " + d.info_frame() + " frame"; break;
    case BIT_RATE_FROM_PROBE: m.source = "the open's probe of three segments"; break;
    default: break;
    }
    return m;
}

}  // namespace probe
