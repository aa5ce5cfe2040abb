// The open sequence on built streams: begin point, probe, duration, tag frame.
#include "engine/engine_support.h"

using namespace enginetest;

namespace {

using Open = EngineTest;

// The duration comes from all bytes after the junk, the 128-byte tag included: (125100 + 128) *
// 8000000 / 128000 = 7826750 microseconds, of which the tag accounts for 8000.
TEST_F(Open, ConstantBitRateAfterJunkAndBeforeId3v1_DurationCountsTheTrailingTag) {
    const Header h;  // 417-byte frames at 128 kbit/s
    const Bytes junk = build::junk(3000);
    const Bytes audio = build::frames(h, 300);
    const Bytes v1 = build::id3v1("t", "a", "b", "2001", "c");
    Host host = Host::memory(build::concat({junk, audio, v1}));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const AudioParserBase &e = engine(p.handle);
    EXPECT_EQ(e.data_begin, junk.size());
    EXPECT_EQ(e.read_pos, junk.size());
    // Delivery starts from the current file position, so the open has to end at the first frame
    // and not where its probing stopped.
    EXPECT_EQ(host.position(), int64_t(junk.size()));
    EXPECT_EQ(e.cbr, 1u);
    EXPECT_EQ(e.avg_bit_rate, 128000u);
    EXPECT_EQ(e.duration_us, uint64_t(audio.size() + v1.size()) * 8000000 / 128000);
    EXPECT_EQ(e.sample_rate, 44100u);
    EXPECT_EQ(e.channels, 2u);
    EXPECT_EQ(e.use_toc, 0u);
    // No duration query has run yet, and the open itself makes no seek-table scan.
    EXPECT_EQ(e.index_ready, 0u);
}

// A first frame at every offset around the chunk boundary and the carry cap
// is found at its absolute position.
TEST_F(Open, FirstFrameAroundChunkBoundaries_FoundAtItsOffset) {
    const Header h;
    // Chunks are 16384 bytes. At 16380 the 4-byte frame header just fits into the first chunk,
    // from 16381 to 16383 it is split over two, and 40000 lies in the third.
    for (size_t offset : {0u, 1u, 8190u, 8193u, 16379u, 16380u, 16381u, 16383u, 16384u, 16385u, 16388u, 16800u,
                          24576u, 40000u}) {
        testhost::Memory::reset();
        // The second argument changes with the offset, so the rounds do not all share one junk
        // pattern.
        Host host = Host::memory(build::concat({build::junk(offset, uint32_t(offset + 7)), build::frames(h, 100)}));
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK) << offset;
        EXPECT_EQ(engine(p.handle).data_begin, offset);
        testhost::Sample s = testhost::next_sample(host, p.handle);
        EXPECT_EQ(s.result, RESULT_OK);
        // A full 417-byte sample confirms that the reported offset is a real frame start and that
        // delivery begins there.
        EXPECT_EQ(s.size, 417u) << offset;
    }
}

TEST_F(Open, VariableBitRateInLastSegment_NotConstant) {
    Header a, b;
    b.bit_rate = 192;
    // 60000 bytes each of start and middle at 128 kbit/s, the end at 192.
    Host host = Host::memory(build::concat({build::frames(a, 400), build::frames(b, 100)}));
    // The probe looks at three stretches of 32768 bytes: start, middle and end. In these 229400
    // bytes the 192 kbit/s part begins at 166800, so only the last stretch, from 196632 on, sees
    // the higher rate. The average must then fall between the two rates.
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(engine(p.handle).cbr, 0u);
    EXPECT_GT(engine(p.handle).avg_bit_rate, 128000u);
    EXPECT_LT(engine(p.handle).avg_bit_rate, 192000u);
}

// The file has 2085000 bytes, but the open may read at most 131211 of them. Six probe chunks are
// three stretches of two chunks each, whatever the length of the file.
TEST_F(Open, ProbeOfLongFile_ReadsSixChunksAndOneLastByte) {
    const Header h;
    Host host = Host::memory(build::frames(h, 5000));  // about 2 MB
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    // header read + begin-point chunk + 6 probe chunks + at most 1 byte of a closing request
    EXPECT_LE(host.bytes_read, 16384u * 8 + 1 + 10 + 128);  // and the tag reader: 10 header bytes, a 128-byte ID3v1 look
    EXPECT_EQ(engine(p.handle).cbr, 1u);
}

