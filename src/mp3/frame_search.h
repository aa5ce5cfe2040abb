// The frame search: one candidate loop for every caller. The exported
// mp3_parser_parse_frame_header runs it with a full record (every
// candidate's header values and the first frame's information tag); the
// frame callback runs it for the later frames of a scan with the header
// alone and two rules of its own (see search_frame). Scans walk on from a
// located frame with walk_frames, which takes the frames that follow one
// another from the start of the bytes with the same decoding, without a
// search.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "mp3/header_fields.h"
#include "mp3parser_frame.h"
#include "mp3/mp3.h"
#include "mp3/vbr_tags.h"
#include "mp3parser.h"

namespace mp3p {

// The first position from pos on at which a header can start: its sync bits
// set and all 4 of its bytes inside the buffer. length when there is none.
// The first byte of the sync is looked for with memchr, which passes over
// the audio data between two frames far faster than a byte-wise test.
[[nodiscard]] inline uint32_t find_sync(const uint8_t *bytes, uint32_t pos, uint32_t length) {
    if (length < HEADER_BYTES) return length;
    const uint32_t last = length - HEADER_BYTES;  // the last start with 4 bytes to read
    while (pos <= last) {
        if (bytes[pos] != 0xFF) {
            const void *hit = std::memchr(bytes + pos, 0xFF, size_t(last - pos) + 1);
            if (hit == nullptr) return length;
            pos = uint32_t(static_cast<const uint8_t *>(hit) - bytes);
        }
        if (has_sync(bytes + pos)) return pos;  // pos + 1 <= last: byte 1 is inside
        ++pos;
    }
    return length;
}

// A later frame must continue the first frame's stream.
[[nodiscard]] inline bool same_stream(const FrameHeader &h, const Mp3HeaderInfo &reference) {
    return h.version == reference.version && h.layer == reference.layer && h.sample_rate == reference.sample_rate;
}

enum class Search {
    Found,         // the frame's header is decoded, and its offset known
    NotFound,      // no candidate passed
    NeedMoreData,  // the bytes end before the candidate could be settled
};

// Who the search runs for.
enum class Searcher {
    // mp3_parser_parse_frame_header: a first frame is confirmed by the next
    // header unless it carries an information tag; a frame matching the
    // reference is taken on its own header. Every Layer III candidate waits
    // for its tag area.
    Exported,
    // The later frames of a scan, always with a reference, two rules stricter
    // and one looser, which keep a scan on the stream's own frames:
    //  - A frame lying whole in the bytes is settled whatever its tag area
    //    holds. A frame shorter than the tag area (104 bytes at 32 kbit/s,
    //    common at the end of a variable-bit-rate file) would otherwise wait
    //    for bytes that, at the end of the data, never come, and go uncounted.
    //  - A frame found only after bytes were passed over is taken only when
    //    the header one frame length on confirms it, as a scan's first frame
    //    is. The bytes did not start with a frame, so the scan has lost the
    //    stream (the probe's seeks, damage), and a sync inside a frame body
    //    passes every test a lone header can take: about one landing in two
    //    hundred in real files would otherwise count a false frame, with its
    //    own bit rate.
    Scan,
};

// Where the confirming header of a frame ending at next is looked for: the
// computed end of the frame, or one byte before or after it when only there
// a sync shows. Encoders that miscount the padding slot are common enough to
// allow this much. The caller guarantees bytes next - 1 to next + 3.
[[nodiscard]] inline uint32_t confirmation_position(const uint8_t *bytes, uint32_t next) {
    if (has_sync(bytes + next)) return next;
    if (has_sync(bytes + next - 1)) return next - 1;
    if (has_sync(bytes + next + 1)) return next + 1;
    return next;
}

// Whether the header found at start is confirmed by a header of its stream
// one frame length on; NeedMoreData when the bytes end first.
[[nodiscard]] inline Search confirmed_by_next(const uint8_t *bytes, uint32_t length, uint32_t start,
                                              const FrameHeader &h) {
    if (uint64_t(start) + h.frame_length + HEADER_BYTES > length) return Search::NeedMoreData;
    // frame_length >= 24, so next - 1 is inside the frame; at most next + 3 is read.
    const uint8_t *at = bytes + confirmation_position(bytes, start + h.frame_length);
    return mp3_check_next_frame_header(at, int32_t(h.version), int32_t(h.layer), int32_t(h.sample_rate)) ==
                   HEADER_VALID
               ? Search::Found
               : Search::NotFound;
}

// What the exported search writes when a candidate starts, and when the
// search ends without a frame.
inline void forget_candidate(Mp3HeaderInfo &r, uint32_t length) {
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

// The first frame in bytes[0, length) that the searcher accepts: with a
// reference only frames of its version, layer and sample rate. record, when
// given, is filled as mp3_parser_parse_frame_header returns it, except for
// need_more_data, which the outcome says. On Found, h is the frame's decoded
// header and offset its offset; on NeedMoreData they are the candidate's.
// Reads nothing at or beyond length; every pass moves on by a byte at least.
// lost_sync (scans only): the bytes do not continue from the scan's last
// frame, so even a frame at their first byte is one found after lost sync.
template <Searcher Who>
[[nodiscard]] inline Search search_frame(const uint8_t *bytes, uint32_t length, const Mp3HeaderInfo *reference,
                                         Mp3HeaderInfo *record, FrameHeader &h, uint32_t &offset,
                                         bool lost_sync = false) {
    uint32_t pos = 0;
    while ((pos = find_sync(bytes, pos, length)) < length) {
        const uint32_t start = pos++;
        if (record) forget_candidate(*record, length);
        if (!decode_synced(be32(bytes + start), h)) continue;  // find_sync: the sync is set, start + 4 <= length
        if (record) {
            record->version = h.version;
            record->layer = h.layer;
            record->bit_rate = h.bit_rate;
            record->sample_rate = h.sample_rate;
            record->samples_per_frame = h.samples_per_frame;
        }
        if (reference && !same_stream(h, *reference)) continue;
        if (record) {
            record->frame_length = h.frame_length;
            record->channels = h.channels;
            record->frame_offset = start;
        }
        offset = start;
        const bool whole = h.frame_length <= length - start;
        if (h.layer == 3 && !(Who == Searcher::Scan && whole) &&
            probe_info_tag(ByteView{bytes, length}, start, h, record) == TagProbe::NeedMoreData)
            return Search::NeedMoreData;
        // A tagged first frame needs no confirmation: that frame is often
        // followed by padding or a frame of another bit rate.
        const bool tagged = record && has_info_tag(*record);
        const bool confirm = reference ? Who == Searcher::Scan && (start > 0 || lost_sync) : !tagged;
        if (!confirm) return Search::Found;
        const Search next = confirmed_by_next(bytes, length, start, h);
        if (next != Search::NotFound) return next;
    }
    if (record) forget_candidate(*record, length);
    return Search::NotFound;
}

// ---------------------------------------------------------------- the walk

// The header bits that fix a stream: sync, version, layer, sample-rate index.
// Two valid headers belong to the same stream exactly when these agree, since
// each of the three fields maps its codes to distinct values.
inline constexpr uint32_t STREAM_BITS = HDR_SYNC.mask | HDR_VERSION.mask | HDR_LAYER.mask | HDR_SAMPLE_RATE.mask;

// The stream bits of the reference's frames; false when it describes no stream.
[[nodiscard]] inline bool stream_bits_of(const Mp3HeaderInfo &reference, uint32_t &bits) {
    if (reference.version > VERSION_MPEG25 || reference.layer < 1 || reference.layer > 3) return false;
    uint32_t version_code = 0;
    while (VERSION_OF_CODE[version_code] != reference.version) ++version_code;  // every index has a code
    for (uint32_t rate = 0; rate < SAMPLE_RATE_RESERVED; ++rate) {
        if (sampling_rate[rate][reference.version] != reference.sample_rate) continue;
        bits = HDR_SYNC.mask | version_code << HDR_VERSION.shift | (4 - reference.layer) << HDR_LAYER.shift |
               rate << HDR_SAMPLE_RATE.shift;
        return true;
    }
    return false;
}

// What walk_frames tells its caller of each frame.
struct WalkedFrame {
    uint32_t offset;    // of the header in the bytes
    uint32_t length;    // header included
    uint32_t bit_rate;  // kbit/s
    uint32_t samples_per_frame, sample_rate;  // the stream's
};

// A header's 4 bytes in one load, in the machine's byte order: what a walk
// from one frame to the next waits on is the load, the frame length and the
// addition, so it reads the fields it needs straight from the loaded bytes,
// without a byte swap. Header byte 2 (bit-rate index, sample-rate index,
// padding) then sits in bits 23-16 on a little-endian machine, and the stream
// bits are compared in the same order.
struct LoadedHeader {
    static constexpr bool LITTLE = std::endian::native == std::endian::little;
    // The shift that brings word bits 15-8 (header byte 2) to bits 7-0.
    static constexpr uint32_t BYTE2_SHIFT = LITTLE ? 16 : 8;
    [[nodiscard]] static uint32_t load(const uint8_t *p) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // A header word's bits as load() gives them.
    [[nodiscard]] static constexpr uint32_t as_loaded(uint32_t word) { return LITTLE ? __builtin_bswap32(word) : word; }
};
static_assert(LENGTH_INDEX_SHIFT == 9 && HDR_BIT_RATE.shift == 12, "the walk reads byte 2 of the header");

// Whether the search would take a frame of the stream at offset 0 of
// `available` bytes that end inside it: a later frame at the first byte needs
// no confirmation, so the only question is whether a Layer III frame's tag
// area holds enough to settle that it has no information tag
// (probe_info_tag without a record: INFO_TAG_MIN_BYTES at the tag's offset,
// and a name there that is not "Xing" or "Info"). When this says no, the
// search decides.
[[nodiscard]] inline bool cut_frame_settled(const uint8_t *frame, uint32_t available, const StreamKind &k) {
    if (k.layer != 3) return true;
    const bool mono = (frame[3] >> HDR_CHANNEL_MODE.shift & 3) == CHANNEL_MODE_SINGLE;
    const uint32_t tag = k.tag_at[mono ? 1 : 0];
    if (available < tag + INFO_TAG_MIN_BYTES) return false;
    return !same4(frame + tag, "Xing") && !same4(frame + tag, "Info");
}

// Walks the frames of the stream `bits` that follow one another from the
// start of bytes and hands each to on_frame; returns the offset where the
// walk stopped: a header of another stream or a bad one, fewer than 4 bytes,
// or beyond the end of the bytes, after a last frame that they cut, when the
// search would take that frame too (cut_frame_settled). Each frame it takes is the one the frame callback's later-frame
// search finds at offset 0 of the bytes from there on: a valid header of
// the reference's stream that starts the bytes and lies whole in them
// needs nothing more. One table read gives the frame's length.
template <typename OnFrame>
[[nodiscard]] inline uint32_t walk_frames(const uint8_t *bytes, uint32_t length, uint32_t bits, OnFrame &&on_frame) {
    const uint32_t kind = stream_kind_index(bits);
    const std::array<uint16_t, 128> &lengths = length_table[kind >> 2];
    const std::array<uint32_t, BIT_RATE_INDICES> &entries = frame_table[kind];
    // The stream's rate and frame size, in locals: the walk's caller writes
    // through pointers the compiler cannot tell from the table's.
    const uint32_t samples_per_frame = stream_kinds[kind].samples_per_frame;
    const uint32_t sample_rate = stream_kinds[kind].sample_rate;
    const uint32_t mask = LoadedHeader::as_loaded(STREAM_BITS), stream = LoadedHeader::as_loaded(bits);
    constexpr uint32_t SHIFT = LoadedHeader::BYTE2_SHIFT;
    uint32_t pos = 0;
    while (length - pos >= HEADER_BYTES) {  // pos <= length throughout
        const uint32_t loaded = LoadedHeader::load(bytes + pos);
        if ((loaded & mask) != stream) break;
        const uint32_t frame_length = lengths[(loaded >> (SHIFT + 1)) & 0x7F];
        // A length of 0 (a bad bit-rate index) wraps above any rest: one test
        // for it and for a frame cut by the end of the bytes.
        const bool cut = frame_length - 1 >= length - pos;
        if (cut && (frame_length == 0 || !cut_frame_settled(bytes + pos, length - pos, stream_kinds[kind]))) break;
        const uint32_t kbps = entries[(loaded >> (SHIFT + 4)) & 0xF] >> FRAME_BIT_RATE_SHIFT;
        on_frame(WalkedFrame{pos, frame_length, kbps, samples_per_frame, sample_rate});
        pos += frame_length;  // >= 24
        if (cut) break;       // the next bytes start where the frame ends, beyond these
    }
    return pos;
}

}  // namespace mp3p
