// Creation and deletion of parser instances: pointer checks, flags, and the
// failure paths that must leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>

#include "build/builder.h"
#include "host/test_host.h"
#include "interface/parser_instance.h"

using testhost::Host;
using testhost::Memory;
using testhost::Parser;

namespace {

build::Bytes cbr_stream(int frames = 200) {
    // The frame length follows from 144 * 128000 / 44100 = 417.96, rounded down to 417 bytes
    // without padding.
    build::Header h;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo: 417 bytes
    return build::frames(h, frames);
}

class Instance : public ::testing::Test {
protected:
    // Clears the counters and any planned allocation failure of the previous test.
    void SetUp() override { Memory::reset(); }
    // Checks each test for leaks. Parser objects local to a test are gone by now; a handle created
    // directly has to be deleted by the test itself.
    void TearDown() override { EXPECT_EQ(Memory::live_blocks(), 0); }
};

TEST_F(Instance, CreateWithAnyNullPointer_InvalidParamAndSlotUntouched) {
    Host host = Host::memory(cbr_stream());
    // Never dereferenced. It only shows whether a refused creation wrote to the handle slot.
    const ParserHandle sentinel = reinterpret_cast<ParserHandle>(0x1);
    ParserHandle h = sentinel;
    const FileOps *f = &host.file_ops;
    const MemOps *m = &Memory::ops();
    const BufferOps *b = &host.buffer_ops;
    void *c = host.context();
    EXPECT_EQ(MP3CreateParser2(0, nullptr, m, b, c, &h), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3CreateParser2(0, f, nullptr, b, c, &h), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3CreateParser2(0, f, m, nullptr, c, &h), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3CreateParser2(0, f, m, b, nullptr, &h), RESULT_INVALID_PARAM);  // although only passed back
    EXPECT_EQ(MP3CreateParser2(0, f, m, b, c, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3CreateParser(0, f, m, b, nullptr, &h), RESULT_INVALID_PARAM);
    EXPECT_EQ(h, sentinel);
    EXPECT_EQ(host.opens, 0);
    // The pointer checks come first, so a refused call has neither opened the file nor allocated
    // anything.
    EXPECT_EQ(Memory::allocations(), 0);
}

TEST_F(Instance, OpenCallbackFails_OpenFailedRecordReleased) {
    Host host = Host::memory(cbr_stream());
    host.faults.fail_open = true;
    Parser p(host);
    EXPECT_EQ(p.result, RESULT_OPEN_FAILED);
    EXPECT_EQ(p.handle, nullptr);
    // The one allocation is the instance record, made before the file is opened. The fixture's
    // check at the end shows that it was freed again.
    EXPECT_EQ(Memory::allocations(), 1);
    // Nothing was opened, so there is nothing to close.
    EXPECT_EQ(host.closes, 0);
}

TEST_F(Instance, EngineRejectsFile_FileOpenedAndClosedOnceNothingLeft) {
    Host host = Host::memory(build::junk(50000));
    {
        // The inner scope ends the wrapper before the counts are read, so a second close from its
        // destructor would be noticed.
        Parser p(host);
        EXPECT_EQ(p.result, RESULT_ERROR);
        EXPECT_EQ(p.handle, nullptr);
    }
    EXPECT_EQ(host.opens, 1);
    EXPECT_EQ(host.closes, 1);
    EXPECT_TRUE(host.opens_were_null_rb);
}

TEST_F(Instance, CreationFlags_SelectLiveConversionAndAccurateSeeks) {
    // A live stream has no frames to count: its seeks stay as they are.
    const struct {
        // Bits 1 and 2 mean live only when both are set. Bit 16 turns the conversion off, and bit
        // 256 turns accurate seeks on unless the stream is live. The last two rows set all
        // remaining bits to show that they have no effect: ~0x13 still contains 256, ~0x113 does
        // not.
        uint32_t flags;
        bool live;
        uint32_t convert;
        uint32_t accurate;
    } cases[] = {
        {0, false, 1, 0},    {1, false, 1, 0},   {2, false, 1, 0},   {3, true, 1, 0},
        {16, false, 0, 0},   {19, true, 0, 0},   {256, false, 1, 1}, {259, true, 1, 0},
        {~uint32_t(0x13), false, 1, 1},          {~uint32_t(0x113), false, 1, 0},
    };
    for (const auto &c : cases) {
        Host host = Host::memory(cbr_stream());
        Parser p(host, c.flags);
        ASSERT_EQ(p.result, RESULT_OK) << c.flags;
        EXPECT_EQ((p.handle->engine.stream_flags & 3u) == 3u, c.live) << c.flags;
        EXPECT_EQ(p.handle->engine.id3_convert, c.convert) << c.flags;
        EXPECT_EQ(p.handle->engine.accurate.enabled, c.accurate) << c.flags;
        // The 9 is a marker, so the 0 channels expected of a live stream must really have been
        // written. The sample rate is 44100 in both modes.
        uint32_t rate = 0, channels = 9;
        MP3ParserGetAudioSampleRate(p.handle, 0, &rate);
        MP3ParserGetAudioNumChannels(p.handle, 0, &channels);
        EXPECT_EQ(rate, 44100u);
        EXPECT_EQ(channels, c.live ? 0u : 2u) << c.flags;
    }
}

TEST_F(Instance, LiveCreateParser_NothingReadAndNoReader) {
    Host host = Host::memory(cbr_stream());
    ParserHandle h = nullptr;
    // The first argument is a plain live switch here, whereas MP3CreateParser2 takes the flag
    // bits.
    ASSERT_EQ(MP3CreateParser(1, &host.file_ops, &Memory::ops(), &host.buffer_ops, host.context(), &h), RESULT_OK);
    EXPECT_EQ(host.reads, 0);
    // Preset to 7, so that the zeros expected below are answers and not leftovers.
    uint64_t d = 7;
    uint32_t bit_rate = 7, seekable = 0;
    EXPECT_EQ(MP3ParserGetMovieDuration(h, &d), RESULT_OK);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(MP3ParserGetBitRate(h, 0, &bit_rate), RESULT_OK);
    EXPECT_EQ(bit_rate, 0u);
    EXPECT_EQ(MP3ParserIsSeekable(h, &seekable), RESULT_OK);
    EXPECT_EQ(seekable, 1u);
    uint32_t kind = 99, size = 99;
    // Points at something that is not null, to show that the refused call clears the pointer as
    // well as the size.
    const uint8_t *value = reinterpret_cast<const uint8_t *>(&kind);
    EXPECT_EQ(MP3ParserGetMetaData(h, META_TITLE, &kind, &value, &size), RESULT_INVALID_PARAM);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(MP3DeleteParser(h), RESULT_OK);
}

TEST_F(Instance, CloseSlotNull_DeletionStillReleasesRecord) {
    Host host = Host::memory(cbr_stream());
    // The table of file operations is required, but its Close entry may be null; deletion then
    // skips the call and still frees the record.
    host.file_ops.Close = nullptr;
    ParserHandle h = nullptr;
    ASSERT_EQ(MP3CreateParser2(0, &host.file_ops, &Memory::ops(), &host.buffer_ops, host.context(), &h), RESULT_OK);
    EXPECT_EQ(MP3DeleteParser(h), RESULT_OK);
    EXPECT_EQ(host.closes, 0);
}

TEST_F(Instance, HostTablesOverwrittenAfterCreation_InstanceUsesItsCopies) {
    Host host = Host::memory(cbr_stream());
    // Local copies, so that clearing them below does not disturb the tables of the host or of the
    // memory counter.
    FileOps f = host.file_ops;
    MemOps m = Memory::ops();
    BufferOps b = host.buffer_ops;
    ParserHandle h = nullptr;
    ASSERT_EQ(MP3CreateParser2(0, &f, &m, &b, host.context(), &h), RESULT_OK);
    // From here on the caller's tables hold only empty slots. Reading a sample, freeing the record
    // and closing the file can work only through the instance's own copies.
    f = FileOps{};
    m = MemOps{};
    b = BufferOps{};
    testhost::Sample s = testhost::next_sample(host, h);
    EXPECT_EQ(s.result, RESULT_OK);
    EXPECT_EQ(s.size, 417u);
    EXPECT_EQ(MP3DeleteParser(h), RESULT_OK);
    EXPECT_EQ(host.closes, 1);
}

TEST_F(Instance, FixedAnswers) {
    Host host = Host::memory(cbr_stream());
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    ParserHandle h = p.handle;
    // The fifth pointer must not be null, but nothing is stored through it, so 1234 has to
    // survive.
    uint32_t v = 0, type = 0, codec = 0, fifth = 1234;
    EXPECT_EQ(MP3ParserGetNumTracks(h, &v), RESULT_OK);
    EXPECT_EQ(v, 1u);
    // Track 10 is still accepted and 11 is refused, even though the file reports a single track.
    EXPECT_EQ(MP3ParserGetTrackType(h, 10, &type, &codec, &fifth), RESULT_OK);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(codec, 5u);
    EXPECT_EQ(fifth, 1234u);
    EXPECT_EQ(MP3ParserGetTrackType(h, 11, &type, &codec, &fifth), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetTrackType(h, 0, &type, &codec, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetReadMode(h, &v), RESULT_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(MP3ParserSetReadMode(h, 0), RESULT_OK);
    EXPECT_EQ(MP3ParserSetReadMode(h, 1), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(MP3ParserGetAudioBlockAlign(h, 0, &v), RESULT_OK);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(MP3ParserGetAudioBitsPerSample(h, 0, &v), RESULT_OK);
    EXPECT_EQ(v, 0u);
    // Aimed at v as a recognisable address. The call writes the size 0 over the 5 and leaves this
    // pointer alone.
    const uint8_t *data = reinterpret_cast<const uint8_t *>(&v);
    v = 5;
    EXPECT_EQ(MP3ParserGetCodecSpecificInfo(h, 0, &data, &v), RESULT_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(data, reinterpret_cast<const uint8_t *>(&v));  // the data slot is not written
    EXPECT_EQ(MP3ParserInitializeIndex(h), RESULT_OK);
}

TEST_F(Instance, IndexEntryPointsOnConstantBitRate) {
    Host host = Host::memory(cbr_stream());
    Parser p(host);
    ASSERT_EQ(p.result, RESULT_OK);
    uint32_t size = 0;
    // A null buffer asks for the size. At constant bit rate the image is the 32-byte header with
    // no payload.
    EXPECT_EQ(MP3ParserExportIndex(p.handle, nullptr, &size), RESULT_OK);
    EXPECT_EQ(size, 32u);
    uint8_t image[32] = {};
    // One byte short: the export is refused, and size keeps the caller's value and is not replaced
    // by the one needed.
    size = 31;
    EXPECT_EQ(MP3ParserExportIndex(p.handle, image, &size), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(size, 31u);
    size = 32;
    EXPECT_EQ(MP3ParserExportIndex(p.handle, image, &size), RESULT_OK);
    uint32_t kind = 0;
    // Copied out because the image is a byte array with no promised alignment; its fields are in
    // the host's byte order, so no conversion is needed.
    std::memcpy(&kind, image + 4, 4);
    EXPECT_EQ(kind, INDEX_KIND_TABLE);
    EXPECT_EQ(MP3ParserImportIndex(p.handle, image, 0), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserImportIndex(p.handle, image, 32), RESULT_INVALID_PARAM);  // header only: below 33
}

TEST_F(Instance, AllocationFailureSweep_EveryRunCleanUntilCreationSucceeds) {
    const build::Bytes bytes = cbr_stream();
    // Each run makes the n-th allocation fail, so creation is broken off one step later each time
    // and every cleanup path gets its turn.
    for (int n = 1; n < 50; ++n) {
        Host host = Host::memory(bytes);
        // Puts the count back to zero, so that n is counted from the start of this creation.
        Memory::reset();
        Memory::fail_at(n);
        Parser p(host);
        // Success means that creation finished before reaching the n-th allocation. There are no
        // further failure points to try and the sweep is complete.
        if (p.result == RESULT_OK) {
            // Success at n = 1 would mean that creation allocates nothing, and the sweep would
            // have tested nothing.
            EXPECT_GT(n, 1);
            return;
        }
        EXPECT_EQ(p.result, RESULT_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(p.handle, nullptr);
        // Checked while the wrapper still exists, so it is the failed creation itself that has to
        // have freed everything.
        EXPECT_EQ(Memory::live_blocks(), 0) << "allocation " << n;
        // Holds both for failures before the file is opened, 0 and 0, and for later ones, 1 and 1.
        EXPECT_EQ(host.closes, host.opens) << "allocation " << n;
        EXPECT_LE(host.opens, 1);
    }
    // Reached only if creation needs more than 48 allocations or keeps failing for another reason;
    // the bound stops the loop from running forever.
    FAIL() << "creation never succeeded";
}

}  // namespace
