// Seek by time. Three ways from a time to a file position: linear over the
// audio data, interpolation in the first frame's table of contents, or the
// per-second index. The position need not be a frame boundary: delivery
// resynchronises to the next run of frames.
#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/scan_buffer.h"
#include "engine/seek_method.h"
#include "index/index_table.h"

using namespace mp3p;

namespace {

// A target beyond the end goes to the last whole second that starts at
// least this much before the end.
constexpr uint64_t END_MARGIN_US = 10;

// Largest float that still converts to the integer types below.
constexpr float FLOAT_BELOW_2_POW_63 = 9.2233715e18f;

// Arithmetic in single precision, truncated toward zero. A tag frame that
// ran past the end of a cut file leaves no span at all, not a wrapped one.
uint64_t linear_position(const AudioParserBase *e, int64_t t) {
    const uint64_t bytes = e->data_end > e->data_begin ? e->data_end - e->data_begin : 0;
    const float q = float(bytes) * float(t) / float(e->duration_us);
    if (!(q > 0)) return e->data_begin;
    return e->data_begin + (q < FLOAT_BELOW_2_POW_63 ? uint64_t(q) : uint64_t(INT64_MAX));
}

uint64_t toc_position(const AudioParserBase *e, int64_t t) {
    const Mp3HeaderInfo &first = e->frame_info.first_frame;
    const float p = float(t) * 100.0f / float(e->duration_us);
    float f;
    if (p <= 0) {
        f = 0;
    } else if (p >= 100) {
        f = 256;
    } else {
        const int i = int(p);  // 0..99
        const float a = i == 0 ? 0.0f : float(first.toc[i]);
        const float b = i > 98 ? 256.0f : float(first.toc[i + 1]);
        f = a + (b - a) * (p - float(i));
    }
    // The byte count is a u32: beyond 2 GiB a 32-bit signed offset would turn
    // negative, so the offset is taken in 64 bits.
    return e->data_begin + uint64_t(int64_t(f / 256.0f * float(first.total_bytes)));
}

// The frame during which the stream reaches the target's whole second. Past
// the last entry, the last entry; with no table at all, the linear answer.
uint64_t index_position(AudioParserBase *e, int64_t t) {
    const uint32_t entry = uint32_t(int32_t(t / int64_t(US_PER_SECOND)));
    AudioIndexTable *table = e->index_table;
    uint64_t position = ~uint64_t(0);
    if (table != nullptr && table->has_items) {
        const uint32_t last = last_index_entry(*table);
        if (AudioIndexTableGetItem(table, entry < last ? entry : last, &position) == RESULT_OK &&
            position != ~uint64_t(0))
            return position;
    }
    return linear_position(e, t);
}

}  // namespace

void mp3p::record_seek_fact(AudioParserBase *e, SeekFact fact) {
    switch (fact) {
    case SeekFact::Reset:
        e->cbr = 0;
        e->use_toc = 0;
        e->index_ready = 0;
        break;
    case SeekFact::ProbeBegins: e->cbr = 1; break;
    case SeekFact::BitRateVaries: e->cbr = 0; break;
    case SeekFact::TableOfContents:
        e->cbr = 0;
        e->use_toc = 1;
        e->index_ready = 1;
        break;
    case SeekFact::IndexBuilt: e->index_ready = 1; break;
    case SeekFact::TocImported:
        e->use_toc = 1;
        e->index_ready = 1;
        break;
    }
}

SeekMethod mp3p::seek_method(const AudioParserBase *e) {
    if (e->cbr == 1 || e->index_ready == 0) return SeekMethod::Linear;
    return e->use_toc == 1 ? SeekMethod::TableOfContents : SeekMethod::Index;
}

MP3_EXPORT int32_t Seek(AudioParserBase *e, int64_t *time_us, uint32_t mode) {
    int64_t t = *time_us < 0 ? 0 : *time_us;
    if (e->stream_flags & STREAM_LIVE) {
        e->first_after_seek = 1;
        e->time_base_us = t;
        return RESULT_OK;
    }
    if (t > int64_t(e->duration_us)) {
        if (mode == SEEK_MODE_REFUSE_BEYOND_END) return RESULT_END_OF_STREAM;
        // The last whole second that starts before the end.
        t = e->duration_us < END_MARGIN_US
                ? 0
                : int64_t((e->duration_us - END_MARGIN_US) / US_PER_SECOND * US_PER_SECOND);
    }
    if (e->accurate.enabled) return AccurateSeek(e, t, time_us);

    uint64_t position = e->data_begin;  // a zero duration leaves nothing to divide by
    if (e->duration_us != 0) {
        switch (seek_method(e)) {
        case SeekMethod::Linear: position = linear_position(e, t); break;
        case SeekMethod::TableOfContents: position = toc_position(e, t); break;
        case SeekMethod::Index: position = index_position(e, t); break;
        }
    }
    // The file stays where it was, and so does everything delivery goes by:
    // samples from the old position must not carry the target's time.
    if (file_seek(*e, int64_t(position), SEEK_FROM_START) != 0) return RESULT_ERROR;
    e->read_pos = position;
    e->first_after_seek = 1;
    e->time_base_us = t;
    *time_us = t;
    return RESULT_OK;
}
