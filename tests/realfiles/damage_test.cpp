// Damage made from real files: garbage between frames, a cut last frame, a
// bad frame near the end, a host without a buffer, reads that fail. Every case
// states which frames of the undamaged file come out, where, and when.
#include <algorithm>

#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Expect;
using realfiles::Recipe;
using realfiles::Session;

namespace {

class RealFileDamage : public realfiles::RealFileParamTest {};

// The undamaged file and what it holds; the cases need some frames on each side.
#define LOAD_OR_SKIP(e)                                    \
    REAL_FILE_OR_SKIP(path_, GetParam());                  \
    const Expect e = realfiles::derive(path_);             \
    ASSERT_GE(e.packets.size(), 60u) << "too short: " << path_

// Time stamps of a run with frames missing: from the samples actually delivered.
void expect_times_from_count(const std::vector<Delivered> &got, const Expect &e) {
    uint64_t samples = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].time_us, samples * 1000000 / e.sample_rate) << "sample " << i;
        samples += realfiles::decode_header(got[i].data.data()).samples;
    }
}

// Garbage of the kind a damaged transfer leaves: no header of this stream, but
// false syncs (FF 00) and a header of another MPEG version whose next header
// is not there, so that only the run of three real frames is accepted.
std::vector<uint8_t> garbage(const Expect &e, size_t n) {
    std::vector<uint8_t> g(n, 0x55);
    const uint8_t other[4] = {0xFF, uint8_t(e.first_header.version == 0 ? 0xF3 : 0xFB), 0x90, 0x00};
    for (size_t i = 40; i + 2 < n; i += 97) g[i] = 0xFF, g[i + 1] = 0x00;
    std::copy(other, other + 4, g.begin() + 100);
    std::copy(other, other + 4, g.begin() + 160);
    const uint32_t length = realfiles::decode_header(other).length;  // 261 or 417: still inside the garbage
    EXPECT_FALSE(realfiles::decode_header(&g[100 + length]).valid || realfiles::decode_header(&g[160 + length]).valid);
    return g;
}

// Every frame of the undamaged file comes out of `bytes`, those from frame
// `from` on `shift` bytes later, stamped as if no byte had been skipped, and
// with no new discontinuity.
void expect_every_frame(const Expect &e, const std::vector<uint8_t> &bytes, size_t from, int64_t shift) {
    Session s(bytes);
    ASSERT_EQ(s.result(), RESULT_OK);
    int32_t end = 0;
    const std::vector<Delivered> got = s.play(e.packets.size() + 10, &end);
    EXPECT_EQ(end, RESULT_END_OF_STREAM);
    ASSERT_EQ(got.size(), e.packets.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].pos, e.packets[i].pos + (i >= from ? shift : 0)) << "sample " << i;
        ASSERT_EQ(got[i].size, e.packets[i].size) << "sample " << i;
        ASSERT_TRUE(realfiles::is_file_bytes(got[i], bytes)) << "sample " << i;
        ASSERT_EQ(got[i].time_us, e.time_us(i)) << "sample " << i;
        ASSERT_EQ(got[i].flags, i == 0 ? 33u : 1u) << "sample " << i;
    }
}

TEST_P(RealFileDamage, Resync_GarbageBetweenFrames_ResumesAtNextFrameAndKeepsTheCount) {
    LOAD_OR_SKIP(e);
    const size_t k = 50, n = 1000;  // garbage after frame k
    const int64_t at = e.packets[k].pos + e.packets[k].size;
    std::vector<uint8_t> bytes = e.bytes;
    const std::vector<uint8_t> g = garbage(e, n);
    bytes.insert(bytes.begin() + at, g.begin(), g.end());
    expect_every_frame(e, bytes, k + 1, int64_t(n));
}

TEST_P(RealFileDamage, Delivery_TruncatedLastFrame_DeliveredWithTheBytesItHas) {
    LOAD_OR_SKIP(e);
    const realfiles::Packet &last = e.packets.back();
    const uint32_t kept = last.size / 2;
    std::vector<uint8_t> bytes(e.bytes.begin(), e.bytes.begin() + last.pos + kept);

    Session s(bytes);
    ASSERT_EQ(s.result(), RESULT_OK);
    int32_t end = 0;
    const std::vector<Delivered> got = s.play(e.packets.size() + 10, &end);
    ASSERT_EQ(got.size(), e.packets.size());
    EXPECT_EQ(got.back().pos, last.pos);
    EXPECT_EQ(got.back().size, kept);
    EXPECT_EQ(s.host().last_requested_size, last.size);  // the buffer was asked for the whole frame
    EXPECT_TRUE(realfiles::is_file_bytes(got.back(), bytes));
    EXPECT_EQ(got.back().time_us, e.time_us(e.packets.size() - 1));
    EXPECT_EQ(end, RESULT_END_OF_STREAM);
    EXPECT_EQ(s.next().result, RESULT_END_OF_STREAM);
}