TEST_F(Open, XingTagWithToc_DurationFromTagFrameSkippedSeeksByToc) {
    const Header h;
    build::XingTag tag;
    tag.frames = 1000;
    tag.bytes = 417 * 1000;
    build::linear_toc(tag.toc);
    tag.lame = true;
    tag.delay = 576;
    tag.padding = 1000;
    const Bytes xing = build::xing_frame(h, tag);
    Host host = Host::memory(build::concat({xing, build::frames(h, 1000)}));
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    const AudioParserBase &e = engine(p.handle);
    EXPECT_EQ(e.data_begin, xing.size());
    // The tag's frame count decides: 1000 * 1152 samples at 44100 Hz are 26122448 microseconds.
    EXPECT_EQ(e.duration_us, 1000ull * 1152 * 1000000 / 44100);
    // All audio frames have the same rate, yet a tag with a table of contents makes the stream
    // count as variable. The same kind of stream without the table keeps cbr at 1 in the next
    // test.
    EXPECT_EQ(e.cbr, 0u);
    EXPECT_EQ(e.use_toc, 1u);
    // Set by the open itself, although no duration query has run: the tag has already supplied the
    // duration.
    EXPECT_EQ(e.index_ready, 1u);
    // The average follows from the tag's byte count and duration, giving 127706 and not the
    // nominal 128000 of the frame headers.
    EXPECT_EQ(e.avg_bit_rate, uint32_t(uint64_t(tag.bytes) * 8000000 / e.duration_us));
    uint32_t kind = 0, size = 0;
    const uint8_t *value = nullptr;
    ASSERT_EQ(MP3ParserGetMetaData(p.handle, META_ENCODER_DELAY, &kind, &value, &size), RESULT_OK);
    EXPECT_EQ(kind, META_KIND_UINT32);
    EXPECT_EQ(size, 4u);
    // The value is read through a uint32_t pointer, so its four bytes are expected in the
    // machine's own byte order.
    EXPECT_EQ(*reinterpret_cast<const uint32_t *>(value), 576u);
    ASSERT_EQ(MP3ParserGetMetaData(p.handle, META_ENCODER_PADDING, &kind, &value, &size), RESULT_OK);
    EXPECT_EQ(*reinterpret_cast<const uint32_t *>(value), 1000u);
    // the tag frame is never delivered
    testhost::Sample s = testhost::next_sample(host, p.handle);
    EXPECT_EQ(s.size, 417u);
    EXPECT_EQ(s.time_us, 0u);
}

TEST_F(Open, XingWithoutTocOrVbri_DurationFromTagButNoTocSeeking) {
    const Header h;
    build::XingTag tag;
    tag.frames = 500;
    tag.bytes = 417 * 500;
    tag.with_toc = false;
    // Both kinds of tag frame must lead to the same result. The list keeps its two elements alive
    // for the whole loop, so the reference stays valid.
    for (const Bytes &first : {build::xing_frame(h, tag), build::vbri_frame(h, 500, 417 * 500)}) {
        testhost::Memory::reset();
        Host host = Host::memory(build::concat({first, build::frames(h, 500)}));
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        const AudioParserBase &e = engine(p.handle);
        EXPECT_EQ(e.duration_us, 500ull * 1152 * 1000000 / 44100);
        EXPECT_EQ(e.use_toc, 0u);
        EXPECT_EQ(e.cbr, 1u);
        // The tag frame is skipped even when it offers no table, so playback starts with real
        // audio.
        EXPECT_EQ(e.data_begin, first.size());
    }
}

