// The MP3 format callbacks as the engine drives them.
#include <gtest/gtest.h>

#include "mp3/mp3_test_util.h"

namespace {

using build::Bytes;
using build::Header;
using mp3test::ExactBlock;
using mp3test::put;

// Feeds hand-made byte streams to the two callbacks and checks what they leave in the caller's
// records. One AudioFrameInfo carries the state from call to call: while frame_count is 0, a call
// takes the first-frame path and stores its search result in first_frame; once it is above 0,
// calls look for frames that match first_frame. A record therefore has to see the start of a
// stream before its later parts. The return value is 0 whether or not a frame was found, so the
// tests read found and payload_offset.
const Header kL3{};  // 417 bytes

// Fields not set here keep the Header defaults, so at_rate(192) is still MPEG-1 Layer III stereo:
// 144 * 192000 / 44100 gives 626 bytes.
Header at_rate(int bit_rate, int rate = 44100) {
    Header h;
    h.bit_rate = bit_rate;
    h.sample_rate = rate;
    return h;
}

// A record as the engine leaves it: zeroed, with the probe's verdict armed.
AudioFrameInfo fresh() {
    AudioFrameInfo rec{};
    // Starts at 1 so that a later frame with another bit rate can be seen to clear it; from 0 that
    // change would go unnoticed.
    rec.constant_bit_rate = 1;
    return rec;
}

// Copies the bytes from the given offset to the end into a block of exactly that size, so a
// sanitizer build catches a read past them. The offset must not exceed b.size(), or the unsigned
// subtraction wraps.
void call(AudioFrameInfo &rec, const Bytes &b, size_t from = 0) {
    const ExactBlock blk(b.data() + from, b.size() - from);
    EXPECT_EQ(Mp3ParserFrame(&rec, blk.data.get(), blk.length()), 0);
}

TEST(FileHeader, AnyData_DeclaresFrameByFrameStream_WritesFourFields) {
    AudioFileInfo info{};
    // The 9 has to be replaced by 0, while 123, 456, 16 and 3 have to survive; zeros here could
    // not show the difference.
    info.constant_bit_rate = 9;
    info.data_offset = 123;
    info.data_size = 456;
    info.bits_per_sample = 16;
    info.end_mode = 3;
    const uint8_t one = 0x42;
    for (const auto &[data, n] : {std::pair<const uint8_t *, uint32_t>{nullptr, 0}, {&one, 1}}) {
        EXPECT_EQ(Mp3ParserFileHeader(&info, data, n), 0);
        EXPECT_EQ(info.constant_bit_rate, 0u);
        EXPECT_EQ(info.variable_rate, 1u);
        EXPECT_EQ(info.has_layout, 0u);
        EXPECT_EQ(info.min_carry, 4u);
        EXPECT_EQ(info.data_offset, 123u);
        EXPECT_EQ(info.data_size, 456u);
        EXPECT_EQ(info.bits_per_sample, 16u);
        EXPECT_EQ(info.end_mode, 3u);
    }
}

TEST(Frame, NoSync_NothingFound_StaysOnFirstFramePath) {
    AudioFrameInfo rec = fresh();
    rec.payload_length = rec.bit_rate = rec.samples_per_frame = 99;  // stale values from some earlier call
    rec.first_frame.has_xing = 1;
    rec.first_frame.total_frames = 5;
    const Bytes junk = build::junk(3000);
    call(rec, junk);
    EXPECT_EQ(rec.found, 0u);
    // An offset equal to the length says that no candidate starts anywhere in the data. The 0
    // further down says that one does and waits for more bytes.
    EXPECT_EQ(rec.payload_offset, 3000u);
    EXPECT_EQ(rec.payload_length, 0u);
    EXPECT_EQ(rec.bit_rate, 0u);
    EXPECT_EQ(rec.samples_per_frame, 0u);
    EXPECT_EQ(rec.frame_count, 0u);
    // first_frame is rewritten even though nothing was found.
    EXPECT_EQ(rec.first_frame.has_xing, 0u);
    EXPECT_EQ(rec.first_frame.total_frames, 0u);
    EXPECT_EQ(rec.first_frame.frame_offset, 3000u);

    // Still the first-frame path: a lone header is not enough, a pair is.
    const Bytes one = build::frame(kL3);
    call(rec, one);
    EXPECT_EQ(rec.found, 0u);
    EXPECT_EQ(rec.payload_offset, 0u);  // the buffer ended before confirmation
    EXPECT_EQ(rec.first_frame.need_more_data, 1u);
    EXPECT_EQ(rec.frame_count, 0u);
    call(rec, build::frames(kL3, 2));
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.frame_count, 1u);
}

