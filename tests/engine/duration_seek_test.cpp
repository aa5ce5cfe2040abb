// The seek-table scan and the three seek methods on built streams.
#include <cstring>

#include "engine/engine_support.h"
#include "index/index_table.h"

using namespace enginetest;

namespace {

using Duration = EngineTest;
using SeekTest = EngineTest;

// A variable-bit-rate stream without a tag frame: 128 and 160 kbit/s frames alternate.
Bytes vbr_stream(int frames) {
    // Only b's rate is set because a default Header already gives 128 kbit/s. At 44100 Hz the
    // frames are 417 and 522 bytes long, the even-numbered ones being short, and frame_start
    // relies on that order.
    Header a, b;
    b.bit_rate = 160;
    Bytes out;
    for (int i = 0; i < frames; ++i) {
        const Bytes f = build::frame(i % 2 ? b : a);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Byte offset of frame k in vbr_stream: 939 bytes for each whole pair, plus 417 when k is odd.
// Frame 5 starts at 2 * 939 + 417 = 2295.
uint64_t frame_start(int k) { return uint64_t(k / 2) * (417 + 522) + (k % 2 ? 417 : 0); }

// The 200 frames hold 230400 samples, which is 5 whole seconds and 9900 samples over. That gives
// entries for seconds 0 to 5 and leaves 9900 in index_samples.
TEST_F(Duration, FirstQueryScans_EntryPerSecondAndExactDuration) {
    Host host = Host::memory(vbr_stream(200));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    ASSERT_EQ(engine(p.handle).cbr, 0u);
    // Whole seconds and leftover samples are converted separately: 5000000 + 9900 * 1000000 /
    // 44100 = 5224489 microseconds.
    EXPECT_EQ(track_duration(p.handle), 200ull * 1152 * 1000000 / 44100 / 1000000 * 1000000 +
                                            (200ull * 1152 % 44100) * 1000000 / 44100);
    const AudioParserBase &e = engine(p.handle);
    EXPECT_EQ(e.index_ready, 1u);
    EXPECT_EQ(e.index_seconds, 6u);  // entries for 0..5 s
    EXPECT_EQ(e.index_samples, 200u * 1152 % 44100);
    uint64_t pos = 0;
    ASSERT_EQ(AudioIndexTableGetItem(e.index_table, 1, &pos), RESULT_OK);
    // An entry holds the start of the frame in which its second is reached. Second 1 begins at
    // sample 44100, frame 38 covers samples 43776 to 44927, so the entry is 19 * 939 = 17841.
    EXPECT_EQ(pos, frame_start(38));  // 38 * 1152 < 44100 <= 39 * 1152
    ASSERT_EQ(AudioIndexTableGetItem(e.index_table, 2, &pos), RESULT_OK);
    EXPECT_EQ(pos, frame_start(76));
    // a second query reads nothing more
    const int reads = host.reads;
    track_duration(p.handle);
    EXPECT_EQ(host.reads, reads);
}

// 20 frames hold 23040 samples, about 0.52 s. Second 0 has its entry although no full second is
// reached.
TEST_F(Duration, ShorterThanOneSecond_OneEntry) {
    Host host = Host::memory(vbr_stream(20));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(track_duration(p.handle), 20ull * 1152 * 1000000 / 44100);
    EXPECT_EQ(engine(p.handle).index_seconds, 1u);
}

// 7500 frames of 384 samples end exactly at sample 60 * 48000. Reaching a second with a frame's
// last sample counts, so the entries run from 0 to 60.
TEST_F(Duration, ExactlySixtySeconds_SixtyOneEntries) {
    // MPEG-1 Layer I at 48000 Hz: 384 samples, 125 frames a second. 448 and 416 kbit/s alternate.
    Header a, b;
    a.layer = b.layer = 1;
    a.sample_rate = b.sample_rate = 48000;
    a.bit_rate = 448;
    b.bit_rate = 416;
    Bytes bytes;
    for (int i = 0; i < 125 * 60; ++i) {
        const Bytes f = build::frame(i % 2 ? b : a);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    Host host = Host::memory(bytes);
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(track_duration(p.handle), 60000000u);
    // Sixty entries carry over into index_minutes, so 61 entries read as 1 minute and 1 second.
    EXPECT_EQ(engine(p.handle).index_seconds, 1u);
    EXPECT_EQ(engine(p.handle).index_minutes, 1u);
}

// The scan reads through the same file that playback uses, so it must put the position and the
// clock back. After frames 0 to 4 the next sample is frame 5, stamped 130612 microseconds, and the
// file then stands at 2817.
TEST_F(Duration, QueryDuringPlayback_NextSampleUnaffected) {
    Host host = Host::memory(vbr_stream(300));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    for (int k = 0; k < 5; ++k) testhost::next_sample(host, p.handle);
    track_duration(p.handle);
    const testhost::Sample s = testhost::next_sample(host, p.handle);
    EXPECT_EQ(s.time_us, 5ull * 1152 * 1000000 / 44100);
    EXPECT_EQ(s.size, 522u);  // frame 5 is a 160 kbit/s one
    EXPECT_EQ(host.position(), int64_t(frame_start(6)));
}

TEST_F(Duration, MovieDuration_ScansOnlyUpToSixMebibytes) {
    for (const int64_t size : {int64_t(6291456), int64_t(6291457)}) {
        Host host = Host::memory(vbr_stream(300));
        host.faults.size_override = size;  // the size decides; the bytes beyond the data read as nothing
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        // Taken after the open, so that the comparison below counts only the reads of the duration
        // query.
        const int reads = host.reads;
        uint64_t d = 0;
        ASSERT_EQ(MP3ParserGetMovieDuration(p.handle, &d), RESULT_OK);
        // The limit is inclusive: at 6291456 bytes the query scans and marks the index ready,
        // while one byte more makes it answer without reading.
        EXPECT_EQ(host.reads > reads, size == 6291456) << size;
        EXPECT_EQ(engine(p.handle).index_ready, size == 6291456 ? 1u : 0u);
    }
}

TEST_F(Duration, ScanBufferUnavailable_NoMemoryAndNextQueryRetries) {
    Host host = Host::memory(vbr_stream(100));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const uint64_t estimate = engine(p.handle).duration_us;
    // The first allocation of a scan is its buffer; the index blocks come after it, as the counts
    // in IndexBlockUnavailable show.
    testhost::Memory::fail_at(1);
    // The scan is called directly because track_duration expects RESULT_OK. A failed scan leaves
    // index_ready at 0, so the later query scans again and replaces the estimate with 2612244.
    EXPECT_EQ(ParserCalculateVBRDuration(&p.handle->engine), RESULT_NO_MEMORY);
    EXPECT_EQ(engine(p.handle).index_ready, 0u);
    EXPECT_EQ(engine(p.handle).duration_us, estimate);
    EXPECT_EQ(track_duration(p.handle), 100ull * 1152 * 1000000 / 44100);
}

TEST_F(Duration, SeekToTheBeginPointFails_ErrorNothingChangedAndNextQueryRetries) {
    Host host = Host::memory(vbr_stream(100));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const uint64_t estimate = engine(p.handle).duration_us;
    const int64_t position = host.position();
    // The host numbers its seeks from the start, those of the open included, so one above the
    // current count picks the first seek of the scan.
    host.faults.fail_seek_call = host.seeks + 1;
    EXPECT_EQ(ParserCalculateVBRDuration(&p.handle->engine), RESULT_ERROR);
    EXPECT_EQ(engine(p.handle).index_ready, 0u);
    EXPECT_EQ(engine(p.handle).index_table, nullptr);
    EXPECT_EQ(engine(p.handle).duration_us, estimate);
    EXPECT_EQ(host.position(), position);
    EXPECT_EQ(track_duration(p.handle), 100ull * 1152 * 1000000 / 44100);
    EXPECT_EQ(engine(p.handle).index_ready, 1u);
}

// Losing an index block costs only the index. The scan still counts every frame and gives the
// exact 7836734 microseconds, whereas losing the scan buffer fails the whole call.
TEST_F(Duration, IndexBlockUnavailable_IndexDroppedSeeksStayLinear) {
    for (int n = 2; n <= 4; ++n) {  // the table, its hour block, its first minute block
        Host host = Host::memory(vbr_stream(300));
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        testhost::Memory::fail_at(n);
        const uint64_t d = track_duration(p.handle);
        EXPECT_EQ(d, 300ull * 1152 * 1000000 / 44100 / 1000000 * 1000000 + (300ull * 1152 % 44100) * 1000000 / 44100);
        const AudioParserBase &e = engine(p.handle);
        EXPECT_EQ(e.index_table, nullptr) << n;
        uint64_t t = 3000000;
        ASSERT_EQ(seek(p.handle, t), RESULT_OK);
        // The linear method takes a share of the audio bytes in single precision: 140850 * 3000000
        // / 7836734 is about 53919. The index would have led to frame 114 at 53523, so the result
        // tells the methods apart. data_begin is 0 here and can be left out.
        EXPECT_EQ(host.position(), int64_t(float(e.data_end - e.data_begin) * 3000000.0f / float(d))) << n;
        uint32_t size = 0;
        ASSERT_EQ(MP3ParserExportIndex(p.handle, nullptr, &size), RESULT_OK);
        EXPECT_EQ(size, 32u);
    }
}

TEST_F(SeekTest, Linear_ConstantBitRateMiddleAndClamp) {
    // 1000000 bytes of audio data at 128 kbit/s: 62.5 s
    Bytes bytes = build::frames(Header{}, 2398);
    // 2398 frames of 417 bytes make 999966 bytes, and 34 zeros fill the rest. They count towards
    // the duration, which comes from the size: 1000000 * 8 / 128000 = 62.5 s.
    bytes.resize(1000000, 0);
    Host host = Host::memory(bytes);
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    ASSERT_EQ(engine(p.handle).duration_us, 62500000u);
    uint64_t t = 31250000;
    EXPECT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(t, 31250000u);
    EXPECT_EQ(host.position(), 500000);
    EXPECT_EQ(engine(p.handle).read_pos, 500000u);
    // the next sample resynchronises and starts the clock at the target
    testhost::Sample s = testhost::next_sample(host, p.handle);
    // Offset 500000 lies 17 bytes inside frame 1199, so delivery has to search forward for the
    // next frame start. The sample carries the requested time, not one derived from that frame's
    // number.
    EXPECT_EQ(s.result, RESULT_OK);
    EXPECT_EQ(s.time_us, 31250000u);
    EXPECT_EQ(s.flags, 33u);

    t = 70000000;
    EXPECT_EQ(seek(p.handle, t), RESULT_OK);
    // By default a target beyond the end is pulled back, and the caller's variable receives the
    // time really used.
    EXPECT_EQ(t, 62000000u);
    t = 62500000;  // exactly the duration: not beyond it
    EXPECT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(t, 62500000u);
    t = 62500001;
    // In this mode one microsecond past the duration is enough for a refusal, and the target keeps
    // its value.
    EXPECT_EQ(seek(p.handle, t, SEEK_MODE_REFUSE_BEYOND_END), RESULT_END_OF_STREAM);
    EXPECT_EQ(t, 62500001u);
    EXPECT_EQ(host.position(), 1000000);  // unchanged by the refused seek
    t = uint64_t(-5000);  // a negative target counts as the start
    EXPECT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(host.position(), 0);
}

// The rule: a target of p percent of the duration (p = 100 t / duration)
// lands at data begin + bytes * v / 256, where v runs linearly from entry
// floor(p) to the next one; entry 0 counts as 0 whatever it holds, and the
// entry after 99 as 256. The stream lasts exactly 24 s (1000 frames of 1152
// samples at 48 kHz) and claims 3 GiB of audio, 12582912 bytes per unit of
// v, so every case below is exact and the landings above 2 GiB show that
// the offset is not cut to 32 bits.
TEST_F(SeekTest, TableOfContents_TargetPercent_InterpolatedBetweenEntries) {
    Header h;
    h.sample_rate = 48000;  // 384-byte frames of 24 ms
    build::XingTag tag;
    tag.frames = 1000;
    tag.bytes = 0xC0000000u;
    build::linear_toc(tag.toc);  // entry i holds floor(2.56 i)
    tag.toc[0] = 9;
    tag.toc[50] = 128;
    tag.toc[51] = 130;
    tag.toc[99] = 250;
    const Bytes xing = build::xing_frame(h, tag);
    Host host = Host::memory(build::concat({xing, build::frames(h, 1000)}));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    ASSERT_EQ(engine(p.handle).use_toc, 1u);
    ASSERT_EQ(engine(p.handle).duration_us, 24000000u);
    ASSERT_EQ(engine(p.handle).data_begin, xing.size());
    struct Case {
        uint64_t target_us;
        uint64_t offset;  // from the data begin
        const char *why;
    } cases[] = {
        {0, 0, "p 0: v 0"},
        {120000, 12582912, "p 0.5: v = 0 + (2 - 0) / 2 = 1, entry 0 taken as 0, not 9"},
        {6060000, 811597824, "p 25.25: v = 64 + (66 - 64) / 4 = 64.5"},
        {12120000, 1623195648, "p 50.5: v = 128 + (130 - 128) / 2 = 129"},
        {23880000, 3183476736, "p 99.5: v = 250 + (256 - 250) / 2 = 253, beyond 2 GiB"},
        {24000000, 3221225472, "p 100: v 256, the claimed end"},
    };
    for (const Case &c : cases) {
        uint64_t t = c.target_us;
        ASSERT_EQ(seek(p.handle, t), RESULT_OK) << c.why;
        EXPECT_EQ(t, c.target_us) << c.why;
        EXPECT_EQ(host.position(), int64_t(xing.size() + c.offset)) << c.why;
    }
}

TEST_F(SeekTest, IndexTable_WholeSecondEntry) {
    Host host = Host::memory(vbr_stream(300));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    track_duration(p.handle);
    // A target is cut down to its whole second, so one microsecond before 3 s still uses entry 2.
    uint64_t t = 2999999;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(host.position(), int64_t(frame_start(76)));  // entry 2
    t = 3000000;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(host.position(), int64_t(frame_start(114)));  // entry 3: 115 * 1152 >= 3 * 44100 first after frame 114
    const testhost::Sample s = testhost::next_sample(host, p.handle);
    // Frame 114 really begins at about 2.978 s, but the clock restarts at the requested time.
    EXPECT_EQ(s.time_us, 3000000u);
    EXPECT_EQ(s.size, 417u);
}

TEST_F(SeekTest, IndexWithoutEntryForTarget_LastEntryOrLinear) {
    Host host = Host::memory(vbr_stream(300));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    track_duration(p.handle);
    AudioParserBase &e = p.handle->engine;
    e.duration_us = 60000000;  // as an imported image might claim
    uint64_t t = 40000000;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    uint64_t last = 0;
    // The 300 frames reach 7.8 s, so entry 7 is the highest. Second 7 begins at sample 308700,
    // inside frame 267, which starts at byte 125304.
    AudioIndexTableGetItem(e.index_table, 7, &last);
    EXPECT_EQ(host.position(), int64_t(last));  // entry 7 is the last one made
    // with no table at all the linear method answers
    AudioIndexTableDestroy(e.index_table);
    // Cleared by hand so that the next seek does not use the destroyed table.
    e.index_table = nullptr;
    t = 30000000;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(host.position(), int64_t(e.data_begin + (e.data_end - e.data_begin) / 2));
}

TEST_F(SeekTest, FileSeekFails_ErrorAndDeliveryGoesOnAsBefore) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "through the index" : "linear");
        testhost::Memory::reset();
        Host host = Host::memory(indexed ? vbr_stream(300) : build::frames(Header{}, 300));
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        // The duration query is what builds the table; without it this round would not go through
        // the index.
        if (indexed) track_duration(p.handle);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(testhost::next_sample(host, p.handle).result, RESULT_OK);
        // A copy, not a reference: it has to keep the state from before the failed seek, while
        // after refers to the live engine.
        const AudioParserBase before = engine(p.handle);
        const int64_t position = host.position();

        host.faults.fail_seek_call = host.seeks + 1;
        uint64_t t = 3000000;
        EXPECT_EQ(seek(p.handle, t), RESULT_ERROR);
        EXPECT_EQ(t, 3000000u) << "the target is not written back";
        const AudioParserBase &after = engine(p.handle);
        EXPECT_EQ(after.read_pos, before.read_pos);
        EXPECT_EQ(after.first_after_seek, before.first_after_seek);
        EXPECT_EQ(after.time_base_us, before.time_base_us);
        EXPECT_EQ(host.position(), position);

        // The sixth frame, stamped as if no seek had been asked for.
        const testhost::Sample s = testhost::next_sample(host, p.handle);
        ASSERT_EQ(s.result, RESULT_OK);
        EXPECT_EQ(host.position() - int64_t(s.size), indexed ? int64_t(frame_start(5)) : 5 * 417);
        EXPECT_EQ(s.time_us, 5ull * 1152 * 1000000 / 44100);
        // A sample that follows a successful seek has flags 33, so 1 shows that the failed one
        // left no mark on delivery.
        EXPECT_EQ(s.flags, 1u);
    }
}

// The linear method divides by the duration, so zero needs its own path: the target becomes 0 and
// the file goes to the begin point.
TEST_F(SeekTest, ZeroDuration_PositionsAtBegin) {
    Host host = Host::memory(vbr_stream(300));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    p.handle->engine.duration_us = 0;
    uint64_t t = 5;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(host.position(), 0);
}

// The 50 frames last only about 1.3 s, yet a target of 9 s is neither clamped nor refused. The
// file is not moved, not even during the open, and the next sample simply takes the new time.
TEST_F(SeekTest, LiveStream_OnlyResetsTheClock) {
    Host host = Host::memory(build::frames(Header{}, 50));
    Parser p(host, CREATE_FLAGS_LIVE);
    ASSERT_EQ(p.result, RESULT_OK);
    uint64_t t = 9000000;
    ASSERT_EQ(seek(p.handle, t), RESULT_OK);
    EXPECT_EQ(t, 9000000u);
    EXPECT_EQ(host.seeks, 0);
    const testhost::Sample s = testhost::next_sample(host, p.handle);
    EXPECT_EQ(s.time_us, 9000000u);
    EXPECT_EQ(s.flags, 33u);
}

}  // namespace