TEST_F(Open, EncoderTagWithoutToc_GaplessAnswerSurvivesTheDurationScan) {
    Header a, b;
    b.bit_rate = 160;
    build::XingTag tag;
    tag.frames = 400;
    tag.with_toc = false;
    tag.lame = true;
    tag.delay = 576;
    tag.padding = 1234;
    Bytes bytes = build::xing_frame(a, tag);
    for (int i = 0; i < 400; ++i) {
        const Bytes f = build::frame(i % 2 ? b : a);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    Host host = Host::memory(bytes);
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    ASSERT_EQ(engine(p.handle).cbr, 0u);
    // The first pass asks before any scan, and its duration query then scans. The second pass asks
    // for the same value again afterwards.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t kind = 0, size = 0;
        const uint8_t *value = nullptr;
        ASSERT_EQ(MP3ParserGetMetaData(p.handle, META_ENCODER_PADDING, &kind, &value, &size), RESULT_OK) << pass;
        ASSERT_EQ(size, 4u);
        EXPECT_EQ(*reinterpret_cast<const uint32_t *>(value), 1234u) << pass;
        uint64_t d = 0;
        MP3ParserGetTrackDuration(p.handle, 0, &d);  // scans: the first-frame record now describes audio
    }
    // The scan has overwritten frame_info with an ordinary audio frame, so the 1234 of the second
    // pass must have been kept somewhere else.
    EXPECT_EQ(engine(p.handle).frame_info.gapless_present, 0u);
}

TEST_F(Open, LargeLeadingTag_SkippedAndHeldOnceAtPeak) {
    const Bytes tag = build::id3v2_tag(3, {build::id3v2_text_frame(3, "TIT2", "big")}, 200000);
    Host host = Host::memory(build::concat({tag, build::frames(Header{}, 300)}));
    // Restarts the memory counters just before the open, so that the peak belongs to the parser's
    // work.
    testhost::Memory::reset();
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(engine(p.handle).data_begin, tag.size());
    // The allowance above the tag itself is 65536 bytes; a second copy of any larger tag would
    // exceed it.
    EXPECT_LE(testhost::Memory::peak_bytes(), tag.size() + 65536);
}

TEST_F(Open, SizeCallbackAnswersZero_StreamBecomesLive) {
    Host host = Host::memory(build::frames(Header{}, 100));
    host.faults.zero_size = true;
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    EXPECT_EQ(engine(p.handle).stream_flags, 3u);
    // With no size known, the largest 64-bit value serves as the end, so no position counts as
    // past it. No duration can be derived from that, hence the 0 below.
    EXPECT_EQ(engine(p.handle).data_end, ~uint64_t(0));
    EXPECT_EQ(engine(p.handle).duration_us, 0u);
}

TEST_F(Open, Rejections_GiveTheirCodes) {
    const Header h;
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t result;
    };
    const Case cases[] = {
        {"no frame at all", build::junk(40000), RESULT_ERROR},
        {"a single frame cannot be confirmed", build::frame(h), RESULT_ERROR},
        {"empty file: no size, so a stream still arriving", Bytes{}, RESULT_OK},
    };
    for (const Case &c : cases) {
        testhost::Memory::reset();
        Host host = Host::memory(c.bytes);
        {
            // The inner block destroys the parser before the checks that follow, which expect all
            // memory returned and the file closed exactly once, after a failed open as well as a
            // successful one.
            Parser p(host);
            EXPECT_EQ(p.result, c.result) << c.what;
        }
        EXPECT_EQ(testhost::Memory::live_blocks(), 0) << c.what;
        EXPECT_EQ(host.closes, 1) << c.what;
    }
}

TEST_F(Open, HostFaults_CleanFailures) {
    const Bytes bytes = build::frames(Header{}, 400);
    {
        Host host = Host::memory(bytes);
        host.faults.fail_all_seeks = true;
        Parser p(host);
        EXPECT_EQ(p.result, RESULT_ERROR);  // the seek before the header read
    }
    {
        Host host = Host::memory(bytes);
        // Failing from the first read on stops the open after the file has been opened, so the
        // host must still see one close.
        host.faults.fail_reads_from = 1;
        Parser p(host);
        EXPECT_EQ(p.result, RESULT_ERROR);
        EXPECT_EQ(host.closes, 1);
    }
    {
        Host host = Host::memory(bytes);
        host.faults.max_read = 1;  // a host that serves one byte per call
        Parser p(host);
        EXPECT_EQ(p.result, RESULT_ERROR);  // the first chunk comes back short: no frame in one byte
    }
    {
        // The last seek of the open puts the file at the first frame; delivery
        // would otherwise start wherever the probe stopped, with time 0.
        int seeks = 0;
        {
            Host clean = Host::memory(bytes);
            Parser p(clean);
            ASSERT_EQ(p.result, RESULT_OK);
            // A clean run on the same bytes counts the seeks of an open. Since the open repeats
            // the same steps, that count is also the number of its last seek.
            seeks = clean.seeks;
        }
        Host host = Host::memory(bytes);
        host.faults.fail_seek_call = seeks;
        Parser p(host);
        EXPECT_EQ(p.result, RESULT_ERROR);
        EXPECT_EQ(host.closes, 1);
    }
}

