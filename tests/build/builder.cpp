/*
 * Turns stream parameters into test bytes. A Header's fields become the 4-byte header word and the
 * frame length, frame lays these out as one whole frame, and the tag builders then write a
 * Xing/Info or VBRI tag over its zeroed bytes. The ID3 builders stand apart: a tag's frames are
 * joined, padded and put behind a header that states their size. Nothing is kept between calls, so
 * equal arguments give equal bytes.
 */
#include "build/builder.h"

#include <cstring>
#include <stdexcept>

namespace build {

namespace {

// Indices 0 and 15 are left out because their rows hold 0, which a bit_rate of 0 would otherwise
// match. 128 kbit/s is index 9 in MPEG-1 Layer III but 8 in Layer II.
uint32_t bit_rate_index(const Header &h) {
    const int row = bit_rate_row(h.version, h.layer);
    for (uint32_t i = 1; i < 15; ++i)
        if (BIT_RATES_KBPS[row][i] == h.bit_rate) return i;
    throw std::invalid_argument("bit rate not in the table");
}

uint32_t sample_rate_index(const Header &h) {
    for (uint32_t i = 0; i < 3; ++i)
        if (sample_rate_hz(h.version, int(i)) == h.sample_rate) return i;
    throw std::invalid_argument("sample rate does not suit the version");
}

// The caller makes sure that b already holds at + 4 bytes; nothing is appended.
void put_be32(Bytes &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

size_t side_info(const Header &h) {
    if (h.version == Version::Mpeg1) return h.channels == 1 ? 17 : 32;
    return h.channels == 1 ? 9 : 17;
}

}  // namespace

// The default Header gives 0xFFFB9000: version code 3, layer code 1, protection bit set, bit-rate
// index 9. Throws std::invalid_argument when either rate has no index.
uint32_t Header::word() const {
    const uint32_t version_code = version == Version::Mpeg1 ? 3 : version == Version::Mpeg2 ? 2 : 0;
    const uint32_t layer_code = uint32_t(4 - layer);
    uint32_t w = 0xFFE00000u | (version_code << 19) | (layer_code << 17) | (crc ? 0u : 1u) << 16;
    w |= bit_rate_index(*this) << 12;
    w |= sample_rate_index(*this) << 10;
    w |= (padding ? 1u : 0u) << 9;
    w |= (channels == 1 ? 3u : 0u) << 6;
    return w;
}

uint32_t Header::samples() const {
    if (layer == 1) return 384;
    if (layer == 2) return 1152;
    return version == Version::Mpeg1 ? 1152 : 576;
}

uint32_t Header::frame_length() const {
    if (layer == 1) return (uint32_t(bit_rate) * 12000 / uint32_t(sample_rate) + (padding ? 1 : 0)) * 4;
    // 144 * 128 * 1000 / 44100 truncates to 417 bytes, 418 with padding.
    return samples() / 8 * uint32_t(bit_rate) * 1000 / uint32_t(sample_rate) + (padding ? 1 : 0);
}

Bytes Header::bytes() const {
    Bytes b(4);
    put_be32(b, 0, word());
    return b;
}

Bytes frame(const Header &h, uint8_t filler) {
    Bytes b(h.frame_length(), filler);
    put_be32(b, 0, h.word());
    // The size check matters for the shortest frames: MPEG-2 stereo at 8 kbit/s and 24000 Hz has
    // 24 bytes, while the cleared area would end at 25.
    if (h.layer == 3)
        for (size_t i = 4; i < 4 + side_info(h) + 4 && i < b.size(); ++i) b[i] = 0;
    return b;
}

Bytes frames(const Header &h, int count, uint8_t filler) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        Bytes f = frame(h, filler);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

void linear_toc(uint8_t toc[100]) {
    for (int i = 0; i < 100; ++i) toc[i] = uint8_t(i * 256 / 100);
}

// The frame must be long enough for the chosen fields, as writes are not checked against its size.
// With everything present in MPEG-1 stereo the tag ends at byte 180.
Bytes xing_frame(const Header &h, const XingTag &tag) {
    Bytes b = frame(h);
    size_t at = 4 + side_info(h);
    std::memcpy(&b[at], tag.name.data(), 4);
    const uint32_t flags = (tag.with_frames ? 1u : 0u) | (tag.with_bytes ? 2u : 0u) | (tag.with_toc ? 4u : 0u);
    put_be32(b, at + 4, flags);
    // Absent fields take no room, so cur moves only past those written and the encoder tag follows
    // directly after the quality field.
    size_t cur = at + 8;
    if (tag.with_frames) put_be32(b, cur, tag.frames), cur += 4;
    if (tag.with_bytes) put_be32(b, cur, tag.bytes), cur += 4;
    if (tag.with_toc) std::memcpy(&b[cur], tag.toc, 100), cur += 100;
    cur += 4;  // quality
    if (tag.lame) {
        std::memcpy(&b[cur], tag.encoder.data(), 4);
        // Two 12-bit values share three bytes: delay 576 and padding 1000 make 0x2403E8, stored as
        // 24 03 E8.
        const uint32_t v = (tag.delay << 12) | (tag.padding & 0xFFF);
        b[cur + 21] = uint8_t(v >> 16);
        b[cur + 22] = uint8_t(v >> 8);
        b[cur + 23] = uint8_t(v);
    }
    return b;
}

Bytes vbri_frame(const Header &h, uint32_t frames_count, uint32_t bytes) {
    Bytes b = frame(h);
    const size_t at = 4 + side_info(h);
    std::memcpy(&b[at], "VBRI", 4);
    // The byte count comes before the frame count in the tag, the reverse of the parameter order.
    put_be32(b, at + 10, bytes);
    put_be32(b, at + 14, frames_count);
    return b;
}

Bytes id3v2_header(int version, uint8_t flags, uint32_t body_size, bool synchsafe) {
    Bytes b = {'I', 'D', '3', uint8_t(version), 0, flags, 0, 0, 0, 0};
    // Synchsafe sizes carry 7 bits per byte, so 300 becomes 00 00 02 2C. body_size leaves out
    // these 10 header bytes.
    if (synchsafe) {
        b[6] = uint8_t((body_size >> 21) & 0x7F);
        b[7] = uint8_t((body_size >> 14) & 0x7F);
        b[8] = uint8_t((body_size >> 7) & 0x7F);
        b[9] = uint8_t(body_size & 0x7F);
    } else {
        put_be32(b, 6, body_size);
    }
    return b;
}

Bytes id3v2_frame(int version, const std::string &id, const Bytes &data, uint8_t format_flags,
                  bool big_endian_size) {
    Bytes f(id.begin(), id.end());
    const uint32_t n = uint32_t(data.size());
    // Version 2.2 has a 6-byte frame header without flags, so format_flags is ignored there.
    if (version == 2) {
        f.resize(3);
        f.push_back(uint8_t(n >> 16));
        f.push_back(uint8_t(n >> 8));
        f.push_back(uint8_t(n));
    } else {
        f.resize(4);
        if (version == 4 && !big_endian_size) {
            f.push_back(uint8_t((n >> 21) & 0x7F));
            f.push_back(uint8_t((n >> 14) & 0x7F));
            f.push_back(uint8_t((n >> 7) & 0x7F));
            f.push_back(uint8_t(n & 0x7F));
        } else {
            f.push_back(uint8_t(n >> 24));
            f.push_back(uint8_t(n >> 16));
            f.push_back(uint8_t(n >> 8));
            f.push_back(uint8_t(n));
        }
        f.push_back(0);
        f.push_back(format_flags);
    }
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes id3v2_text_frame(int version, const std::string &id, const std::string &text) {
    Bytes body;
    body.push_back(0);  // ISO-8859-1
    body.insert(body.end(), text.begin(), text.end());
    return id3v2_frame(version, id, body);
}

Bytes id3v2_tag(int version, const std::vector<Bytes> &frame_list, uint32_t padding) {
    Bytes body = concat(frame_list);
    // Padding belongs to the body and is counted in the header's size.
    body.resize(body.size() + padding, 0);
    Bytes tag = id3v2_header(version, 0, uint32_t(body.size()));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

Bytes id3v1(const std::string &title, const std::string &artist, const std::string &album,
            const std::string &year, const std::string &comment, int track, uint8_t genre) {
    Bytes b(128, 0);
    std::memcpy(&b[0], "TAG", 3);
    // Longer text is cut at the field width without a terminator; shorter text keeps the zeros
    // behind it.
    auto put = [&](size_t at, size_t width, const std::string &s) {
        std::memcpy(&b[at], s.data(), std::min(width, s.size()));
    };
    put(3, 30, title);
    put(33, 30, artist);
    put(63, 30, album);
    put(93, 4, year);
    // A track number takes the comment's last two bytes, a zero and then the number; a negative
    // track leaves all 30 to the comment.
    put(97, track >= 0 ? 28 : 30, comment);
    if (track >= 0) {
        b[125] = 0;
        b[126] = uint8_t(track);
    }
    b[127] = genre;
    return b;
}

Bytes concat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes junk(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t((seed >> 16) % 0xFF);  // 0..254: never a sync byte
    }
    return b;
}

}  // namespace build
