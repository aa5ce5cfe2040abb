// What a file's own bytes and ffprobe's packet list say the parser must do,
// read here with arithmetic of the test's own, independently of the library.
#include "realfiles/realfiles.h"

#include "build/builder.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace realfiles {

namespace {

// Rebuilds the expected behaviour of a file in two stages. derive steps over a leading ID3v2 tag,
// searches the bytes for the first frame with decode_header and read_info_tag, and then decodes a
// header at each packet position ffprobe lists behind the tag frame. The Expect methods work only
// from the fields stored that way, so those that read the first packet or divide by a rate need an
// Expect whose packets are not empty. delivery_from stands apart and answers from raw bytes and a
// position alone.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// Reads four bytes at p without a bounds check, so callers test the size first. For FF FB 90 00 it
// finds MPEG-1 Layer III, 128 kbit/s and 44100 Hz, hence 144 * 128000 / 44100 = 417 bytes.
FrameHeader decode_header(const uint8_t *p) {
    FrameHeader h;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return h;
    const int version_code = (p[1] >> 3) & 3, layer_code = (p[1] >> 1) & 3;
    const int rate_index = (p[2] >> 2) & 3, bit_index = p[2] >> 4, padding = (p[2] >> 1) & 1;
    // Reserved codes are refused, and so is bit rate index 0 (free format), whose frame length
    // cannot be worked out from the header.
    if (version_code == 1 || layer_code == 0 || rate_index == 3 || bit_index == 0 || bit_index == 15) return h;
    h.version = version_code == 3 ? 0 : version_code == 2 ? 1 : 2;
    h.layer = 4 - layer_code;
    const build::Version v = h.version == 0 ? build::Version::Mpeg1 : h.version == 1 ? build::Version::Mpeg2
                                                                                      : build::Version::Mpeg25;
    h.bit_rate = uint32_t(build::BIT_RATES_KBPS[build::bit_rate_row(v, h.layer)][bit_index]);
    h.sample_rate = uint32_t(build::sample_rate_hz(v, rate_index));
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.version != 0) ? 576 : 1152;
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    if (h.layer == 1)
        h.length = (h.bit_rate * 12000 / h.sample_rate + padding) * 4;
    else
        h.length = h.samples / 8 * h.bit_rate * 1000 / h.sample_rate + padding;
    h.valid = true;
    return h;
}

// Meaningful for Layer III only. The information tag sits behind this block, so in an MPEG-1
// stereo frame it starts at byte 4 + 32 = 36.
uint32_t side_info_size(const FrameHeader &h) {
    if (h.channels == 1) return h.version == 0 ? 17 : 9;
    return h.version == 0 ? 32 : 17;
}

InfoTag read_info_tag(const std::vector<uint8_t> &bytes, uint64_t frame_pos) {
    InfoTag t;
    if (frame_pos + 4 > bytes.size()) return t;
    const FrameHeader h = decode_header(&bytes[frame_pos]);
    if (!h.valid || h.layer != 3) return t;
    const uint64_t at = frame_pos + 4 + side_info_size(h);
    // Fields are bounded by the end of the file, not by the frame's length.
    auto has = [&](uint64_t off, uint64_t n) { return off + n <= bytes.size(); };
    if (!has(at, 4)) return t;
    const uint8_t *p = &bytes[at];
    if (!std::memcmp(p, "Xing", 4) || !std::memcmp(p, "Info", 4)) {
        if (!has(at, 8)) return t;
        t.xing = true;
        const uint8_t flags = p[7];
        uint64_t c = at + 8;
        // The cursor moves only over fields that are flagged and read, so a missing one pulls the
        // later ones forward. With frames, bytes and table all present the encoder string is at at
        // + 120; with only the two counts it is at at + 20.
        if ((flags & 1) && has(c, 4)) t.frames = be32(&bytes[c]), c += 4;
        if ((flags & 2) && has(c, 4)) t.bytes = be32(&bytes[c]), c += 4;
        if ((flags & 4) && has(c, 100)) std::memcpy(t.toc, &bytes[c], 100), t.has_toc = true, c += 100;
        c += 4;  // quality field, skipped whether or not it is flagged
        if (has(c, 24) && (!std::memcmp(&bytes[c], "LAME", 4) || !std::memcmp(&bytes[c], "Lavf", 4) ||
                           !std::memcmp(&bytes[c], "Lavc", 4))) {
            t.encoder_tag = true;
            // Two 12-bit values share three bytes: 24 04 80 gives delay 0x240 = 576 and padding
            // 0x480 = 1152. A value above 3000 is replaced by -1.
            const uint32_t v = uint32_t(bytes[c + 21]) << 16 | uint32_t(bytes[c + 22]) << 8 | bytes[c + 23];
            t.delay = int32_t(v >> 12);
            t.padding = int32_t(v & 0xFFF);
            if (t.delay > 3000) t.delay = -1;
            if (t.padding > 3000) t.padding = -1;
        }
    } else if (!std::memcmp(p, "VBRI", 4) && has(at, 18)) {
        t.vbri = true;
        t.bytes = be32(p + 10);
        t.frames = be32(p + 14);
    }
    return t;
}