// A read that comes back empty ends the begin-point search early; the probe
// then finds the first frame in its second chunk, where it straddles the
// boundary, and the begin point must still be that frame, whichever read it is.
TEST_F(Open, ReadReturnsNothingDuringTheOpen_BeginPointStillTheFirstFrame) {
    // With 16382 bytes of junk the first frame's header has two bytes before the 16384 boundary
    // and two after it.
    const Bytes junk = build::junk(16382);
    const Bytes bytes = build::concat({junk, build::frames(Header{}, 400)});
    int reads = 0;  // the reads of the open
    {
        Host clean = Host::memory(bytes);
        Parser p(clean);
        ASSERT_EQ(p.result, RESULT_OK);
        reads = clean.reads;
    }
    for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " returns 0");
        Host host = Host::memory(bytes);
        host.faults.fail_read_call = n;
        host.faults.read_failure = testhost::ReadFailure::Nothing;
        Parser p(host);
        // Some of these reads may be ones the open cannot do without, so a refused open is
        // accepted. What is tested is that an open which succeeds has the right begin point.
        if (!p) continue;
        EXPECT_EQ(engine(p.handle).data_begin, junk.size());
        uint64_t t = 0;
        ASSERT_EQ(seek(p.handle, t), RESULT_OK);
        const testhost::Sample s = testhost::next_sample(host, p.handle);
        ASSERT_EQ(s.result, RESULT_OK);
        // The position after delivery minus the sample size is where the frame began. It must be
        // byte 16382, which shows that seeking to 0 uses the same begin point.
        EXPECT_EQ(host.position() - int64_t(s.size), int64_t(junk.size()));
    }
}

}  // namespace

