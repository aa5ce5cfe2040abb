// Sample delivery: one whole frame per sample, read straight into the host's
// buffer, time-stamped from the cumulative sample count so that rounding
// never accumulates; after damage, a search for three headers in a row
// (engine/resync.h). The common path is inline in engine/delivery.h; here
// are the rare ways, and the exported form.
#include "engine/delivery.h"

using namespace mp3p;

// The host gave no buffer. The frame is not lost: back to its header, so
// that the next call delivers it with its own time stamp. Left after the
// header, the next call would resynchronise past it and every later stamp
// would run one frame early.
int32_t mp3p::no_buffer(AudioParserBase *e) {
    if (file_seek(*e, -int64_t(FRAME_HEADER_BYTES), SEEK_FROM_CURRENT) == 0) e->read_pos -= FRAME_HEADER_BYTES;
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
// a time base of 0, so that every later stamp is a frame's true time. With
// accurate seeks, the first sample after a resynchronisation comes this way
// too, for its flag; its stamp and count go on as on the common path.
uint32_t mp3p::restart_count(AudioParserBase *e, FrameSize f, uint32_t rate, uint64_t &stamp) {
    const uint32_t due = e->first_after_seek;
    e->first_after_seek = 0;
    const uint32_t skip_flag = (due & AFTER_SKIP_PENDING) ? SAMPLE_FLAG_AFTER_SKIP : 0;
    if (!(due & FIRST_AFTER_SEEK)) {
        stamp += e->clock.us;
        e->sample_count += f.samples;
        if (f.kind == e->clock.kind)
            clock_tick(e->clock);
        else
            new_frame_kind(e, f, rate);
        return skip_flag;
    }
    e->sample_count = f.samples;
    if (e->accurate.stamps_in_samples) {
        e->sample_count += e->accurate.base_samples;
        e->time_base_us = 0;
    }
    clock_start(e->clock, e->sample_count, rate);
    return SAMPLE_FLAG_DISCONTINUITY | skip_flag;
}

void mp3p::new_frame_kind(AudioParserBase *e, FrameSize f, uint32_t rate) {
    clock_rekind(e->clock, e->sample_count, f.samples, rate, f.kind);
}

MP3_EXPORT int32_t GetNextSample(AudioParserBase *e, const BufferOps *ops, void *context, uint8_t **buffer,
                                 void **buffer_context, uint32_t *size, uint64_t *time_us, uint64_t *following,
                                 uint32_t *flags) {
    BufferOps sealed = *ops;  // a caller's table, not copied at creation
    seal(sealed);
    return deliver_sample<CalledFormat>(e, sealed, context, buffer, buffer_context, size, time_us, following, flags);
}