TEST_P(RealFileDamage, Resync_BadFrameNearTheEnd_FewerThanThreeFramesAfterItAreNotDelivered) {
    LOAD_OR_SKIP(e);
    const size_t n = e.packets.size();
    for (size_t after = 1; after <= 4; ++after) {
        SCOPED_TRACE("frames after the bad one: " + std::to_string(after));
        const size_t bad = n - 1 - after;
        std::vector<uint8_t> bytes = e.bytes;
        std::fill_n(bytes.begin() + e.packets[bad].pos, e.packets[bad].size, 0);  // header and body

        Session s(bytes);
        ASSERT_EQ(s.result(), RESULT_OK);
        int32_t end = 0;
        const std::vector<Delivered> got = s.play(n + 10, &end);
        EXPECT_EQ(end, RESULT_END_OF_STREAM);
        const size_t expected = bad + (after >= 3 ? after : 0);
        ASSERT_EQ(got.size(), expected);
        for (size_t i = 0; i < got.size(); ++i) {
            const size_t frame = i < bad ? i : i + 1;
            ASSERT_EQ(got[i].pos, e.packets[frame].pos) << "sample " << i;
            ASSERT_TRUE(realfiles::is_file_bytes(got[i], bytes)) << "sample " << i;
        }
        expect_times_from_count(got, e);
    }
}

TEST_P(RealFileDamage, Resync_GarbageLongerThanTheSearch_EndsTheStreamShorterGarbageDoesNot) {
    LOAD_OR_SKIP(e);
    const size_t k = 40;
    const int64_t at = e.packets[k].pos + e.packets[k].size;
    // The search gives up after a little more than 128 KiB (131072 bytes).
    for (const size_t n : {size_t(120000), size_t(140000)}) {
        SCOPED_TRACE(std::to_string(n) + " bytes of garbage");
        std::vector<uint8_t> bytes = e.bytes;
        bytes.insert(bytes.begin() + at, n, 0x55);
        Session s(bytes);
        ASSERT_EQ(s.result(), RESULT_OK);
        ASSERT_EQ(s.play(k + 1).size(), k + 1);
        const Delivered d = s.next();
        if (n < 131072) {
            ASSERT_EQ(d.result, RESULT_OK);
            EXPECT_EQ(d.pos, e.packets[k + 1].pos + int64_t(n));
            EXPECT_EQ(d.time_us, e.time_us(k + 1));
        } else {
            EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
        }
    }
}

// A damaged frame near the end, with three whole frames behind it, and in
// it a false header: one whose chain breaks one frame on (dropped, and the
// bytes after it searched before more is read), or one whose frame would run
// past the end of the file (the search waits for bytes that never come, and
// must drop it all the same). Either way the frames behind it are delivered.
TEST_P(RealFileDamage, Resync_FalseHeaderNearTheEnd_GoodFramesAfterItStillDelivered) {
    LOAD_OR_SKIP(e);
    const size_t n = e.packets.size(), bad = n - 4;
    const int64_t at = e.packets[bad].pos;
    const struct {
        const char *name;
        uint8_t fake[4];
        uint32_t length;
    } cases[] = {
        {"no false header", {0, 0, 0, 0}, 0},
        // MPEG-1 Layer I, 384 kbit/s, 48 kHz, padded: no header where it ends.
        {"a false header whose chain breaks", {0xFF, 0xFF, 0xC7, 0x81}, 388},
        // MPEG-2.5 Layer II, 160 kbit/s at 8000 Hz: more than the file holds after it.
        {"a false header running past the end", {0xFF, 0xE4, 0xE8, 0x00}, 2880},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = e.bytes;
        std::fill_n(bytes.begin() + at, e.packets[bad].size, 0);
        if (c.length != 0) {
            std::copy(c.fake, c.fake + 4, bytes.begin() + at + 8);
            ASSERT_EQ(realfiles::decode_header(c.fake).length, c.length);
            if (c.length < bytes.size() - at - 8)
                ASSERT_FALSE(realfiles::decode_header(&bytes[at + 8 + c.length]).valid);
        }
        ASSERT_LT(bytes.size() - at, 4096u);
        Session s(bytes);
        ASSERT_EQ(s.result(), RESULT_OK);
        int32_t end = 0;
        const std::vector<Delivered> got = s.play(n + 10, &end);
        EXPECT_EQ(end, RESULT_END_OF_STREAM);
        EXPECT_EQ(realfiles::delivery_from(bytes, at), e.packets[bad + 1].pos);
        ASSERT_EQ(got.size(), n - 1);
        for (size_t i = bad; i < got.size(); ++i) {
            EXPECT_EQ(got[i].pos, e.packets[i + 1].pos) << "sample " << i;
            EXPECT_TRUE(realfiles::is_file_bytes(got[i], bytes)) << "sample " << i;
        }
        expect_times_from_count(got, e);
    }
}

