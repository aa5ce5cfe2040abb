// Sample delivery: one whole frame per sample, read straight into the host's
// buffer, time-stamped from the cumulative sample count so that rounding
// never accumulates; after damage, a search for three headers in a row. The
// common path is inline in engine/delivery.h; here are the rare ways.
#include "engine/delivery.h"

using namespace mp3p;

namespace {

constexpr uint32_t RESYNC_BUFFER = 4096;
constexpr uint64_t RESYNC_LIMIT = 131072;  // bytes searched after a bad header
constexpr uint32_t RESYNC_RUN = 3;         // headers in a row, each one frame length on
constexpr uint32_t RESYNC_ATTEMPTS = 4;    // per sample, for a host that misplaces the file

// Chain test from candidate `at`: 1 when RESYNC_RUN headers follow at frame
// distances, 0 when one of them fails, -1 when the buffer ends first.
int chain_from(AudioParserBase *e, const uint8_t *buf, uint32_t buffered, uint32_t at) {
    FrameSize f;
    frame_size(e, be32(buf + at), f);
    uint32_t current = at, run = 1;
    for (;;) {
        if (buffered - current < f.length + HEADER_BYTES) return -1;
        const uint32_t next = current + f.length;
        if (!frame_size(e, be32(buf + next), f)) return 0;
        current = next;
        if (++run == RESYNC_RUN) return 1;
    }
}

}  // namespace


MP3_INTERNAL int32_t ParserResync(AudioParserBase *e) {
    const int64_t start = file_tell(*e);
    uint8_t buf[RESYNC_BUFFER];
    uint32_t buffered = 0;
    uint64_t total = 0;
    bool need_data = true;
    // A dropped candidate leaves bytes that were never searched: they are
    // searched before anything more is read, or a false header close to the
    // end of the file would end the stream with good frames still after it.
    while (!need_data || total <= RESYNC_LIMIT) {
        if (need_data) {
            const int32_t n = file_read(*e, buf + buffered, RESYNC_BUFFER - buffered);
            if (n <= 0) return 0;
            buffered += uint32_t(n);
            total += uint32_t(n);
        }
        need_data = true;

        uint32_t candidate = 0;
        FrameSize f;
        while (candidate + 3 < buffered && !frame_size(e, be32(buf + candidate), f)) ++candidate;
        if (candidate + 3 >= buffered) {
            // No header starts here; the last three bytes may begin one.
            const uint32_t keep = buffered < 3 ? buffered : 3;
            std::memmove(buf, buf + buffered - keep, keep);
            buffered = keep;
            continue;
        }
        switch (chain_from(e, buf, buffered, candidate)) {
        case 1: {
            // Delivery reads on from the file position: one that could not
            // be reached is no run of frames.
            const int64_t at = start + int64_t(total) - int64_t(buffered) + candidate;
            if (file_seek(*e, at, SEEK_FROM_START) != 0) return 0;
            // From the rejected header's first byte to the frame found.
            e->skips += 1;
            e->skipped_bytes += uint64_t(at - start) + HEADER_BYTES;
            return 1;
        }
        case -1:  // the next header is not in yet: find the candidate again at 0
            std::memmove(buf, buf + candidate, buffered - candidate);
            buffered -= candidate;
            break;
        default:  // the candidate is dropped; search on from its second byte
            std::memmove(buf, buf + candidate + 1, buffered - candidate - 1);
            buffered -= candidate + 1;
            need_data = false;
            break;
        }
    }
    return 0;
}

bool mp3p::called_frame_size(const AudioParserBase *e, uint32_t word, FrameSize &out) {
    uint32_t bit_rate = 0, rate = 0;
    if (e->get_frame_size(word, &out.length, &rate, nullptr, &bit_rate, &out.samples) != 0 ||
        out.length < HEADER_BYTES || rate == 0)
        return false;
    out.kind = clock_kind(rate, out.samples);  // rate_of reads it back
    return true;
}

// Resynchronisations and header reads until a header passes. From an honest
// host the header a resynchronisation found reads back valid, so one
// resynchronisation suffices. It reads back invalid only when the host put
// the file elsewhere (a Tell that lies, a Seek that failed) or its bytes
// changed; a Tell that lies can send every attempt back to the same spot, so
// such a host gets a few attempts, not a loop.
FrameSize mp3p::frame_after_resync(AudioParserBase *e, uint8_t *header) {
    for (uint32_t attempt = 0; attempt < RESYNC_ATTEMPTS; ++attempt) {
        FrameSize f;
        if (ParserResync(e) == 0) return FrameSize{0, 0, 0};
        if (file_read(*e, header, HEADER_BYTES) < int32_t(HEADER_BYTES)) return FrameSize{0, 0, 0};
        e->read_pos += HEADER_BYTES;
        if (frame_size(e, ReadBigEndian32(header), f)) return f;  // length >= 4
    }
    return FrameSize{0, 0, 0};
}

// The host gave no buffer. The frame is not lost: back to its header, so
// that the next call delivers it with its own time stamp. Left after the
// header, the next call would resynchronise past it and every later stamp
// would run one frame early.
int32_t mp3p::no_buffer(AudioParserBase *e) {
    if (file_seek(*e, -int64_t(HEADER_BYTES), SEEK_FROM_CURRENT) == 0) e->read_pos -= HEADER_BYTES;
    return RESULT_NO_MEMORY;
}

// The body could not be read: the buffer goes back to the host.
int32_t mp3p::no_body(const BufferOps &ops, void *context, uint8_t **buffer, void *buffer_context) {
    buffer_release(ops, context, *buffer, buffer_context);
    *buffer = nullptr;  // given back: the host must not find it in its slot
    return RESULT_END_OF_STREAM;
}

// The first sample after the open or a seek restarts the count at the time
// base. After an accurate seek the time base is the true start of the frame
// landed on, and the count goes on from the first audio frame instead, with
// a time base of 0, so that every later stamp is a frame's true time.
uint32_t mp3p::restart_count(AudioParserBase *e, FrameSize f) {
    e->first_after_seek = 0;
    e->sample_count = f.samples;
    if (e->accurate.stamps_in_samples) {
        e->sample_count += e->accurate.base_samples;
        e->time_base_us = 0;
    }
    clock_start(e->clock, e->sample_count, rate_of(e, f));
    return SAMPLE_FLAG_DISCONTINUITY;
}

void mp3p::new_frame_kind(AudioParserBase *e, FrameSize f) {
    clock_rekind(e->clock, e->sample_count, f.samples, rate_of(e, f), f.kind);
}

MP3_EXPORT int32_t GetNextSample(AudioParserBase *e, const BufferOps *ops, void *context, uint8_t **buffer,
                                 void **buffer_context, uint32_t *size, uint64_t *time_us, uint64_t *following,
                                 uint32_t *flags) {
    BufferOps sealed = *ops;  // a caller's table, not copied at creation
    seal(sealed);
    return deliver_sample(e, sealed, context, buffer, buffer_context, size, time_us, following, flags);
}
