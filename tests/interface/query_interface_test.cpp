// The discovery function and the fixed answers of the entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "mp3parser.h"

namespace {

// Checks that numeric ids are turned into the right function pointers, and how the entry points
// answer when called without a parser. The ids listed here are the reference for a sweep over 0 to
// 399, which asks only whether a pointer comes back, so an id added to the lookup in that range
// has to be added here too. A second table then ties ids to functions by comparing addresses. The
// last test skips the lookup and calls the functions directly with a null handle.
const std::set<uint32_t> kSupported = {0, 1, 2, 5, 10, 11, 12, 20, 21, 23, 25, 30, 31, 36, 37, 60, 61, 62,
                                       100, 101, 105, 115, 120};

// Gives the sweep a non-null starting value for the slot; only its address counts, it is not
// called.
void not_an_entry_point() {}

TEST(QueryInterface_EveryId_AnswersOkWithEntryOnlyForKnownIds, Table) {
    for (uint32_t id = 0; id < 400; ++id) {
        ParserEntryPoint entry = not_an_entry_point;  // the slot is cleared first
        ASSERT_EQ(ZelParserQueryInterface(id, &entry), RESULT_OK) << id;
        // Works in both directions: id 5 must yield a pointer, while id 3 must turn the preset
        // slot into null. A lookup that left the slot untouched for unknown ids would fail here.
        EXPECT_EQ(entry != nullptr, kSupported.count(id) == 1) << "id " << id;
    }
    ParserEntryPoint entry = nullptr;
    // The largest 32-bit id is still answered with RESULT_OK: an unknown id shows in the null
    // slot, not in the return value.
    EXPECT_EQ(ZelParserQueryInterface(0xFFFFFFFFu, &entry), RESULT_OK);
    EXPECT_EQ(entry, nullptr);
}

// Id 0 is a known one, so the null slot alone causes the error.
TEST(QueryInterface_NullSlot, ReturnsInvalidParam) { EXPECT_EQ(ZelParserQueryInterface(0, nullptr), RESULT_INVALID_PARAM); }

// The functions have different signatures, so each is cast to the common pointer type just to
// compare addresses. Calling through entry would first need a cast back to the real signature.
TEST(QueryInterface_Ids_MapToTheNamedEntryPoints, Table) {
    const struct {
        uint32_t id;
        ParserEntryPoint fn;
    } cases[] = {
        {QID_VERSION_INFO, reinterpret_cast<ParserEntryPoint>(MP3ParserVersionInfo)},
        {QID_CREATE_PARSER, reinterpret_cast<ParserEntryPoint>(MP3CreateParser)},
        {QID_DELETE_PARSER, reinterpret_cast<ParserEntryPoint>(MP3DeleteParser)},
        {QID_CREATE_PARSER2, reinterpret_cast<ParserEntryPoint>(MP3CreateParser2)},
        {QID_INITIALIZE_INDEX, reinterpret_cast<ParserEntryPoint>(MP3ParserInitializeIndex)},
        {QID_IMPORT_INDEX, reinterpret_cast<ParserEntryPoint>(MP3ParserImportIndex)},
        {QID_EXPORT_INDEX, reinterpret_cast<ParserEntryPoint>(MP3ParserExportIndex)},
        {QID_IS_SEEKABLE, reinterpret_cast<ParserEntryPoint>(MP3ParserIsSeekable)},
        {QID_MOVIE_DURATION, reinterpret_cast<ParserEntryPoint>(MP3ParserGetMovieDuration)},
        {QID_META_DATA, reinterpret_cast<ParserEntryPoint>(MP3ParserGetMetaData)},
        {QID_NUM_TRACKS, reinterpret_cast<ParserEntryPoint>(MP3ParserGetNumTracks)},
        {QID_TRACK_TYPE, reinterpret_cast<ParserEntryPoint>(MP3ParserGetTrackType)},
        {QID_TRACK_DURATION, reinterpret_cast<ParserEntryPoint>(MP3ParserGetTrackDuration)},
        {QID_BIT_RATE, reinterpret_cast<ParserEntryPoint>(MP3ParserGetBitRate)},
        {QID_CODEC_SPECIFIC_INFO, reinterpret_cast<ParserEntryPoint>(MP3ParserGetCodecSpecificInfo)},
        {QID_AUDIO_NUM_CHANNELS, reinterpret_cast<ParserEntryPoint>(MP3ParserGetAudioNumChannels)},
        {QID_AUDIO_SAMPLE_RATE, reinterpret_cast<ParserEntryPoint>(MP3ParserGetAudioSampleRate)},
        {QID_AUDIO_BITS_PER_SAMPLE, reinterpret_cast<ParserEntryPoint>(MP3ParserGetAudioBitsPerSample)},
        {QID_GET_READ_MODE, reinterpret_cast<ParserEntryPoint>(MP3ParserGetReadMode)},
        {QID_SET_READ_MODE, reinterpret_cast<ParserEntryPoint>(MP3ParserSetReadMode)},
        {QID_ENABLE_TRACK, reinterpret_cast<ParserEntryPoint>(MP3ParserEnableTrack)},
        {QID_FILE_NEXT_SAMPLE, reinterpret_cast<ParserEntryPoint>(MP3ParserGetFileNextSample)},
        {QID_SEEK, reinterpret_cast<ParserEntryPoint>(MP3ParserSeek)},
    };
    for (const auto &c : cases) {
        ParserEntryPoint entry = nullptr;
        ASSERT_EQ(ZelParserQueryInterface(c.id, &entry), RESULT_OK);
        EXPECT_EQ(entry, c.fn) << "id " << c.id;
    }
}

// EXPECT_STREQ compares characters, including the two spaces before "build", so a text assembled
// from the compiler's date and time macros would fail.
TEST(VersionInfo, IsTheExactText) {
    EXPECT_STREQ(MP3ParserVersionInfo(), "MP3PARSER_03.03.12  build on Sep 26 2022 16:20:36");
}

TEST(EntryPoints_NullHandle, ReturnInvalidParamAndWriteNothing) {
    // Both start at 77 and serve as output for call after call; the checks near the end show that
    // no rejected call wrote to them.
    uint32_t u = 77;
    uint64_t d = 77;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&u);
    EXPECT_EQ(MP3DeleteParser(nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserInitializeIndex(nullptr), RESULT_INVALID_PARAM);
    // Claims 40 bytes while p points at the 4 bytes of u, so the handle has to be rejected before
    // the data is read.
    EXPECT_EQ(MP3ParserImportIndex(nullptr, p, 40), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserExportIndex(nullptr, nullptr, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserIsSeekable(nullptr, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetMovieDuration(nullptr, &d), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetMetaData(nullptr, 0, &u, &p, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetNumTracks(nullptr, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetTrackType(nullptr, 0, &u, &u, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetTrackDuration(nullptr, 0, &d), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetBitRate(nullptr, 0, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetCodecSpecificInfo(nullptr, 0, &p, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetAudioNumChannels(nullptr, 0, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetAudioSampleRate(nullptr, 0, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetAudioBitsPerSample(nullptr, 0, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetAudioBlockAlign(nullptr, 0, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserGetReadMode(nullptr, &u), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserSetReadMode(nullptr, 0), RESULT_INVALID_PARAM);
    EXPECT_EQ(MP3ParserSeek(nullptr, 0, &d, 0), RESULT_INVALID_PARAM);
    EXPECT_EQ(u, 77u);
    EXPECT_EQ(d, 77u);
    EXPECT_EQ(MP3ParserEnableTrack(nullptr, 0, 1), RESULT_OK);  // checks nothing, not even the handle
}

}  // namespace