// One to four stray bytes in front of a frame: the frame's header is not
// where delivery reads one, and the search after that rejected header must
// begin at its second byte, or a frame one to three bytes on is never
// delivered, although the scan counts it and ffprobe keeps it.
TEST_P(RealFileDamage, Resync_StrayBytesBeforeAFrame_ThatFrameAndEveryLaterOneDelivered) {
    LOAD_OR_SKIP(e);
    const size_t k = e.packets.size() / 2;
    for (const size_t n : {size_t(1), size_t(2), size_t(3), size_t(4)}) {
        SCOPED_TRACE(std::to_string(n) + " stray bytes before frame " + std::to_string(k));
        std::vector<uint8_t> bytes = e.bytes;
        bytes.insert(bytes.begin() + e.packets[k].pos, n, 0x00);
        expect_every_frame(e, bytes, k, int64_t(n));
    }
}

TEST_P(RealFileDamage, Delivery_HostGivesNoBufferOnce_NoMemoryThenTheSameFrameWithItsStamp) {
    LOAD_OR_SKIP(e);
    const size_t k = 20;
    Session s(e.bytes);
    ASSERT_EQ(s.result(), RESULT_OK);
    std::vector<Delivered> got = s.play(k);
    ASSERT_EQ(got.size(), k);
    s.host().fail_next_buffer = true;
    const Delivered refused = s.next();
    EXPECT_EQ(refused.result, RESULT_NO_MEMORY);
    EXPECT_EQ(refused.flags, 0u);

    // Nothing is lost: the refused frame comes next, and every stamp is the file's own.
    int32_t end = 0;
    const std::vector<Delivered> rest = s.play(e.packets.size() + 10, &end);
    EXPECT_EQ(end, RESULT_END_OF_STREAM);
    ASSERT_EQ(rest.size(), e.packets.size() - k);
    for (size_t i = 0; i < rest.size(); ++i) {
        ASSERT_EQ(rest[i].pos, e.packets[k + i].pos) << "sample " << k + i;
        ASSERT_TRUE(realfiles::is_file_bytes(rest[i], e.bytes));
        ASSERT_EQ(rest[i].time_us, e.time_us(k + i)) << "sample " << k + i;
        ASSERT_EQ(rest[i].flags, 1u);
    }
}

TEST_P(RealFileDamage, Delivery_HeaderReadFailsOnce_EndOfStreamThenTheSameFrame) {
    LOAD_OR_SKIP(e);
    const size_t k = 30;
    Session s(e.bytes);
    ASSERT_EQ(s.result(), RESULT_OK);
    ASSERT_EQ(s.play(k).size(), k);
    s.host().faults.fail_read_call = s.host().reads + 1;
    const int requested = s.host().buffers_requested;
    const Delivered failed = s.next();
    EXPECT_EQ(failed.result, RESULT_END_OF_STREAM);
    EXPECT_EQ(failed.flags, 0u);
    EXPECT_EQ(s.host().buffers_requested, requested);
    const Delivered d = s.next();
    ASSERT_EQ(d.result, RESULT_OK);
    EXPECT_EQ(d.pos, e.packets[k].pos);
    EXPECT_EQ(d.time_us, e.time_us(k));
    EXPECT_EQ(d.flags, 1u);
}

