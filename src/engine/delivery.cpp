// Sample delivery: one whole frame per sample, read straight into the host's
// buffer, time-stamped from the cumulative sample count so that rounding
// never accumulates; after damage, a search for three headers in a row.
#include <cstring>

#include "common/bytes.h"
#include "engine/audio_parser.h"
#include "engine/host_io.h"

using namespace mp3p;

namespace {

constexpr uint32_t RESYNC_BUFFER = 4096;
constexpr uint64_t RESYNC_LIMIT = 131072;  // bytes searched after a bad header
constexpr uint32_t RESYNC_RUN = 3;         // headers in a row, each one frame length on
constexpr uint32_t RESYNC_ATTEMPTS = 4;    // per sample, for a host that misplaces the file

struct FrameSize {
    uint32_t length = 0, sample_rate = 0, bit_rate = 0, samples = 0;
};

bool frame_size(AudioParserBase *e, uint32_t word, FrameSize &out) {
    return e->get_frame_size(word, &out.length, &out.sample_rate, nullptr, &out.bit_rate, &out.samples) == 0 &&
           out.length >= 4 && out.sample_rate != 0;
}

// Chain test from candidate `at`: 1 when RESYNC_RUN headers follow at frame
// distances, 0 when one of them fails, -1 when the buffer ends first.
int chain_from(AudioParserBase *e, const uint8_t *buf, uint32_t buffered, uint32_t at) {
    FrameSize f;
    frame_size(e, be32(buf + at), f);
    uint32_t current = at, run = 1;
    for (;;) {
        if (buffered - current < f.length + 4) return -1;
        const uint32_t next = current + f.length;
        if (!frame_size(e, be32(buf + next), f)) return 0;
        current = next;
        if (++run == RESYNC_RUN) return 1;
    }
}

}  // namespace

MP3_INTERNAL uint32_t ReadBigEndian32(const uint8_t *bytes) { return be32(bytes); }

MP3_INTERNAL int32_t ParserResync(AudioParserBase *e) {
    const int64_t start = file_tell(e);
    uint8_t buf[RESYNC_BUFFER];
    uint32_t buffered = 0;
    uint64_t total = 0;
    bool need_data = true;
    // A dropped candidate leaves bytes that were never searched: they are
    // searched before anything more is read, or a false header close to the
    // end of the file would end the stream with good frames still after it.
    while (!need_data || total <= RESYNC_LIMIT) {
        if (need_data) {
            const int32_t n = file_read(e, buf + buffered, RESYNC_BUFFER - buffered);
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
        case 1:
            // Delivery reads on from the file position: one that could not
            // be reached is no run of frames.
            return file_seek(e, start + int64_t(total) - int64_t(buffered) + candidate, 0) == 0 ? 1 : 0;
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

MP3_EXPORT int32_t GetNextSample(AudioParserBase *e, const BufferOps *ops, void *context, uint8_t **buffer,
                                 void **buffer_context, uint32_t *size, uint64_t *time_us, uint64_t *following,
                                 uint32_t *flags) {
    *flags = 0;
    if (e->read_pos + 4 > e->data_end) return RESULT_END_OF_STREAM;

    uint8_t header[4];
    FrameSize f;
    // From an honest host the header a resynchronisation found reads back
    // valid, so one resynchronisation suffices. It reads back invalid only
    // when the host put the file elsewhere (a Tell that lies, a Seek that
    // failed) or its bytes changed; a Tell that lies can send every attempt
    // back to the same spot, so such a host gets a few attempts, not a loop.
    for (uint32_t attempt = 0;; ++attempt) {
        const int32_t got = file_read(e, header, 4);
        if (got < 4) return RESULT_END_OF_STREAM;
        e->read_pos += 4;
        if (frame_size(e, ReadBigEndian32(header), f)) break;
        if (attempt == RESYNC_ATTEMPTS || ParserResync(e) == 0) return RESULT_END_OF_STREAM;
    }

    *size = f.length;
    *buffer = ops->RequestBuffer ? ops->RequestBuffer(0, size, buffer_context, context) : nullptr;
    if (*buffer == nullptr) {
        // The frame is not lost: back to its header, so that the next call
        // delivers it with its own time stamp. Left after the header, the
        // next call would resynchronise past it and every later stamp would
        // run one frame early.
        if (file_seek(e, -4, 1) == 0) e->read_pos -= 4;
        return RESULT_NO_MEMORY;
    }

    std::memcpy(*buffer, header, 4);
    const uint32_t body = f.length - 4;
    const int32_t got = file_read(e, *buffer + 4, body);
    if (got <= 0) {
        if (ops->ReleaseBuffer) ops->ReleaseBuffer(0, *buffer, *buffer_context, context);
        *buffer = nullptr;  // given back: the host must not find it in its slot
        return RESULT_END_OF_STREAM;
    }
    if (uint32_t(got) < body) *size = uint32_t(got) + 4;  // a truncated last frame goes out as it is

    if (e->first_after_seek == 1) {
        e->first_after_seek = 0;
        e->sample_count = f.samples;
        e->next_time_us = uint64_t(e->time_base_us);
        *flags |= SAMPLE_FLAG_DISCONTINUITY;
    } else {
        e->sample_count += f.samples;
    }
    *time_us = e->next_time_us;
    e->read_pos += uint32_t(got);
    e->next_time_us = time_after(e->accurate, e->time_base_us, e->sample_count, f.sample_rate);
    *following = 1;
    *flags |= SAMPLE_FLAG_WHOLE;
    return RESULT_OK;
}
