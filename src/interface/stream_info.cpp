// The stream description: what the open found, how the duration is known,
// and what scans and resynchronisation have done since, in one versioned
// record for hosts and tools that would otherwise read header bits
// themselves.
#include <cstring>

#include "common/bytes.h"
#include "id3/id3_reader.h"
#include "index/index_table.h"
#include "interface/parser_instance.h"

namespace {

using namespace mp3p;

// The encoder tag's methods (its byte 9, low nibble): 1 and 8 constant, 2
// and 9 average, 3 to 6 variable; 0 and the rest say nothing.
uint32_t mode_of_method(uint32_t method) {
    switch (method) {
    case 1: case 8: return BIT_RATE_MODE_CONSTANT;
    case 2: case 9: return BIT_RATE_MODE_AVERAGE;
    case 3: case 4: case 5: case 6: return BIT_RATE_MODE_VARIABLE;
    default: return BIT_RATE_MODE_UNKNOWN;
    }
}

void describe_bit_rate(const ParserInstance &p, Mp3StreamInfo &out) {
    const StreamFacts &f = p.facts;
    out.encoder_method = f.encoder_method;
    if (const uint32_t mode = mode_of_method(f.encoder_method); mode != BIT_RATE_MODE_UNKNOWN) {
        out.bit_rate_mode = mode;
        out.bit_rate_mode_source = BIT_RATE_FROM_ENCODER_TAG;
    } else if (f.probe_skipped) {
        // The quick open probed the first bytes only: the information frame says.
        out.bit_rate_mode = f.info_kind == INFO_FRAME_INFO ? BIT_RATE_MODE_CONSTANT : BIT_RATE_MODE_VARIABLE;
        out.bit_rate_mode_source = BIT_RATE_FROM_INFO_FRAME;
    } else if (f.samples_per_frame != 0) {
        out.bit_rate_mode = f.probe_constant ? BIT_RATE_MODE_CONSTANT : BIT_RATE_MODE_VARIABLE;
        out.bit_rate_mode_source = BIT_RATE_FROM_PROBE;
    }
}

// Samples from the duration: exact where the duration is a count of
// samples truncated to microseconds, floor(n * 1000000 / rate), which the
// ceiling of the inverse gives back because a rate is below 1000000.
uint64_t samples_of_duration(uint64_t us, uint32_t rate) {
    uint64_t n = 0;
    if (rate == 0 || !mul_div_u64(us, rate, US_PER_SECOND, n)) return 0;
    uint64_t back = 0;
    return mul_div_u64(n, US_PER_SECOND, rate, back) && back < us ? n + 1 : n;
}

void describe_length(const ParserInstance &p, Mp3StreamInfo &out) {
    const AudioParserBase &e = p.engine;
    const StreamFacts &f = p.facts;
    out.duration_source = e.duration_source;
    out.duration_us = e.duration_us;
    if (e.duration_source == DURATION_FROM_INFO_FRAME) {
        out.total_samples = uint64_t(f.info_frames) * f.samples_per_frame;
        out.total_samples_exact = 1;
    } else if (e.duration_source != DURATION_UNKNOWN) {
        // Rounded for an estimate, exact for a count.
        const bool counted = e.duration_source == DURATION_FROM_SCAN || e.duration_source == DURATION_FROM_INDEX;
        out.total_samples = samples_of_duration(e.duration_us, e.sample_rate);
        out.total_samples_exact = counted ? 1 : 0;
    }
    if (e.accurate.enabled) {
        // Accurate seeks go by the index their walks grow, as far as it goes.
        AccurateSeekCoverage(&e, &out.index_end, &out.index_duration_us);
    } else if (e.index_ready) {
        out.index_end = e.data_end;
        out.index_duration_us = e.duration_us;
    }
    out.skipped_bytes = e.skipped_bytes;
    out.skips = e.skips;
}

void describe_tags(const ParserInstance &p, Mp3StreamInfo &out) {
    const ID3Parser *id3 = p.engine.id3;
    if (id3 == nullptr) return;
    if (id3->id3v2_size != 0) {
        out.id3v2_version = id3->id3v2_major;
        out.id3v2_revision = id3->id3v2_revision;
        // The engine skips header and body; a footer after them is passed
        // over as junk by the begin-point search, but is the tag's too.
        constexpr uint8_t FOOTER_PRESENT = 0x10;
        constexpr uint32_t FOOTER_BYTES = 10;
        out.id3v2_size = id3->id3v2_size + ((id3->id3v2_flags & FOOTER_PRESENT) ? FOOTER_BYTES : 0);
    }
    out.has_id3v1 = id3->has_id3v1;
}

void describe(const ParserInstance &p, Mp3StreamInfo &out) {
    const StreamFacts &f = p.facts;
    const AudioParserBase &e = p.engine;
    out.version = MP3_STREAM_INFO_VERSION;
    out.encoder_method = NO_ENCODER_METHOD;
    if (f.samples_per_frame != 0) {
        out.mpeg_version = f.version;
        out.layer = f.layer;
        out.channel_mode = f.header >> 6 & 3;
        out.sample_rate = f.sample_rate;
        out.channels = f.channels;
        out.samples_per_frame = f.samples_per_frame;
        out.stream_begin = f.stream_begin;
        out.audio_begin = e.data_begin;
    }
    out.audio_end = e.data_end;
    describe_bit_rate(p, out);
    out.info_frame = f.info_kind;
    out.info_frame_length = f.info_frame_length;
    out.info_frames = f.info_frames;
    out.info_bytes = f.info_bytes;
    out.info_has_toc = f.info_has_toc;
    describe_tags(p, out);
    static_assert(sizeof out.encoder >= sizeof f.encoder);
    std::memcpy(out.encoder, f.encoder, sizeof f.encoder);
    out.gapless_present = p.gapless_present;
    out.encoder_delay = p.encoder_delay;
    out.encoder_padding = p.encoder_padding;
    describe_length(p, out);
}

}  // namespace

