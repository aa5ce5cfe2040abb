// The frame search: confirmation by the next header, the reference mode, the
// information-tag probe and its need for data.
#include <gtest/gtest.h>

#include <string>

#include "mp3/mp3_test_util.h"

namespace {

using build::Bytes;
using build::Header;
using build::Version;
using mp3test::put;
using mp3test::reference_for;
using mp3test::search;

// Runs the search over small built buffers and checks the record it returns. Without a reference,
// a candidate header is accepted only if its frame carries an information tag or a matching header
// stands at its end; with a reference record, agreement with that record is enough. Three outcomes
// are told apart: a found frame, a candidate waiting for data (need_more_data set, offset at the
// candidate), and nothing, where the offset equals the buffer size and the length is 0. The case
// tables vary the header and cut or extend the buffer around a limit.
const Header kL3{};  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo: 417 bytes

// Takes the header by value, so kL3 stays as it is, and keeps the channels and CRC setting of the
// one passed in.
Header with(Header h, int bit_rate, int rate, Version v = Version::Mpeg1, int layer = 3) {
    h.bit_rate = bit_rate;
    h.sample_rate = rate;
    h.version = v;
    h.layer = layer;
    return h;
}

// A 417-byte frame at 0 and a second header at `at`; the buffer ends one
// frame and a header after that, with only zeros in between.
Bytes pair_with_second_at(size_t at, const Bytes &second = kL3.bytes()) {
    Bytes b = build::frame(kL3);
    // The zeros reach over the place where a follower of the second header would stand. For a
    // second header at 417 that is 834 to 837 of 838 bytes, so the second candidate is refuted
    // instead of asking for more data.
    b.resize(at + 417 + 4, 0);
    put(b, at, second);
    return b;
}

// Even three bytes of a valid header count as nothing found rather than as a candidate that needs
// data.
TEST(FrameSearch, ShortBuffer_FewerThanFourBytes_NothingFound) {
    const Bytes h = kL3.bytes();
    for (uint32_t n = 0; n < 4; ++n) {
        const Mp3HeaderInfo r = search(Bytes(h.begin(), h.begin() + n));
        EXPECT_EQ(r.frame_offset, n);
        EXPECT_EQ(r.frame_length, 0u);
        EXPECT_EQ(r.need_more_data, 0u);
    }
    EXPECT_EQ(mp3_parser_parse_frame_header(nullptr, 0, nullptr).frame_offset, 0u);
}

struct SlackCase {
    size_t second_at;
    bool confirmed;
};

class ConfirmSlack : public testing::TestWithParam<SlackCase> {};

TEST_P(ConfirmSlack, FirstFrame_NextHeaderNearItsEnd_OneByteOfSlackEitherWay) {
    const Bytes b = pair_with_second_at(GetParam().second_at);
    const Mp3HeaderInfo r = search(b);
    EXPECT_EQ(r.need_more_data, 0u);
    if (GetParam().confirmed) {
        EXPECT_EQ(r.frame_offset, 0u);
        EXPECT_EQ(r.frame_length, 417u);  // the computed length, wherever the next header was
        EXPECT_EQ(r.bit_rate, 128u);
        EXPECT_EQ(r.sample_rate, 44100u);
        EXPECT_EQ(r.samples_per_frame, 1152u);
        EXPECT_EQ(r.channels, 2u);
        EXPECT_EQ(r.layer, 3u);
        EXPECT_EQ(r.version, 0u);
    } else {
        // The search went on from offset 1; the second header has no follower.
        EXPECT_EQ(r.frame_offset, b.size());
        EXPECT_EQ(r.frame_length, 0u);
    }
}

// The frame ends at 417; 416 to 418 are accepted, and 415 and 419 are the nearest positions
// outside that range.
INSTANTIATE_TEST_SUITE_P(Offsets, ConfirmSlack,
                         testing::Values(SlackCase{415, false}, SlackCase{416, true}, SlackCase{417, true},
                                         SlackCase{418, true}, SlackCase{419, false}));

struct FollowerCase {
    Bytes follower;
    bool confirms;
    const char *what;
};

// GoogleTest finds this through the parameter's type, so it has to stay in the same namespace;
// failures then show the case's name instead of its bytes.
void PrintTo(const FollowerCase &c, std::ostream *os) { *os << c.what; }

class Follower : public testing::TestWithParam<FollowerCase> {};

TEST_P(Follower, FirstFrame_FollowingHeader_ConfirmsOnVersionLayerAndRate) {
    const Mp3HeaderInfo r = search(pair_with_second_at(417, GetParam().follower));
    // A rejected follower makes the search move past offset 0. It does not ask for data, since the
    // buffer already reaches beyond the follower.
    EXPECT_EQ(r.frame_offset == 0, GetParam().confirms);
    EXPECT_EQ(r.need_more_data, 0u);
}

Header mono() {
    Header h = kL3;
    h.channels = 1;
    return h;
}

Header crc() {
    Header h = kL3;
    h.crc = true;
    return h;
}

// Bit rate, channels and CRC may change from frame to frame and are ignored. The bit-rate indices
// 0 and 15 confirm as well, although the next test shows that neither can start a frame itself.
INSTANTIATE_TEST_SUITE_P(
    Followers, Follower,
    testing::Values(FollowerCase{with(kL3, 320, 44100).bytes(), true, "other bit rate"},
                    FollowerCase{mono().bytes(), true, "single channel"},
                    FollowerCase{crc().bytes(), true, "CRC"},
                    FollowerCase{{0xFF, 0xFB, 0x00, 0x00}, true, "free-format index"},
                    FollowerCase{{0xFF, 0xFB, 0xF0, 0x00}, true, "bit-rate index 15"},
                    FollowerCase{with(kL3, 128, 48000).bytes(), false, "other sample rate"},
                    FollowerCase{with(kL3, 128, 44100, Version::Mpeg1, 2).bytes(), false, "Layer II"},
                    FollowerCase{with(kL3, 64, 22050, Version::Mpeg2).bytes(), false, "MPEG-2"},
                    FollowerCase{{0xFF, 0xEB, 0x90, 0x00}, false, "reserved version"},
                    FollowerCase{{0xFF, 0xF9, 0x90, 0x00}, false, "reserved layer"},
                    FollowerCase{{0x00, 0x00, 0x00, 0x00}, false, "nothing"}));

// The headers repeat every 417 bytes, so spacing alone could confirm them; each must be turned
// down for its own fields: free format, reserved version, reserved layer, reserved sample rate
// (9C) and bit-rate index 15.
TEST(FrameSearch, Candidates_ReservedOrFreeFormat_NeverFound) {
    // Runs of would-be frames whose headers repeat at a plausible distance.
    for (const Bytes &h : {Bytes{0xFF, 0xFB, 0x00, 0x00}, Bytes{0xFF, 0xEB, 0x90, 0x00}, Bytes{0xFF, 0xF9, 0x90, 0x00},
                           Bytes{0xFF, 0xFB, 0x9C, 0x00}, Bytes{0xFF, 0xFB, 0xF0, 0x00}}) {
        Bytes b;
        for (int i = 0; i < 8; ++i) put(b, size_t(i) * 417, h);
        b.resize(8 * 417 + 200, 0);
        const Mp3HeaderInfo r = search(b);
        EXPECT_EQ(r.frame_offset, b.size());
        EXPECT_EQ(r.frame_length, 0u);
    }
}

TEST(FrameSearch, FalseSyncBeforeFrames_Skipped_RealPairFound) {
    Bytes b = build::junk(100);
    // Its frame would end at 422, inside the 522-byte frame that starts at 100, where there is no
    // header.
    put(b, 5, kL3.bytes());  // a lone header, never confirmed
    put(b, 40, {0xFF, 0xFB, 0xF0, 0x00});  // a sync with bit-rate index 15
    const Bytes audio = build::frames(with(kL3, 160, 44100), 2);
    b.insert(b.end(), audio.begin(), audio.end());
    const Mp3HeaderInfo r = search(b);
    EXPECT_EQ(r.frame_offset, 100u);
    EXPECT_EQ(r.frame_length, 522u);
    EXPECT_EQ(r.bit_rate, 160u);
}

struct NeedCase {
    Header h;
    uint32_t length;
    uint32_t need_more;
    const char *what;
};

void PrintTo(const NeedCase &c, std::ostream *os) { *os << c.what; }

class NeedMore : public testing::TestWithParam<NeedCase> {};

// The frames are followed by more of the same, so that whatever is tested
// next is there once the buffer is long enough.
TEST_P(NeedMore, FirstFrame_BufferEndsEarly_ReportsTheCandidate) {
    const NeedCase &c = GetParam();
    Bytes b = build::frames(c.h, 3);
    // Cuts the run or pads it with zeros: three 24-byte frames are only 72 bytes, so the MPEG-2
    // rows grow to 128 and 129.
    b.resize(c.length);
    const Mp3HeaderInfo r = search(b);
    EXPECT_EQ(r.need_more_data, c.need_more);
    EXPECT_EQ(r.frame_offset, 0u);
    EXPECT_EQ(r.frame_length, c.h.frame_length());
}

Header layer2() { return with(kL3, 160, 44100, Version::Mpeg1, 2); }  // 522 bytes

Header mpeg2_mono_l3() {
    Header h = with(kL3, 8, 24000, Version::Mpeg2);
    h.channels = 1;
    return h;  // 24 bytes, tag at 13
}

// Layer II needs only the follower's 4 bytes: 522 + 4 = 526. Layer III first needs 116 bytes from
// the tag position, 36 + 116 = 152, and then the follower, 417 + 4 = 421. In the 24-byte frame the
// follower is present long before 129, so the tag area sets the limit.
INSTANTIATE_TEST_SUITE_P(
    Lengths, NeedMore,
    testing::Values(NeedCase{layer2(), 525, 1, "Layer II, next header cut"},
                    NeedCase{layer2(), 526, 0, "Layer II, next header whole"},
                    NeedCase{kL3, 151, 1, "Layer III, tag area cut"},
                    NeedCase{kL3, 420, 1, "Layer III, tag area whole, next header cut"},
                    NeedCase{kL3, 421, 0, "Layer III, next header whole"},
                    NeedCase{mpeg2_mono_l3(), 128, 1, "MPEG-2 mono, 13 + 116 needed"},
                    NeedCase{mpeg2_mono_l3(), 129, 0, "MPEG-2 mono, tag area whole"}));

// The tag confirms the frame although just 152 of its 417 bytes are present. With one byte fewer
// the tag is not reported at all, and has_vbri stays 0.
TEST(FrameSearch, LayerThree_TagAreaWhole_ProbeRunsAtOneHundredFiftyTwoBytes) {
    Bytes b = build::vbri_frame(kL3, 1234, 56789);
    b.resize(152);
    Mp3HeaderInfo r = search(b);
    EXPECT_EQ(r.need_more_data, 0u);
    EXPECT_EQ(r.has_vbri, 1u);
    b.resize(151);
    r = search(b);
    EXPECT_EQ(r.need_more_data, 1u);
    EXPECT_EQ(r.has_vbri, 0u);
}

// ---- information tags ----------------------------------------------------

struct TagCase {
    const char *what;
    Header h;
    // Not used when vbri is set; those rows pass an empty one.
    build::XingTag tag;
    bool vbri;
    // expectations
    uint32_t has_xing, has_vbri, frames, bytes;
    bool toc;
    uint32_t lame;
    int32_t delay, padding;
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.what; }

// The table of contents is filled even when with_toc is false, and that flag decides whether it is
// written. Delay and padding keep the XingTag defaults, which the LAME row without a table expects
// as 576 and 1000.
build::XingTag xing(const std::string &name, bool toc = true, bool lame = false) {
    build::XingTag t;
    t.name = name;
    t.with_toc = toc;
    t.frames = 1000;
    t.bytes = 417000;
    build::linear_toc(t.toc);
    t.lame = lame;
    return t;
}

// Sets lame whatever the name is, so the tag bytes are present in the LAMX row too and only the
// name can make the search ignore them.
build::XingTag encoder(const std::string &enc, uint32_t delay, uint32_t padding, bool toc = true) {
    build::XingTag t = xing("Xing", toc, true);
    t.encoder = enc;
    t.delay = delay;
    t.padding = padding;
    return t;
}

Header crc_l3() {
    Header h = kL3;
    h.crc = true;
    return h;
}

Header mono_of(Header h) {
    h.channels = 1;
    return h;
}

class InfoTag : public testing::TestWithParam<TagCase> {};

// The tag frame stands alone, with zeros after it: a tagged frame needs no
// confirmation, an untagged one asks for the next header.
TEST_P(InfoTag, FirstFrame_InformationTag_ReadAndAcceptedAlone) {
    const TagCase &c = GetParam();
    Bytes b = c.vbri ? build::vbri_frame(c.h, 1000, 417000) : build::xing_frame(c.h, c.tag);
    const Mp3HeaderInfo r = search(b);
    EXPECT_EQ(r.frame_offset, 0u);
    EXPECT_EQ(r.frame_length, c.h.frame_length());
    const bool tagged = c.has_xing || c.has_vbri;
    EXPECT_EQ(r.need_more_data, tagged ? 0u : 1u);
    EXPECT_EQ(r.has_xing, c.has_xing);
    EXPECT_EQ(r.has_vbri, c.has_vbri);
    EXPECT_EQ(r.total_frames, c.frames);
    EXPECT_EQ(r.total_bytes, c.bytes);
    // Starts as zeros, so a missing table of contents has to come back zeroed; that includes the
    // VBRI rows.
    uint8_t expect_toc[100] = {};
    if (c.toc) build::linear_toc(expect_toc);
    EXPECT_EQ(0, std::memcmp(r.toc, expect_toc, 100));
    EXPECT_EQ(r.has_lame_tag, c.lame);
    EXPECT_EQ(r.encoder_delay, c.delay);
    EXPECT_EQ(r.encoder_padding, c.padding);
}

// The tag starts at 36 for MPEG-1 stereo, and at 21 or 13 where a row says so. Delay and padding
// share three bytes, 12 bits each: 24 08 40 splits into 0x240 = 576 and 0x840 = 2112, while BB A0
// 00 gives 0xBBA = 3002, which is over the limit of 3000 and becomes -1, and 0.
INSTANTIATE_TEST_SUITE_P(
    Tags, InfoTag,
    testing::Values(
        TagCase{"Xing, all fields", kL3, xing("Xing"), false, 1, 0, 1000, 417000, true, 0, 0, 0},
        TagCase{"Info, all fields", kL3, xing("Info"), false, 1, 0, 1000, 417000, true, 0, 0, 0},
        TagCase{"lower-case xing", kL3, xing("xing"), false, 0, 0, 0, 0, false, 0, 0, 0},
        TagCase{"no toc, LAME at tag + 20", kL3, xing("Xing", false, true), false, 1, 0, 1000, 417000, false, 1, 576,
                1000},
        TagCase{"LAME 24 08 40", kL3, encoder("LAME", 0x240, 0x840), false, 1, 0, 1000, 417000, true, 1, 576, 2112},
        TagCase{"LAME BB A0 00", kL3, encoder("LAME", 0xBBA, 0), false, 1, 0, 1000, 417000, true, 1, -1, 0},
        TagCase{"3000 is kept", kL3, encoder("LAME", 3000, 3001), false, 1, 0, 1000, 417000, true, 1, 3000, -1},
        TagCase{"Lavf", kL3, encoder("Lavf", 1105, 47), false, 1, 0, 1000, 417000, true, 1, 1105, 47},
        TagCase{"Lavc", kL3, encoder("Lavc", 576, 0), false, 1, 0, 1000, 417000, true, 1, 576, 0},
        TagCase{"other encoder name", kL3, encoder("LAMX", 576, 1), false, 1, 0, 1000, 417000, true, 0, 0, 0},
        TagCase{"VBRI", kL3, {}, true, 0, 1, 1000, 417000, false, 0, 0, 0},
        TagCase{"MPEG-1 mono: tag at 21", mono_of(kL3), xing("Xing"), false, 1, 0, 1000, 417000, true, 0, 0, 0},
        TagCase{"MPEG-2 stereo: tag at 21", with(kL3, 64, 22050, Version::Mpeg2), xing("Info"), false, 1, 0, 1000,
                417000, true, 0, 0, 0},
        TagCase{"MPEG-2.5 mono: tag at 13", mono_of(with(kL3, 64, 11025, Version::Mpeg25)), xing("Xing"), false, 1, 0,
                1000, 417000, true, 0, 0, 0},
        TagCase{"VBRI in MPEG-2 mono", mono_of(with(kL3, 64, 22050, Version::Mpeg2)), {}, true, 0, 1, 1000, 417000,
                false, 0, 0, 0},
        TagCase{"CRC does not move the tag", crc_l3(), xing("Xing"), false, 1, 0, 1000, 417000, true, 0, 0, 0}));

// With the frame count left out, the byte count moves up into its place, so fields have to be read
// in sequence as the flags announce them, not at fixed offsets.
TEST(InfoTag, XingFlags_BytesOnly_OnlyThatFieldRead) {
    build::XingTag t = xing("Xing", false);
    t.with_frames = false;  // flags 00 00 00 02: bytes only
    const Mp3HeaderInfo r = search(build::xing_frame(kL3, t));
    EXPECT_EQ(r.has_xing, 1u);
    EXPECT_EQ(r.total_frames, 0u);
    EXPECT_EQ(r.total_bytes, 417000u);
}

TEST(InfoTag, LayerTwoFrame_XingAtTagPosition_NoTag) {
    // The same bytes in a Layer II frame are audio, not a tag.
    Bytes b = build::xing_frame(kL3, xing("Xing"));
    put(b, 0, layer2().bytes());
    // The 4 bytes past the frame stand where the follower would be, so its absence is certain and
    // no data is asked for.
    b.resize(522 + 4, 0);
    const Mp3HeaderInfo r = search(b);
    EXPECT_EQ(r.has_xing, 0u);
    EXPECT_EQ(r.need_more_data, 0u);
    EXPECT_EQ(r.frame_offset, b.size());  // and its follower is missing
}

// Where the encoder tag lies beyond the buffer: asked for when the frame
// itself can hold it, absent when it cannot.
struct TruncCase {
    const char *what;
    Header h;
    build::XingTag tag;
    uint32_t length;
    uint32_t need_more, lame;
};

void PrintTo(const TruncCase &c, std::ostream *os) { *os << c.what; }

class EncoderTagCut : public testing::TestWithParam<TruncCase> {};

TEST_P(EncoderTagCut, EncoderTag_PartlyInBuffer_NeedMoreOnlyWhenTheFrameHoldsIt) {
    const TruncCase &c = GetParam();
    // Short frames cannot hold the tag: write it into a long frame of the same
    // version and channels (the tag position is the same) and put the short
    // header on top; the bytes past the short frame stand for what follows.
    Header roomy = c.h;
    roomy.bit_rate = 320;
    Bytes b = build::xing_frame(roomy, c.tag);
    put(b, 0, c.h.bytes());
    b.resize(c.length);
    const Mp3HeaderInfo r = search(b);
    EXPECT_EQ(r.need_more_data, c.need_more);
    EXPECT_EQ(r.frame_offset, 0u);
    EXPECT_EQ(r.has_lame_tag, c.lame);
    // A missing encoder tag does not cost the Xing tag itself, which is still accepted.
    if (!c.need_more) EXPECT_EQ(r.has_xing, 1u);
}

// 32 kbit/s at 48000 Hz, one channel: a 96-byte frame whose tag at 21 would
// put the encoder tag at 21 + 120 to 21 + 143, past the frame.
Header short_l3() { return mono_of(with(kL3, 32, 48000)); }

// With a table of contents the encoder tag fills bytes 120 to 143 of the tag, so 36 + 144 = 180
// bytes are needed. Once the four name bytes at 120 are in and unknown, waiting ends early (36 +
// 124). The 96-byte frame ends before 21 + 120 = 141, so nothing is asked for.
INSTANTIATE_TEST_SUITE_P(
    Lengths, EncoderTagCut,
    testing::Values(TruncCase{"LAME, delays cut", kL3, xing("Xing", true, true), 36 + 143, 1, 0},
                    TruncCase{"LAME, name cut", kL3, xing("Xing", true, true), 36 + 122, 1, 0},
                    TruncCase{"LAME, only toc", kL3, xing("Xing", true, true), 36 + 116, 1, 0},
                    TruncCase{"LAME, whole", kL3, xing("Xing", true, true), 36 + 144, 0, 1},
                    TruncCase{"no encoder name, delays cut", kL3, xing("Xing", true, false), 36 + 124, 0, 0},
                    // Without a table of contents the encoder tag lies inside the 116 bytes.
                    TruncCase{"no toc, LAME, tag area whole", kL3, xing("Xing", false, true), 36 + 116, 0, 1},
                    TruncCase{"no toc, LAME, tag area cut", kL3, xing("Xing", false, true), 36 + 115, 1, 0},
                    TruncCase{"short frame, name cut", short_l3(), xing("Xing"), 21 + 116, 0, 0},
                    TruncCase{"short frame, delays cut", short_l3(), xing("Xing", true, true), 21 + 130, 0, 0}));

// ---- reference mode ------------------------------------------------------

TEST(Reference, OtherStreamCandidates_Skipped_NextMatchingReturned) {
    const Mp3HeaderInfo ref = reference_for(kL3);
    Bytes b;
    put(b, 0, with(kL3, 128, 48000).bytes());                      // other rate
    put(b, 50, with(kL3, 128, 44100, Version::Mpeg1, 2).bytes());  // other layer
    put(b, 100, with(kL3, 64, 22050, Version::Mpeg2).bytes());     // other version
    put(b, 150, {0xFF, 0xFB, 0x00, 0x00});                         // free format
    const Bytes f = build::frame(with(kL3, 320, 44100));
    // Put at 200 behind four decoys; the buffer ends with this frame, so only its agreement with
    // ref in version, layer and sample rate can have selected it.
    put(b, 200, f);
    const Mp3HeaderInfo r = search(b, &ref);
    EXPECT_EQ(r.frame_offset, 200u);
    EXPECT_EQ(r.frame_length, 1044u);
    EXPECT_EQ(r.bit_rate, 320u);  // no confirmation, and the rate may change
    EXPECT_EQ(r.need_more_data, 0u);
}

TEST(Reference, LayerThreeNearEnd_FewerThan152Bytes_NeedMore) {
    const Mp3HeaderInfo ref = reference_for(kL3);
    Bytes b = build::junk(20);
    const Bytes f = build::frame(kL3);
    // The 152 bytes are counted from the candidate, not from the buffer start: 20 + 151 = 171
    // bytes are still one too few.
    b.insert(b.end(), f.begin(), f.begin() + 151);
    Mp3HeaderInfo r = search(b, &ref);
    EXPECT_EQ(r.need_more_data, 1u);
    EXPECT_EQ(r.frame_offset, 20u);
    EXPECT_EQ(r.frame_length, 417u);
    b.push_back(0);
    r = search(b, &ref);
    EXPECT_EQ(r.need_more_data, 0u);
    EXPECT_EQ(r.frame_offset, 20u);
}

TEST(Reference, LayerTwoFrame_EndsBeyondBuffer_StillFound) {
    Header h = layer2();
    const Mp3HeaderInfo ref = reference_for(h);
    Bytes b = build::frame(h);
    // Only the header and 6 more bytes remain, yet nothing is asked for: Layer II has no tag area,
    // and a reference removes the need for a follower.
    b.resize(10);
    const Mp3HeaderInfo r = search(b, &ref);
    EXPECT_EQ(r.need_more_data, 0u);
    EXPECT_EQ(r.frame_offset, 0u);
    EXPECT_EQ(r.frame_length, 522u);
}

}  // namespace
