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

// What delivery needs of a frame: its length and samples, and its kind for
// the sample clock (engine/sample_clock.h), from which rate_of gives its
// sample rate. Two registers wide, so that it comes back from a call in
// registers.
struct FrameSize {
    uint32_t length, samples;
    uint64_t kind;
};
static_assert(sizeof(FrameSize) == 16);

// The frame-size callback, called (delivery.cpp).
bool called_frame_size(const AudioParserBase *e, uint32_t word, FrameSize &out);

// The MP3 callback is known by its address and decoded inline, from one
// read of the table its own decode fills (mp3/header_fields.h); any other
// callback is called. An MP3 instance, whose engine has the MP3 callbacks
// from its creation on, asks for the inline form alone.
enum class Decode { BY_CALLBACK, MP3 };

template <Decode How = Decode::BY_CALLBACK>
[[gnu::always_inline]] inline bool frame_size(const AudioParserBase *e, uint32_t word, FrameSize &out) {
    if (How == Decode::BY_CALLBACK && e->get_frame_size != Mp3GetFrameSize) [[unlikely]]
        return called_frame_size(e, word, out);
    const uint32_t entry = delivery_entry(word);
    const uint32_t kind = entry >> DELIVERY_KIND_SHIFT;
    out.length = entry & DELIVERY_LENGTH_MASK;
    out.samples = kind & DELIVERY_SAMPLES_MASK;
    out.kind = kind;
    return entry != 0;
}

// The frame's sample rate: from the MP3 table's code in its kind, or the
// rate the called callback reported, which its kind holds in the high half.
[[nodiscard]] inline uint32_t rate_of(const AudioParserBase *e, const FrameSize &f) {
    if (e->get_frame_size == Mp3GetFrameSize) return delivery_rates[f.kind >> DELIVERY_RATE_SHIFT & 0xF];
    return uint32_t(f.kind >> 32);
}

// The rare ways (delivery.cpp). After a bad header: the frame that
// resynchronisation finds, its header read into `header`; length 0 when the
// stream ends first. Returned by value, so that the common path's frame
// size stays in registers.
FrameSize frame_after_resync(AudioParserBase *e, uint8_t *header);
int32_t no_buffer(AudioParserBase *e);
int32_t no_body(const BufferOps &ops, void *context, uint8_t **buffer, void *buffer_context);
// The first sample after the open or a seek, or with accurate seeks the
// first after skipped bytes: its stamp and count. Returns the sample's flags.
uint32_t restart_count(AudioParserBase *e, FrameSize f, uint64_t &stamp);
// The clock for a frame of another kind than the last.
void new_frame_kind(AudioParserBase *e, FrameSize f);

// GetNextSample, for the exported function and the instance's entry point.
// How: Decode::MP3 only where the engine's frame-size callback is the MP3 one.
// The host tables are sealed (common/host_io.h): the engine's FileOps when
// it was created, the BufferOps by the caller. The flags are written on
// every way out, as 0 on all but success.
template <Decode How = Decode::BY_CALLBACK>
[[gnu::always_inline]] inline int32_t deliver_sample(AudioParserBase *e, const BufferOps &ops, void *context,
                                                     uint8_t **buffer, void **buffer_context, uint32_t *size,
                                                     uint64_t *time_us, uint64_t *following, uint32_t *flags) {
    int32_t result = RESULT_END_OF_STREAM;
    uint8_t header[HEADER_BYTES];
    if (e->read_pos + HEADER_BYTES > e->data_end) [[unlikely]]
        goto fail;
    if (sealed_read(*e, header, HEADER_BYTES) != int32_t(HEADER_BYTES)) [[unlikely]]
        goto fail;
    e->read_pos += HEADER_BYTES;
    {
        FrameSize f;
        if (!frame_size<How>(e, ReadBigEndian32(header), f)) [[unlikely]] {
            f = frame_after_resync(e, header);
            if (f.length == 0) goto fail;
        }

        *size = f.length;
        uint8_t *out = sealed_buffer_request(ops, context, size, buffer_context);
        *buffer = out;
        if (out == nullptr) [[unlikely]] {
            result = no_buffer(e);
            goto fail;
        }
        std::memcpy(out, header, HEADER_BYTES);
        const uint32_t body = f.length - HEADER_BYTES;
        uint32_t got = 0;
        if (!sealed_read_some(*e, out + HEADER_BYTES, body, got)) [[unlikely]] {
            result = no_body(ops, context, buffer, *buffer_context);
            goto fail;
        }
        if (got < body) [[unlikely]]
            *size = got + HEADER_BYTES;  // a truncated last frame goes out as it is

        // The stamp is the time base + the samples before this frame *
        // 1000000 / the last frame's rate, which the clock holds until this
        // frame's samples go in, without a division per frame
        // (engine/sample_clock.h).
        uint32_t sample_flags = SAMPLE_FLAG_WHOLE;
        uint64_t stamp = uint64_t(e->time_base_us);
        if (e->first_after_seek != 0) [[unlikely]] {  // a restart, or with accurate seeks a skip
            sample_flags |= restart_count(e, f, stamp);
        } else {
            stamp += e->clock.us;
            e->sample_count += f.samples;
            if (f.kind == e->clock.kind) [[likely]]
                clock_tick(e->clock);
            else
                new_frame_kind(e, f);
        }
        *time_us = stamp;
        e->read_pos += got;
        *following = 1;
        *flags = sample_flags;
        return RESULT_OK;
    }
fail:
    *flags = 0;
    return result;
}

}  // namespace mp3p