int64_t delivery_from(const std::vector<uint8_t> &bytes, uint64_t pos) {
    if (pos + 4 > bytes.size()) return -1;
    // At pos itself one valid header is enough; the run of three is asked only of positions found
    // by searching.
    if (decode_header(&bytes[pos]).valid) return int64_t(pos);
    // Three valid headers in a row from p, each one frame length after the last.
    auto run_of_three = [&](uint64_t p) {
        for (int n = 0; n < 3; ++n) {
            // The third header must lie whole in the file, but its frame's body need not.
            if (p + 4 > bytes.size()) return false;
            const FrameHeader h = decode_header(&bytes[p]);
            if (!h.valid) return false;
            p += h.length;
        }
        return true;
    };
    // The search starts at the rejected header's second byte, since a frame
    // may follow one to three stray bytes, and covers 128 KiB after it.
    const uint64_t start = pos + 1, limit = pos + 4 + 131072;
    // The limit bounds only where a run may start. For pos 1000 the candidates are 1001 to 132075,
    // and the run's later headers may lie beyond that.
    for (uint64_t p = start; p + 4 <= bytes.size() && p < limit; ++p)
        if (run_of_three(p)) return int64_t(p);
    return -1;
}

// ---------------------------------------------------------------- expectations

DurationRule Expect::duration_rule() const {
    if (toc_seeking) return DurationRule::TagFrameCount;
    // A variable-rate file whose tag has a frame count but which does not seek by table ends up
    // here, so its count is not used for the final duration.
    if (!constant_rate) return DurationRule::ScanCount;
    return tag.frames != 0 ? DurationRule::TagFrameCount : DurationRule::CbrEstimate;
}

uint64_t Expect::scan_duration_us() const {
    // The scan locates a Layer III frame with 4 + side information + 116
    // bytes of data from its header on, or whole, so only a final frame cut
    // shorter than that is not counted.
    uint64_t total = 0;
    for (const Packet &p : packets) {
        // For MPEG-1 stereo this is 4 + 32 + 116 = 152 bytes: a 417-byte last frame cut to 200
        // bytes still counts, one cut to 100 does not.
        const uint64_t needs = std::min<uint64_t>(p.header.length, 4 + side_info_size(p.header) + 116);
        if (p.header.layer == 3 && uint64_t(p.pos) + needs > bytes.size()) continue;
        total += p.header.samples;
    }
    // Splitting off whole seconds keeps the products small and gives the same truncated result:
    // 100000 samples at 44100 Hz are 2 s and 11800 samples, or 2267573 us.
    return total / sample_rate * 1000000u + total % sample_rate * 1000000u / sample_rate;
}

uint64_t Expect::duration_us() const {
    switch (duration_rule()) {
    case DurationRule::TagFrameCount:
        return uint64_t(tag.frames) * first_header.samples * 1000000u / first_header.sample_rate;
    case DurationRule::CbrEstimate:
        // Runs to the end of the file, so trailing bytes count as audio: 128 of them add 8000 us
        // at 128 kbit/s.
        return (bytes.size() - data_begin) * 8000000u / (packets.front().header.bit_rate * 1000u);
    case DurationRule::ScanCount:
        return scan_duration_us();
    }
    return 0;
}

uint64_t Expect::open_duration_us() const {
    // The tag's count comes first here, whatever the bit rates or table, so this can differ from
    // duration_us, which may call for a scan.
    if (tag.frames != 0) return uint64_t(tag.frames) * first_header.samples * 1000000u / first_header.sample_rate;
    if (constant_rate) return (bytes.size() - data_begin) * 8000000u / (packets.front().header.bit_rate * 1000u);
    // Zero means that no exact value can be expected, and a caller must check for it before
    // comparing.
    return 0;  // an estimate from the probe's average bit rate
}

