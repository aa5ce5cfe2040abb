// Sample delivery on built streams: time stamps, flags, damage and host faults.
#include "engine/engine_support.h"
#include "engine/delivery.h"
#include "mp3/mp3.h"

using namespace enginetest;
using testhost::Sample;

namespace {

using Delivery = EngineTest;

// Returns every sample up to and including the first result that is not RESULT_OK, so a stream
// that ends normally gives its frame count plus one. The limit keeps a parser that never ends from
// hanging the test.
std::vector<Sample> drain(Host &host, ParserHandle h, int limit = 100000) {
    std::vector<Sample> out;
    for (int i = 0; i < limit; ++i) {
        Sample s = testhost::next_sample(host, h);
        if (s.result != RESULT_OK) {
            out.push_back(s);
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Stamps must come from the running sample count, not from adding rounded durations. The first
// three cannot tell the two apart, but at k = 3 the count gives 78367 and three times 26122 only
// 78366.
TEST_F(Delivery, TimeStampsFromCumulativeCountAndFlags) {
    Host host = Host::memory(build::frames(Header{}, 50));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const auto samples = drain(host, p.handle);
    ASSERT_EQ(samples.size(), 51u);
    EXPECT_EQ(samples[0].time_us, 0u);
    EXPECT_EQ(samples[0].flags, 33u);
    EXPECT_EQ(samples[1].time_us, 26122u);
    EXPECT_EQ(samples[1].flags, 1u);
    EXPECT_EQ(samples[2].time_us, 52244u);
    for (size_t k = 0; k < 50; ++k) {
        EXPECT_EQ(samples[k].time_us, uint64_t(k) * 1152 * 1000000 / 44100) << k;
        EXPECT_EQ(samples[k].size, 417u);
        EXPECT_EQ(samples[k].data[0], 0xFF);
    }
    EXPECT_EQ(samples[50].result, RESULT_END_OF_STREAM);
    EXPECT_EQ(samples[50].flags, 0u);
    // The end must be repeatable: asking again after it gives the same result.
    EXPECT_EQ(testhost::next_sample(host, p.handle).result, RESULT_END_OF_STREAM);
}

TEST_F(Delivery, GarbageBetweenFrames_ResumesAtConfirmedFrameCountContinues) {
    const Header h;
    // Garbage that holds a lone valid-looking header, which three-in-a-row rejects.
    Bytes garbage = build::junk(700);
    const Bytes lone = h.bytes();
    // One frame length after this header is byte 517 of the garbage, still inside its 700 bytes
    // and never 0xFF, so no second header can back it up.
    std::copy(lone.begin(), lone.end(), garbage.begin() + 100);
    Host host = Host::memory(build::concat({build::frames(h, 10), garbage, build::frames(h, 10)}));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const auto samples = drain(host, p.handle);
    ASSERT_EQ(samples.size(), 21u);
    // Skipped bytes add no time: the first frame after the garbage is k = 10 and follows on at
    // 261224 us.
    for (size_t k = 0; k < 20; ++k) {
        EXPECT_EQ(samples[k].size, 417u);
        EXPECT_EQ(samples[k].time_us, uint64_t(k) * 1152 * 1000000 / 44100) << k;
    }
}

// With accurate seeks the first sample after bytes that resynchronisation
// passed over says so, also when the host refused its buffer once; without
// the flag samples carry only the flags 1 and 32.
TEST_F(Delivery, AfterSkippedBytes_FlagOnlyWithAccurateSeeks) {
    const Header h;
    const Bytes bytes = build::concat({build::frames(h, 10), build::junk(700), build::frames(h, 10),
                                       build::junk(3), build::frames(h, 10)});
    for (const uint32_t flags : {0u, uint32_t(CREATE_FLAG_ACCURATE_SEEK)}) {
        SCOPED_TRACE(flags ? "accurate seeks" : "plain");
        const uint32_t skip = flags ? SAMPLE_FLAG_AFTER_SKIP : 0;
        Host host = Host::memory(bytes);
        Parser p(host, flags);
        ASSERT_EQ(p.result, RESULT_OK);
        std::vector<uint32_t> got;
        for (int k = 0; k < 30; ++k) {
            if (k == 20) host.fail_next_buffer = true;  // the frame after the stray bytes, refused once
            Sample s = testhost::next_sample(host, p.handle);
            if (k == 20) {
                ASSERT_EQ(s.result, RESULT_NO_MEMORY);
                s = testhost::next_sample(host, p.handle);
            }
            ASSERT_EQ(s.result, RESULT_OK) << k;
            EXPECT_EQ(s.time_us, uint64_t(k) * 1152 * 1000000 / 44100) << k;
            got.push_back(s.flags);
        }
        for (int k = 0; k < 30; ++k)
            EXPECT_EQ(got[k], k == 0 ? 33u : k == 10 || k == 20 ? 1u | skip : 1u) << "sample " << k;
        // A seek clears what was due.
        uint64_t t = 0;
        ASSERT_EQ(seek(p.handle, t), RESULT_OK);
        EXPECT_EQ(testhost::next_sample(host, p.handle).flags, 33u);
    }
}

TEST_F(Delivery, GarbageBetweenFrames_SeekToTheFoundRunFails_StreamEnds) {
    const Header h;
    Host host = Host::memory(build::concat({build::frames(h, 10), build::junk(700), build::frames(h, 40)}));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    // Must be set after the parser has opened the file, since the count is relative to the seeks
    // made so far.
    host.faults.fail_seek_call = host.seeks + 1;  // the resynchronisation's; later ones work
    const auto samples = drain(host, p.handle);
    ASSERT_EQ(samples.size(), 11u);  // no frame read from where the search stopped
    EXPECT_EQ(samples.back().result, RESULT_END_OF_STREAM);
}

// A Tell four bytes behind sends the resynchronisation's seek four bytes
// short of the frame it found, onto an invalid header, from which the next
// resynchronisation finds the same frame and seeks to the same spot again.
TEST_F(Delivery, TellThatLies_ResyncGivesUpInsteadOfLoopingThenRecovers) {
    const Header h;
    Host host = Host::memory(build::concat({build::frames(h, 10), build::junk(700), build::frames(h, 10)}));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    // Uses up the good frames first, so that the next call starts at the garbage.
    for (int k = 0; k < 10; ++k) ASSERT_EQ(testhost::next_sample(host, p.handle).result, RESULT_OK) << k;

    host.faults.tell_bias = -4;
    const int before = host.reads;
    // Only a backstop; the limit of 200 reads below is what the test demands.
    host.faults.fail_reads_from = before + 5000;  // ends the loop if the library does not
    EXPECT_EQ(testhost::next_sample(host, p.handle).result, RESULT_END_OF_STREAM);
    EXPECT_LT(host.reads - before, 200);

    // Clears the read cut-off along with the bias. The whole stream must then play from time zero,
    // which shows that giving up left no lasting damage.
    host.faults = {};
    uint64_t t = 0;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    const auto samples = drain(host, p.handle);
    ASSERT_EQ(samples.size(), 21u);
    for (size_t k = 0; k < 20; ++k) EXPECT_EQ(samples[k].time_us, uint64_t(k) * 1152 * 1000000 / 44100) << k;
}

// The file ends 100 bytes early, so the last frame has 417 - 100 = 317 bytes and still counts as a
// sample, with the end after it.
TEST_F(Delivery, TruncatedLastFrame_DeliveredShort) {
    Bytes bytes = build::frames(Header{}, 20);
    bytes.resize(bytes.size() - 100);
    Host host = Host::memory(bytes);
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const auto samples = drain(host, p.handle);
    ASSERT_EQ(samples.size(), 21u);
    EXPECT_EQ(samples[19].size, 317u);
}

// 27 samples and the end make 28. Frames 28 and 29 are intact but are not delivered, as a run of
// three is needed to resume.
TEST_F(Delivery, BadHeaderNearEnd_RemainderNotConfirmedStreamEnds) {
    Bytes bytes = build::frames(Header{}, 30);
    bytes[27 * 417] = 0x00;  // frames 27, 28, 29 follow a bad header: only two whole frames remain after it
    Host host = Host::memory(bytes);
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const auto samples = drain(host, p.handle);
    ASSERT_EQ(samples.size(), 28u);
    EXPECT_EQ(samples.back().result, RESULT_END_OF_STREAM);
}

// The record starts with 'T', so it is no header. Its default genre is 0xFF, but that is the last
// byte of the file and nothing can follow it to form a sync.
TEST_F(Delivery, TrailingId3v1_RejectedAsHeaderStreamEnds) {
    Host host = Host::memory(build::concat({build::frames(Header{}, 30), build::id3v1("a", "b", "c", "1999", "")}));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(drain(host, p.handle).size(), 31u);
}

// A failed buffer request must not use up the frame. The call before the loop takes frame 0, so
// the first round fails on frame 1; the second round seeks back and fails on frame 0, where the
// flags of a first sample must survive too.
TEST_F(Delivery, HostGivesNoBuffer_NoMemoryThenTheSameFrameWithItsStamp) {
    Host host = Host::memory(build::frames(Header{}, 20));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(testhost::next_sample(host, p.handle).result, RESULT_OK);
    for (bool first_after_seek : {false, true}) {
        SCOPED_TRACE(first_after_seek ? "first sample after a seek" : "second sample");
        if (first_after_seek) {
            uint64_t t = 0;
            ASSERT_EQ(seek(p.handle, t), RESULT_OK);
        }
        // The engine's own position and the host's file position are both recorded, because a
        // retry works only if the two go back together.
        const uint64_t read_pos = engine(p.handle).read_pos;
        const int64_t position = host.position();
        // Nothing here resets this, so the retry counts on it failing a single request.
        host.fail_next_buffer = true;
        Sample s = testhost::next_sample(host, p.handle);
        EXPECT_EQ(s.result, RESULT_NO_MEMORY);
        EXPECT_EQ(s.flags, 0u);
        EXPECT_EQ(host.position(), position) << "back at the frame's header";
        EXPECT_EQ(engine(p.handle).read_pos, read_pos);
        s = testhost::next_sample(host, p.handle);
        ASSERT_EQ(s.result, RESULT_OK);
        // The file position after delivery less the sample size is where the frame began, so this
        // catches a retry that moved on to the next frame.
        EXPECT_EQ(host.position() - int64_t(s.size), position) << "the same frame";
        EXPECT_EQ(s.time_us, first_after_seek ? 0u : 26122u);
        EXPECT_EQ(s.flags, first_after_seek ? 33u : 1u);
    }
    EXPECT_EQ(drain(host, p.handle).size(), 20u);  // the 19 after the first, then the end
}

// The slot is emptied before the parser is created. Opening must still succeed, and only the
// request for a sample reports the lack of memory.
TEST_F(Delivery, NoRequestBufferSlot_NoMemoryAndTheFileStays) {
    Host host = Host::memory(build::frames(Header{}, 20));
    host.buffer_ops.RequestBuffer = nullptr;
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const int64_t position = host.position();
    EXPECT_EQ(testhost::next_sample(host, p.handle).result, RESULT_NO_MEMORY);
    EXPECT_EQ(host.position(), position);
}

// Calls the library function directly so that the test sees the raw output slots. The buffer was
// already obtained when the read failed, so the library has to release it and leave no pointer
// that the caller might free again.
TEST_F(Delivery, BodyReadFails_BufferGivenBackAndSlotCleared) {
    Host host = Host::memory(build::frames(Header{}, 20));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const int reads_before = host.reads;
    host.faults.fail_read_call = reads_before + 2;  // the body read of the first sample
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t *buffer = nullptr;
    void *buffer_context = nullptr;
    uint64_t ts = 0, following = 0;
    EXPECT_EQ(MP3ParserGetFileNextSample(p.handle, &track, &buffer, &buffer_context, &size, &ts, &following, &flags),
              RESULT_END_OF_STREAM);
    EXPECT_EQ(host.buffers_released, 1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(flags, 0u);
}

// Tries the first, a middle and the last output pointer. The final check shows that the refusal
// comes before the host is asked for a buffer.
TEST_F(Delivery, NullPointers_InvalidParam) {
    Host host = Host::memory(build::frames(Header{}, 20));
    Parser p(host);
    uint32_t u = 0;
    uint8_t *b = nullptr;
    void *c = nullptr;
    uint64_t t = 0;
    EXPECT_EQ(MP3ParserGetFileNextSample(p.handle, nullptr, &b, &c, &u, &t, &t, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetFileNextSample(p.handle, &u, &b, &c, &u, &t, nullptr, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetFileNextSample(p.handle, &u, &b, &c, &u, &t, &t, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(host.buffers_requested, 0);
}

TEST_F(Delivery, LongFramesBeyondResyncBuffer_BadHeaderEndsStream) {
    Header h;  // MPEG-2.5 Layer II at 8000 Hz and 160 kbit/s: 2880-byte frames
    h.version = build::Version::Mpeg25;
    h.layer = 2;
    h.sample_rate = 8000;
    h.bit_rate = 160;
    Bytes bytes = build::frames(h, 20);
    // Clears the second header byte of frame 5, which breaks the sync. Five samples and the end
    // make 6, although 14 intact frames follow, with their headers 2880 bytes apart.
    bytes[5 * 2880 + 1] = 0x00;
    Host host = Host::memory(bytes);
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(drain(host, p.handle).size(), 6u);
}

}  // namespace

namespace {

// Delivery decodes every header inline from one table; the frame-size
// callback it stands for is the exported decoder. Over every word with the
// sync set (the other 2^21 bits every way) both agree on whether it is a
// header, its length, its samples per frame and its sample rate.
TEST(DeliveryDecode, EveryHeaderWord_AsTheExportedDecoder) {
    AudioParserBase e{};
    e.get_frame_size = Mp3GetFrameSize;
    for (uint32_t bits = 0; bits < (1u << 21); ++bits) {
        const uint32_t word = 0xFFE00000u | bits;
        uint32_t length = 0, rate = 0, bit_rate = 0, samples = 0;
        const bool valid = Mp3GetFrameSize(word, &length, &rate, nullptr, &bit_rate, &samples) == 0;
        mp3p::FrameSize f{};
        const bool inline_valid = mp3p::frame_size<mp3p::Decode::MP3>(&e, word, f);
        ASSERT_EQ(inline_valid, valid) << std::hex << word;
        if (!valid) continue;
        ASSERT_EQ(f.length, length) << std::hex << word;
        ASSERT_EQ(f.samples, samples) << std::hex << word;
        ASSERT_EQ(mp3p::rate_of(&e, f), rate) << std::hex << word;
    }
    // Without the sync, no header at all.
    mp3p::FrameSize f{};
    EXPECT_FALSE(mp3p::frame_size<mp3p::Decode::MP3>(&e, 0xFFDB9000u, f));
}

}  // namespace
