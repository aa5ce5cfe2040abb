// The engine over a second format. Everything format-specific reaches the
// engine through three callbacks; for the MP3 callbacks the engine takes
// inline paths of its own, so the called paths run only for another format.
// This file makes one up, the toy format below, with its three callbacks
// written to the callback contract, and drives the engine through the
// exported operations over the test host: the open, the begin-point search,
// the probe, the average bit rate, the seek-table scan, delivery with its
// resynchronisation, seeks of every method, and the index image. Every
// expectation comes from the toy format's own rule applied to the frames the
// test built, never from the engine's arithmetic.
//
// The toy format.
//   File header, at the begin point (after any ID3v2 tag), 16 bytes:
//     0  "TOYF"
//     4  flags: 1 a layout follows, 2 the data has a fixed length,
//        4 the end of the data is open all the same
//     5  bits per sample
//     6  2 bytes, not read
//     8  u32 big-endian: the audio data starts this far from byte 0
//    12  u32 big-endian: the length of the audio data
//   Frames: a 4-byte header, then the body. The header, big-endian:
//     bits 31-20  sync, A5C
//     bits 19-16  kind (KINDS below): sample rate, samples per frame and
//                 channels; 0 and the codes past the table are no frame
//     bits 15-0   frame length in bytes, header included, at least 8
//   The bit rate of a frame, kbit/s: length * 8 * rate / samples / 1000.
//   A stream's frames share its sample rate; samples per frame and length
//   may change from frame to frame. A scan's first frame, and any frame
//   found after bytes that were passed over, is confirmed by a header of the
//   same stream right after it. A first frame whose body starts with
//   "DIR!" is a directory frame: it counts the audio frames and bytes after
//   it and holds a table of contents of 100 entries (byte positions in
//   256ths of the audio bytes, at each percent of the duration); the
//   callback reports it as the record's information tag.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/engine_support.h"
#include "index/index_table.h"

using build::Bytes;
using testhost::Host;
using testhost::Memory;

