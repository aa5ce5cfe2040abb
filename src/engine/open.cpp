// The open sequence: size the stream, skip a leading tag, let the format look
// at the first bytes, find the first frame, probe the bit rate, and settle the
// duration and the seek method before positioning at the first frame.
#include <cstring>

#include "common/host_io.h"
#include "engine/audio_parser.h"
#include "engine/frame_loops.h"
#include "engine/open_reads.h"
#include "engine/scan_buffer.h"
#include "engine/seek_method.h"
#include "id3/id3_parser.h"
#include "index/index_table.h"

using namespace mp3p;

namespace {

constexpr uint32_t HEADER_READ_SIZE = 16384;
// AudioFileInfo.end_mode that leaves the end of the data where it is.
constexpr uint32_t END_MODE_OPEN = 3;

void set_starting_values(AudioParserBase *e, const AudioParserParams *p) {
    e->data_begin = 0;
    e->frame_offset_in_chunk = 0;
    e->read_pos = 0;
    e->begin_found = 0;
    e->chunk_file_pos = 0;
    record_seek_fact(e, SeekFact::Reset);
    e->index_samples = 0;
    e->index_table = nullptr;
    e->first_after_seek = 1;
    e->sample_rate = 44100;
    e->file_handle = p->file_handle;
    e->context = p->context;
    e->file_ops = p->file_ops;
    seal(e->file_ops);  // delivery reads without looking at the slot
    e->mem_ops = p->mem_ops;
}

// a * b / c for c > 0, which a file size from the host can make too large
// for 64 bits in between; a result beyond them is the largest there is.
uint64_t scaled(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t out = 0;
    return mul_div_u64(a, b, c, out) ? out : UINT64_MAX;
}

// A leading ID3v2 tag moves the begin point. A reader that cannot be made is
// no reason to refuse the file: the open goes on without metadata. The
// reader takes the tag from the first bytes the open read, and the rest of a
// longer tag from the file.
void open_id3_reader(AudioParserBase *e, OpenReads &reads) {
    e->id3 = nullptr;
    if (id3::create_from_head(&e->file_ops, &e->mem_ops, e->file_handle, e->context, e->file_size, &e->id3,
                              e->id3_convert, e->id3_readable != 0, reads.head(), reads.head_count(),
                              reads.cursor()) != RESULT_OK) {
        e->id3 = nullptr;
        return;
    }
    uint32_t tag_size = 0;
    if (ID3ParserGetID3V2Size(e->id3, &tag_size) == RESULT_OK) e->data_begin += tag_size;
}

// With CREATE_FLAG_QUICK_OPEN, a first frame whose information frame counts
// the frames and the bytes spares the probe's middle and end: the duration
// and the table of contents come from that frame. Accurate seeks need
// nothing of the probe: their walks learn the frames as delivery meets them.
bool quick_enough(const AudioParserBase *e) {
    const Mp3HeaderInfo &first = e->frame_info.first_frame;
    return e->quick_open && e->begin_found == 1 && has_info_tag(first) &&
           first.total_frames != 0 && first.total_bytes != 0;
}

// Everything the open reads, in as few host reads as the plan allows
// (open_reads.cpp): the first bytes and the tag, the file-header step, the
// begin-point search, the probe, and the ID3v1 record.
int32_t read_the_stream(AudioParserBase *e, const FrameLoops &loops) {
    ScanBuffer buffer(e, MAX_CARRY, OPEN_AREA);
    if (buffer.chunk() == nullptr) return RESULT_NO_MEMORY;
    OpenReads reads(e, buffer.chunk(), e->quick_open ? QUICK_READ : OPEN_READ);
    int32_t result = reads.read_head();
    if (result != RESULT_OK) return result;
    open_id3_reader(e, reads);
    if ((result = plan_file_header(e, reads)) != RESULT_OK) return result;
    if (e->stream_flags & STREAM_LIVE) return RESULT_OK;
    if ((result = plan_begin_point(e, reads, loops)) != RESULT_OK) return result;
    const bool quick = quick_enough(e);
    record_seek_fact(e, SeekFact::ProbeBegins);
    e->frame_info.constant_bit_rate = 1;
    if ((result = plan_probe(e, reads, quick, loops)) != RESULT_OK) return result;
    e->probe_skipped = quick ? 1 : 0;
    if (e->id3 != nullptr && id3::wants_tail(e->id3)) id3::finish_with_tail(e->id3, reads.tail());
    return RESULT_OK;
}

// A Xing/Info or VBRI frame describes the stream instead of carrying audio:
// skip it, and take the duration and seek table it offers.
void apply_information_tag(AudioParserBase *e) {
    const Mp3HeaderInfo &first = e->frame_info.first_frame;
    const bool toc = has_usable_toc(first);
    if (has_info_tag(first)) {
        e->data_begin += first.frame_length;
        if (e->file_size == 0 && first.total_bytes != 0) e->file_size = e->data_end = first.total_bytes;
        if (toc) record_seek_fact(e, SeekFact::TableOfContents);
    }
    if (first.sample_rate != 0 && first.samples_per_frame != 0 && first.total_frames != 0) {
        const uint64_t samples = uint64_t(first.total_frames) * first.samples_per_frame;
        e->duration_us = scaled(samples, US_PER_SECOND, first.sample_rate);
        e->duration_source = DURATION_FROM_INFO_FRAME;
    }
    if (e->use_toc == 1) {
        const uint64_t bits = uint64_t(first.total_bytes) * 8;
        e->avg_bit_rate = e->duration_us ? uint32_t(bits * US_PER_SECOND / e->duration_us) : 0;
    }
}

}  // namespace

