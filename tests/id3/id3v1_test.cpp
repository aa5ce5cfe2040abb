// The trailing ID3v1 record: loading, the field walk, and values as the
// reader stores them.
#include <cstring>

#include "build/builder.h"
#include "id3_support.h"

namespace {

using namespace id3test;

class Id3v1 : public Id3Test {};

// The 128-byte record becomes the last part of a longer file, at offset 500.
Bytes file_with_v1(const Bytes &record) { return cat({build::junk(500), record}); }

TEST_F(Id3v1, Reader_V11Record_FieldsAndTrackDigit) {
    Reader r(file_with_v1(build::id3v1("Title", "Artist", "Album", "1999", "Comment", 7, 17)));
    ASSERT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(ID3Ver(&r.reader->core), ID3_V1_1);
    EXPECT_EQ(r.text(META_TITLE), "Title");
    EXPECT_EQ(r.text(META_ARTIST), "Artist");
    EXPECT_EQ(r.text(META_ALBUM), "Album");
    EXPECT_EQ(r.text(META_YEAR), "1999");
    // Track and genre are single binary bytes in the record. The reader gives them as decimal
    // text, so genre byte 17 reads "17" and not a genre name.
    EXPECT_EQ(r.text(META_TRACK_NUMBER), "7");
    EXPECT_EQ(r.text(META_GENRE), "17");
    // ID3v1 has none of these, and never a picture or gapless values.
    for (uint32_t id : {META_ALBUM_ARTIST, META_COPYRIGHT, META_COMPOSER, META_DISC_NUMBER, META_ARTWORK,
                        META_ENCODER_DELAY, META_ENCODER_PADDING})
        EXPECT_EQ(r.get(id).data, nullptr) << id;
    // The record at the end does not count towards the ID3v2 size.
    EXPECT_EQ(r.id3v2_size(), 0u);
    EXPECT_EQ(r.host.position(), r.position_before);
}

TEST_F(Id3v1, Walk_ByVersion_VisitsFieldsWithTheirLengths) {
    struct Case {
        Bytes record;
        uint32_t version;
        std::vector<std::string> ids;
        // Sizes are the fixed field widths, not the text lengths: the title "t" still counts 30.
        // In 1.1 the comment area of 30 bytes is split, 29 for COM including the zero before the
        // track, and 1 for TRK.
        std::vector<uint32_t> sizes;
    } cases[] = {
        {build::id3v1("t", "a", "b", "2000", std::string(30, 'c')), ID3_V1,
         {"TT2", "TP1", "TAL", "TYE", "COM", "TCO"}, {30, 30, 30, 4, 30, 1}},
        {build::id3v1("t", "a", "b", "2000", "c", 3), ID3_V1_1,
         {"TT2", "TP1", "TAL", "TYE", "COM", "TRK", "TCO"}, {30, 30, 30, 4, 29, 1, 1}},
    };
    for (const Case &c : cases) {
        ID3Core core;
        ID3CoreInit(&core, &testhost::Memory::ops(), 1);
        ASSERT_EQ(ID3V1Parse(&core, c.record.data()), ID3_OK);
        EXPECT_EQ(ID3Ver(&core), c.version);
        // The fields start right after the three bytes of "TAG".
        EXPECT_EQ(core.frame_start, 3u);
        FrameIterator it;
        IteratorInit(&it, &core, nullptr);
        std::vector<std::string> ids;
        std::vector<uint32_t> sizes;
        for (; !Miss(&it); IteratorNext(&it)) {
            char *id = nullptr;
            FetchFrameID(&it, &id);
            ids.push_back(id);
            // The identifier is a block from the test allocator, so it is given back in each round
            // to keep the leak check in TearDown balanced.
            testhost::Memory::ops().Free(id);
            sizes.push_back(it.frame_size);
            // ID3v1 fields are bare bytes at fixed places, so there is no frame header to skip.
            EXPECT_EQ(GetHeadSize(&it), 0u);
        }
        IteratorExit(&it);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(sizes, c.sizes);
        // Four-character identifiers never match an ID3v1 field.
        IteratorInit(&it, &core, "TIT2");
        EXPECT_EQ(Miss(&it), 1u);
        IteratorExit(&it);
        // Each case sets up its own core, so it is also released within the loop, after both
        // iterators are closed.
        ID3CoreExit(&core);
    }
}

TEST_F(Id3v1, Values_ByteCases_AsStoredByTheReader) {
    auto record = [](auto edit) {
        // The comment fills all 30 bytes, so byte 125 is not zero and the record counts as 1.0
        // until an edit changes that. Edits use record offsets: the title starts at 3, the comment
        // at 97, the track is at 126 and the genre at 127. Setting byte 125 to 0 and byte 126 to
        // 255 makes a 1.1 record with track 255.
        Bytes r = build::id3v1("", "", "", "", std::string(30, 'c'));
        edit(r);
        return r;
    };
    struct Case {
        const char *name;
        Bytes record;
        uint32_t id;
        uint32_t convert;
        std::optional<std::string> expected;  // hex
    } cases[] = {
        {"title 41 E9 converted", record([](Bytes &r) { r[3] = 0x41, r[4] = 0xE9; }), META_TITLE, 1, "41 C3 A9"},
        {"title 41 E9 raw", record([](Bytes &r) { r[3] = 0x41, r[4] = 0xE9; }), META_TITLE, 0, "41 E9"},
        {"title of 30 blanks kept", record([](Bytes &r) { std::memset(&r[3], ' ', 30); }), META_TITLE, 1,
         hex(std::string(30, ' '))},
        {"title of 30 bytes, no NUL", record([](Bytes &r) { std::memset(&r[3], 'x', 30); }), META_TITLE, 0,
         hex(std::string(30, 'x'))},
        {"empty title absent", record([](Bytes &) {}), META_TITLE, 1, std::nullopt},
        {"genre 255", record([](Bytes &r) { r[127] = 255; }), META_GENRE, 1, hex("255")},
        {"genre 0", record([](Bytes &r) { r[127] = 0; }), META_GENRE, 1, hex("0")},
        {"v1.0 has no track", record([](Bytes &) {}), META_TRACK_NUMBER, 1, std::nullopt},
        // A 1.0 comment padded with zeros looks like 1.1 with track 0.
        {"short 1.0 comment is track 0", record([](Bytes &r) { std::memset(&r[97 + 5], 0, 25); }),
         META_TRACK_NUMBER, 1, hex("0")},
        {"track 255", record([](Bytes &r) { r[125] = 0, r[126] = 255; }), META_TRACK_NUMBER, 1, hex("255")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(file_with_v1(c.record), c.convert);
        const auto v = r.text(c.id);
        // Hex keeps bytes such as a lone E9 readable in a failure message. An absent value stays
        // nullopt, so it is not mistaken for an empty string.
        EXPECT_EQ(v ? std::optional<std::string>(hex(*v)) : std::nullopt, c.expected);
    }
}

TEST_F(Id3v1, Parse_NoTagOrShortFile_NothingLoaded) {
    ID3Core core;
    ID3CoreInit(&core, &testhost::Memory::ops(), 1);
    Bytes record = build::id3v1("t", "a", "b", "2000", "c");
    // One wrong byte in the "TAG" marker is enough to make the record unrecognised.
    record[0] = 'X';
    EXPECT_EQ(ID3V1Parse(&core, record.data()), ID3_FAIL);
    // A refused record leaves nothing attached to the core, yet ID3CoreExit is still called to
    // pair with ID3CoreInit.
    EXPECT_EQ(core.tag_bytes, nullptr);
    EXPECT_EQ(ID3Ver(&core), ID3_NONE);
    ID3CoreExit(&core);

    // "TAG" at the start of a file shorter than 128 bytes is not at the end.
    Bytes tiny = {'T', 'A', 'G', 'x', 'y', 'z', 'w', 'v', 'u', 't', 's', 'r'};
    // These 12 bytes cannot hold a 128-byte record, so the marker alone must not produce a title.
    Reader r(tiny);
    EXPECT_EQ(r.text(META_TITLE), std::nullopt);
    // Exactly the record: it is both the start and the end.
    Reader only(build::id3v1("Only", "", "", "", ""));
    EXPECT_EQ(only.text(META_TITLE), "Only");
}

}  // namespace