TEST(Frame, XingAndEncoderTag_FirstCall_FoundAloneWithGapless) {
    build::XingTag tag;
    tag.frames = 383;
    tag.bytes = 200000;
    tag.lame = true;
    tag.delay = 576;
    tag.padding = 792;
    AudioFrameInfo rec = fresh();
    call(rec, build::xing_frame(kL3, tag));  // no header follows
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.frame_count, 1u);
    EXPECT_EQ(rec.payload_offset, 4u);
    // 417 bytes less the 4 header bytes; first_frame.frame_length below keeps the full 417.
    EXPECT_EQ(rec.payload_length, 413u);
    EXPECT_EQ(rec.bit_rate, 128u);
    EXPECT_EQ(rec.samples_per_frame, 1152u);
    EXPECT_EQ(rec.sample_rate, 44100u);
    EXPECT_EQ(rec.channels, 2u);
    EXPECT_EQ(rec.gapless_present, 1u);
    EXPECT_EQ(rec.encoder_delay, 576);
    EXPECT_EQ(rec.encoder_padding, 792);
    EXPECT_EQ(rec.first_frame.has_xing, 1u);
    EXPECT_EQ(rec.first_frame.total_frames, 383u);
    EXPECT_EQ(rec.first_frame.total_bytes, 200000u);
    EXPECT_EQ(rec.first_frame.frame_length, 417u);
}

// Values written into the encoder tag and those expected in the record. Delay and padding are
// judged separately: 3001 comes out as -1 beside a padding of 5, and 4095 as -1 beside a delay of
// 0, with present still 1.
struct GaplessCase {
    bool lame;
    uint32_t delay, padding;
    uint32_t present;
    int32_t expect_delay, expect_padding;
};

class Gapless : public testing::TestWithParam<GaplessCase> {};

// The row without a tag expects zeros, so the callback has to overwrite the stale 7s rather than
// leave them when there is nothing to report.
TEST_P(Gapless, FirstFrame_EncoderTag_GaplessFieldsRewritten) {
    const GaplessCase &c = GetParam();
    build::XingTag tag;
    tag.lame = c.lame;
    tag.delay = c.delay;
    tag.padding = c.padding;
    AudioFrameInfo rec = fresh();
    rec.gapless_present = 7;  // left from an earlier scan
    rec.encoder_delay = rec.encoder_padding = 7;
    call(rec, build::xing_frame(kL3, tag));
    ASSERT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.gapless_present, c.present);
    EXPECT_EQ(rec.encoder_delay, c.expect_delay);
    EXPECT_EQ(rec.encoder_padding, c.expect_padding);
}

INSTANTIATE_TEST_SUITE_P(Tags, Gapless,
                         testing::Values(GaplessCase{false, 0, 0, 0, 0, 0}, GaplessCase{true, 576, 1000, 1, 576, 1000},
                                         GaplessCase{true, 3001, 5, 1, -1, 5}, GaplessCase{true, 0, 4095, 1, 0, -1}));

