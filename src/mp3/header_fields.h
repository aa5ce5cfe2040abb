// The MPEG audio frame header, decoded once for every user: the word-level
// frame-size test, the byte-level next-header test and the frame search.
#pragma once

#include <array>
#include <cstdint>

namespace mp3p {

// The 4 header bytes, most significant bit first (byte 0 in bits 31-24):
//
//   AAAAAAAA AAABBCCD EEEEFFGH IIJJKLMM
//
//   A sync, 11 bits, all set          E bit-rate index (0 free format, 15 bad)
//   B version code (3 MPEG-1,         F sample-rate index (3 reserved)
//     2 MPEG-2, 0 MPEG-2.5, 1 resvd)  G padding: one extra slot
//   C layer code (3 I, 2 II, 1 III,   H private, not consulted
//     0 reserved)                     I channel mode (3 single channel)
//   D protection, 0: a CRC follows;   J mode extension, K copyright,
//     never consulted                 L original, M emphasis: not consulted
struct HeaderField {
    uint32_t mask;
    unsigned shift;
};
inline constexpr HeaderField HDR_SYNC{0xFFE00000u, 21};
inline constexpr HeaderField HDR_VERSION{0x00180000u, 19};
inline constexpr HeaderField HDR_LAYER{0x00060000u, 17};
inline constexpr HeaderField HDR_PROTECTION{0x00010000u, 16};
inline constexpr HeaderField HDR_BIT_RATE{0x0000F000u, 12};
inline constexpr HeaderField HDR_SAMPLE_RATE{0x00000C00u, 10};
inline constexpr HeaderField HDR_PADDING{0x00000200u, 9};
inline constexpr HeaderField HDR_PRIVATE{0x00000100u, 8};
inline constexpr HeaderField HDR_CHANNEL_MODE{0x000000C0u, 6};
inline constexpr HeaderField HDR_REST{0x0000003Fu, 0};  // J K L M

[[nodiscard]] constexpr uint32_t field(uint32_t word, HeaderField f) { return (word & f.mask) >> f.shift; }

// The drawing and the masks agree: each mask is one contiguous run starting at
// its shift, and together they tile the word without overlap.
static_assert([] {
    constexpr std::array<HeaderField, 10> all{HDR_SYNC,    HDR_VERSION, HDR_LAYER,   HDR_PROTECTION,   HDR_BIT_RATE,
                                              HDR_SAMPLE_RATE, HDR_PADDING, HDR_PRIVATE, HDR_CHANNEL_MODE, HDR_REST};
    uint32_t seen = 0;
    for (const HeaderField f : all) {
        const uint32_t run = f.mask >> f.shift;
        if ((run & (run + 1)) != 0 || (f.mask & 1u << f.shift) == 0 || (seen & f.mask) != 0) return false;
        seen |= f.mask;
    }
    return seen == 0xFFFFFFFFu;
}());
// FF FB 90 64: MPEG-1 Layer III, no CRC, 128 kbit/s at 44100 Hz, joint stereo.
static_assert(field(0xFFFB9064u, HDR_SYNC) == 0x7FF && field(0xFFFB9064u, HDR_VERSION) == 3 &&
              field(0xFFFB9064u, HDR_LAYER) == 1 && field(0xFFFB9064u, HDR_PROTECTION) == 1 &&
              field(0xFFFB9064u, HDR_BIT_RATE) == 9 && field(0xFFFB9064u, HDR_SAMPLE_RATE) == 0 &&
              field(0xFFFB9064u, HDR_PADDING) == 0 && field(0xFFFB9064u, HDR_CHANNEL_MODE) == 1);

inline constexpr uint32_t SYNC_ALL_SET = 0x7FF;
inline constexpr uint32_t BIT_RATE_FREE_FORMAT = 0;
inline constexpr uint32_t BIT_RATE_BAD = 15;
inline constexpr uint32_t SAMPLE_RATE_RESERVED = 3;
inline constexpr uint32_t CHANNEL_MODE_SINGLE = 3;
inline constexpr uint32_t HEADER_BYTES = 4;

// Version index, the column of every table: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5.
inline constexpr uint32_t VERSION_MPEG1 = 0;
inline constexpr uint32_t VERSION_MPEG2 = 1;
inline constexpr uint32_t VERSION_MPEG25 = 2;
inline constexpr uint32_t VERSION_NONE = 3;  // the reserved code: matches no index
inline constexpr std::array<uint32_t, 4> VERSION_OF_CODE{VERSION_MPEG25, VERSION_NONE, VERSION_MPEG2, VERSION_MPEG1};

[[nodiscard]] constexpr uint32_t version_index(uint32_t word) { return VERSION_OF_CODE[field(word, HDR_VERSION)]; }
// 1, 2 or 3; the reserved layer code 0 gives 4, which is no layer.
[[nodiscard]] constexpr uint32_t layer_number(uint32_t word) { return 4 - field(word, HDR_LAYER); }
[[nodiscard]] constexpr uint32_t channel_count(uint32_t word) {
    return field(word, HDR_CHANNEL_MODE) == CHANNEL_MODE_SINGLE ? 1 : 2;
}

// Sync as seen in the bytes: byte 0 and the top three bits of byte 1 form the
// 12-bit value FFE. Reads bytes 0 and 1 only.
[[nodiscard]] constexpr bool has_sync(const uint8_t *p) {
    return ((uint32_t(p[0]) << 4) | (uint32_t(p[1] & 0xE0u) >> 4)) == 0xFFEu;
}

// Frame length in bytes, header included. Layer I counts 4-byte slots:
// (12 * bit rate / rate + padding) * 4. Layers II and III count bytes:
// samples / 8 * bit rate / rate + padding, i.e. 144000 * kbit/s / Hz for
// 1152-sample frames and 72000 * kbit/s / Hz for 576-sample ones. Multiplying
// before dividing keeps the truncation where the standard puts it; the largest
// product, 144000 * 448, fits in 32 bits.
[[nodiscard]] constexpr uint32_t frame_bytes(uint32_t layer, uint32_t samples, uint32_t kbps, uint32_t rate,
                                             uint32_t padding) {
    if (rate == 0) return 0;
    if (layer == 1) return (kbps * 12000 / rate + padding) * 4;
    return samples / 8 * kbps * 1000 / rate + padding;
}
static_assert(frame_bytes(3, 1152, 128, 44100, 0) == 417 && frame_bytes(3, 1152, 128, 44100, 1) == 418);
static_assert(frame_bytes(1, 384, 288, 44100, 0) == 312 && frame_bytes(1, 384, 32, 32000, 1) == 52);
static_assert(frame_bytes(3, 576, 8, 24000, 0) == 24);      // the smallest frame
static_assert(frame_bytes(2, 1152, 160, 8000, 1) == 2881);  // the largest frame
static_assert(144000ull * 448 <= UINT32_MAX);

// Everything a valid header says.
struct FrameHeader {
    uint32_t version = 0;  // version index
    uint32_t layer = 0;    // 1, 2 or 3
    uint32_t bit_rate = 0; // kbit/s
    uint32_t sample_rate = 0;
    uint32_t samples_per_frame = 0;
    uint32_t padding = 0;
    uint32_t channels = 0;
    uint32_t frame_length = 0;
    uint32_t tag_at = 0;  // Layer III: information tag offset from the header's first byte; else 0
};

enum class HeaderStatus { NoSync, Invalid, Valid };

// What the version code, the layer code and the sample-rate index fix
// together: bits 20-17 and 11-10 of the word, 64 kinds of stream.
struct alignas(16) StreamKind {
    uint16_t sample_rate;  // Hz; 0 for a reserved code in any of the three fields
    uint16_t samples_per_frame;
    uint8_t version;       // version index
    uint8_t layer;         // 1, 2 or 3
    uint8_t slot;          // bytes the padding bit adds: 4 in Layer I, 1 otherwise
    // Layer III: where the information tag would be, from the header's first
    // byte (the header and lay3_side_info_size), by [2 - channels]; 0 in the
    // other layers, which carry no tag.
    uint8_t tag_at[2];
};
inline constexpr uint32_t STREAM_KINDS = 64;
inline constexpr uint32_t BIT_RATE_INDICES = 16;

// Version and layer lie side by side (bits 20-17), so the two take one shift.
[[nodiscard]] constexpr uint32_t stream_kind_index(uint32_t word) {
    constexpr HeaderField VERSION_AND_LAYER{HDR_VERSION.mask | HDR_LAYER.mask, HDR_LAYER.shift};
    return field(word, VERSION_AND_LAYER) << 2 | field(word, HDR_SAMPLE_RATE);
}
static_assert([] {
    for (uint32_t code = 0; code < 64; ++code) {
        const uint32_t word = (code >> 2) << HDR_LAYER.shift | (code & 3) << HDR_SAMPLE_RATE.shift | 0xFFE1F3FFu;
        const uint32_t by_fields =
            field(word, HDR_VERSION) << 4 | field(word, HDR_LAYER) << 2 | field(word, HDR_SAMPLE_RATE);
        if (stream_kind_index(word) != by_fields || by_fields != code) return false;
    }
    return true;
}());

// By stream kind and bit-rate index: the frame length without the padding
// slot in the low 16 bits, the bit rate (kbit/s, mp3_bit_rate rearranged) in
// the high 16; 0 wherever the header is not valid: reserved codes, free
// format and bit-rate index 15. Both tables are computed at compile time
// from the standard's tables, next to which they are defined.
inline constexpr uint32_t FRAME_LENGTH_MASK = 0xFFFF;
inline constexpr unsigned FRAME_BIT_RATE_SHIFT = 16;
using FrameTable = std::array<std::array<uint32_t, BIT_RATE_INDICES>, STREAM_KINDS>;
// Hidden, like every internal symbol: read PC-relative, not through the GOT.
[[gnu::visibility("hidden")]] extern const std::array<StreamKind, STREAM_KINDS> stream_kinds;
[[gnu::visibility("hidden")]] extern const FrameTable frame_table;

// The frame length (header and padding included; 0 where the header is not
// valid) by version-and-layer code (bits 20-17 of the word) and by the
// seven bits 15-9 together: bit-rate index, sample-rate index, padding.
// Those seven are byte 2 of the header less its lowest bit, so a scan can
// index this table from the header as it loads it, in either byte order,
// and get a frame's length in one step (walk_frames).
inline constexpr uint32_t LENGTH_INDEX_SHIFT = HDR_PADDING.shift;
inline constexpr uint32_t LENGTH_INDEX_BITS = HDR_BIT_RATE.mask | HDR_SAMPLE_RATE.mask | HDR_PADDING.mask;
using LengthTable = std::array<std::array<uint16_t, 128>, 16>;
static_assert(LENGTH_INDEX_BITS >> LENGTH_INDEX_SHIFT == 0x7F);
[[gnu::visibility("hidden")]] extern const LengthTable length_table;

// decode_header for a word whose sync bits are known to be set.
[[nodiscard]] inline bool decode_synced(uint32_t word, FrameHeader &out) {
    const uint32_t kind = stream_kind_index(word);
    const uint32_t entry = frame_table[kind][field(word, HDR_BIT_RATE)];
    if (entry == 0) return false;
    const StreamKind &k = stream_kinds[kind];
    const uint32_t padding = field(word, HDR_PADDING);
    const uint32_t channels = channel_count(word);
    out.version = k.version;
    out.layer = k.layer;
    out.bit_rate = entry >> FRAME_BIT_RATE_SHIFT;
    out.sample_rate = k.sample_rate;
    out.samples_per_frame = k.samples_per_frame;
    out.padding = padding;
    out.channels = channels;
    out.frame_length = (entry & FRAME_LENGTH_MASK) + padding * k.slot;
    out.tag_at = k.tag_at[2 - channels];  // by [2 - channels], as lay3_side_info_size
    return true;
}

// What sample delivery needs of a header, from one table read keyed by the
// twelve bits that decide it (20-9: version, layer, protection, bit-rate
// index, sample-rate index, padding): the frame length in bits 0-11, 0
// where the header is not valid; above them the frame's kind, which changes
// exactly where the samples per frame or the sample rate do: the samples per
// frame in bits 12-23 and the sample rate's code (delivery_rates) in 24-27.
inline constexpr unsigned DELIVERY_INDEX_SHIFT = HDR_PADDING.shift;
inline constexpr uint32_t DELIVERY_INDEX_MASK = 0xFFF;
inline constexpr uint32_t DELIVERY_LENGTH_MASK = 0xFFF;
inline constexpr unsigned DELIVERY_KIND_SHIFT = 12;
inline constexpr uint32_t DELIVERY_SAMPLES_MASK = 0xFFF;  // of the kind
inline constexpr unsigned DELIVERY_RATE_SHIFT = 12;       // of the kind
static_assert(DELIVERY_INDEX_MASK << DELIVERY_INDEX_SHIFT ==
              (HDR_VERSION.mask | HDR_LAYER.mask | HDR_PROTECTION.mask | HDR_BIT_RATE.mask | HDR_SAMPLE_RATE.mask |
               HDR_PADDING.mask));
using DeliveryTable = std::array<uint32_t, DELIVERY_INDEX_MASK + 1>;
[[gnu::visibility("hidden")]] extern const DeliveryTable delivery_table;
[[gnu::visibility("hidden")]] extern const std::array<uint32_t, 16> delivery_rates;

// The delivery entry of a header word: 0 when it is not a valid header.
[[nodiscard]] inline uint32_t delivery_entry(uint32_t word) {
    if (field(word, HDR_SYNC) != SYNC_ALL_SET) return 0;
    return delivery_table[word >> DELIVERY_INDEX_SHIFT & DELIVERY_INDEX_MASK];
}

// Decodes a header word (byte 0 in bits 31-24). Valid only for a set sync,
// a known version and layer, a bit-rate index other than free format and 15,
// and a known sample rate; out is written only then. Two table reads and no
// division: this runs for every frame of every scan and delivery.
[[nodiscard]] inline HeaderStatus decode_header(uint32_t word, FrameHeader &out) {
    if (field(word, HDR_SYNC) != SYNC_ALL_SET) return HeaderStatus::NoSync;
    return decode_synced(word, out) ? HeaderStatus::Valid : HeaderStatus::Invalid;
}

}  // namespace mp3p