namespace {

// ------------------------------------------------------------ the format

namespace toy {

constexpr uint32_t SYNC = 0xA5C;
constexpr uint32_t HEADER_BYTES = 4;
constexpr uint32_t MIN_LENGTH = 8;
constexpr int32_t NOT_THIS_FORMAT = 1;  // the file-header callback's refusal

struct Kind {
    uint32_t rate, samples, channels;
};
constexpr Kind KINDS[] = {{0, 0, 0}, {8000, 80, 1}, {8000, 160, 1}, {12000, 96, 2}, {44100, 441, 2}};
constexpr uint32_t KIND_10MS = 1;  // 80 samples at 8000 Hz
constexpr uint32_t KIND_20MS = 2;  // 160 samples at 8000 Hz

constexpr uint8_t FLAG_LAYOUT = 1, FLAG_FIXED_LENGTH = 2, FLAG_OPEN_END = 4;
constexpr uint32_t FILE_HEADER_BYTES = 16;
constexpr uint8_t BITS_PER_SAMPLE = 16;

constexpr char DIRECTORY[4] = {'D', 'I', 'R', '!'};
constexpr uint32_t DIRECTORY_BYTES = 4 + 4 + 4 + 100;  // name, frames, bytes, table of contents

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t word(uint32_t kind, uint32_t length) { return SYNC << 20 | kind << 16 | length; }

bool decode(uint32_t w, Kind &kind, uint32_t &length) {
    const uint32_t code = (w >> 16) & 0xF;
    length = w & 0xFFFF;
    if (w >> 20 != SYNC || code == 0 || code >= std::size(KINDS) || length < MIN_LENGTH) return false;
    kind = KINDS[code];
    return true;
}

uint32_t kbps(const Kind &k, uint32_t length) { return uint32_t(uint64_t(length) * 8 * k.rate / k.samples / 1000); }

int32_t file_header(AudioFileInfo *info, const uint8_t *data, uint32_t length) {
    if (length < FILE_HEADER_BYTES || std::memcmp(data, "TOYF", 4) != 0) return NOT_THIS_FORMAT;
    const uint8_t flags = data[4];
    info->min_carry = HEADER_BYTES;
    info->bits_per_sample = data[5];
    if (flags & FLAG_LAYOUT) {
        info->variable_rate = 1;
        info->has_layout = 1;
        info->data_offset = be32(data + 8);
        info->data_size = be32(data + 12);
        info->constant_bit_rate = (flags & FLAG_FIXED_LENGTH) ? 1 : 0;
        info->end_mode = (flags & FLAG_OPEN_END) ? 3 : 0;
    }
    return 0;
}

// A scan's first frame: the record's first frame, with the directory as
// its information tag.
void describe_first(AudioFrameInfo &rec, const uint8_t *frame, uint32_t offset, const Kind &k, uint32_t length) {
    Mp3HeaderInfo &f = rec.first_frame;
    f = Mp3HeaderInfo{};
    f.frame_length = length;
    f.frame_offset = offset;
    f.bit_rate = kbps(k, length);
    f.sample_rate = k.rate;
    f.samples_per_frame = k.samples;
    f.channels = k.channels;
    const uint8_t *body = frame + HEADER_BYTES;
    if (length >= HEADER_BYTES + DIRECTORY_BYTES && std::memcmp(body, DIRECTORY, 4) == 0) {
        f.has_xing = 1;
        f.total_frames = be32(body + 4);
        f.total_bytes = be32(body + 8);
        std::memcpy(f.toc, body + 12, sizeof f.toc);
    }
    rec.gapless_present = 0;
    rec.encoder_delay = 0;
    rec.encoder_padding = 0;
}

int32_t frame(AudioFrameInfo *rec, const uint8_t *data, uint32_t length) {
    rec->found = 0;
    rec->payload_offset = 0;
    rec->payload_length = 0;
    rec->bit_rate = 0;
    rec->samples_per_frame = 0;
    const bool first = rec->frame_count == 0;
    for (uint32_t pos = 0; length >= HEADER_BYTES && pos <= length - HEADER_BYTES; ++pos) {
        Kind k;
        uint32_t len = 0;
        if (!decode(be32(data + pos), k, len)) continue;
        if (!first && k.rate != rec->first_frame.sample_rate) continue;  // another stream's
        if (first || pos > 0) {
            if (uint64_t(pos) + len + HEADER_BYTES > length) return 0;  // only more bytes can settle it
            Kind next;
            uint32_t next_len = 0;
            if (!decode(be32(data + pos + len), next, next_len) || next.rate != k.rate) continue;
        }
        rec->found = 1;
        rec->frame_count += 1;
        rec->payload_offset = pos + HEADER_BYTES;
        rec->payload_length = len - HEADER_BYTES;
        rec->bit_rate = kbps(k, len);
        rec->samples_per_frame = k.samples;
        rec->sample_rate = k.rate;
        rec->channels = k.channels;
        if (first) describe_first(*rec, data + pos, pos, k, len);
        else if (rec->bit_rate != rec->first_frame.bit_rate) rec->constant_bit_rate = 0;
        return 0;
    }
    return 0;
}

int32_t frame_size(uint32_t w, uint32_t *length, uint32_t *rate, uint32_t *channels, uint32_t *bit_rate,
                   uint32_t *samples) {
    Kind k;
    uint32_t len = 0;
    if (!decode(w, k, len)) return 1;
    *length = len;
    *rate = k.rate;
    if (channels) *channels = k.channels;
    *bit_rate = kbps(k, len);
    *samples = k.samples;
    return 0;
}

// ------------------------------------------------------------ the builder

struct Frame {
    uint64_t pos;
    uint32_t kind, length;
};

// A built file and what the format's rule says of it.
struct Stream {
    Bytes bytes;
    uint64_t header_at = 0;          // the file header's first byte: the begin point after a tag
    std::vector<Frame> frames;       // the audio frames, in file order
    std::vector<uint64_t> prefix;    // samples before each frame, and the total at the end
    std::set<uint64_t> false_syncs;  // lone headers written into junk

    uint32_t rate() const { return KINDS[frames.front().kind].rate; }
    uint32_t samples(size_t i) const { return KINDS[frames[i].kind].samples; }
    uint64_t total_samples() const { return prefix.back(); }
    // The true start of frame i: its first sample's time, truncated to a microsecond.
    uint64_t time_us(size_t i) const { return prefix[i] * 1000000 / rate(); }
    uint64_t duration_us() const {
        const uint64_t t = total_samples(), r = rate();
        return t / r * 1000000 + t % r * 1000000 / r;
    }
    // The frame that holds t: the last one whose true start is at most t.
    size_t frame_holding(uint64_t t) const {
        size_t i = 0;
        while (i + 1 < frames.size() && time_us(i + 1) <= t) ++i;
        return i;
    }
    // The frame during which the stream reaches k seconds: the one that
    // holds sample k * rate - 1 (the first frame for k = 0).
    size_t frame_reaching(uint64_t k) const {
        if (k == 0) return 0;
        size_t i = 0;
        while (prefix[i + 1] < k * rate()) ++i;
        return i;
    }
    // The frame whose bytes these are; frames.size() for none.
    size_t frame_of(const Bytes &data) const {
        for (size_t i = 0; i < frames.size(); ++i)
            if (frame_bytes(i) == data) return i;
        return frames.size();
    }
    Bytes frame_bytes(size_t i) const {
        const auto at = bytes.begin() + std::ptrdiff_t(frames[i].pos);
        return Bytes(at, at + frames[i].length);
    }
    uint64_t end_of_frames() const { return frames.back().pos + frames.back().length; }
};

class Writer {
public:
    Stream s;

    void raw(const Bytes &b) { s.bytes.insert(s.bytes.end(), b.begin(), b.end()); }

