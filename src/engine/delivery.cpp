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

MP3_EXPORT int32_t GetNextSample(AudioParserBase *e, const BufferOps *ops, void *context, uint8_t **buffer,
                                 void **buffer_context, uint32_t *size, uint64_t *time_us, uint64_t *following,
                                 uint32_t *flags) {
    BufferOps sealed = *ops;  // a caller's table, not copied at creation
    seal(sealed);
    return deliver_sample<CalledFormat>(e, sealed, context, buffer, buffer_context, size, time_us, following, flags);
}