TEST(Frame, TwoHeaders_SecondCallOnRest_LaterPathNeedsNoThirdHeader) {
    const Bytes b = build::frames(kL3, 2);
    AudioFrameInfo rec = fresh();
    call(rec, b);
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.payload_offset, 4u);
    EXPECT_EQ(rec.payload_length, 413u);
    EXPECT_EQ(rec.gapless_present, 0u);
    const Mp3HeaderInfo first = rec.first_frame;
    call(rec, b, 417);  // the second frame alone: the first-frame path would need a third header
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.frame_count, 2u);
    EXPECT_EQ(rec.payload_offset, 4u);
    EXPECT_EQ(rec.payload_length, 413u);
    EXPECT_EQ(rec.constant_bit_rate, 1u);
    EXPECT_EQ(0, std::memcmp(&rec.first_frame, &first, sizeof first));  // untouched by later frames
}

class Slack : public testing::TestWithParam<size_t> {};

// The payload length comes from the header, 417 - 4 = 413, not from the distance to the next
// header, which would give 412 or 414. At 416 the second frame overwrites the last byte of the
// first; at 418 one zero byte lies between them.
TEST_P(Slack, FirstFrame_ConfirmedOffByOne_PayloadLengthStillComputed) {
    Bytes b = build::frame(kL3);
    b.resize(GetParam() + 417, 0);
    put(b, GetParam(), build::frame(kL3));
    AudioFrameInfo rec = fresh();
    call(rec, b);
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.payload_length, 413u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, Slack, testing::Values(416, 418));

TEST(Frame, LaterFrameWithOtherBitRate_ClearsConstantBitRateForGood) {
    Bytes b = build::concat({build::frames(kL3, 2), build::frame(at_rate(192)), build::frames(kL3, 2)});
    const mp3test::Walk w = mp3test::walk_frames(b);
    ASSERT_EQ(w.frames.size(), 5u);
    EXPECT_EQ(w.frames[2].bit_rate, 192u);
    EXPECT_EQ(w.frames[2].length, 626u);
    // The two frames after the 192 kbit/s one are back at 128, yet the flag stays 0.
    EXPECT_EQ(w.rec.constant_bit_rate, 0u);
    EXPECT_EQ(w.rec.frame_count, 5u);

    const mp3test::Walk same = mp3test::walk_frames(build::frames(kL3, 5));
    EXPECT_EQ(same.rec.constant_bit_rate, 1u);
}

TEST(Frame, LaterFrameAfterSkippedBytes_ConfirmedByTheNextHeader_OffsetCountsSkippedBytes) {
    // A 384-byte 48000 Hz frame (another stream), then ours.
    const Bytes b = build::concat({build::frames(kL3, 2), build::frame(at_rate(128, 48000)), build::frames(kL3, 2)});
    AudioFrameInfo rec = fresh();
    call(rec, b);
    call(rec, b, 417);
    ASSERT_EQ(rec.found, 1u);
    // Byte 834 is the start of the 48000 Hz frame, whose rate differs from first_frame, so its 384
    // bytes are skipped. The 44100 Hz frame behind it does not start at the front of the data, so
    // it counts only because another header follows 417 bytes later.
    call(rec, b, 834);
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.frame_count, 3u);
    EXPECT_EQ(rec.payload_offset, 384u + 4);
    EXPECT_EQ(rec.sample_rate, 44100u);

    // Without the header after it the frame cannot be confirmed yet.
    const Bytes cut(b.begin(), b.end() - 417);
    rec = fresh();
    call(rec, cut);
    call(rec, cut, 417);
    call(rec, cut, 834);
    EXPECT_EQ(rec.found, 0u);
    EXPECT_EQ(rec.payload_offset, 0u);  // ended early, not "no header"
    EXPECT_EQ(rec.frame_count, 2u);
}

TEST(Frame, FalseSyncAfterSkippedBytes_NotFollowedByAHeader_PassedOver) {
    // Bytes that are no frame, with a header of the stream inside them whose
    // frame length leads into the middle of nothing: a sync in a frame body.
    Bytes b = build::concat({build::frames(kL3, 2), build::junk(300), build::frames(kL3, 2)});
    // Placed at 20, this header claims a frame up to 437, which falls inside the real frame that
    // starts at 300, and no header is there.
    put(b, 834 + 20, kL3.bytes());
    AudioFrameInfo rec = fresh();
    call(rec, b);
    ASSERT_EQ(rec.found, 1u);
    // Starting at 834 leaves out the second frame, which is why the count ends at 2.
    call(rec, b, 834);
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.payload_offset, 300u + 4);  // the real frame after the junk
    EXPECT_EQ(rec.frame_count, 2u);
}