// Needs a duration above zero, as it divides by it. 160000 tag bytes over 10 s give 128000 bit/s.
uint32_t Expect::toc_bit_rate() const { return uint32_t(uint64_t(tag.bytes) * 8000000u / duration_us()); }

uint64_t Expect::samples_before(size_t k) const {
    uint64_t n = 0;
    for (size_t i = 0; i < k && i < packets.size(); ++i) n += packets[i].header.samples;
    return n;
}

int Expect::packet_at(int64_t pos) const {
    // The binary search relies on packets being in ascending file position; a position inside a
    // frame yields -1.
    const auto it = std::lower_bound(packets.begin(), packets.end(), pos,
                                     [](const Packet &p, int64_t v) { return p.pos < v; });
    return it != packets.end() && it->pos == pos ? int(it - packets.begin()) : -1;
}

static Expect derive_uncached(const std::string &path);

Expect derive(const std::string &path) {
    // ffprobe is the slow part; every file is asked once per run.
    static std::map<std::string, Expect> cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        Expect e = derive_uncached(path);
        // A failed derivation is not cached, so each test that asks for the file reports the
        // failure itself.
        if (e.packets.empty()) return e;
        it = cache.emplace(path, std::move(e)).first;
    }
    return it->second;
}

static Expect derive_uncached(const std::string &path) {
    Expect e;
    e.path = path;
    e.bytes = testhost::read_file(path);
    const auto &b = e.bytes;
    // A leading ID3v2 tag: header, body (synchsafe size) and an optional footer.
    uint64_t tag_end = 0;
    // The stored size has seven bits per byte and leaves out the ten-byte header and footer: 00 00
    // 02 01 means 257, so the tag ends at 267, or 277 with a footer.
    if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        tag_end = 10 + (uint64_t(b[6] & 0x7F) << 21 | uint64_t(b[7] & 0x7F) << 14 | uint64_t(b[8] & 0x7F) << 7 |
                        uint64_t(b[9] & 0x7F)) + ((b[5] & 0x10) ? 10 : 0);
    e.id3v2_size = tag_end;
    // The first frame: tagged, or followed by a header of the same stream.
    bool found = false;
    for (uint64_t i = tag_end; i + 4 <= b.size() && !found; ++i) {
        const FrameHeader h = decode_header(&b[i]);
        if (!h.valid) continue;
        const InfoTag tag = read_info_tag(b, i);
        bool ok = tag.present();
        if (!ok && i + h.length + 4 <= b.size()) {
            const FrameHeader n = decode_header(&b[i + h.length]);
            // Bit rate and channel mode may change between frames of one stream, so they are not
            // compared.
            ok = n.valid && n.version == h.version && n.layer == h.layer && n.sample_rate == h.sample_rate;
        }
        if (!ok) continue;
        found = true;
        e.first_frame = i;
        e.first_header = h;
        e.tag = tag;
        // Zero without a tag, which makes data_begin the first frame itself.
        e.tag_frame_length = tag.present() ? h.length : 0;
    }
    if (!found) {
        ADD_FAILURE() << path << ": no frame";
        return e;
    }
    e.data_begin = e.first_frame + e.tag_frame_length;
    for (const fixtures::Packet &p : fixtures::ffprobe_packets(path)) {
        // Must come before the next check, which drops the tag frame: a packet at that position
        // means ffprobe took the frame for audio.
        if (e.tag.present() && uint64_t(p.pos) == e.first_frame) e.ffprobe_saw_tag = false;
        if (uint64_t(p.pos) < e.data_begin || uint64_t(p.pos) + 4 > b.size()) continue;
        e.packets.push_back({p.pos, p.size, p.pts_time, decode_header(&b[p.pos])});
    }
    // The lines below call front(), which is undefined on an empty vector.
    if (e.packets.empty()) {
        ADD_FAILURE() << path << ": ffprobe lists no packet";
        return e;
    }
    e.constant_rate = std::all_of(e.packets.begin(), e.packets.end(), [&](const Packet &p) {
        return p.header.bit_rate == e.packets.front().header.bit_rate;
    });
    // This choice decides the duration rule too. A VBRI tag does not qualify, even with a byte
    // count.
    e.toc_seeking = e.tag.xing && e.tag.bytes != 0 && e.tag.toc[1] != 0;
    e.sample_rate = e.packets.front().header.sample_rate;
    e.channels = e.packets.front().header.channels;
    e.probe = fixtures::ffprobe_stream(path);
    return e;
}

}  // namespace realfiles
