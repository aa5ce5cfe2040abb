// Resynchronisation after damage: from a header that the frame-size test
// rejects, a search for three headers in a row, each one frame length after
// the last. Sample delivery runs it, and so do the walks of accurate seeks,
// which take the frames delivery would deliver. A template over the format
// (engine/format_traits.h), since it tests a header at every byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/format_traits.h"

namespace mp3p {

// How a resynchronisation's search ended.
enum class ResyncEnd : uint32_t {
    Found,       // three headers in a row; the file stands at the first of them
    Limit,       // more than its limit searched without a run; the file stands after the bytes read
    EndOfData,   // the data ended (or a read failed) first
    SeekFailed,  // a run was found, but the file could not be moved to it
};

struct ResyncResult {
    ResyncEnd end = ResyncEnd::EndOfData;
    uint64_t at = 0;       // Found: the run's first frame; otherwise where the file stands
    uint64_t skipped = 0;  // Found: bytes from the rejected header's first byte to that frame
};

inline constexpr uint32_t RESYNC_BUFFER = 4096;
inline constexpr uint64_t RESYNC_LIMIT = 131072;  // bytes searched after a bad header
inline constexpr uint32_t RESYNC_RUN = 3;         // headers in a row, each one frame length on
inline constexpr uint32_t RESYNC_ATTEMPTS = 4;    // per sample, for a host that misplaces the file

// Chain test from candidate `at`: 1 when RESYNC_RUN headers follow at frame
// distances, 0 when one of them fails, -1 when the buffer ends first.
template <EngineFormat F>
int resync_chain_from(const AudioParserBase *e, const uint8_t *buf, uint32_t buffered, uint32_t at) {
    FrameSize f;
    F::frame_size(e, be32(buf + at), f);
    uint32_t current = at, run = 1;
    for (;;) {
        if (buffered - current < f.length + FRAME_HEADER_BYTES) return -1;
        const uint32_t next = current + f.length;
        if (!F::frame_size(e, be32(buf + next), f)) return 0;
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

// The search after a rejected header, entered with the file just after its
// 4 bytes, which `rejected` holds; `after` is that file position. Its last
// three bytes are searched first: a frame can start one to three bytes
// after a header that failed.
//
// Two losses are mended here. The search starts at the rejected header's
// second byte, not behind all four: a frame after one to three stray bytes
// is found. And a candidate whose chain needs bytes that cannot come (its
// frames run past the end of the data, or past what the buffer holds) does
// not end the search: it is dropped like any false candidate, and the bytes
// after it are searched, so that whole frames behind a false header near
// the end are still found.
template <EngineFormat F>
[[gnu::noinline]] ResyncResult resync_search(AudioParserBase *e, const uint8_t *rejected, int64_t after) {
    ResyncBuffer buf;
    std::memcpy(buf.bytes, rejected + 1, FRAME_HEADER_BYTES - 1);
    buf.buffered = FRAME_HEADER_BYTES - 1;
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
        while (candidate + 3 < buf.buffered && !F::frame_size(e, be32(buf.bytes + candidate), f)) ++candidate;
        if (candidate + 3 >= buf.buffered) {
            // No header starts here; the last three bytes may begin one.
            buf.drop(buf.buffered < 3 ? 0 : buf.buffered - 3);
            pending = false;
            continue;
        }
        switch (resync_chain_from<F>(e, buf.bytes, buf.buffered, candidate)) {
        case 1: {
            // The buffered bytes end where the reads have come to.
            const int64_t at = after + int64_t(total) - int64_t(buf.buffered) + candidate;
            // Delivery reads on from the file position: one that could not
            // be reached is no run of frames.
            if (file_seek(*e, at, SEEK_FROM_START) != 0) return {ResyncEnd::SeekFailed, uint64_t(at), 0};
            return {ResyncEnd::Found, uint64_t(at), uint64_t(at - (after - int64_t(FRAME_HEADER_BYTES)))};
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

}  // namespace mp3p

// After a rejected header, whose 4 bytes `rejected` holds, with the file just
// after them: 1 when a run of frames was found, the file standing at it.
template <mp3p::EngineFormat F>
int32_t ParserResync(AudioParserBase *e, const uint8_t *rejected) {
    const mp3p::ResyncResult r = mp3p::resync_search<F>(e, rejected, mp3p::file_tell(*e));
    if (r.end != mp3p::ResyncEnd::Found) return 0;
    e->skips += 1;
    e->skipped_bytes += r.skipped;
    // With accurate seeks, the sample that follows says that bytes were passed over.
    if (e->accurate.enabled) e->first_after_seek |= AFTER_SKIP_PENDING;
    return 1;
}

namespace mp3p {

// Resynchronisations and header reads until a header passes. From an honest
// host the header a resynchronisation found reads back valid, so one
// resynchronisation suffices. It reads back invalid only when the host put
// the file elsewhere (a Tell that lies, a Seek that failed) or its bytes
// changed; a Tell that lies can send every attempt back to the same spot, so
// such a host gets a few attempts, not a loop. The frame found, its header
// read into `header`; length 0 when the stream ends first. Out of line:
// delivery's common path keeps its registers.
template <EngineFormat F>
[[gnu::noinline]] FrameSize frame_after_resync(AudioParserBase *e, uint8_t *header) {
    for (uint32_t attempt = 0; attempt < RESYNC_ATTEMPTS; ++attempt) {
        FrameSize f;
        if (ParserResync<F>(e, header) == 0) return FrameSize{0, 0, 0};
        if (file_read(*e, header, FRAME_HEADER_BYTES) < int32_t(FRAME_HEADER_BYTES)) return FrameSize{0, 0, 0};
        e->read_pos += FRAME_HEADER_BYTES;
        if (F::frame_size(e, ReadBigEndian32(header), f)) return f;  // length >= 4
    }
    return FrameSize{0, 0, 0};
}

}  // namespace mp3p