MP3_INTERNAL void capture_stream_facts(ParserInstance *p) {
    const AudioParserBase &e = p->engine;
    const AudioFrameInfo &rec = e.frame_info;
    const Mp3HeaderInfo &first = rec.first_frame;
    StreamFacts &f = p->facts;
    f = StreamFacts{};
    f.encoder_method = NO_ENCODER_METHOD;
    if ((e.stream_flags & STREAM_LIVE) || first.samples_per_frame == 0) return;
    f.header = rec.first_header;
    f.version = first.version;
    f.layer = first.layer;
    f.sample_rate = first.sample_rate;
    f.channels = first.channels;
    f.samples_per_frame = first.samples_per_frame;
    f.probe_constant = rec.constant_bit_rate;
    f.probe_skipped = e.probe_skipped;
    f.stream_begin = e.data_begin;
    if (has_info_tag(first)) {
        f.info_kind = rec.info_kind;
        f.info_frame_length = first.frame_length;
        f.info_frames = first.total_frames;
        f.info_bytes = first.total_bytes;
        f.info_has_toc = first.total_bytes != 0 && first.toc[1] != 0;
        f.stream_begin = e.data_begin - first.frame_length;
    }
    f.encoder_method = rec.encoder_method;
    std::memcpy(f.encoder, rec.encoder, sizeof f.encoder);
}

extern "C" int32_t MP3ParserGetStreamInfo(ParserHandle handle, Mp3StreamInfo *info) {
    constexpr uint32_t SMALLEST = 2 * sizeof(uint32_t);  // size and version
    if (!handle || !info || info->size < SMALLEST) return RESULT_INVALID_PARAM;
    Mp3StreamInfo full{};
    full.size = info->size < sizeof full ? info->size : uint32_t(sizeof full);
    describe(*handle, full);
    std::memcpy(info, &full, full.size);
    return RESULT_OK;
}