TEST(Frame, ShortLayerThreeFrame_EndsTheData_FoundOnlyAsAWholeLaterFrame) {
    const Header tiny = at_rate(32);  // 104 bytes: less than 4 + 32 + 116
    ASSERT_EQ(tiny.frame_length(), 104u);
    const Bytes last = build::frame(tiny);
    const Bytes cut(last.begin(), last.end() - 1);
    struct Case {
        bool later;
        const Bytes *data;
        uint32_t found;
    } cases[] = {
        {false, &last, 0},  // a first frame needs the header after it
        {true, &last, 1},   // a later one lying whole is settled
        {true, &cut, 0},    // one byte short: its tag area could still be wanted
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.later << " " << c.data->size());
        AudioFrameInfo rec = fresh();
        if (c.later) {
            call(rec, build::frames(tiny, 3));
            ASSERT_EQ(rec.found, 1u);
        }
        rec.sample_rate = 12345;
        rec.channels = 7;
        const uint32_t count = rec.frame_count;
        call(rec, *c.data);
        EXPECT_EQ(rec.found, c.found);
        if (c.found) {
            EXPECT_EQ(rec.payload_offset, 4u);
            EXPECT_EQ(rec.payload_length, 100u);
            EXPECT_EQ(rec.frame_count, count + 1);
            EXPECT_EQ(rec.sample_rate, 44100u);
        } else {
            EXPECT_EQ(rec.payload_offset, 0u);  // ended early, not "no header"
            EXPECT_EQ(rec.frame_count, count);
            EXPECT_EQ(rec.sample_rate, 12345u);  // the last frame's values stay
            EXPECT_EQ(rec.channels, 7u);
        }
    }
}

TEST(Frame, LaterFrameEndingBeyondData_ReportedFound) {
    Header l2;
    l2.layer = 2;
    l2.bit_rate = 160;  // 522 bytes
    const Bytes b = build::frames(l2, 2);
    AudioFrameInfo rec = fresh();
    call(rec, b);
    ASSERT_EQ(rec.found, 1u);
    // Ten bytes hold the header and little else. A Layer II frame has no tag area to wait for, so
    // the header alone settles it, and callers must check the payload's end against the data
    // themselves.
    const Bytes head(b.begin() + 522, b.begin() + 522 + 10);
    call(rec, head);
    EXPECT_EQ(rec.found, 1u);
    EXPECT_EQ(rec.payload_offset, 4u);
    EXPECT_EQ(rec.payload_length, 518u);  // beyond the 10 bytes given
}

TEST(Frame, LaterPathNoHeader_PayloadOffsetIsLength_CountKept) {
    AudioFrameInfo rec = fresh();
    call(rec, build::frames(kL3, 2));
    call(rec, build::junk(700));
    EXPECT_EQ(rec.found, 0u);
    EXPECT_EQ(rec.payload_offset, 700u);
    // Losing the sync does not reset the record: the count stays 1, so the next call still
    // searches for frames like first_frame.
    EXPECT_EQ(rec.frame_count, 1u);
    EXPECT_EQ(rec.sample_rate, 44100u);
}

// The bytes start with a valid header, so only the missing record is being tested.
TEST(Frame, NullRecord_AnyData_ReturnsOk) {
    const uint8_t b[4] = {0xFF, 0xFB, 0x90, 0};
    EXPECT_EQ(Mp3ParserFrame(nullptr, b, 4), 0);
    EXPECT_EQ(Mp3ParserFileHeader(nullptr, b, 4), 0);
}

}  // namespace
