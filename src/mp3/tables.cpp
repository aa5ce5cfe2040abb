// The standard's tables, exported read-only under their C names. Defined
// constexpr so that they land in .rodata with no load-time code.
#include "mp3parser_frame.h"

#include "common/export.h"
#include "mp3/header_fields.h"

// Bit rates in kbit/s by bit-rate index; ISO/IEC 11172-3 2.4.2.3 (MPEG-1) and
// ISO/IEC 13818-3 2.4.2.3 (MPEG-2, which MPEG-2.5 shares).
MP3_EXPORT constexpr int16_t mp3_bit_rate[16][6] = {
//   V1L1 V1L2 V1L3 V2L1 V2L2 V2L3
    {   0,   0,   0,   0,   0,   0},  // free format: unusable here
    {  32,  32,  32,  32,   8,   8},
    {  64,  48,  40,  48,  16,  16},
    {  96,  56,  48,  56,  24,  24},
    { 128,  64,  56,  64,  32,  32},
    { 160,  80,  64,  80,  40,  40},
    { 192,  96,  80,  96,  48,  48},
    { 224, 112,  96, 112,  56,  56},
    { 256, 128, 112, 128,  64,  64},
    { 288, 160, 128, 144,  80,  80},
    { 320, 192, 160, 160,  96,  96},
    { 352, 224, 192, 176, 112, 112},
    { 384, 256, 224, 192, 128, 128},
    { 416, 320, 256, 224, 144, 144},
    { 448, 384, 320, 256, 160, 160},
    { 999, 999, 999, 999, 999, 999},  // index 15: invalid, above every real rate
};

// Sample rates in Hz by sample-rate index; MPEG-2 halves and MPEG-2.5
// quarters the MPEG-1 rates.
MP3_EXPORT constexpr uint32_t sampling_rate[4][3] = {
//   MPEG-1 MPEG-2 MPEG-2.5
    {44100, 22050, 11025},
    {48000, 24000, 12000},
    {32000, 16000,  8000},
    {99999, 99999, 99999},  // reserved: above every real rate
};

// PCM samples per frame by [layer - 1][version index].
MP3_EXPORT constexpr uint32_t sample_per_frame[3][3] = {
    { 384,  384,  384},  // Layer I
    {1152, 1152, 1152},  // Layer II
    {1152,  576,  576},  // Layer III: the lower sample rates carry one granule
};

// Layer III side information after the header, bytes by [2 - channels][version index].
MP3_EXPORT constexpr uint32_t lay3_side_info_size[2][3] = {
    {32, 17, 17},  // two channels
    {17,  9,  9},  // one channel
};

namespace {

constexpr bool bit_rates_hold() {
    for (int col = 0; col < 6; ++col) {
        if (mp3_bit_rate[0][col] != 0 || mp3_bit_rate[15][col] != 999) return false;
        for (int row = 2; row < 15; ++row)
            if (mp3_bit_rate[row][col] <= mp3_bit_rate[row - 1][col]) return false;  // strictly rising
    }
    for (int row = 0; row < 16; ++row)
        if (mp3_bit_rate[row][4] != mp3_bit_rate[row][5]) return false;
    return true;
}

constexpr bool sample_rates_hold() {
    for (int row = 0; row < 3; ++row)
        if (sampling_rate[row][1] * 2 != sampling_rate[row][0] || sampling_rate[row][2] * 4 != sampling_rate[row][0])
            return false;
    return true;
}

}  // namespace

static_assert(bit_rates_hold());
static_assert(mp3_bit_rate[1][4] == 8 && mp3_bit_rate[9][0] == 288 && mp3_bit_rate[9][2] == 128 &&
              mp3_bit_rate[9][3] == 144 && mp3_bit_rate[14][0] == 448 && mp3_bit_rate[14][2] == 320);
static_assert(sample_rates_hold() && sampling_rate[1][0] == 48000 && sampling_rate[3][0] > 48000);
static_assert(sample_per_frame[2][0] == 1152 && sample_per_frame[2][1] == 576 && sample_per_frame[0][2] == 384);
// With the 4 header bytes: 36, 21, 21 and 13 bytes to the information tag.
static_assert(lay3_side_info_size[0][0] == 32 && lay3_side_info_size[1][0] == 17 && lay3_side_info_size[0][1] == 17 &&
              lay3_side_info_size[1][2] == 9);