    void file_header(uint8_t flags, uint32_t header_length, uint32_t data_size) {
        s.header_at = s.bytes.size();
        Bytes h(header_length, 0x11);
        std::memcpy(h.data(), "TOYF", 4);
        h[4] = flags;
        h[5] = BITS_PER_SAMPLE;
        put32(h.data() + 8, header_length);
        put32(h.data() + 12, data_size);
        raw(h);
    }

    // An audio frame; its body never holds a sync, and starts with the
    // frame's number, 7 bits a byte, so that every frame's bytes are its own.
    void frame(uint32_t kind, uint32_t length) {
        const uint32_t number = uint32_t(s.frames.size());
        s.frames.push_back({s.bytes.size(), kind, length});
        Bytes f(length);
        put32(f.data(), word(kind, length));
        for (uint32_t i = HEADER_BYTES; i < length; ++i) f[i] = uint8_t((s.bytes.size() + i) * 7 + 3) & 0x7F;
        for (uint32_t i = 0; i < 3; ++i) f[HEADER_BYTES + i] = uint8_t(number >> (7 * (2 - i))) & 0x7F;
        raw(f);
    }

    // A directory frame counting the audio frames and bytes written after
    // it (not by it); its table of contents is filled in by finish().
    void directory(uint32_t kind, uint32_t length) {
        directory_at_ = s.bytes.size();
        Bytes f(length, 0);
        put32(f.data(), word(kind, length));
        std::memcpy(f.data() + HEADER_BYTES, DIRECTORY, 4);
        raw(f);
    }

    // Bytes of no frame (0x80 to 0x9F: neither a sync nor text), with a lone
    // header, which nothing confirms, every 97 bytes from the 20th on while
    // it is well inside.
    void junk(size_t n, bool with_false_syncs = true) {
        const size_t at = s.bytes.size();
        uint32_t seed = uint32_t(at) * 2654435761u + 1;
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            s.bytes.push_back(uint8_t(0x80 | ((seed >> 16) & 0x1F)));
        }
        if (!with_false_syncs) return;
        for (size_t off = 20; off + 60 < n; off += 97) {
            put32(s.bytes.data() + at + off, word(KIND_10MS, 48));  // 48 bytes on: junk, no header
            s.false_syncs.insert(at + off);
        }
    }

    Stream finish() {
        s.prefix.assign(1, 0);
        for (size_t i = 0; i < s.frames.size(); ++i) s.prefix.push_back(s.prefix.back() + s.samples(i));
        if (directory_at_) fill_directory();
        check_syncs();
        return std::move(s);
    }

private:
    uint64_t directory_at_ = 0;

    static void put32(uint8_t *p, uint32_t v) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }

    void fill_directory() {
        uint8_t *body = s.bytes.data() + directory_at_ + HEADER_BYTES;
        const uint64_t first = s.frames.front().pos, bytes = s.end_of_frames() - first;
        put32(body + 4, uint32_t(s.frames.size()));
        put32(body + 8, uint32_t(bytes));
        // Entry p: where the frame that holds p percent of the duration starts.
        for (uint32_t p = 0; p < 100; ++p) {
            const size_t i = s.frame_holding(s.duration_us() * p / 100);
            body[12 + p] = uint8_t((s.frames[i].pos - first) * 256 / bytes);
        }
    }

    // The builder's own promise: a header can be read only where a frame
    // starts, at the directory, or at a lone header written into junk.
    void check_syncs() const {
        std::set<uint64_t> starts(s.false_syncs);
        for (const Frame &f : s.frames) starts.insert(f.pos);
        if (directory_at_) starts.insert(directory_at_);
        for (size_t p = 0; p + HEADER_BYTES <= s.bytes.size(); ++p) {
            Kind k;
            uint32_t len = 0;
            if (decode(be32(s.bytes.data() + p), k, len)) EXPECT_TRUE(starts.count(p)) << "stray header at " << p;
        }
    }
};

}  // namespace toy

// ------------------------------------------------------------ the engine

// One delivered sample.
struct Delivered {
    int32_t result;
    uint32_t size;
    uint64_t time_us;
    uint32_t flags;
    Bytes data;
};

// The engine opened over the toy format as an instance opens one over MP3:
// the file opened through the host, the parameter block filled, the open
// run (and, with accurate seeks, what the instance prepares after it), and
// everything released at the end.
class ToyEngine {
public:
    explicit ToyEngine(const toy::Stream &s, bool accurate = false) : host_(Host::memory(s.bytes)) {
        handle_ = host_.file_ops.Open(nullptr, "rb", host_.context());
        AudioParserParams params{};
        params.file_ops = host_.file_ops;
        params.file_handle = handle_;
        params.mem_ops = Memory::ops();
        params.context = host_.context();
        params.parse_file_header = toy::file_header;
        params.parse_frame = toy::frame;
        params.get_frame_size = toy::frame_size;
        e_->id3_convert = 1;
        e_->accurate.enabled = accurate ? 1 : 0;
        result_ = AudioParserBaseCreate(e_.get(), &params);
        if (result_ == RESULT_OK && accurate) AccurateSeekPrepare(e_.get());
    }
    ~ToyEngine() {
        AudioParserBaseDestroy(e_.get());
        host_.file_ops.Close(handle_, host_.context());
    }
    ToyEngine(const ToyEngine &) = delete;
    ToyEngine &operator=(const ToyEngine &) = delete;