namespace {

using Open = EngineTest;

// The open's reads: the first 32 KiB (the tag's header, the file-header
// step, the begin point and the probe's first segment), one read each for
// the middle and end segments, the end one holding the ID3v1 record; a tag
// longer than the first read costs the rest of it and the chunk after it.
TEST_F(Open, ReadPlan_FewReadsNoneOfZeroBytes) {
    const Header h;
    const Bytes audio = build::frames(h, 5000);  // about 2 MB
    const Bytes v1 = build::id3v1("t", "a", "b", "2001", "c");
    const Bytes small_tag = build::id3v2_tag(3, {build::id3v2_text_frame(3, "TIT2", "small")}, 1000);
    const Bytes large_tag = build::id3v2_tag(3, {build::id3v2_text_frame(3, "TIT2", "large")}, 100000);
    struct Case {
        const char *what;
        Bytes bytes;
        int reads;
    };
    const Case cases[] = {
        {"audio", audio, 3},
        {"audio and ID3v1", build::concat({audio, v1}), 3},
        {"a small ID3v2 tag, audio and ID3v1", build::concat({small_tag, audio, v1}), 4},
        {"a 100 KB ID3v2 tag, audio and ID3v1", build::concat({large_tag, audio, v1}), 5},
        {"a file shorter than the first read", build::frames(h, 50), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::Memory::reset();
        Host host = Host::memory(c.bytes);
        {
            Parser p(host);
            ASSERT_EQ(p.result, RESULT_OK);
            EXPECT_EQ(host.reads, c.reads);
            EXPECT_EQ(host.empty_reads, 0);
            EXPECT_LE(host.bytes_read, 3u * 32768 + 1 + 32768 + c.bytes.size() - audio.size());
            EXPECT_EQ(engine(p.handle).cbr, 1u);
        }
        EXPECT_LE(testhost::Memory::peak_bytes(), 65536u + (c.bytes.size() - audio.size()));
    }
}

// A header written into a frame body exactly where the probe's middle or end
// segment begins is no frame: after the skip the probe has lost the stream,
// and the first frame it finds there needs the next header's confirmation
// like any frame found after passed-over bytes. Taken on its own header, a
// 64 kbit/s one made this 128 kbit/s file variable, its bit rate an average
// of both, and the duration query scan the whole file.
TEST_F(Open, FalseHeaderAtAProbeSegmentsFirstByte_NotTakenForAFrame) {
    const Header h;  // 417 bytes, 128 kbit/s
    const int count = 5000;
    const uint64_t span = uint64_t(h.frame_length()) * count;
    const uint64_t skip = (span - 98304) / 2;
    for (const uint64_t at : {32768 + skip, 65536 + 2 * skip}) {
        SCOPED_TRACE(at);
        ASSERT_GT(at % h.frame_length(), 4u) << "not inside a frame body";
        Bytes bytes = build::frames(h, count);
        const uint8_t false_header[] = {0xFF, 0xFB, 0x50, 0x00};  // MPEG-1 Layer III, 64 kbit/s, 44.1 kHz
        std::memcpy(&bytes[at], false_header, sizeof false_header);
        testhost::Memory::reset();
        Host host = Host::memory(bytes);
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        EXPECT_EQ(engine(p.handle).cbr, 1u);
        EXPECT_EQ(engine(p.handle).avg_bit_rate, 128000u);
        uint32_t size = 0;
        EXPECT_EQ(MP3ParserExportIndex(p.handle, nullptr, &size), RESULT_OK);
        EXPECT_EQ(size, 32u) << "a constant bit rate needs no index";
    }
}

// The open's first seek puts the file at its start, where a leading tag is
// looked for. When it fails, the bytes read next would come from wherever the
// file stands, and a tag's sync words would be taken for frames: the open
// fails, as it does when its last seek fails.
TEST_F(Open, FirstSeekFails_OpenFails) {
    const Bytes tag = build::id3v2_tag(3, {build::id3v2_frame(3, "APIC", build::frames(Header{}, 10))}, 0);
    Host host = Host::memory(build::concat({tag, build::frames(Header{}, 400)}));
    host.faults.fail_seek_call = 1;
    {
        Parser p(host);
        EXPECT_EQ(p.result, RESULT_ERROR);
        EXPECT_EQ(p.handle, nullptr);
    }
    EXPECT_EQ(host.closes, 1);
}

}  // namespace

namespace {

using Open = EngineTest;

// The stream description's has_id3v1 says whether the last 128 bytes are an
// ID3v1 record, behind an ID3v2 tag too; the values still come from the
// ID3v2 tag alone.
TEST_F(Open, Id3v1BehindAnId3v2Tag_DescribedButNotMerged) {
    const Bytes v2 = build::id3v2_tag(3, {build::id3v2_text_frame(3, "TIT2", "front")}, 100);
    const Bytes v1 = build::id3v1("back", "artist", "album", "2001", "c");
    const Bytes audio = build::frames(Header{}, 400);
    for (const bool with_v1 : {false, true}) {
        SCOPED_TRACE(with_v1);
        testhost::Memory::reset();
        Host host = Host::memory(with_v1 ? build::concat({v2, audio, v1}) : build::concat({v2, audio}));
        Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        Mp3StreamInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(MP3ParserGetStreamInfo(p.handle, &info), RESULT_OK);
        EXPECT_EQ(info.has_id3v1, with_v1 ? 1u : 0u);
        uint32_t kind = 0, size = 0;
        const uint8_t *value = nullptr;
        ASSERT_EQ(MP3ParserGetMetaData(p.handle, META_TITLE, &kind, &value, &size), RESULT_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(value), size), "front");
        EXPECT_EQ(MP3ParserGetMetaData(p.handle, META_ARTIST, &kind, &value, &size), RESULT_OK);
        EXPECT_EQ(size, 0u) << "the ID3v1 artist is not merged in";
    }
}

}  // namespace
