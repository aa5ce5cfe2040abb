// Frame-accurate seeking. Frame k (counted from the first audio frame) starts
// at sample k * s, s the samples per frame, which are the same for every
// frame of a stream; its true start time is floor(k * s * 1000000 / rate).
// A seek to t lands at the start of the last frame whose true start is at
// most t, found one of two ways:
//  - by arithmetic, where the stream proves that its frames lie on a grid
//    (a constant bit rate, counted by an Info frame, padded by the rule),
//    with the header at the landing checked;
//  - otherwise from the per-second index entry before t, reading headers
//    only, one frame at a time. Entry j is the frame that holds sample
//    j * rate - 1, so the number of the frame it points at is known without
//    reading anything, also in an index imported from the host.
#include "engine/accurate_seek.h"

#include "common/bytes.h"
#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "index/index_table.h"
#include "mp3/header_fields.h"

using namespace mp3p;

namespace {

// A frame: its number from the first audio frame, and where it starts.
struct Landing {
    uint64_t frame;
    uint64_t pos;
};

enum class Probe {
    Frame,    // a frame of the stream is there
    NoFrame,  // the data ends, or holds no frame of the stream there
    Failed,   // the file could not be positioned
};

struct FrameFacts {
    uint32_t length = 0, bit_rate = 0;
};

// The number of the frame that holds t. Its first sample n is the last one
// with floor(n * 1000000 / rate) <= t, that is n < (t + 1) * rate / 1000000;
// the ceiling of that bound is formed in parts, so that nothing overflows.
uint64_t frame_at(const AccurateSeekState &a, int64_t t) {
    const uint64_t u = uint64_t(t) + 1;
    const uint64_t rate = a.sample_rate;
    const uint64_t limit = u / US_PER_SECOND * rate + (u % US_PER_SECOND * rate + US_PER_SECOND - 1) / US_PER_SECOND;
    return (limit - 1) / a.samples_per_frame;
}

// Whether a frame of the stream starts at pos. Delivery must find there a
// header and at least one byte of body, and the frame must be one of the
// stream's, or the count of samples would go wrong from there on.
Probe frame_header_at(AudioParserBase *e, uint64_t pos, FrameFacts &out) {
    if (pos >= e->data_end || e->data_end - pos <= HEADER_BYTES) return Probe::NoFrame;
    if (file_seek(*e, int64_t(pos), SEEK_FROM_START) != 0) return Probe::Failed;
    uint8_t header[HEADER_BYTES];
    if (file_read(*e, header, HEADER_BYTES) < int32_t(HEADER_BYTES)) return Probe::NoFrame;
    uint32_t rate = 0, samples = 0;
    if (e->get_frame_size(be32(header), &out.length, &rate, nullptr, &out.bit_rate, &samples) != 0)
        return Probe::NoFrame;
    const AccurateSeekState &a = e->accurate;
    return out.length >= HEADER_BYTES && rate == a.sample_rate && samples == a.samples_per_frame ? Probe::Frame
                                                                                      : Probe::NoFrame;
}

// Frame k on the grid, the last one when the stream has fewer. It starts
// floor(k * average) bytes after the origin, or one byte later when that
// product is not whole; the header there must be the stream's, at its bit
// rate, and its length one the average allows (the whole bytes, or one more
// for the padding slot). Two starts one byte apart cannot both pass: the
// second byte of a header never reads as a sync byte.
Probe grid_landing(AudioParserBase *e, uint64_t k, Landing &out) {
    const FrameGrid &g = e->accurate.grid;
    const uint32_t rate = e->accurate.sample_rate;
    if (k >= g.frames) k = g.frames - 1;
    const uint64_t at = g.origin + k * g.length + k * g.remainder / rate;
    const uint64_t last = k * g.remainder % rate == 0 ? at : at + 1;
    for (uint64_t pos = at; pos <= last; ++pos) {
        FrameFacts f;
        const Probe p = frame_header_at(e, pos, f);
        if (p == Probe::Failed) return p;
        if (p == Probe::Frame && f.bit_rate == g.bit_rate && (f.length == g.length || f.length == g.length + 1)) {
            out = {k, pos};
            return Probe::Frame;
        }
    }
    return Probe::NoFrame;
}

// The index entry closest before frame k. Entry j >= 1 is frame
// floor((j * rate - 1) / s), which is at most k exactly when
// j * rate <= (k + 1) * s. Without a usable entry, the first frame.
Landing index_start(AudioParserBase *e, uint64_t k) {
    const AccurateSeekState &a = e->accurate;
    const Landing first{0, e->data_begin};
    AudioIndexTable *table = e->index_table;
    if (table == nullptr || !table->has_items) return first;
    const uint64_t last = last_index_entry(*table);
    uint64_t j = (k + 1) * a.samples_per_frame / a.sample_rate;
    if (j > last) j = last;
    uint64_t pos = ~uint64_t(0);
    if (j == 0 || AudioIndexTableGetItem(table, uint32_t(j), &pos) != RESULT_OK || pos == ~uint64_t(0)) return first;
    return {(j * a.sample_rate - 1) / a.samples_per_frame, pos};
}

// From the frame at `at` to frame k, one header at a time; at the end of the
// data (or where damage breaks the chain of frames) the last frame before it.
// NoFrame when `at` itself holds no frame.
Probe step_to(AudioParserBase *e, Landing &at, uint64_t k) {
    FrameFacts f;
    const Probe p = frame_header_at(e, at.pos, f);
    if (p != Probe::Frame) return p;
    while (at.frame < k) {
        const uint64_t next = at.pos + f.length;
        FrameFacts n;
        const Probe q = frame_header_at(e, next, n);
        if (q == Probe::Failed) return q;
        if (q == Probe::NoFrame) break;
        at = {at.frame + 1, next};
        f = n;
    }
    return Probe::Frame;
}

// The frame that holds frame number k's place: on the grid while the stream
// keeps to it, else through the index.
Probe land(AudioParserBase *e, uint64_t k, Landing &at) {
    if (e->accurate.grid.frames != 0) {
        const Probe p = grid_landing(e, k, at);
        if (p != Probe::NoFrame) return p;
        // The frames are not where the grid puts them: from now on the
        // stream goes by its index.
        e->accurate.grid.frames = 0;
        if (AccurateSeekIndex(e) != RESULT_OK) return Probe::Failed;
    }
    at = index_start(e, k);
    Probe p = step_to(e, at, k);
    if (p == Probe::NoFrame && at.frame != 0) {
        // An entry that holds no frame of the stream (an image of another
        // file): count from the first frame instead.
        at = {0, e->data_begin};
        p = step_to(e, at, k);
    }
    if (p == Probe::NoFrame) at = {0, e->data_begin};  // nothing better to land on
    return p == Probe::Failed ? p : Probe::Frame;
}

// A grid only where the stream proves one: the probe found every frame at
// the bit rate of the first; the first frame's Info tag counts the frames
// and the bytes; its own length, and the bytes of the frames it counts, are
// what the padding rule gives at that bit rate; and the audio data ends
// where those frames end, or less than a frame later (an ID3v1 tag, stray
// bytes). A file with frames cut, repeated or sized otherwise fails one of
// these and goes through the index: twolame, for one, never pads, so its
// 192 kbit/s frames at 44.1 kHz are all 626 bytes where the rule averages
// 626.9.
FrameGrid frame_grid(const AudioParserBase *e) {
    const Mp3HeaderInfo &first = e->frame_info.first_frame;
    const AccurateSeekState &a = e->accurate;
    if (!first.has_xing || first.total_frames == 0 || e->frame_info.constant_bit_rate != 1) return {};
    // Bytes per frame, times the rate: s / 8 * kbit/s * 1000 = s * kbit/s * 125.
    const uint64_t scaled = uint64_t(a.samples_per_frame) * first.bit_rate * 125;
    const uint32_t length = uint32_t(scaled / a.sample_rate), remainder = uint32_t(scaled % a.sample_rate);
    if (length == 0 || (first.frame_length != length && first.frame_length != length + 1)) return {};
    if (first.total_bytes < first.frame_length) return {};
    const uint64_t n = first.total_frames;
    const uint64_t ruled = n * length + n * remainder / a.sample_rate;
    const uint64_t audio = first.total_bytes - first.frame_length;
    if (audio < ruled || audio > ruled + 1) return {};
    const uint64_t end = e->data_begin + audio;
    if (end > e->data_end || e->data_end - end >= length) return {};
    return {e->data_begin, first.total_frames, length, remainder, first.bit_rate};
}

bool has_index_table(const AudioParserBase *e) { return e->index_table != nullptr && e->index_table->has_items; }

}  // namespace

