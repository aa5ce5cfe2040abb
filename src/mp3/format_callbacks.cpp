// The MP3 side of the engine's format callbacks. All state between calls is
// in the engine's AudioFrameInfo: frame_count picks the first-frame path, and
// first_frame is the reference every later frame must match.
#include <cstring>

#include "mp3/frame_search.h"
#include "mp3/header_fields.h"
#include "mp3/mp3.h"

using namespace mp3p;

// MP3 has no file header to describe: the stream is frames from the begin
// point on, and whether there are any is left to the frame search.
MP3_EXPORT int32_t Mp3ParserFileHeader(AudioFileInfo *info, const uint8_t *, uint32_t) {
    if (info) {
        info->constant_bit_rate = 0;
        info->variable_rate = 1;
        info->has_layout = 0;
        info->min_carry = HEADER_BYTES;
    }
    return 0;
}

namespace {

// The frame is reported as its payload: the engine finds the header
// min_carry (4) bytes before payload_offset, and the next frame right after
// the payload. Frame is an Mp3HeaderInfo or a FrameHeader, which name these
// values alike.
template <typename Frame>
void report_frame(AudioFrameInfo &rec, uint32_t frame_offset, const Frame &f) {
    rec.found = 1;
    rec.frame_count += 1;
    rec.payload_offset = frame_offset + HEADER_BYTES;
    rec.payload_length = f.frame_length - HEADER_BYTES;
    rec.bit_rate = f.bit_rate;
    rec.samples_per_frame = f.samples_per_frame;
    rec.sample_rate = f.sample_rate;
    rec.channels = f.channels;
}

// A frame is found when the search located one that starts inside the data
// and was not stopped for want of bytes.
[[nodiscard]] bool located(const Mp3HeaderInfo &f, uint32_t length) {
    return f.need_more_data == 0 && f.frame_offset < length;
}

// What a call that finds nothing leaves; sample_rate and channels keep the
// last frame's values on purpose.
void clear_frame(AudioFrameInfo &rec) {
    rec.found = 0;
    rec.payload_offset = 0;
    rec.payload_length = 0;
    rec.bit_rate = 0;
    rec.samples_per_frame = 0;
}

// What the stream description reports of the first frame beyond its record:
// the header word, and the information tag's kind and encoder string, read
// again with the same probe.
void describe_first_frame(AudioFrameInfo &rec, const uint8_t *data, uint32_t length) {
    const Mp3HeaderInfo &first = rec.first_frame;
    rec.first_header = be32(data + first.frame_offset);  // located: 4 bytes inside
    InfoTagFacts facts;
    FrameHeader h;
    if (has_info_tag(first) && decode_header(rec.first_header, h) == HeaderStatus::Valid) {
        Mp3HeaderInfo scratch{};
        (void)probe_info_tag(ByteView{data, length}, first.frame_offset, h, &scratch, &facts);
        // An encoder writes its information frame with a mode of its own
        // choosing (ffmpeg: stereo before joint-stereo audio); the stream's
        // is that of the first audio frame, when the bytes hold its header.
        const uint64_t next = uint64_t(first.frame_offset) + first.frame_length;
        FrameHeader audio;
        if (next + HEADER_BYTES <= length && decode_header(be32(data + next), audio) == HeaderStatus::Valid)
            rec.first_header = be32(data + next);
    }
    rec.info_kind = facts.kind;
    rec.encoder_method = facts.encoder_method;
    static_assert(sizeof rec.encoder == sizeof facts.encoder);
    std::memcpy(rec.encoder, facts.encoder, sizeof rec.encoder);
}

// The first frame of a scan; its record is kept whatever the outcome. Out
// of line: it runs once a scan, and the Mp3HeaderInfo it handles would
// otherwise cost every later frame a large stack frame.
// Returns 0, the callback's result, so that the call is a jump.
[[gnu::noinline]] int32_t first_frame_of_scan(AudioFrameInfo &rec, const uint8_t *data, uint32_t length) {
    clear_frame(rec);
    rec.first_frame = mp3_parser_parse_frame_header(data, length, nullptr);
    const Mp3HeaderInfo &first = rec.first_frame;
    if (first.need_more_data) return 0;
    if (!located(first, length)) {
        rec.payload_offset = length;
        return 0;
    }
    report_frame(rec, first.frame_offset, first);
    rec.lost_sync = 0;
    describe_first_frame(rec, data, length);
    if (first.has_lame_tag == 1) {
        rec.gapless_present = 1;
        rec.encoder_delay = first.encoder_delay;  // -1 passes through: out of range
        rec.encoder_padding = first.encoder_padding;
    } else {
        rec.gapless_present = 0;
        rec.encoder_delay = 0;
        rec.encoder_padding = 0;
    }
    return 0;
}

// A later frame found at offset in the data.
void report_later_frame(AudioFrameInfo &rec, uint32_t offset, const FrameHeader &h) {
    // Only ever cleared here; the engine sets it before each probe. Cleared
    // through a mask, not a branch: in a variable-bit-rate stream the
    // comparison goes either way from frame to frame, and a mispredicted
    // branch costs about as much as all the rest of a frame's work.
    rec.constant_bit_rate &= -uint32_t(h.bit_rate == rec.first_frame.bit_rate);
    report_frame(rec, offset, h);  // every field that clear_frame would clear
    rec.lost_sync = 0;               // the stream is found again
}

// A later frame wherever it is: the search with first_frame as the
// reference, without the record (and its table of contents) that the
// callback would only read seven values of. Returns 0 like
// first_frame_of_scan.
int32_t later_frame_of_scan(AudioFrameInfo &rec, const uint8_t *data, uint32_t length) {
    FrameHeader h;
    uint32_t offset = 0;
    const Search outcome =
        data ? search_frame<Searcher::Scan>(data, length, &rec.first_frame, nullptr, h, offset, rec.lost_sync != 0)
             : Search::NotFound;
    if (outcome == Search::Found) {
        report_later_frame(rec, offset, h);
        return 0;
    }
    clear_frame(rec);
    if (outcome == Search::NotFound) rec.payload_offset = length;
    return 0;
}

}  // namespace

MP3_EXPORT int32_t Mp3ParserFrame(AudioFrameInfo *rec, const uint8_t *data, uint32_t length) {
    if (!rec) return 0;
    if (rec->frame_count == 0) return first_frame_of_scan(*rec, data, length);
    return later_frame_of_scan(*rec, data, length);
}