// The decoding tables of the header word, computed from the tables above.
namespace mp3p {

namespace {

struct KindRule {
    bool valid;
    uint32_t version, layer, column;
};

constexpr KindRule rule_of(uint32_t kind) {
    const uint32_t version = VERSION_OF_CODE[kind >> 4];
    const uint32_t layer = 4 - (kind >> 2 & 3);
    const uint32_t sample_index = kind & 3;
    const bool valid = version != VERSION_NONE && layer <= 3 && sample_index != SAMPLE_RATE_RESERVED;
    // MPEG-1 has a column per layer; MPEG-2 and 2.5 share the next three.
    const uint32_t column = version == VERSION_MPEG1 ? layer - 1 : layer + 2;
    return {valid, version, layer, column};
}

}  // namespace

constexpr std::array<StreamKind, STREAM_KINDS> stream_kinds = [] {
    std::array<StreamKind, STREAM_KINDS> t{};
    for (uint32_t kind = 0; kind < STREAM_KINDS; ++kind) {
        const KindRule r = rule_of(kind);
        if (!r.valid) continue;
        t[kind].sample_rate = uint16_t(sampling_rate[kind & 3][r.version]);
        t[kind].samples_per_frame = uint16_t(sample_per_frame[r.layer - 1][r.version]);
        t[kind].version = uint8_t(r.version);
        t[kind].layer = uint8_t(r.layer);
        t[kind].slot = r.layer == 1 ? 4 : 1;
        if (r.layer == 3)
            for (uint32_t mono = 0; mono < 2; ++mono)
                t[kind].tag_at[mono] = uint8_t(HEADER_BYTES + lay3_side_info_size[mono][r.version]);
    }
    return t;
}();

constexpr FrameTable frame_table = [] {
    FrameTable t{};
    for (uint32_t kind = 0; kind < STREAM_KINDS; ++kind) {
        const KindRule r = rule_of(kind);
        if (!r.valid) continue;
        const StreamKind &k = stream_kinds[kind];
        for (uint32_t index = 0; index < BIT_RATE_INDICES; ++index) {
            if (index == BIT_RATE_FREE_FORMAT || index == BIT_RATE_BAD) continue;
            const uint32_t kbps = uint32_t(mp3_bit_rate[index][r.column]);
            const uint32_t length = frame_bytes(k.layer, k.samples_per_frame, kbps, k.sample_rate, 0);
            t[kind][index] = (kbps << FRAME_BIT_RATE_SHIFT) | length;
        }
    }
    return t;
}();

constexpr LengthTable length_table = [] {
    LengthTable t{};
    for (uint32_t version_layer = 0; version_layer < 16; ++version_layer)
        for (uint32_t index = 0; index < 128; ++index) {
            // index: bit-rate index (4 bits), sample-rate index (2), padding (1)
            const uint32_t kind = version_layer << 2 | (index >> 1 & 3);
            const uint32_t entry = frame_table[kind][index >> 3];
            if (entry == 0) continue;
            t[version_layer][index] = uint16_t((entry & FRAME_LENGTH_MASK) + (index & 1) * stream_kinds[kind].slot);
        }
    return t;
}();
// FF FB 92: 128 kbit/s at 44100 Hz with the padding slot, 418 bytes.
static_assert(length_table[stream_kind_index(0xFFFB9200u) >> 2]
                          [(0xFFFB9200u & LENGTH_INDEX_BITS) >> LENGTH_INDEX_SHIFT] == 418);

// Every valid header has a frame of at least 24 bytes, so 0 can mark the
// invalid ones; the padding slot is added on top, 4 bytes in Layer I.
static_assert([] {
    for (uint32_t kind = 0; kind < STREAM_KINDS; ++kind)
        for (uint32_t index = 0; index < BIT_RATE_INDICES; ++index) {
            const KindRule r = rule_of(kind);
            const bool valid = r.valid && index != BIT_RATE_FREE_FORMAT && index != BIT_RATE_BAD;
            const uint32_t entry = frame_table[kind][index];
            if (valid != (entry != 0)) return false;
            if (!valid) continue;
            const StreamKind &k = stream_kinds[kind];
            const uint32_t length = entry & FRAME_LENGTH_MASK, kbps = entry >> FRAME_BIT_RATE_SHIFT;
            if (length < 24 || kbps != uint32_t(mp3_bit_rate[index][r.column]) ||
                length + k.slot != frame_bytes(k.layer, k.samples_per_frame, kbps, k.sample_rate, 1))
                return false;
        }
    return true;
}());
static_assert(frame_bytes(2, 1152, 160, 8000, 1) <= FRAME_LENGTH_MASK);

// The sample rates by code: the version index times 3 plus the sample-rate
// index, plus 1; code 0 is no rate.
constexpr std::array<uint32_t, 16> delivery_rates = [] {
    std::array<uint32_t, 16> t{};
    for (uint32_t version = 0; version < 3; ++version)
        for (uint32_t index = 0; index < SAMPLE_RATE_RESERVED; ++index)
            t[1 + version * 3 + index] = uint32_t(sampling_rate[index][version]);
    return t;
}();

constexpr DeliveryTable delivery_table = [] {
    DeliveryTable t{};
    for (uint32_t bits = 0; bits <= DELIVERY_INDEX_MASK; ++bits) {
        const uint32_t word = HDR_SYNC.mask | bits << DELIVERY_INDEX_SHIFT;
        const uint32_t kind = stream_kind_index(word), entry = frame_table[kind][field(word, HDR_BIT_RATE)];
        if (entry == 0) continue;
        const StreamKind &k = stream_kinds[kind];
        const uint32_t length = (entry & FRAME_LENGTH_MASK) + field(word, HDR_PADDING) * k.slot;
        const uint32_t code = 1 + k.version * 3 + field(word, HDR_SAMPLE_RATE);
        t[bits] = length | (k.samples_per_frame | code << DELIVERY_RATE_SHIFT) << DELIVERY_KIND_SHIFT;
    }
    return t;
}();
// Every field fits its bits, and the entry says what the full decode says.
static_assert([] {
    for (uint32_t bits = 0; bits <= DELIVERY_INDEX_MASK; ++bits) {
        const uint32_t word = HDR_SYNC.mask | bits << DELIVERY_INDEX_SHIFT;
        const uint32_t kind = stream_kind_index(word), frame = frame_table[kind][field(word, HDR_BIT_RATE)];
        const uint32_t entry = delivery_table[bits];
        if (frame == 0) {
            if (entry != 0) return false;
            continue;
        }
        const StreamKind &k = stream_kinds[kind];
        const uint32_t length = frame_bytes(k.layer, k.samples_per_frame, frame >> FRAME_BIT_RATE_SHIFT,
                                            k.sample_rate, field(word, HDR_PADDING));
        const uint32_t delivered = entry >> DELIVERY_KIND_SHIFT;
        if (length > DELIVERY_LENGTH_MASK || (entry & DELIVERY_LENGTH_MASK) != length ||
            (delivered & DELIVERY_SAMPLES_MASK) != k.samples_per_frame ||
            delivery_rates[delivered >> DELIVERY_RATE_SHIFT] != k.sample_rate)
            return false;
    }
    return true;
}());
static_assert(stream_kinds[stream_kind_index(0xFFFB9000u)].tag_at[0] == 36 &&
              stream_kinds[stream_kind_index(0xFFFB9000u)].tag_at[1] == 21 &&
              stream_kinds[stream_kind_index(0xFFF39000u)].tag_at[1] == 13 &&
              stream_kinds[stream_kind_index(0xFFFD9000u)].tag_at[0] == 0);
// FF FB 90: MPEG-1 Layer III, 128 kbit/s at 44100 Hz, 417 bytes.
static_assert(frame_table[stream_kind_index(0xFFFB9000u)][9] == (128u << FRAME_BIT_RATE_SHIFT | 417u) &&
              stream_kinds[stream_kind_index(0xFFFB9000u)].sample_rate == 44100);

}  // namespace mp3p