MP3_INTERNAL void AccurateSeekPrepare(AudioParserBase *e) {
    AccurateSeekState &a = e->accurate;
    const Mp3HeaderInfo &first = e->frame_info.first_frame;
    a.samples_per_frame = first.samples_per_frame;
    a.sample_rate = first.sample_rate;
    a.stamps_in_samples = 0;
    a.base_samples = 0;
    a.grid = {};
    // No frame to count in (a live stream): seeks stay as they are.
    if (a.samples_per_frame == 0 || a.sample_rate == 0) {
        a.enabled = 0;
        return;
    }
    a.grid = frame_grid(e);
}

MP3_INTERNAL int32_t AccurateSeekIndex(AudioParserBase *e) {
    if (!e->accurate.enabled || (e->stream_flags & STREAM_LIVE)) return RESULT_OK;
    if (e->accurate.grid.frames != 0 || has_index_table(e)) return RESULT_OK;
    // Scanned or imported already, and no table could be had: seeks step
    // from the first frame.
    if (e->index_ready == 1 && e->use_toc == 0) return RESULT_OK;

    // A table of contents or a constant bit rate spared the plain instance
    // this scan: it keeps the duration they gave, which the host may have
    // been told, and the first frame's record with its tag.
    const bool extra = e->use_toc == 1 || e->cbr == 1;
    const uint64_t duration = e->duration_us;
    const uint32_t duration_source = e->duration_source;
    const AudioFrameInfo info = e->frame_info;
    const uint32_t ready = e->index_ready;
    e->index_ready = 0;
    const int32_t result = ParserCalculateVBRDuration(e);
    if (result != RESULT_OK) {
        e->index_ready = ready;
        e->frame_info = info;
        return result == RESULT_NO_MEMORY ? RESULT_OK : result;
    }
    if (extra) {
        e->duration_us = duration;
        e->duration_source = duration_source;
        e->frame_info = info;
    }
    // From now on the stream seeks through its index, and the index image
    // carries the table, so that a later instance imports it instead of
    // scanning again.
    e->use_toc = 0;
    e->cbr = 0;
    return RESULT_OK;
}

MP3_INTERNAL int32_t AccurateSeekPrepareTarget(AudioParserBase *e, int64_t t) {
    if (frame_at(e->accurate, t) == 0) return RESULT_OK;
    return AccurateSeekIndex(e);
}

MP3_INTERNAL int32_t AccurateSeek(AudioParserBase *e, int64_t t, int64_t *time_us) {
    AccurateSeekState &a = e->accurate;
    // Reading headers moves the file: where it was is where a failed seek
    // must leave it, for the next sample to be the one it would have been.
    const int64_t resume_at = file_tell(*e);
    const uint64_t k = frame_at(a, t);
    Landing at{0, e->data_begin};
    if ((k != 0 && land(e, k, at) == Probe::Failed) || file_seek(*e, int64_t(at.pos), SEEK_FROM_START) != 0) {
        file_seek(*e, resume_at, SEEK_FROM_START);
        return RESULT_ERROR;
    }
    const uint64_t samples = at.frame * a.samples_per_frame;
    e->read_pos = at.pos;
    e->first_after_seek = 1;
    e->time_base_us = int64_t(samples_to_us(samples, a.sample_rate));
    a.base_samples = samples;
    a.stamps_in_samples = 1;
    *time_us = e->time_base_us;
    return RESULT_OK;
}