// A frame whose header is read and whose body is not. The call answers
// RESULT_END_OF_STREAM, gives back the buffer it obtained and clears the
// slot; the header was consumed, so the next call resynchronises to the
// frame after it (none after the last), and the stamps follow the count.
TEST_P(RealFileDamage, Delivery_BodyNotRead_EndOfStreamBufferGivenBackThenTheFramesAfterIt) {
    LOAD_OR_SKIP(e);
    const struct {
        const char *what;
        bool cut;  // the file ends 4 bytes into its last frame; else frame 30's body read fails
    } rows[] = {{"the file ends after the last frame's header", true}, {"the body read of frame 30 fails", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const size_t k = row.cut ? e.packets.size() - 1 : 30;
        std::vector<uint8_t> bytes = e.bytes;
        if (row.cut) bytes.resize(size_t(e.packets[k].pos) + 4);
        Session s(bytes);
        ASSERT_EQ(s.result(), RESULT_OK);
        std::vector<Delivered> got = s.play(k);
        ASSERT_EQ(got.size(), k);
        if (!row.cut) s.host().faults.fail_read_call = s.host().reads + 2;  // the header read succeeds

        uint32_t track = 9, size = 0, flags = 77;
        uint8_t *buffer = nullptr;
        void *buffer_context = nullptr;
        uint64_t ts = 0, following = 0;
        EXPECT_EQ(MP3ParserGetFileNextSample(s.handle(), &track, &buffer, &buffer_context, &size, &ts, &following,
                                             &flags),
                  RESULT_END_OF_STREAM);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(s.host().buffers_released, 1);
        EXPECT_EQ(buffer, nullptr) << "the released buffer is still in the host's slot";

        int32_t end = 0;
        const std::vector<Delivered> rest = s.play(e.packets.size() + 10, &end);
        EXPECT_EQ(end, RESULT_END_OF_STREAM);
        ASSERT_EQ(rest.size(), e.packets.size() - k - 1);
        if (!rest.empty()) EXPECT_EQ(rest.front().pos, e.packets[k + 1].pos);
        got.insert(got.end(), rest.begin(), rest.end());
        expect_times_from_count(got, e);
    }
}

TEST_P(RealFileDamage, Delivery_EveryReadFailsFromMidStream_EndOfStreamAgainAndAgain) {
    LOAD_OR_SKIP(e);
    Session s(e.bytes);
    ASSERT_EQ(s.result(), RESULT_OK);
    ASSERT_EQ(s.play(10).size(), 10u);
    s.host().faults.fail_reads_from = s.host().reads + 1;
    for (int i = 0; i < 5; ++i) {
        const Delivered d = s.next();
        EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
        EXPECT_EQ(d.flags, 0u);
    }
    EXPECT_EQ(s.host().buffers_requested, 10);
    EXPECT_EQ(s.host().buffers_released, 0);
}

class PeerFileDamage : public realfiles::RealFileTest {};

// tinytag's cbr.mp3: a plain seek lands inside a frame, on bytes from which
// the search meets a false header whose frame would run past the end; three
// whole frames follow it. Damaging one header there keeps sequential play
// off them the same way.
TEST_F(PeerFileDamage, Resync_TinytagCbr_FramesBehindAFalseHeaderNearTheEndDelivered) {
    if (fixtures::peer_corpus().empty()) GTEST_SKIP() << "../shared/peer-corpus is absent";
    SKIP_WITHOUT("ffprobe");
    const std::string path = fixtures::peer_corpus() + "/tinytag/cbr.mp3";
    const Expect e = realfiles::derive(path);
    ASSERT_GE(e.packets.size(), 6u);
    {
        Session s(path);
        ASSERT_EQ(s.result(), RESULT_OK);
        uint64_t t = 358232;
        ASSERT_EQ(s.seek(t), RESULT_OK);
        const int64_t from = realfiles::delivery_from(e.bytes, uint64_t(s.host().position()));
        ASSERT_GE(from, 0);
        const Delivered d = s.next();
        ASSERT_EQ(d.result, RESULT_OK);
        EXPECT_EQ(d.pos, from);
        EXPECT_GE(e.packet_at(d.pos), 0);
    }
    const size_t n = e.packets.size(), bad = n - 4;  // three whole frames after it
    std::vector<uint8_t> bytes = e.bytes;
    bytes[size_t(e.packets[bad].pos)] = 0x00;
    Session s(bytes);
    const std::vector<Delivered> got = s.play(n + 10);
    ASSERT_EQ(got.size(), n - 1);
    for (size_t i = bad; i < got.size(); ++i) EXPECT_EQ(got[i].pos, e.packets[i + 1].pos) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Encoded, RealFileDamage,
                         ::testing::ValuesIn(realfiles::recipes_named(
                             {"lame_cbr128_notag", "lame_vbr_v2_notag", "lame_mpeg2_22k", "lame_mpeg25_11k_mono",
                              "lame_crc_vbr_notag", "twolame_layer2", "ffmpeg_layer2_48k"})),
                         realfiles::recipe_name);

}  // namespace
