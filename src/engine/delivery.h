// Sample delivery's common path: one whole frame per sample, read straight
// into the host's buffer. Inline, so that the instance's entry point runs
// it without a second call; everything rare is out of line.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/format_traits.h"
#include "engine/resync.h"

namespace mp3p {

// The rare ways, out of line: frame_after_resync (engine/resync.h) after a
// bad header, and these (the first two in delivery.cpp). The two templates
// are called as a function of another file would be (GCC's noipa): a call
// the compiler specialises to them changes how the common path holds the
// frame size, at an instruction or more per frame.
#if defined(__clang__)
#define MP3P_RARE_WAY [[gnu::noinline]]
#else
#define MP3P_RARE_WAY [[gnu::noipa]]
#endif
int32_t no_buffer(AudioParserBase *e);
int32_t no_body(const BufferOps &ops, void *context, uint8_t **buffer, void *buffer_context);

// The clock for a frame of another kind than the last.
template <EngineFormat F>
MP3P_RARE_WAY void new_frame_kind(AudioParserBase *e, FrameSize f) {
    clock_rekind(e->clock, e->sample_count, f.samples, F::rate_of(f), f.kind);
}

// The first sample after the open or a seek, or with accurate seeks the
// first after skipped bytes: its stamp and count; returns the sample's
// flags. After the open or a seek the count restarts at the time base.
// After an accurate seek the time base is the true start of the frame
// landed on, and the count goes on from the first audio frame instead, with
// a time base of 0, so that every later stamp is a frame's true time. With
// accurate seeks, the first sample after a resynchronisation comes this way
// too, for its flag; its stamp and count go on as on the common path.
template <EngineFormat F>
MP3P_RARE_WAY uint32_t restart_count(AudioParserBase *e, FrameSize f, uint64_t &stamp) {
    const uint32_t due = e->first_after_seek;
    e->first_after_seek = 0;
    const uint32_t skip_flag = (due & AFTER_SKIP_PENDING) ? SAMPLE_FLAG_AFTER_SKIP : 0;
    if (!(due & FIRST_AFTER_SEEK)) {
        stamp += e->clock.us;
        e->sample_count += f.samples;
        if (f.kind == e->clock.kind)
            clock_tick(e->clock);
        else
            new_frame_kind<F>(e, f);
        return skip_flag;
    }
    e->sample_count = f.samples;
    if (e->accurate.stamps_in_samples) {
        e->sample_count += e->accurate.base_samples;
        e->time_base_us = 0;
    }
    clock_start(e->clock, e->sample_count, F::rate_of(f));
    return SAMPLE_FLAG_DISCONTINUITY | skip_flag;
}

// GetNextSample over the format F: CalledFormat for the exported function,
// a format's own traits for its instance's entry point.
// The host tables are sealed (common/host_io.h): the engine's FileOps when
// it was created, the BufferOps by the caller. The flags are written on
// every way out, as 0 on all but success.
template <EngineFormat F>
[[gnu::always_inline]] inline int32_t deliver_sample(AudioParserBase *e, const BufferOps &ops, void *context,
                                                     uint8_t **buffer, void **buffer_context, uint32_t *size,
                                                     uint64_t *time_us, uint64_t *following, uint32_t *flags) {
    int32_t result = RESULT_END_OF_STREAM;
    uint8_t header[FRAME_HEADER_BYTES];
    if (e->read_pos + FRAME_HEADER_BYTES > e->data_end) [[unlikely]]
        goto fail;
    if (sealed_read(*e, header, FRAME_HEADER_BYTES) != int32_t(FRAME_HEADER_BYTES)) [[unlikely]]
        goto fail;
    e->read_pos += FRAME_HEADER_BYTES;
    {
        FrameSize f;
        if (!F::frame_size(e, ReadBigEndian32(header), f)) [[unlikely]] {
            f = frame_after_resync<F>(e, header);
            if (f.length == 0) goto fail;
        }

        *size = f.length;
        uint8_t *out = sealed_buffer_request(ops, context, size, buffer_context);
        *buffer = out;
        if (out == nullptr) [[unlikely]] {
            result = no_buffer(e);
            goto fail;
        }
        std::memcpy(out, header, FRAME_HEADER_BYTES);
        const uint32_t body = f.length - FRAME_HEADER_BYTES;
        uint32_t got = 0;
        if (!sealed_read_some(*e, out + FRAME_HEADER_BYTES, body, got)) [[unlikely]] {
            result = no_body(ops, context, buffer, *buffer_context);
            goto fail;
        }
        if (got < body) [[unlikely]]
            *size = got + FRAME_HEADER_BYTES;  // a truncated last frame goes out as it is

        // The stamp is the time base + the samples before this frame *
        // 1000000 / the last frame's rate, which the clock holds until this
        // frame's samples go in, without a division per frame
        // (engine/sample_clock.h).
        uint32_t sample_flags = SAMPLE_FLAG_WHOLE;
        uint64_t stamp = uint64_t(e->time_base_us);
        if (e->first_after_seek != 0) [[unlikely]] {  // a restart, or with accurate seeks a skip
            sample_flags |= restart_count<F>(e, f, stamp);
        } else {
            stamp += e->clock.us;
            e->sample_count += f.samples;
            if (f.kind == e->clock.kind) [[likely]]
                clock_tick(e->clock);
            else
                new_frame_kind<F>(e, f);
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
