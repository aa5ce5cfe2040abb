// Sample delivery: one whole frame per sample, read straight into the host's
// buffer, time-stamped from the cumulative sample count so that rounding
// never accumulates; after damage, a search for three headers in a row. The
// common path is inline in engine/delivery.h; here are the rare ways.
#include "engine/delivery.h"
#include "engine/playthrough.h"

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

// The search's work buffer: bytes not yet passed over, ending where the reads have come to.
struct ResyncBuffer {
    uint8_t bytes[RESYNC_BUFFER];
    uint32_t buffered = 0;
    // Drops the first n bytes.
    void drop(uint32_t n) {
        std::memmove(bytes, bytes + n, buffered - n);
        buffered -= n;
    }
};

}  // namespace

// Two losses are mended here. The search starts at the rejected header's
// second byte, not behind all four: a frame after one to three stray bytes
// is found. And a candidate whose chain needs bytes that cannot come (its
// frames run past the end of the data, or past what the buffer holds) does
// not end the search: it is dropped like any false candidate, and the bytes
// after it are searched, so that whole frames behind a false header near
// the end are still found.
ResyncResult mp3p::resync_search(AudioParserBase *e, const uint8_t *rejected, int64_t after) {
    ResyncBuffer buf;
    std::memcpy(buf.bytes, rejected + 1, HEADER_BYTES - 1);
    buf.buffered = HEADER_BYTES - 1;
    uint64_t total = 0;  // bytes read by this search
    bool need_data = true, at_end = false;
    bool pending = false;  // the candidate at the front waits for more bytes
    for (;;) {
        if (need_data) {
            if (total > RESYNC_LIMIT) return {ResyncEnd::Limit, uint64_t(after) + total, 0};
            const uint32_t room = RESYNC_BUFFER - buf.buffered;
            const int32_t n = room == 0 || at_end ? 0 : file_read(*e, buf.bytes + buf.buffered, room);
            if (n > 0) {
                buf.buffered += uint32_t(n);
                total += uint32_t(n);
            } else {
                if (room != 0) at_end = true;
                if (!pending) return {ResyncEnd::EndOfData, uint64_t(after) + total, 0};
                // The waiting candidate can never be confirmed: on from its second byte.
                buf.drop(1);
                pending = false;
            }
        }
        need_data = true;

        uint32_t candidate = 0;
        FrameSize f;
        while (candidate + 3 < buf.buffered && !frame_size(e, be32(buf.bytes + candidate), f)) ++candidate;
        if (candidate + 3 >= buf.buffered) {
            // No header starts here; the last three bytes may begin one.
            buf.drop(buf.buffered < 3 ? 0 : buf.buffered - 3);
            pending = false;
            continue;
        }
        switch (chain_from(e, buf.bytes, buf.buffered, candidate)) {
        case 1: {
            // The buffered bytes end where the reads have come to.
            const int64_t at = after + int64_t(total) - int64_t(buf.buffered) + candidate;
            // Delivery reads on from the file position: one that could not
            // be reached is no run of frames.
            if (file_seek(*e, at, SEEK_FROM_START) != 0) return {ResyncEnd::SeekFailed, uint64_t(at), 0};
            return {ResyncEnd::Found, uint64_t(at), uint64_t(at - (after - int64_t(HEADER_BYTES)))};
        }
        case -1:  // the next header is not in yet: find the candidate again at 0
            buf.drop(candidate);
            pending = true;
            break;
        default:  // the candidate is dropped; search on from its second byte
            buf.drop(candidate + 1);
            pending = false;
            need_data = false;
            break;
        }
    }
}

MP3_INTERNAL int32_t ParserResync(AudioParserBase *e, const uint8_t *rejected) {
    const ResyncResult r = resync_search(e, rejected, file_tell(*e));
    if (r.end != ResyncEnd::Found) return 0;
    e->skips += 1;
    e->skipped_bytes += r.skipped;
    // With accurate seeks, the sample that follows says that bytes were passed over.
    if (e->accurate.enabled) e->first_after_seek |= AFTER_SKIP_PENDING;
    return 1;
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
        if (ParserResync(e, header) == 0) return FrameSize{0, 0, 0};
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
// a time base of 0, so that every later stamp is a frame's true time. With
// accurate seeks, the first sample after a resynchronisation comes this way
// too, for its flag; its stamp and count go on as on the common path.
uint32_t mp3p::restart_count(AudioParserBase *e, FrameSize f, uint64_t &stamp) {
    const uint32_t due = e->first_after_seek;
    e->first_after_seek = 0;
    const uint32_t skip_flag = (due & AFTER_SKIP_PENDING) ? SAMPLE_FLAG_AFTER_SKIP : 0;
    if (!(due & FIRST_AFTER_SEEK)) {
        stamp += e->clock.us;
        e->sample_count += f.samples;
        if (f.kind == e->clock.kind)
            clock_tick(e->clock);
        else
            new_frame_kind(e, f);
        return skip_flag;
    }
    e->sample_count = f.samples;
    if (e->accurate.stamps_in_samples) {
        e->sample_count += e->accurate.base_samples;
        e->time_base_us = 0;
    }
    clock_start(e->clock, e->sample_count, rate_of(e, f));
    return SAMPLE_FLAG_DISCONTINUITY | skip_flag;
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