MP3_EXPORT int32_t AudioParserBaseCreate(AudioParserBase *e, const AudioParserParams *p) {
    return open_engine(e, p, CALLED_LOOPS);
}

int32_t mp3p::open_engine(AudioParserBase *e, const AudioParserParams *p, const FrameLoops &loops) {
    if (e == nullptr || p == nullptr) return RESULT_INVALID_PARAM;
    set_starting_values(e, p);
    const int64_t size = file_size(*e);
    e->file_size = size > 0 ? uint64_t(size) : 0;  // a negative size means as little as none
    e->parse_file_header = p->parse_file_header;
    e->parse_frame = p->parse_frame;
    e->get_frame_size = p->get_frame_size;
    if (e->parse_file_header == nullptr || e->parse_frame == nullptr || e->get_frame_size == nullptr)
        return RESULT_INVALID_PARAM;
    e->data_end = e->file_size ? e->file_size : UNKNOWN_END;
    if (e->stream_flags & STREAM_LIVE) return RESULT_OK;

    const int32_t read = read_the_stream(e, loops);
    if (read != RESULT_OK || (e->stream_flags & STREAM_LIVE)) return read;
    return settle_open(e, loops);
}

int32_t mp3p::settle_open(AudioParserBase *e, const FrameLoops &loops) {
    if (e->begin_found == 1) {
        e->data_begin = uint64_t(int64_t(e->data_begin) + e->frame_offset_in_chunk);
        e->sample_rate = e->frame_info.sample_rate;
        e->channels = e->frame_info.channels;
    }
    e->avg_bit_rate = GetAvrageBitRate(e);
    if (e->avg_bit_rate == 0) return RESULT_ERROR;  // no audio frame anywhere
    e->duration_us = scaled(e->data_end - e->data_begin, 8 * US_PER_SECOND, e->avg_bit_rate);
    e->duration_source = DURATION_FROM_BIT_RATE;
    int32_t result = RESULT_OK;
    if (e->begin_found == 0 && (result = find_begin_point(e, loops)) != RESULT_OK) return result;

    apply_information_tag(e);

    // Delivery reads on from the file position: the first frame, or nothing.
    if (file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START) != 0) return RESULT_ERROR;
    e->read_pos = e->data_begin;
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioParserBaseDestroy(AudioParserBase *e) {
    if (e == nullptr) return RESULT_INVALID_PARAM;
    if (e->id3 != nullptr) {
        ID3ParserDelete(e->id3);
        e->id3 = nullptr;
    }
    if (e->index_table != nullptr) {
        AudioIndexTableDestroy(e->index_table);
        e->index_table = nullptr;
    }
    AccurateSeekRelease(e);
    return RESULT_OK;
}

int32_t mp3p::apply_file_header(AudioParserBase *e, const uint8_t *bytes, uint32_t got) {
    if (got == 0) {
        if (e->file_size != 0) return RESULT_ERROR;
        // Neither a size nor data yet: a stream that is still arriving.
        e->data_end = UNKNOWN_END;
        e->stream_flags |= STREAM_LIVE | STREAM_LIVE_AUX;
        return RESULT_OK;
    }
    if (e->parse_file_header(&e->file_info, bytes, got) == FILE_HEADER_NOT_THIS_FORMAT) return RESULT_NOT_RECOGNISED;
    const AudioFileInfo &info = e->file_info;
    if (info.variable_rate != 0 && info.has_layout == 1) {
        e->data_begin += info.data_offset;
        if (info.constant_bit_rate == 1 && info.end_mode != END_MODE_OPEN) e->data_end = e->data_begin + info.data_size;
    }
    return RESULT_OK;
}

MP3_EXPORT int32_t AudioParserFileHeader(AudioParserBase *e) {
    // The seek first: its failure is the step's answer, also without memory.
    if (file_seek(*e, int64_t(e->data_begin), SEEK_FROM_START) != 0) return RESULT_ERROR;
    HostBlock header(e->mem_ops, HEADER_READ_SIZE);
    if (!header) return RESULT_NO_MEMORY;
    // A tag that claims more than the file holds leaves nothing to read.
    uint32_t length = 0;
    if (e->data_begin < e->file_size)
        length = e->file_size - e->data_begin < HEADER_READ_SIZE ? uint32_t(e->file_size - e->data_begin)
                                                                : HEADER_READ_SIZE;
    const int32_t got = length != 0 ? file_read(*e, header.as(), length) : 0;
    return apply_file_header(e, header.as(), got > 0 ? uint32_t(got) : 0);
}

MP3_EXPORT uint8_t *AudioParserGetBuffer(AudioParserBase *e, uint32_t chunk_size) {
    if (chunk_size > UINT32_MAX / 2) {
        release(e->mem_ops, e->scan_buffer);
        e->scan_buffer = nullptr;
        return nullptr;
    }
    return scan_buffer(e, chunk_size, chunk_size);
}

uint8_t *mp3p::scan_buffer(AudioParserBase *e, uint32_t carry_room, uint32_t chunk_size) {
    release(e->mem_ops, e->scan_buffer);
    e->scan_buffer = static_cast<uint8_t *>(alloc(e->mem_ops, carry_room + chunk_size));
    if (e->scan_buffer == nullptr) return nullptr;
    // Not zeroed: the carry area is written before a window reaches into it.
    start_scan(e);
    return e->scan_buffer + carry_room;
}

MP3_EXPORT int32_t AudioParserFreeBuffer(AudioParserBase *e, uint8_t *chunk) {
    if (e->scan_buffer != nullptr && chunk >= e->scan_buffer) {
        release(e->mem_ops, e->scan_buffer);
        e->scan_buffer = nullptr;
    }
    return RESULT_OK;
}
