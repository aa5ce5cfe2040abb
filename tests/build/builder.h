// A small builder of MPEG audio frames, information tags and ID3 tags, with
// its own arithmetic so that tests do not take the library's word for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace build {

using Bytes = std::vector<uint8_t>;

enum class Version { Mpeg1, Mpeg2, Mpeg25 };

// The standard's tables (ISO/IEC 11172-3, 13818-3), typed here once for every
// test so that the library's own tables are never their own oracle.
// Bit rates in kbit/s by bit-rate index; 0 (free format) and 15 (invalid)
// hold 0. Rows: MPEG-1 Layer I, II, III; MPEG-2/2.5 Layer I; Layers II and III.
inline constexpr int BIT_RATES_KBPS[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
constexpr int bit_rate_row(Version v, int layer) { return v == Version::Mpeg1 ? layer - 1 : layer == 1 ? 3 : 4; }
// MPEG-1 sample rates by sample-rate index 0 to 2; MPEG-2 halves them, MPEG-2.5 quarters them.
inline constexpr int SAMPLE_RATES_HZ[3] = {44100, 48000, 32000};
constexpr int sample_rate_hz(Version v, int index) {
    return SAMPLE_RATES_HZ[index] >> (v == Version::Mpeg1 ? 0 : v == Version::Mpeg2 ? 1 : 2);
}
static_assert(BIT_RATES_KBPS[bit_rate_row(Version::Mpeg1, 3)][9] == 128 && sample_rate_hz(Version::Mpeg25, 2) == 8000);

struct Header {
    Version version = Version::Mpeg1;
    int layer = 3;
    int bit_rate = 128;       // kbit/s, must exist in the standard's table for version and layer
    int sample_rate = 44100;  // Hz, must suit the version
    bool padding = false;
    int channels = 2;
    bool crc = false;         // protection bit clear: a CRC follows the header

    uint32_t word() const;
    uint32_t frame_length() const;
    uint32_t samples() const;
    Bytes bytes() const;      // the 4 header bytes
};

// A header from its four bytes, for tables of hand-written cases.
inline uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3;
}

// One frame: header, then a body of the given filler byte (0 by default; the
// side-information area stays zero, so no tag is found by accident).
Bytes frame(const Header &h, uint8_t filler = 0);
Bytes frames(const Header &h, int count, uint8_t filler = 0);

struct XingTag {
    std::string name = "Xing";  // or "Info"
    bool with_frames = true, with_bytes = true, with_toc = true;
    uint32_t frames = 0, bytes = 0;
    uint8_t toc[100] = {};
    bool lame = false;          // append an encoder tag
    std::string encoder = "LAME";
    uint32_t delay = 576, padding = 1000;
};
// A Layer III frame carrying a Xing/Info tag (and optionally an encoder tag).
Bytes xing_frame(const Header &h, const XingTag &tag);
Bytes vbri_frame(const Header &h, uint32_t frames, uint32_t bytes);

// A linear table of contents (entry i = i * 256 / 100).
void linear_toc(uint8_t toc[100]);

// ID3v2 tag: header (version 2, 3 or 4, flags) and body as given.
Bytes id3v2_header(int version, uint8_t flags, uint32_t body_size, bool synchsafe = true);
// One ID3v2 frame: identifier, size (24-bit for 2.2, synchsafe for 2.4 unless
// big_endian_size, plain 32-bit for 2.3), flags, data.
Bytes id3v2_frame(int version, const std::string &id, const Bytes &data, uint8_t format_flags = 0,
                  bool big_endian_size = false);
Bytes id3v2_text_frame(int version, const std::string &id, const std::string &latin1_text);
Bytes id3v2_tag(int version, const std::vector<Bytes> &frames, uint32_t padding = 0);
// ID3v1 record of 128 bytes.
Bytes id3v1(const std::string &title, const std::string &artist, const std::string &album,
            const std::string &year, const std::string &comment, int track = -1, uint8_t genre = 255);

Bytes concat(const std::vector<Bytes> &parts);
Bytes junk(size_t n, uint32_t seed = 1);  // bytes that never hold a frame sync (no 0xFF)

}  // namespace build
