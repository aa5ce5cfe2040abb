// Header decoding: Mp3GetFrameSize, mp3_check_next_frame_header,
// mp3_parser_get_id3_v2_size and the exported tables.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <tuple>

#include "mp3/mp3.h"
#include "mp3/mp3_test_util.h"
#include "mp3parser_frame.h"

namespace {

using build::word;
using mp3test::ExactBlock;

// Fields run in the order bit rate, sample rate, samples, channels, length, which is not the order
// of Mp3GetFrameSize's outputs (length, rate, channels, bit rate, samples). A new row must follow
// the struct's order, since swapped numbers would still compile.
struct Decoded {
    uint32_t word;
    uint32_t bit_rate, sample_rate, samples, channels, length;
};

// gtest finds this by argument-dependent lookup, so a failing case is named by its header word in
// hex rather than by a dump of the struct's bytes.
void PrintTo(const Decoded &d, std::ostream *os) { *os << std::hex << "0x" << d.word; }

class FrameSizeValid : public testing::TestWithParam<Decoded> {};

// Checks every output against the row. The validity check is an ASSERT because the outputs of a
// rejected word are not the decoded fields, and comparing them would only add noise.
TEST_P(FrameSizeValid, FrameSize_ValidHeader_DecodesAsStandard) {
    const Decoded &d = GetParam();
    // The starting values occur in no row (no frame is 1 byte long, no header has 9 channels), so
    // an output the decoder forgot to write cannot pass by accident.
    uint32_t len = 1, rate = 1, ch = 9, br = 1, spf = 1;
    ASSERT_EQ(Mp3GetFrameSize(d.word, &len, &rate, &ch, &br, &spf), HEADER_VALID);
    EXPECT_EQ(br, d.bit_rate);
    EXPECT_EQ(rate, d.sample_rate);
    EXPECT_EQ(spf, d.samples);
    EXPECT_EQ(ch, d.channels);
    EXPECT_EQ(len, d.length);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FrameSizeValid,
    testing::Values(Decoded{word(0xFF, 0xFB, 0x90, 0x00), 128, 44100, 1152, 2, 417},  // MPEG-1 L3
                    Decoded{word(0xFF, 0xFB, 0x92, 0x00), 128, 44100, 1152, 2, 418},  // padded: one byte
                    Decoded{word(0xFF, 0xFB, 0x90, 0xC0), 128, 44100, 1152, 1, 417},  // single channel
                    Decoded{word(0xFF, 0xFB, 0x90, 0x40), 128, 44100, 1152, 2, 417},  // joint stereo
                    Decoded{word(0xFF, 0xFA, 0x90, 0x00), 128, 44100, 1152, 2, 417},  // CRC follows
                    Decoded{word(0xFF, 0xFB, 0xB4, 0x00), 192, 48000, 1152, 2, 576},
                    Decoded{word(0xFF, 0xFB, 0xE0, 0x00), 320, 44100, 1152, 2, 1044},
                    Decoded{word(0xFF, 0xF3, 0x90, 0x00), 80, 22050, 576, 2, 261},    // MPEG-2 L3
                    Decoded{word(0xFF, 0xE3, 0x90, 0x00), 80, 11025, 576, 2, 522},    // MPEG-2.5 L3
                    Decoded{word(0xFF, 0xF3, 0x14, 0x00), 8, 24000, 576, 2, 24},      // smallest frame
                    Decoded{word(0xFF, 0xFF, 0x90, 0x00), 288, 44100, 384, 2, 312},   // MPEG-1 L1
                    Decoded{word(0xFF, 0xFF, 0x92, 0x00), 288, 44100, 384, 2, 316},   // L1 slot: 4 bytes
                    Decoded{word(0xFF, 0xFD, 0x90, 0x00), 160, 44100, 1152, 2, 522},  // MPEG-1 L2
                    Decoded{word(0xFF, 0xFD, 0x92, 0x00), 160, 44100, 1152, 2, 523},
                    Decoded{word(0xFF, 0xF7, 0xE0, 0x00), 256, 22050, 384, 2, 556},   // MPEG-2 L1
                    Decoded{word(0xFF, 0xF5, 0xE2, 0x00), 160, 22050, 1152, 2, 1045}, // MPEG-2 L2: 1152
                    Decoded{word(0xFF, 0xE7, 0x90, 0x00), 144, 11025, 384, 2, 624},   // MPEG-2.5 L1
                    Decoded{word(0xFF, 0xE5, 0xEA, 0x00), 160, 8000, 1152, 2, 2881})); // largest frame

struct Rejected {
    uint32_t word;
    bool sync;  // the sync bits are set: the defaults are written
};

class FrameSizeInvalid : public testing::TestWithParam<Rejected> {};

// Two kinds of rejection are told apart by what happens to the outputs: a word without the full
// sync leaves them untouched, while one that fails on a later field has them overwritten.
TEST_P(FrameSizeInvalid, FrameSize_InvalidHeader_ReturnsOneWithDefaultsOnlyAfterSync) {
    const Rejected &c = GetParam();
    uint32_t len = 77, rate = 77, ch = 77, br = 77, spf = 77;
    EXPECT_EQ(Mp3GetFrameSize(c.word, &len, &rate, &ch, &br, &spf), HEADER_INVALID);
    // Tuple order is length, rate, channels, bit rate, samples. The default for samples is 1152,
    // not 0, so a caller cannot take a nonzero samples value as a sign of a valid header.
    const auto written = c.sync ? std::make_tuple(0u, 0u, 0u, 0u, 1152u) : std::make_tuple(77u, 77u, 77u, 77u, 77u);
    EXPECT_EQ(std::make_tuple(len, rate, ch, br, spf), written);
}

// The sync is 11 bits, all of byte 0 and the top three of byte 1. 0xDB is 1101 1011, so it lacks
// only the last sync bit, and 0x7F lacks only the first.
INSTANTIATE_TEST_SUITE_P(Headers, FrameSizeInvalid,
                         testing::Values(Rejected{word(0xFF, 0xFB, 0x00, 0x00), true},   // free format
                                         Rejected{word(0xFF, 0xFB, 0xF0, 0x00), true},   // bit-rate index 15
                                         Rejected{word(0xFF, 0xFB, 0x9C, 0x00), true},   // sample-rate index 3
                                         Rejected{word(0xFF, 0xF9, 0xA0, 0x00), true},   // layer code 0
                                         Rejected{word(0xFF, 0xEB, 0x90, 0x00), true},   // version code 1
                                         Rejected{word(0xFF, 0xE9, 0xFC, 0x00), true},   // everything reserved
                                         Rejected{word(0xFF, 0xDB, 0x90, 0x00), false},  // sync incomplete
                                         Rejected{word(0x7F, 0xFB, 0x90, 0x00), false},
                                         Rejected{0, false}));

// Which required output is missing; -1: only channels is.
class FrameSizeNullOutput : public testing::TestWithParam<int> {};

// The same valid word is used in every case, so the null pointer is the only possible cause of a
// rejection.
TEST_P(FrameSizeNullOutput, FrameSize_NullOutput_OnlyChannelsMayBeMissing) {
    std::array<uint32_t, 4> out{77, 77, 77, 77};  // length, rate, bit rate, samples
    std::array<uint32_t *, 4> p{&out[0], &out[1], &out[2], &out[3]};
    const int missing = GetParam();
    // With -1 all four pointers stay set, which makes that case the one expected to succeed.
    // Channels is null in every case, as passed in the call below.
    if (missing >= 0) p[size_t(missing)] = nullptr;
    const int32_t rc = Mp3GetFrameSize(word(0xFF, 0xFB, 0x90, 0x00), p[0], p[1], nullptr, p[2], p[3]);
    if (missing < 0) {
        EXPECT_EQ(rc, HEADER_VALID);
        EXPECT_EQ(out, (std::array<uint32_t, 4>{417, 44100, 128, 1152}));
    } else {
        EXPECT_EQ(rc, HEADER_INVALID);
        // The call must write nothing at all when an output is missing: the three outputs that
        // were supplied keep their 77 too, so no partial result reaches the caller.
        EXPECT_EQ(out, (std::array<uint32_t, 4>{77, 77, 77, 77}));
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, FrameSizeNullOutput, testing::Values(-1, 0, 1, 2, 3));

// Every word with the sync bits set, through all three header tests at once:
// Mp3GetFrameSize against the builder's own arithmetic, the next-header test
// against the same verdict on version, layer and rate, and the first-frame
// search over two copies of the header.
TEST(HeaderAgreement, AllSyncWords_ThreeHeaderTests_AgreeWithTheStandard) {
    int valid = 0;
    for (uint32_t low = 0; low < (1u << 15); ++low) {
        const uint32_t w = 0xFFE00000u | low << 6;
        const uint32_t vcode = (w >> 19) & 3, lcode = (w >> 17) & 3, bri = (w >> 12) & 15, sri = (w >> 10) & 3;
        // Kept apart from ok because the tests differ here: the next-header test ignores the
        // bit-rate index, so it is held to stream_ok, while the decoder and the search are held to
        // ok.
        const bool stream_ok = vcode != 1 && lcode != 0 && sri != 3;
        const bool ok = stream_ok && bri != 0 && bri != 15;
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << w);

        // Stays at its defaults when the stream is reserved. Nothing below reads it then: the
        // length and the other fields are used only under ok, the sample rate only under
        // stream_ok.
        build::Header h;
        if (stream_ok) {
            h.version = vcode == 3 ? build::Version::Mpeg1 : vcode == 2 ? build::Version::Mpeg2 : build::Version::Mpeg25;
            h.layer = int(4 - lcode);
            h.sample_rate = build::sample_rate_hz(h.version, int(sri));
            h.bit_rate = 8;  // a placeholder for free format and index 15
            if (bri != 0 && bri != 15) h.bit_rate = build::BIT_RATES_KBPS[build::bit_rate_row(h.version, h.layer)][bri];
            h.padding = (w >> 9) & 1;
            // Channel mode 3 is single channel; the other three modes, joint stereo and dual
            // channel included, all carry two.
            h.channels = ((w >> 6) & 3) == 3 ? 1 : 2;
        }

        uint32_t len = 0, rate = 0, ch = 0, br = 0, spf = 0;
        const int32_t rc = Mp3GetFrameSize(w, &len, &rate, &ch, &br, &spf);
        ASSERT_EQ(rc, ok ? HEADER_VALID : HEADER_INVALID);
        if (ok) {
            ++valid;
            ASSERT_EQ(std::make_tuple(len, rate, ch, br, spf),
                      std::make_tuple(h.frame_length(), uint32_t(h.sample_rate), uint32_t(h.channels),
                                      uint32_t(h.bit_rate), h.samples()));
        }

        const uint8_t bytes[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        // The reserved version code 1 also lands on index 2 here. That does no harm, because
        // stream_ok is false for it and the expected result is then a rejection at every index.
        const int32_t v = vcode == 3 ? 0 : vcode == 2 ? 1 : 2;
        for (int32_t version = 0; version < 3; ++version) {
            const int32_t expect = stream_ok && version == v ? HEADER_VALID : HEADER_INVALID;
            // The layer is passed as 4 minus the code even when reserved, so layer code 0 is asked
            // for as layer 4 and must still be refused. For a reserved stream there is no true
            // rate, and 44100 merely stands in.
            ASSERT_EQ(mp3_check_next_frame_header(bytes, version, int32_t(4 - lcode),
                                                  stream_ok ? h.sample_rate : 44100),
                      expect);
        }

        // A frame, the same header after it and room for the Layer III tag probe.
        const uint32_t flen = ok ? len : 417;
        // For 0xFFFB9000 this is 417 + 4 + 200 = 621 bytes, with the second header at 417. A
        // rejected word has no length of its own and borrows 417, so it too is followed by a
        // matching copy and cannot be refused merely for lack of one.
        build::Bytes buf(flen + 4 + 200, 0);
        std::memcpy(buf.data(), bytes, 4);
        std::memcpy(buf.data() + flen, bytes, 4);
        // (With byte 1 = FF a header can also start at byte 1; only offset 0 counts.)
        const Mp3HeaderInfo r = mp3test::search(buf);
        if (ok) {
            ASSERT_EQ(r.frame_offset, 0u);
            ASSERT_EQ(r.frame_length, len);
            ASSERT_EQ(r.need_more_data, 0u);
        } else {
            // Only offset 0 is ruled out. Where the search ends up instead depends on the word, so
            // it is not checked.
            ASSERT_NE(r.frame_offset, 0u);
        }
    }
    // 3 versions x 3 layers x 14 bit rates x 3 rates, times padding, private, 4 channel modes, CRC
    EXPECT_EQ(valid, 3 * 3 * 14 * 3 * 2 * 2 * 4 * 2);
}

// version is an index (0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5), not the header's 2-bit code, layer is the
// plain number 1 to 3, and rate is in Hz.
struct NextCase {
    std::array<uint8_t, 3> bytes;
    int32_t version, layer, rate;
    int32_t expect;
    const char *what;
};

void PrintTo(const NextCase &c, std::ostream *os) { *os << c.what; }

class NextHeader : public testing::TestWithParam<NextCase> {};

// The block holds exactly three bytes, so in a sanitizer build a read of header byte 3 fails the
// test even when the verdict is right.
TEST_P(NextHeader, NextHeader_Candidate_MatchesOnVersionLayerAndRateOnly) {
    const NextCase &c = GetParam();
    const ExactBlock three(c.bytes.data(), 3);  // three readable bytes suffice
    EXPECT_EQ(mp3_check_next_frame_header(three.data.get(), c.version, c.layer, c.rate), c.expect);
}

// The reserved rows pass the very number that a reserved code would turn into: 99999 is the marker
// in sampling_rate's last row, layer code 0 gives 4 - 0 = 4, and version code 1 is tried as index
// 3. A plain comparison without a check for reserved codes would accept them.
INSTANTIATE_TEST_SUITE_P(
    Headers, NextHeader,
    testing::Values(NextCase{{0xFF, 0xFB, 0x90}, 0, 3, 44100, HEADER_VALID, "same header"},
                    NextCase{{0xFF, 0xFB, 0xA0}, 0, 3, 44100, HEADER_VALID, "other bit rate"},
                    NextCase{{0xFF, 0xFB, 0x92}, 0, 3, 44100, HEADER_VALID, "padding"},
                    NextCase{{0xFF, 0xFA, 0x90}, 0, 3, 44100, HEADER_VALID, "CRC"},
                    NextCase{{0xFF, 0xFB, 0x00}, 0, 3, 44100, HEADER_VALID, "free format"},
                    NextCase{{0xFF, 0xFB, 0xF0}, 0, 3, 44100, HEADER_VALID, "bit-rate index 15"},
                    NextCase{{0xFF, 0xFB, 0x94}, 0, 3, 44100, HEADER_INVALID, "other sample rate"},
                    NextCase{{0xFF, 0xFB, 0x9C}, 0, 3, 44100, HEADER_INVALID, "reserved sample rate"},
                    NextCase{{0xFF, 0xFB, 0x9C}, 0, 3, 99999, HEADER_INVALID, "reserved rate against its marker"},
                    NextCase{{0xFF, 0xF9, 0x90}, 0, 4, 44100, HEADER_INVALID, "reserved layer against 4"},
                    NextCase{{0xFF, 0xFD, 0x90}, 0, 3, 44100, HEADER_INVALID, "Layer II"},
                    NextCase{{0xFF, 0xF9, 0x90}, 0, 3, 44100, HEADER_INVALID, "reserved layer"},
                    NextCase{{0xFF, 0xF3, 0x90}, 0, 3, 44100, HEADER_INVALID, "MPEG-2"},
                    NextCase{{0xFF, 0xEB, 0x90}, 0, 3, 44100, HEADER_INVALID, "reserved version"},
                    NextCase{{0xFF, 0xEB, 0x90}, 3, 3, 44100, HEADER_INVALID, "reserved version as index 3"},
                    NextCase{{0xFF, 0xDB, 0x90}, 0, 3, 44100, HEADER_INVALID, "sync incomplete"},
                    NextCase{{0xFE, 0xFB, 0x90}, 0, 3, 44100, HEADER_INVALID, "sync byte 0"},
                    NextCase{{0xFF, 0xE7, 0x98}, 2, 1, 8000, HEADER_VALID, "MPEG-2.5 Layer I"},
                    NextCase{{0xFF, 0xE7, 0x98}, 2, 1, 11025, HEADER_INVALID, "MPEG-2.5, other rate"},
                    NextCase{{0xFF, 0xE3, 0x90}, 1, 3, 11025, HEADER_INVALID, "MPEG-2.5 taken for MPEG-2"}));

struct Id3Case {
    std::array<uint8_t, 10> bytes;
    uint32_t size;
};

class Id3Size : public testing::TestWithParam<Id3Case> {};

// The size covers the whole tag, so it is the distance from the tag's start to the byte after it.
// Bytes that do not start with "ID3" give 0, which no tag can, as its header alone takes 10.
TEST_P(Id3Size, Id3Size_TagStart_HeaderBodyAndFooter) {
    const ExactBlock ten(GetParam().bytes.data(), 10);
    EXPECT_EQ(mp3_parser_get_id3_v2_size(ten.data.get()), GetParam().size);
}

// The last four bytes are the body size, 7 bits each, high part first: {0, 0, 2, 1} is 2 * 128 + 1
// = 257, plus 10 for the header is 267, and flag 0x10 adds a 10-byte footer for 277. A set top bit
// is not masked off: 0x80 << 21 is 268435456, and with 128 and 10 added that makes 268435594.
INSTANTIATE_TEST_SUITE_P(
    Headers, Id3Size,
    testing::Values(Id3Case{{'I', 'D', '3', 3, 0, 0x00, 0, 0, 2, 1}, 267},
                    Id3Case{{'I', 'D', '3', 3, 0, 0x10, 0, 0, 2, 1}, 277},          // footer
                    Id3Case{{'I', 'D', '3', 9, 9, 0xEF, 0, 0, 2, 1}, 267},          // version, other flags ignored
                    Id3Case{{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0, 0}, 10},
                    Id3Case{{'I', 'D', '3', 4, 0, 0x00, 0x80, 0, 0, 0x80}, 268435594},  // bit 7 kept
                    Id3Case{{'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}, 268435475},
                    Id3Case{{'I', 'D', '2', 3, 0, 0, 0, 0, 2, 1}, 0},
                    Id3Case{{'i', 'd', '3', 3, 0, 0, 0, 0, 2, 1}, 0},
                    Id3Case{{'T', 'A', 'G', 3, 0, 0, 0, 0, 2, 1}, 0},
                    Id3Case{{0xFF, 0xFB, 0x90, 0, 0, 0, 0, 0, 0, 0}, 0}));

TEST(Tables, ExportedTables_Read_HoldStandardValuesAndMarkers) {
    // Rows are the header's bit-rate index and columns the stream kind, so one row lists a single
    // index across all six kinds.
    EXPECT_EQ(std::vector<int16_t>(mp3_bit_rate[1], mp3_bit_rate[1] + 6), (std::vector<int16_t>{32, 32, 32, 32, 8, 8}));
    EXPECT_EQ(std::vector<int16_t>(mp3_bit_rate[9], mp3_bit_rate[9] + 6),
              (std::vector<int16_t>{288, 160, 128, 144, 80, 80}));
    EXPECT_EQ(std::vector<int16_t>(mp3_bit_rate[14], mp3_bit_rate[14] + 6),
              (std::vector<int16_t>{448, 384, 320, 256, 160, 160}));
    // Index 0 (free format) holds 0 and index 15 holds 999, so neither marker can be confused with
    // a real rate; the largest is 448.
    for (int col = 0; col < 6; ++col) {
        EXPECT_EQ(mp3_bit_rate[0][col], 0);
        EXPECT_EQ(mp3_bit_rate[15][col], 999);
        // Columns: MPEG-1 Layers I to III, then MPEG-2/2.5 Layers I to III.
        const int standard_row = col < 3 ? col : col == 3 ? 3 : 4;
        // The builder's table is indexed the other way round, by kind first. Columns 4 and 5 both
        // map to its row 4, because Layers II and III share their rates in MPEG-2 and 2.5.
        for (int row = 1; row < 15; ++row) EXPECT_EQ(mp3_bit_rate[row][col], build::BIT_RATES_KBPS[standard_row][row]);
    }
    const build::Version versions[3] = {build::Version::Mpeg1, build::Version::Mpeg2, build::Version::Mpeg25};
    // Rows are the header's sample-rate index and columns the version index, in the order of the
    // versions array above.
    for (int row = 0; row < 3; ++row)
        for (int v = 0; v < 3; ++v) EXPECT_EQ(sampling_rate[row][v], uint32_t(build::sample_rate_hz(versions[v], row)));
    for (int v = 0; v < 3; ++v) EXPECT_EQ(sampling_rate[3][v], 99999u);
    const uint32_t spf[3][3] = {{384, 384, 384}, {1152, 1152, 1152}, {1152, 576, 576}};
    // The first row is for two channels, the second for one, with columns by version index: MPEG-1
    // stereo takes 32 bytes, MPEG-2 mono 9.
    const uint32_t side[2][3] = {{32, 17, 17}, {17, 9, 9}};
    // A byte comparison, so the exported tables must keep both this row order and 32-bit elements.
    EXPECT_EQ(0, std::memcmp(sample_per_frame, spf, sizeof spf));
    EXPECT_EQ(0, std::memcmp(lay3_side_info_size, side, sizeof side));
}

}  // namespace
