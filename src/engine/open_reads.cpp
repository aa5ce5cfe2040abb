// The open's read plan: every byte the open sequence looks at, read once and
// in as few host reads as the steps allow. For an ordinary file that is the
// first 32 KiB (the tag's header, the file-header step's bytes, the
// begin-point search and the probe's first segment), the rest of a tag
// longer than those and the 32 KiB after it, then one read each for the
// probe's middle and end segments, the end segment's bytes holding the
// ID3v1 record too. The steps see the bytes of their step-by-step forms and
// in the same scan modes; only the pieces the frame loop gets them in are
// larger, and its frames do not depend on those.
#include "engine/open_reads.h"

#include <cstring>

#include "common/host_io.h"
#include "engine/scan_buffer.h"
#include "engine/seek_method.h"

namespace mp3p {

namespace {

constexpr uint32_t FILE_HEADER_BYTES = SCAN_CHUNK_SIZE;  // what the file-header step looks at
static_assert(OPEN_READ == SEGMENT_BYTES && OPEN_AREA <= UINT32_MAX / 2);

uint32_t at_most(uint64_t n, uint32_t limit) { return n < limit ? uint32_t(n) : limit; }

}  // namespace

OpenReads::OpenReads(AudioParserBase *e, uint8_t *area, uint32_t read_size)
    : e_(e), area_(area), read_size_(read_size) {}

int32_t OpenReads::read_head() {
    if (file_seek(*e_, 0, SEEK_FROM_START) != 0) return RESULT_ERROR;
    cursor_ = id3::FileCursor{0, 0, true};
    if (e_->file_size == 0) return RESULT_OK;  // nothing to read: a stream still arriving
    read_at(0, at_most(e_->file_size, OPEN_READ));
    return RESULT_OK;
}

bool OpenReads::read_at(uint64_t pos, uint32_t request) {
    held_ = false;
    const int32_t n = file_read(*e_, area_, request);
    if (n < 0) {
        cursor_.known = false;
        return false;
    }
    held_ = true;
    held_at_ = pos;
    held_count_ = uint32_t(n);
    short_ = uint32_t(n) < request;
    // After a short read the host may stand anywhere.
    cursor_.position = pos + uint32_t(n);
    cursor_.known = !short_;
    note_tail(pos, area_, uint32_t(n));
    return true;
}

OpenReads::Outcome OpenReads::fetch(uint64_t pos, uint32_t most, uint32_t ahead, const uint8_t *&bytes,
                                    uint32_t &count, bool whole) {
    if (held_ && pos >= held_at_ && pos - held_at_ < held_count_) {
        const uint32_t skip = uint32_t(pos - held_at_);
        const uint32_t avail = held_count_ - skip;
        if (!whole || avail >= most || short_) {
            bytes = area_ + skip;
            count = avail < most ? avail : most;
            last_end_ = bytes + count;
            // The data ends after this piece only where the read ended short.
            piece_short_ = short_ && count == avail;
            return BYTES;
        }
    }
    // The bytes the scan carries lie before the end of the last piece; the
    // next window needs them in front of the chunk area, where the read goes.
    if (e_->carry != 0) std::memmove(area_ - e_->carry, last_end_ - e_->carry, e_->carry);
    if (!cursor_.known || cursor_.position != pos) {
        seek_result_ = file_seek(*e_, int64_t(pos), SEEK_FROM_START);
        if (seek_result_ != 0) {
            held_ = false;
            cursor_.known = false;
            return SEEK_FAILED;
        }
    }
    uint32_t request = ahead > most ? ahead : most;
    if (request > OPEN_AREA) request = OPEN_AREA;
    if (!read_at(pos, request)) return READ_FAILED;
    bytes = area_;
    count = held_count_ < most ? held_count_ : most;
    last_end_ = bytes + count;
    piece_short_ = short_ && count == held_count_;
    return BYTES;
}

void OpenReads::note_tail(uint64_t at, const uint8_t *bytes, uint32_t n) {
    const uint64_t size = e_->file_size;
    if (size < ID3V1_BYTES) return;
    const uint64_t tail_at = size - ID3V1_BYTES + tail_have_;  // the next byte of the tail wanted
    if (at > tail_at || at + n <= tail_at) return;
    const uint32_t take = at_most(at + n - tail_at, ID3V1_BYTES - tail_have_);
    std::memcpy(tail_bytes_ + tail_have_, bytes + (tail_at - at), take);
    tail_have_ += take;
}

const uint8_t *OpenReads::tail() {
    if (tail_have_ == ID3V1_BYTES) return tail_bytes_;
    if (e_->file_size < ID3V1_BYTES) return nullptr;
    cursor_.known = false;
    if (file_seek(*e_, -int64_t(ID3V1_BYTES), SEEK_FROM_END) != 0) return nullptr;
    const int32_t n = file_read(*e_, tail_bytes_, ID3V1_BYTES);
    const uint32_t got = n > 0 ? uint32_t(n) : 0;
    std::memset(tail_bytes_ + got, 0, ID3V1_BYTES - got);  // what the file does not give stays zero
    tail_have_ = ID3V1_BYTES;
    return tail_bytes_;
}

// ---------------------------------------------------------------- the steps

int32_t plan_file_header(AudioParserBase *e, OpenReads &reads) {
    // A tag that claims more than the file holds leaves nothing to read.
    const uint32_t length = e->data_begin < e->file_size ? at_most(e->file_size - e->data_begin, FILE_HEADER_BYTES) : 0;
    const uint8_t *bytes = nullptr;
    uint32_t got = 0;
    if (length != 0) {
        // The read also brings in the begin-point search's and the probe's first bytes.
        const uint32_t ahead = at_most(e->file_size - e->data_begin, reads.read_size());
        const OpenReads::Outcome o = reads.fetch(e->data_begin, length, ahead, bytes, got, true);
        if (o == OpenReads::SEEK_FAILED) return RESULT_ERROR;
        if (o == OpenReads::READ_FAILED) got = 0;
    }
    return apply_file_header(e, bytes, got);
}

int32_t plan_begin_point(AudioParserBase *e, OpenReads &reads) {
    const uint64_t span = scan_span(e);
    start_scan(e);
    uint64_t total = 0;
    while (total < span) {
        const uint8_t *bytes = nullptr;
        uint32_t n = 0;
        const uint32_t rest = at_most(span - total, OPEN_AREA);
        switch (reads.fetch(e->data_begin + total, rest, at_most(span - total, reads.read_size()), bytes, n)) {
        case OpenReads::SEEK_FAILED: return reads.seek_result();
        case OpenReads::READ_FAILED: return RESULT_ERROR;
        case OpenReads::BYTES: break;
        }
        scan_step(e, bytes, n, SCAN_BEGIN_POINT);
        if (e->begin_found == 1) {
            // A negative offset points back into the previous piece's tail.
            e->data_begin = uint64_t(int64_t(e->data_begin) + int64_t(total) + e->frame_offset_in_chunk);
            return RESULT_OK;
        }
        total += n;
        if (n == 0 || reads.came_short()) break;  // the data ends without a frame
    }
    return RESULT_OK;
}

namespace {

// One stretch of the probe, as offsets from the begin point, and its mode.
struct Stretch {
    uint64_t from, to;
    uint32_t mode;
};

// The stretches the step-by-step probe scans: its segments, and the closing
// byte when a span of 98305 bytes leaves one after the third.
uint32_t probe_stretches(uint64_t span, Stretch (&out)[4]) {
    if (span >= PROBE_BYTES) {
        const uint64_t skip = probe_skip(span);
        out[0] = {0, SEGMENT_BYTES, SCAN_PROBE_START};
        out[1] = {SEGMENT_BYTES + skip, 2 * SEGMENT_BYTES + skip, SCAN_PROBE_MIDDLE};
        out[2] = {2 * SEGMENT_BYTES + 2 * skip, PROBE_BYTES + 2 * skip, SCAN_PROBE_END};
        // The step-by-step probe skips once more after the third segment:
        // its closing request is for the 0 or 1 byte left only without skips.
        out[3] = {PROBE_BYTES + 3 * skip, span, SCAN_BEGIN_POINT};
        return 4;
    }
    // Shorter spans are read from the start to the end without a skip.
    const uint64_t ends[3] = {SEGMENT_BYTES, 2 * SEGMENT_BYTES, span};
    uint32_t n = 0;
    for (uint32_t s = 0; s < 3; ++s) {
        const uint64_t from = uint64_t(s) * SEGMENT_BYTES, to = ends[s] < span ? ends[s] : span;
        if (from < to) out[n++] = {from, to, SCAN_PROBE_START + s};
    }
    return n;
}

}  // namespace

namespace {

enum class Went { ON, ENDED, FAILED };

// Scans stretch st of the probe, fetching its bytes with reads of up to
// run_end: ENDED when the data or the host gives out (the probe ends with
// what it has), FAILED when not even the begin point could be reached.
Went scan_stretch(AudioParserBase *e, OpenReads &reads, const Stretch &st, uint64_t run_end, bool first_only) {
    uint64_t at = st.from;
    while (at < st.to) {
        const uint8_t *bytes = nullptr;
        uint32_t n = 0;
        const OpenReads::Outcome o =
            reads.fetch(e->data_begin + at, at_most(st.to - at, OPEN_AREA), at_most(run_end - at, OPEN_AREA), bytes, n);
        if (o == OpenReads::SEEK_FAILED) return at == 0 ? Went::FAILED : Went::ENDED;  // a failed skip ends it
        if (o == OpenReads::READ_FAILED) return Went::ENDED;                           // so does a failing read
        const uint32_t located = e->frame_info.frame_count;
        scan_step(e, bytes, n, st.mode);
        // The first frame's offset counts from its piece; the open adds it to
        // the begin point, so it must count from there.
        if (located == 0 && e->frame_info.frame_count != 0 && st.mode == SCAN_PROBE_START)
            e->frame_offset_in_chunk += int64_t(at);
        at += n;
        if (n == 0 || first_only || (reads.came_short() && at < run_end)) return Went::ENDED;
    }
    return Went::ON;
}

}  // namespace

int32_t plan_probe(AudioParserBase *e, OpenReads &reads, bool first_only) {
    const uint64_t span = scan_span(e);
    start_scan(e);
    Stretch stretches[4];
    uint32_t count = probe_stretches(span, stretches);
    if (first_only && count != 0) {
        stretches[0].to = span < QUICK_READ ? span : QUICK_READ;
        count = 1;
    }
    uint64_t next = 0;  // where the bytes scanned last end
    for (uint32_t s = 0; s < count; ++s) {
        const Stretch &st = stretches[s];
        if (st.from >= st.to) continue;
        if (st.from != next) skip_scan(e);
        // The stretches that follow on without a gap come in with one read.
        uint64_t run_end = st.to;
        for (uint32_t t = s + 1; t < count && stretches[t].from == run_end; ++t) run_end = stretches[t].to;
        // The end segment stops a byte short of an odd span; reading that
        // byte too brings in the whole ID3v1 record, unscanned as before.
        if (!first_only && st.mode == SCAN_PROBE_END && span - run_end == 1) run_end = span;
        const Went went = scan_stretch(e, reads, st, run_end, first_only);
        if (went == Went::FAILED) return RESULT_ERROR;
        if (went == Went::ENDED) break;
        next = st.to;
    }
    if (e->frame_info.constant_bit_rate == 0) record_seek_fact(e, SeekFact::BitRateVaries);
    return RESULT_OK;
}

}  // namespace mp3p
