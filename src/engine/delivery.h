// Sample delivery's common path: one whole frame per sample, read straight
// into the host's buffer. Inline, so that the instance's entry point runs
// it without a second call; everything rare is out of line in delivery.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "mp3/header_fields.h"
#include "mp3/mp3.h"

namespace mp3p {

struct FrameSize {
    uint32_t length = 0, sample_rate = 0, bit_rate = 0, samples = 0;
};

// The frame-size callback, called (delivery.cpp).
bool called_frame_size(const AudioParserBase *e, uint32_t word, FrameSize &out);

// The MP3 callback is known by its address and decoded inline, with the
// same tables; any other callback is called.
[[gnu::always_inline]] inline bool frame_size(const AudioParserBase *e, uint32_t word, FrameSize &out) {
    if (e->get_frame_size != Mp3GetFrameSize) [[unlikely]]
        return called_frame_size(e, word, out);
    return frame_size_of(word, out.length, out.sample_rate, out.samples);
}

// The rare ways (delivery.cpp). After a bad header: the frame that
// resynchronisation finds, its header read into `header`; length 0 when the
// stream ends first. Returned by value, so that the common path's frame
// size stays in registers.
FrameSize frame_after_resync(AudioParserBase *e, uint8_t *header);
int32_t no_buffer(AudioParserBase *e);
int32_t no_body(const BufferOps &ops, void *context, uint8_t **buffer, void *buffer_context);
// Returns the sample's flag.
uint32_t restart_count(AudioParserBase *e, const FrameSize &f);

// GetNextSample, for the exported function and the instance's entry point.
[[gnu::always_inline]] inline int32_t deliver_sample(AudioParserBase *e, const BufferOps &ops, void *context,
                                                     uint8_t **buffer, void **buffer_context, uint32_t *size,
                                                     uint64_t *time_us, uint64_t *following, uint32_t *flags) {
    *flags = 0;
    if (e->read_pos + HEADER_BYTES > e->data_end) return RESULT_END_OF_STREAM;

    uint8_t header[HEADER_BYTES];
    if (file_read(*e, header, HEADER_BYTES) < int32_t(HEADER_BYTES)) return RESULT_END_OF_STREAM;
    e->read_pos += HEADER_BYTES;
    FrameSize f;
    if (!frame_size(e, ReadBigEndian32(header), f)) {
        f = frame_after_resync(e, header);
        if (f.length == 0) return RESULT_END_OF_STREAM;
    }

    *size = f.length;
    uint8_t *out = buffer_request(ops, context, size, buffer_context);
    *buffer = out;
    if (out == nullptr) return no_buffer(e);
    std::memcpy(out, header, HEADER_BYTES);
    const uint32_t body = f.length - HEADER_BYTES;
    const int32_t got = file_read(*e, out + HEADER_BYTES, body);
    if (got <= 0) return no_body(ops, context, buffer, *buffer_context);
    if (uint32_t(got) < body) *size = uint32_t(got) + HEADER_BYTES;  // a truncated last frame goes out as it is

    // next = time base + sample count * 1000000 / this frame's rate, kept
    // without a division per frame (engine/sample_clock.h).
    uint32_t sample_flags = SAMPLE_FLAG_WHOLE;
    if (e->first_after_seek != 0) [[unlikely]] {  // a restart, or with accurate seeks a skip
        sample_flags |= restart_count(e, f);
    } else {
        e->sample_count += f.samples;
        clock_advance(e->clock, e->sample_count, f.samples, f.sample_rate);
    }
    *time_us = e->next_time_us;
    e->read_pos += uint32_t(got);
    e->next_time_us = uint64_t(e->time_base_us) + e->clock.us;
    *following = 1;
    *flags = sample_flags;
    return RESULT_OK;
}

}  // namespace mp3p