    int32_t result() const { return result_; }
    AudioParserBase &e() { return *e_; }
    Host &host() { return host_; }

    Delivered next() {
        Delivered d{};
        uint8_t *buffer = nullptr;
        void *buffer_context = nullptr;
        uint64_t following = 0;
        d.result = GetNextSample(e_.get(), &host_.buffer_ops, host_.context(), &buffer, &buffer_context, &d.size,
                                 &d.time_us, &following, &d.flags);
        if (d.result == RESULT_OK) {
            d.data.assign(buffer, buffer + d.size);
            host_.free_buffer(buffer);
        }
        return d;
    }

    // Samples up to the first result other than RESULT_OK, which is last.
    std::vector<Delivered> drain(size_t limit = 100000) {
        std::vector<Delivered> out;
        while (out.size() < limit) {
            out.push_back(next());
            if (out.back().result != RESULT_OK) break;
        }
        return out;
    }

    int32_t seek(int64_t &t, uint32_t mode = 0) { return Seek(e_.get(), &t, mode); }

private:
    Host host_;
    void *handle_ = nullptr;
    std::unique_ptr<AudioParserBase> e_ = std::make_unique<AudioParserBase>();  // zeroed, as in an instance
    int32_t result_ = RESULT_ERROR;
};

constexpr uint32_t WHOLE_AND_DISCONTINUITY = SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY;

// Delivery from frame `from` on: every frame whole and in order, each
// stamped `base` plus the samples of the frames delivered before it, the
// first one flagged as a new start, and then the end of the stream.
// `flag_mask`: the flags compared (an accurate-seek engine may add flags of
// its own).
void expect_delivery_from(const toy::Stream &s, const std::vector<Delivered> &got, size_t from, uint64_t base,
                          uint32_t flag_mask = ~0u) {
    const size_t n = s.frames.size() - from;
    ASSERT_EQ(got.size(), n + 1);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = from + k;
        SCOPED_TRACE(testing::Message() << "frame " << i);
        ASSERT_EQ(got[k].result, RESULT_OK);
        EXPECT_EQ(got[k].data, s.frame_bytes(i));
        EXPECT_EQ(got[k].time_us, base + (s.prefix[i] - s.prefix[from]) * 1000000 / s.rate());
        EXPECT_EQ(got[k].flags & flag_mask, (k == 0 ? WHOLE_AND_DISCONTINUITY : SAMPLE_FLAG_WHOLE) & flag_mask);
    }
    EXPECT_EQ(got.back().result, RESULT_END_OF_STREAM);
    EXPECT_EQ(got.back().flags, 0u);
}

Bytes export_image(AudioParserBase &e) {
    Bytes image(INDEX_IMAGE_HEADER_BYTES + GetIndexTableSize(&e), 0);
    EXPECT_EQ(ExportIndexTable(&e, image.data()), RESULT_OK);
    return image;
}

