// Frame scanning across chunk boundaries: a frame that runs past the end of a
// window is counted once, and the next window starts where it ends, so no
// byte of its body is searched again. Every frame body here ends in a false
// header of the stream's own kind, which a window starting inside the body
// would take for the next frame.
#include <algorithm>

#include "engine/engine_support.h"
#include "host/scan_recorder.h"

using namespace enginetest;

namespace {

using Scan = EngineTest;

const Header kPlain{};  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes

// One frame whose last 4 bytes are a header of the same stream.
Bytes frame_with_false_tail(const Header &h) {
    Bytes f = build::frame(h);
    const Bytes fake = kPlain.bytes();
    std::copy(fake.begin(), fake.end(), f.end() - 4);
    return f;
}

// The MPEG-1 Layer III header at 44.1 kHz whose frame is `length` bytes, if any.
bool header_of_length(uint32_t length, Header &out) {
    for (int index = 1; index < 15; ++index)
        for (bool padding : {false, true}) {
            Header h;
            h.bit_rate = build::BIT_RATES_KBPS[build::bit_rate_row(h.version, h.layer)][index];
            h.padding = padding;
            if (h.frame_length() == length) {
                out = h;
                return true;
            }
        }
    return false;
}

struct Stream {
    Bytes bytes;
    std::vector<int64_t> frames;  // every frame's offset
};

void append(Stream &s, const Header &h) {
    s.frames.push_back(int64_t(s.bytes.size()));
    const Bytes f = frame_with_false_tail(h);
    s.bytes.insert(s.bytes.end(), f.begin(), f.end());
}

// Frames of which one ends `past` bytes after `boundary`, then more 417-byte
// frames up to about `total` bytes: a frame of some length, 417- and 418-byte
// frames, and that one. It starts far enough before the boundary to be
// located in the window the boundary ends (4 + 32 bytes of header and side
// information, 116 of tag area).
constexpr uint32_t kSettleBytes = 152;

Stream crossing(uint32_t boundary, uint32_t past, size_t total) {
    Stream s;
    const uint32_t end = boundary + past;
    Header padded = kPlain;
    padded.padding = true;
    for (uint32_t lead = 104; lead <= 1045 && s.bytes.empty(); ++lead) {
        Header first;
        if (!header_of_length(lead, first)) continue;
        for (uint32_t plain = 0; lead + plain * 417 + kSettleBytes <= boundary && s.bytes.empty(); ++plain) {
            for (uint32_t with_padding = 0; with_padding <= plain; ++with_padding) {
                const uint32_t start = lead + plain * 417 + with_padding;
                Header last;
                if (start + kSettleBytes > boundary || start >= end || !header_of_length(end - start, last)) continue;
                append(s, first);
                for (uint32_t i = 0; i < plain; ++i) append(s, i < with_padding ? padded : kPlain);
                append(s, last);
                break;
            }
        }
    }
    EXPECT_EQ(s.bytes.size(), end) << "no frame lengths end " << past << " bytes past " << boundary;
    while (s.bytes.size() < total) append(s, kPlain);
    return s;
}

TEST_F(Scan, EveryScan_FrameEndingJustPastAChunkBoundary_LocatesExactlyTheDeliveredFrames) {
    // Under 98304 bytes the probe reads the whole stream without a skip.
    for (uint32_t past : {0u, 1u, 2u, 3u, 4u, 151u, 800u}) {
        SCOPED_TRACE(testing::Message() << "frame ends " << past << " bytes past the chunk");
        testhost::Memory::reset();
        const Stream s = crossing(SCAN_CHUNK_SIZE, past, 40000);
        testhost::Host host = testhost::Host::memory(s.bytes);
        {
            testhost::RecordingEngine r(host);
            ASSERT_EQ(r.open_result, RESULT_OK);
            EXPECT_EQ(r.engine.frame_info.frame_count, s.frames.size()) << "probe";
            ASSERT_EQ(r.seek_table_scan(), RESULT_OK);
            EXPECT_EQ(r.deliver_all(), s.frames);
            ASSERT_EQ(r.scans.size(), 3u);
            EXPECT_EQ(r.scans[0], std::vector<int64_t>{0}) << "begin point";
            EXPECT_EQ(r.scans[1], s.frames) << "probe";
            EXPECT_EQ(r.scans[2], s.frames) << "seek table";
        }
        EXPECT_EQ(testhost::Memory::live_blocks(), 0);
    }
}

TEST_F(Scan, ChunkStep_ChunksShorterThanAFrame_EachFrameLocatedOnce) {
    Header wide;
    wide.bit_rate = 320;  // 1044 bytes
    Stream s;
    for (int i = 0; i < 30; ++i) append(s, i % 3 ? kPlain : wide);
    // Chunks shorter than one frame, than the other, and around both.
    for (uint32_t chunk : {1u, 3u, 4u, 5u, 100u, 151u, 152u, 416u, 417u, 418u, 1000u, 1044u, 1045u, 5000u}) {
        SCOPED_TRACE(testing::Message() << chunk << "-byte chunks");
        EXPECT_EQ(testhost::RecordingEngine::scan_in_chunks(s.bytes, chunk), s.frames);
    }
}

// The probe's skips land anywhere inside a frame. A header of another bit
// rate just after the landing point, in the body of a constant-bit-rate
// stream, must not be counted: the stream stays constant.
TEST_F(Scan, Probe_SkipLandsInAFrameBodyBeforeAFalseHeader_StaysConstantBitRate) {
    const Bytes plain = build::frames(kPlain, 800);  // 333600 bytes, no false tails
    const uint64_t span = plain.size(), skip = (span - 98304) / 2;
    Header other;
    other.bit_rate = 192;
    for (bool plant : {false, true}) {
        SCOPED_TRACE(plant ? "false headers after both landings" : "undamaged");
        testhost::Memory::reset();
        Bytes b = plain;
        if (plant) {
            for (uint64_t landing : {32768 + skip, 65536 + 2 * skip}) {
                uint64_t at = landing + 1;  // inside the body, clear of the side information and the next header
                while (at % 417 < 40 || at % 417 > 410) ++at;
                const Bytes h = other.bytes();
                std::copy(h.begin(), h.end(), b.begin() + int64_t(at));
            }
        }
        testhost::Host host = testhost::Host::memory(b);
        testhost::Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        EXPECT_EQ(engine(p.handle).cbr, 1u);
        EXPECT_EQ(engine(p.handle).avg_bit_rate, 128000u);
    }
}

}  // namespace