uint32_t u32_at(const Bytes &b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint64_t u64_at(const Bytes &b, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// The index image's entries (image header, table header, then minute
// blocks of 60 positions, u64 in native order), as many as it counts.
std::vector<uint64_t> image_entries(const Bytes &image) {
    const uint32_t count = u32_at(image, 12);
    const size_t first = INDEX_IMAGE_HEADER_BYTES + INDEX_TABLE_HEADER_BYTES;
    std::vector<uint64_t> out;
    for (size_t k = 0; k < count && first + (k + 1) * 8 <= image.size(); ++k) out.push_back(u64_at(image, first + k * 8));
    return out;
}

using SecondFormat = enginetest::EngineTest;

// --------------------------------------------------------------- the open

struct LayoutCase {
    const char *what;
    bool id3;
    uint8_t flags;         // of the file header; 0: no layout
    uint32_t header_length;
    size_t lead_junk;      // between the header and the first frame
    uint32_t kind;         // of every frame
    size_t frames;         // of 250 bytes each
    size_t trailer;        // junk after the frames
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.what; }

class Layouts : public SecondFormat, public testing::WithParamInterface<LayoutCase> {};

toy::Stream layout_stream(const LayoutCase &c) {
    toy::Writer w;
    if (c.id3) w.raw(build::id3v2_tag(3, {build::id3v2_text_frame(3, "TIT2", "toy")}, 100));
    const uint32_t data_size = uint32_t(c.lead_junk + c.frames * 250);
    w.file_header(c.flags, c.header_length, data_size);
    w.junk(c.lead_junk);
    for (size_t i = 0; i < c.frames; ++i) w.frame(c.kind, 250);
    w.junk(c.trailer);
    return w.finish();
}

TEST_P(Layouts, Open_BeginEndAndRateAsTheFileHeaderSays_DeliveryEveryFrame) {
    const LayoutCase &c = GetParam();
    const toy::Stream s = layout_stream(c);
    ToyEngine t(s);
    ASSERT_EQ(t.result(), RESULT_OK);
    AudioParserBase &e = t.e();

    // What the file header said, and where that puts the data.
    const AudioFileInfo &info = e.file_info;
    const bool layout = c.flags & toy::FLAG_LAYOUT;
    EXPECT_EQ(info.variable_rate, layout ? 1u : 0u);
    EXPECT_EQ(info.has_layout, layout ? 1u : 0u);
    EXPECT_EQ(info.data_offset, layout ? c.header_length : 0u);
    EXPECT_EQ(info.data_size, layout ? c.lead_junk + c.frames * 250 : 0u);
    EXPECT_EQ(info.constant_bit_rate, layout && (c.flags & toy::FLAG_FIXED_LENGTH) ? 1u : 0u);
    EXPECT_EQ(info.end_mode, layout && (c.flags & toy::FLAG_OPEN_END) ? 3u : 0u);
    EXPECT_EQ(info.bits_per_sample, toy::BITS_PER_SAMPLE);
    EXPECT_EQ(info.min_carry, toy::HEADER_BYTES);

    const bool fixed_end = layout && (c.flags & toy::FLAG_FIXED_LENGTH) && !(c.flags & toy::FLAG_OPEN_END);
    const uint64_t end = fixed_end ? s.header_at + c.header_length + c.lead_junk + c.frames * 250 : s.bytes.size();
    EXPECT_EQ(e.data_begin, s.frames[0].pos);
    EXPECT_EQ(e.data_end, end);
    EXPECT_EQ(e.file_size, s.bytes.size());
    EXPECT_EQ(e.read_pos, e.data_begin);
    EXPECT_EQ(t.host().position(), int64_t(e.data_begin));

    // Every frame at one bit rate: constant, and the duration is the data's
    // bytes at that rate (junk and trailer inside the data count).
    const toy::Kind &kind = toy::KINDS[c.kind];
    const uint32_t bit_rate = toy::kbps(kind, 250) * 1000;
    EXPECT_EQ(e.cbr, 1u);
    EXPECT_EQ(e.avg_bit_rate, bit_rate);
    EXPECT_EQ(e.duration_us, (end - e.data_begin) * 8 * 1000000 / bit_rate);
    EXPECT_EQ(e.sample_rate, kind.rate);
    EXPECT_EQ(e.channels, kind.channels);
    EXPECT_EQ(e.use_toc, 0u);
    EXPECT_EQ(e.index_ready, 0u);

    // Delivery ends at the end of the data, or in the trailer's junk.
    expect_delivery_from(s, t.drain(), 0, 0);

    // The begin-point search and the probe as exported steps, from the
    // begin point the file header step starts at.
    e.data_begin = s.header_at;
    e.begin_found = 0;
    ASSERT_EQ(ParserFindBeginPoint(&e), RESULT_OK);
    EXPECT_EQ(e.begin_found, 1u);
    EXPECT_EQ(e.data_begin, s.frames[0].pos);
    ASSERT_EQ(ParserThreeSegmentAudio(&e), RESULT_OK);
    EXPECT_EQ(e.cbr, 1u);
    EXPECT_EQ(GetAvrageBitRate(&e), bit_rate);
    EXPECT_EQ(e.avg_bit_rate, bit_rate);
}

INSTANTIATE_TEST_SUITE_P(
    Toy, Layouts,
    testing::Values(
        LayoutCase{"fixed length after an ID3v2 tag, junk before the frames, a trailer after the data", true,
                   toy::FLAG_LAYOUT | toy::FLAG_FIXED_LENGTH, 64, 700, toy::KIND_10MS, 500, 500},
        LayoutCase{"fixed length with the end left open", false,
                   toy::FLAG_LAYOUT | toy::FLAG_FIXED_LENGTH | toy::FLAG_OPEN_END, 40, 0, toy::KIND_20MS, 300, 300},
        LayoutCase{"a layout without a fixed length, two channels at 12000 Hz", false, toy::FLAG_LAYOUT, 16, 123,
                   3, 450, 0},
        LayoutCase{"no layout: the frame search passes over the header", true, 0, 16, 50, 4, 200, 0}));

struct RefusedCase {
    const char *what;
    Bytes (*bytes)();
    int32_t result;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.what; }

class Refused : public SecondFormat, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, Open_FailsWithTheResult_ReleasesEverything) {
    toy::Stream s;
    s.bytes = GetParam().bytes();
    ToyEngine t(s);
    EXPECT_EQ(t.result(), GetParam().result);
}

toy::Stream frames_after_header(size_t frames) {
    toy::Writer w;
    w.file_header(toy::FLAG_LAYOUT, 16, 0);
    w.junk(300);
    for (size_t i = 0; i < frames; ++i) w.frame(toy::KIND_10MS, 250);
    return w.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Toy, Refused,
    testing::Values(RefusedCase{"another format's magic",
                                [] {
                                    Bytes b = frames_after_header(20).bytes;
                                    b[3] = 'X';
                                    return b;
                                },
                                RESULT_NOT_RECOGNISED},
                    RefusedCase{"fewer bytes than the file header", [] { return Bytes{'T', 'O', 'Y', 'F', 1, 16}; },
                                RESULT_NOT_RECOGNISED},
                    RefusedCase{"no frame after the header", [] { return frames_after_header(0).bytes; },
                                RESULT_ERROR},
                    RefusedCase{"one frame, which no second header confirms",
                                [] { return frames_after_header(1).bytes; }, RESULT_ERROR}));

// -------------------------------------------------- variable rate, index

// About 11 s at 8000 Hz: frames of 10 and 20 ms and of many lengths, and a
// stretch of junk in the middle that the scans pass over and delivery
// resynchronises after.
toy::Stream variable_stream(bool mixed_kinds = true, bool junk = true) {
    toy::Writer w;
    w.file_header(toy::FLAG_LAYOUT, 24, 0);
    for (uint32_t i = 0; i < 1000; ++i) {
        if (junk && i == 420) w.junk(300);
        const uint32_t kind = mixed_kinds && i % 7 == 3 ? toy::KIND_20MS : toy::KIND_10MS;
        w.frame(kind, 125 + 5 * (i * 37 % 50));
    }
    return w.finish();
}

TEST_F(SecondFormat, VariableRate_ScanCountsEverySampleAndIndexesEverySecond) {
    const toy::Stream s = variable_stream();
    ToyEngine t(s);
    ASSERT_EQ(t.result(), RESULT_OK);
    AudioParserBase &e = t.e();
    EXPECT_EQ(e.cbr, 0u);
    EXPECT_EQ(e.data_begin, s.frames[0].pos);
    EXPECT_EQ(e.sample_rate, 8000u);
    EXPECT_EQ(e.index_ready, 0u);
    // The probe's average lies among the frames' rates: 2 kbit/s per 5
    // bytes of a 20 ms frame, 4 per 5 bytes of a 10 ms one.
    EXPECT_GE(e.avg_bit_rate, 50000u);
    EXPECT_LE(e.avg_bit_rate, 296000u);
    // Delivery from the open, across the junk.
    expect_delivery_from(s, t.drain(), 0, 0);

    ASSERT_EQ(ParserCalculateVBRDuration(&e), RESULT_OK);
    EXPECT_EQ(e.index_ready, 1u);
    EXPECT_EQ(e.duration_us, s.duration_us());
    EXPECT_EQ(e.sample_rate, 8000u);

    // The index image: an entry per second reached, entry k at the frame
    // during which the stream reaches k seconds.
    const uint64_t entries = s.total_samples() / s.rate() + 1;
    const Bytes image = export_image(e);
    ASSERT_GT(image.size(), INDEX_IMAGE_HEADER_BYTES);
    EXPECT_EQ(u32_at(image, 4), INDEX_KIND_TABLE);
    EXPECT_EQ(u32_at(image, 8), 1000u);
    EXPECT_EQ(u32_at(image, 12), entries);
    EXPECT_EQ(u64_at(image, 16), s.duration_us());
    std::vector<uint64_t> expected;
    for (uint64_t k = 0; k < entries; ++k) expected.push_back(s.frames[s.frame_reaching(k)].pos);
    EXPECT_EQ(image_entries(image), expected);
    // A second query changes nothing.
    ASSERT_EQ(ParserCalculateVBRDuration(&e), RESULT_OK);
    EXPECT_EQ(e.duration_us, s.duration_us());
}

// Seeks through the index land on the frame during which the stream
// reaches the target's whole second, and stamp from the target on.
void expect_index_seeks(ToyEngine &t, const toy::Stream &s) {
    const int64_t duration = int64_t(s.duration_us());
    for (const int64_t target : {int64_t(0), int64_t(999999), int64_t(1000000), int64_t(2500000), int64_t(7000001),
                                 duration - 1, duration}) {
        SCOPED_TRACE(testing::Message() << "seek to " << target);
        int64_t at = target;
        ASSERT_EQ(t.seek(at), RESULT_OK);
        EXPECT_EQ(at, target);
        const size_t i = s.frame_reaching(uint64_t(target) / 1000000);
        expect_delivery_from(s, t.drain(), i, uint64_t(target));
    }
    // Beyond the end: refused in the refusing mode; otherwise the last
    // whole second that starts before the end.
    int64_t beyond = duration + 1;
    EXPECT_EQ(t.seek(beyond, SEEK_MODE_REFUSE_BEYOND_END), RESULT_END_OF_STREAM);
    EXPECT_EQ(beyond, duration + 1);
    ASSERT_EQ(t.seek(beyond), RESULT_OK);
    const int64_t last_second = (duration - 10) / 1000000 * 1000000;
    EXPECT_EQ(beyond, last_second);
    expect_delivery_from(s, t.drain(), s.frame_reaching(uint64_t(last_second) / 1000000), uint64_t(last_second));
}

TEST_F(SecondFormat, VariableRate_SeeksByIndex_AndAgainAfterTheImageIsImported) {
    const toy::Stream s = variable_stream();
    Bytes image;
    {
        ToyEngine t(s);
        ASSERT_EQ(t.result(), RESULT_OK);
        ASSERT_EQ(ParserCalculateVBRDuration(&t.e()), RESULT_OK);
        expect_index_seeks(t, s);
        image = export_image(t.e());
    }
    // A later engine over the same file takes the image instead of a scan.
    ToyEngine later(s);
    ASSERT_EQ(later.result(), RESULT_OK);
    ASSERT_EQ(ImportIndexTable(&later.e(), image.data(), uint32_t(image.size())), RESULT_OK);
    EXPECT_EQ(later.e().index_ready, 1u);
    EXPECT_EQ(later.e().duration_us, s.duration_us());
    expect_index_seeks(later, s);
}

TEST_F(SecondFormat, ShortVariableRate_AverageOverEveryFrame_DurationFromIt) {
    // Shorter than the probe's three segments: the probe reads every frame.
    toy::Writer w;
    w.file_header(toy::FLAG_LAYOUT, 16, 0);
    for (uint32_t i = 0; i < 150; ++i) w.frame(i % 3 == 0 ? toy::KIND_20MS : toy::KIND_10MS, 100 + 5 * (i % 20));
    const toy::Stream s = w.finish();
    ToyEngine t(s);
    ASSERT_EQ(t.result(), RESULT_OK);
    uint64_t sum = 0;
    for (const toy::Frame &f : s.frames) sum += toy::kbps(toy::KINDS[f.kind], f.length) * 1000;
    const uint64_t average = sum / s.frames.size();
    EXPECT_EQ(t.e().cbr, 0u);
    EXPECT_EQ(t.e().avg_bit_rate, average);
    EXPECT_EQ(t.e().duration_us, (s.bytes.size() - s.frames[0].pos) * 8 * 1000000 / average);
    EXPECT_EQ(GetAvrageBitRate(&t.e()), average);
    expect_delivery_from(s, t.drain(), 0, 0);
}

// ------------------------------------------------ constant rate, linear

TEST_F(SecondFormat, ConstantRate_LinearSeek_LandsWithinAFrameOfTheTarget) {
    const toy::Stream s = layout_stream({"", false, toy::FLAG_LAYOUT | toy::FLAG_FIXED_LENGTH, 32, 0, toy::KIND_10MS, 600, 200});
    ToyEngine t(s);
    ASSERT_EQ(t.result(), RESULT_OK);
    ASSERT_EQ(t.e().cbr, 1u);
    ASSERT_EQ(t.e().duration_us, 6000000u);
    for (const int64_t target : {int64_t(0), int64_t(10000), int64_t(1234567), int64_t(3000000), int64_t(5950000),
                                 int64_t(6000000)}) {
        SCOPED_TRACE(testing::Message() << "seek to " << target);
        int64_t at = target;
        ASSERT_EQ(t.seek(at), RESULT_OK);
        EXPECT_EQ(at, target);
        const std::vector<Delivered> got = t.drain();
        if (target == 6000000) {  // the end of the data: nothing after it
            EXPECT_EQ(got.front().result, RESULT_END_OF_STREAM);
            continue;
        }
        ASSERT_EQ(got.front().result, RESULT_OK);
        // Bytes are proportional to time: the first whole frame at or after
        // the target's byte, which starts less than a frame after it.
        const size_t i = s.frame_of(got.front().data);
        ASSERT_LT(i, s.frames.size());
        EXPECT_GE(s.time_us(i) + 10000, uint64_t(target));
        EXPECT_LE(s.time_us(i), uint64_t(target) + 10000);
        expect_delivery_from(s, got, i, uint64_t(target));
    }
}

// ------------------------------------------- directory frame, contents

TEST_F(SecondFormat, DirectoryFrame_SkippedCountsTheDurationSeeksByItsTable) {
    // 400 frames of 10 ms: 250 bytes in the first half, 500 in the second,
    // so that a linear seek would land far from where the table puts it.
    toy::Writer w;
    w.file_header(toy::FLAG_LAYOUT | toy::FLAG_FIXED_LENGTH, 16, 250 + 200 * 250 + 200 * 500);
    w.directory(toy::KIND_10MS, 250);
    for (uint32_t i = 0; i < 400; ++i) w.frame(toy::KIND_10MS, i < 200 ? 250 : 500);
    const toy::Stream s = w.finish();
    const uint64_t audio_bytes = s.end_of_frames() - s.frames[0].pos;

    ToyEngine t(s);
    ASSERT_EQ(t.result(), RESULT_OK);
    AudioParserBase &e = t.e();
    EXPECT_EQ(e.data_begin, s.frames[0].pos);  // the directory frame is not audio
    EXPECT_EQ(e.data_end, s.end_of_frames());
    EXPECT_EQ(e.duration_us, 4000000u);        // its frame count
    EXPECT_EQ(e.cbr, 0u);
    EXPECT_EQ(e.use_toc, 1u);
    EXPECT_EQ(e.index_ready, 1u);
    EXPECT_EQ(e.avg_bit_rate, audio_bytes * 8 * 1000000 / 4000000);

    // Nothing left to scan; the image is the table of contents.
    ASSERT_EQ(ParserCalculateVBRDuration(&e), RESULT_OK);
    EXPECT_EQ(e.duration_us, 4000000u);
    const Bytes image = export_image(e);
    ASSERT_EQ(image.size(), INDEX_IMAGE_HEADER_BYTES + 100);
    EXPECT_EQ(u32_at(image, 4), INDEX_KIND_TOC);
    EXPECT_EQ(u32_at(image, 8), 0u);
    EXPECT_EQ(u32_at(image, 12), 100u);
    EXPECT_EQ(u64_at(image, 16), 4000000u);
    const uint8_t *toc = s.bytes.data() + s.frames[0].pos - 250 + toy::HEADER_BYTES + 12;
    EXPECT_TRUE(std::equal(toc, toc + 100, image.begin() + INDEX_IMAGE_HEADER_BYTES));

    expect_delivery_from(s, t.drain(), 0, 0);

    // The table places a time within a 256th of the audio bytes, and the
    // next whole frame is at most a frame further on.
    for (const int64_t target : {int64_t(1000000), int64_t(2000000), int64_t(2500000), int64_t(3000000)}) {
        SCOPED_TRACE(testing::Message() << "seek to " << target);
        int64_t at = target;
        ASSERT_EQ(t.seek(at), RESULT_OK);
        EXPECT_EQ(at, target);
        const std::vector<Delivered> got = t.drain();
        ASSERT_EQ(got.front().result, RESULT_OK);
        const size_t i = s.frame_of(got.front().data);
        ASSERT_LT(i, s.frames.size());
        const uint64_t truth = s.frames[s.frame_holding(uint64_t(target))].pos;
        const uint64_t off = s.frames[i].pos > truth ? s.frames[i].pos - truth : truth - s.frames[i].pos;
        EXPECT_LE(off, audio_bytes / 256 + 2 * 500);
        expect_delivery_from(s, got, i, uint64_t(target));
    }
}

// ----------------------------------------------------- accurate seeking

// With accurate seeks a seek lands at the start of the frame that holds the
// target, writes back that frame's true start, and the stamps from there on
// are the frames' true times. `duration_first`: the seeks come after the
// seek-table scan that a host's duration query runs, not before it.
void expect_accurate_seeks(const toy::Stream &s, bool duration_first) {
    ToyEngine t(s, true);
    ASSERT_EQ(t.result(), RESULT_OK);
    // Flags beyond the plain ones are the accurate engine's own.
    expect_delivery_from(s, t.drain(), 0, 0, WHOLE_AND_DISCONTINUITY);
    if (duration_first) {
        ASSERT_EQ(ParserCalculateVBRDuration(&t.e()), RESULT_OK);
        ASSERT_EQ(t.e().duration_us, s.duration_us());
    }
    const int64_t duration = int64_t(s.duration_us());
    for (const int64_t target : {int64_t(0), int64_t(5000), int64_t(10000), int64_t(1234567), int64_t(3000000),
                                 int64_t(5999999), int64_t(8765432), duration - 10000, duration - 1}) {
        SCOPED_TRACE(testing::Message() << "seek to " << target);
        int64_t at = target;
        ASSERT_EQ(t.seek(at), RESULT_OK);
        const size_t i = s.frame_holding(uint64_t(target));
        EXPECT_EQ(at, int64_t(s.time_us(i)));
        expect_delivery_from(s, t.drain(), i, s.time_us(i), WHOLE_AND_DISCONTINUITY);
    }
}

TEST_F(SecondFormat, AccurateSeek_FramesOfOneSize_LandOnTheFrameThatHoldsTheTarget) {
    for (const bool duration_first : {false, true}) {
        SCOPED_TRACE(duration_first ? "after the duration query" : "before any duration query");
        expect_accurate_seeks(variable_stream(false, false), duration_first);
    }
}

// The callback contract lets a frame's samples differ from the first
// frame's; MP3 never does within a stream.
TEST_F(SecondFormat, AccurateSeek_FramesOfTwoSizes_LandOnTheFrameThatHoldsTheTarget) {
    // After the duration query: before it, the end rule measures targets
    // against the open's estimate, which for frames of two sizes falls short
    // of the end.
    expect_accurate_seeks(variable_stream(true, false), true);
}

}  // namespace
