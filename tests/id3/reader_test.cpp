// The reader as the engine and the host use it: creation over a host, which
// tag is used, the skipped size, the metadata table, gapless comments,
// allocation failures and the host's file position.
#include <cstring>

#include "build/builder.h"
#include "id3_support.h"

namespace {

using namespace id3test;

// Groups the reader tests under one suite name and takes its fixture behaviour unchanged from
// Id3Test.
class ReaderTest : public Id3Test {};

// Encoding byte 0 goes ahead of the text, so the frame carries one byte more than the text:
// "title" makes 6 data bytes, or a 16-byte frame in ID3v2.3 with its 10-byte header.
Bytes lf(int version, const std::string &id, const std::string &text) {
    return frame(version, id, text_data(0, bytes_of(text)));
}

// The text keys as a host sees them: the metadata ID, the key, and the
// ID3v2.3/2.4 and ID3v2.2 frames that feed it (none: no 2.2 frame does).
struct KeyRow {
    uint32_t id;
    const char *key;
    // v22 may be null, so a caller that builds ID3v2.2 frames has to test it before use. v23 is
    // set in each row and serves both 2.3 and 2.4.
    const char *v23, *v22;
};
constexpr KeyRow kKeyTable[] = {
    {META_ALBUM, "album", "TALB", "TAL"},
    {META_ARTIST, "artist", "TPE1", "TP1"},
    {META_COMPOSER, "composer", "TCOM", "TCM"},
    {META_GENRE, "genre", "TCON", "TCO"},
    {META_TITLE, "title", "TIT2", "TT2"},
    {META_YEAR, "year", "TYER", "TYE"},
    {META_TRACK_NUMBER, "tracknumber", "TRCK", "TRK"},
    {META_DISC_NUMBER, "discnumber", "TPOS", "TPA"},
    {META_COPYRIGHT, "copyright", "TCOP", nullptr},
    {META_ALBUM_ARTIST, "albumartist", "TPE2", "TP2"},
};

// One frame per key of the key table, text = the key's name.
Bytes all_keys(int version) {
    Bytes body;
    for (const KeyRow &row : kKeyTable) {
        // Version 4 takes the v23 column too, so a 2.4 tag built here carries the year as TYER,
        // not as TDRC.
        const char *id = version == 2 ? row.v22 : row.v23;
        if (id) body = cat({body, lf(version, id, row.key)});
    }
    return body;
}

const Bytes kAudio = build::frames(build::Header{}, 5);

// A reader created over `file` through a host that shows `faults` from the
// reader's first call on.
struct FaultyHostReader {
    testhost::Host host;
    ID3Parser *reader = nullptr;
    // The file is opened before the faults are set, so call numbers such as fail_read_call = 1
    // count from the reader's own calls. EXPECT is used because the fatal ASSERT macros return
    // from the function, which a constructor does not allow.
    FaultyHostReader(const Bytes &file, const testhost::FileFaults &faults) : host(testhost::Host::memory(file)) {
        void *handle = host.file_ops.Open(nullptr, "rb", host.context());
        host.faults = faults;
        EXPECT_EQ(ID3ParserCreate(&host.file_ops, &testhost::Memory::ops(), handle, host.context(), &reader, 1),
                  RESULT_OK);
    }
    // The null test matters because a failed creation leaves reader at its initial nullptr, and
    // ID3ParserDelete answers that with RESULT_INVALID_PARAM.
    ~FaultyHostReader() {
        if (reader) EXPECT_EQ(ID3ParserDelete(reader), RESULT_OK);
    }
    // The object owns the reader; a copy would delete the same reader a second time in its
    // destructor.
    FaultyHostReader(const FaultyHostReader &) = delete;
    // Absent covers three cases: no reader, a failing query, and a query that succeeds with null
    // data. The text is copied by its reported size, so it needs no terminator and may hold zero
    // bytes.
    std::optional<std::string> title() const {
        uint32_t kind = 0, size = 0;
        const uint8_t *data = nullptr;
        if (!reader || ID3ParserGetMetaData(reader, META_TITLE, &kind, &data, &size) != RESULT_OK || !data)
            return std::nullopt;
        return std::string(reinterpret_cast<const char *>(data), size);
    }
    uint32_t id3v2_size() const {
        uint32_t size = 0;
        EXPECT_EQ(ID3ParserGetID3V2Size(reader, &size), RESULT_OK);
        return size;
    }
};

TEST_F(ReaderTest, KeyTable_EveryVersion_EachIdAnswersItsFrame) {
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        // One tag feeds all ten lookups, so a frame stored under the wrong key shows up as a wrong
        // text: each frame's text is the name of its own key.
        const Bytes t = tag(version, 0, all_keys(version));
        Reader r(cat({t, kAudio}));
        ASSERT_EQ(r.result, RESULT_OK);
        // The skipped size counts the 10-byte tag header as well as the body, so it is the offset
        // at which the audio starts.
        EXPECT_EQ(r.id3v2_size(), t.size());
        for (const KeyRow &k : kKeyTable) {
            SCOPED_TRACE(k.key);
            if (version == 2 && !k.v22) {
                EXPECT_EQ(r.text(k.id), std::nullopt);  // no ID3v2.2 frame feeds it
            } else {
                EXPECT_EQ(r.text(k.id), k.key);
            }
        }
    }
}

TEST_F(ReaderTest, GetMetaData_IdsWithoutEntry_AbsentAndPointersStable) {
    Reader r(tag(3, 0, all_keys(3)));
    for (uint32_t id = 0; id < 64; ++id) {
        // These ten numbers stand for the ten rows of kKeyTable, which all_keys(3) fills
        // completely. They are written out as numbers, so changing the value of a metadata
        // constant breaks this test even when reader and table still agree.
        const bool has_entry = id == 0 || id == 2 || id == 3 || id == 4 || id == 6 || id == 8 || id == 12 ||
                               id == 23 || id == 33 || id == 40;
        const Value v = r.get(id);
        EXPECT_EQ(v.data != nullptr, has_entry) << id;
        // An ID without an entry is no error for the query: it reports null data and must also set
        // the kind to 0, so a caller can rely on either.
        if (!v.data) EXPECT_EQ(v.kind, 0u) << id;
        if (v.data) EXPECT_EQ(r.get(id).data, v.data) << "same pointer on every query";
    }
    uint32_t kind = 0, size = 0;
    const uint8_t *data = nullptr;
    // The reader and each of the three output pointers are required. One is null per call, so each
    // check is exercised by itself.
    EXPECT_EQ(ID3ParserGetMetaData(nullptr, 0, &kind, &data, &size), RESULT_INVALID_PARAM);
    EXPECT_EQ(ID3ParserGetMetaData(r.reader, 0, nullptr, &data, &size), RESULT_INVALID_PARAM);
    EXPECT_EQ(ID3ParserGetMetaData(r.reader, 0, &kind, nullptr, &size), RESULT_INVALID_PARAM);
    EXPECT_EQ(ID3ParserGetMetaData(r.reader, 0, &kind, &data, nullptr), RESULT_INVALID_PARAM);
}

TEST_F(ReaderTest, TagChoice_Cases_V2WinsV1FallbackAndSkippedSize) {
    const Bytes v1 = build::id3v1("v1 title", "v1 artist", "v1 album", "1990", "c");
    const Bytes v2 = tag(3, 0, lf(3, "TIT2", "v2 title"));
    // Damages one byte of an otherwise good tag. In the cases below offset 3 is the major version,
    // 5 the flags and 9 the last size byte, whose top bit must be clear in a synchsafe number.
    auto header_with = [&](size_t at, uint8_t value) {
        Bytes t = v2;
        t[at] = value;
        return t;
    };
    // The rejected headers are followed by an ID3v1 record, so they show two results at once: the
    // fallback is used, and the skipped size is 0 because a header that fails the check declares
    // nothing. The cut-short tag is 29 bytes (10 header, 10 frame header, 1 encoding, 8 text).
    // Without its last two bytes "v2 title" ends in zeros and reads as "v2 tit", while the size
    // stays 29. Nine bytes are too few for a tag header.
    struct Case {
        const char *name;
        Bytes file;
        const char *title;  // null: none
        uint32_t id3v2_size;
    } cases[] = {
        {"both tags: only ID3v2", cat({v2, kAudio, v1}), "v2 title", uint32_t(v2.size())},
        {"ID3v1 only", cat({kAudio, v1}), "v1 title", 0},
        {"major version 5", cat({header_with(3, 5), kAudio, v1}), "v1 title", 0},
        {"forbidden flag", cat({header_with(5, 0x10), kAudio, v1}), "v1 title", 0},
        {"bad synchsafe byte", cat({header_with(9, 0x80 | v2[9]), kAudio, v1}), "v1 title", 0},
        {"no tag", kAudio, nullptr, 0},
        {"only a tag", v2, "v2 title", uint32_t(v2.size())},
        {"tag cut short: missing bytes read as zero", Bytes(v2.begin(), v2.end() - 2), "v2 tit", uint32_t(v2.size())},
        {"nine bytes", Bytes(v2.begin(), v2.begin() + 9), nullptr, 0},
        {"nine bytes of an ID3v1 record", Bytes(v1.begin(), v1.begin() + 9), nullptr, 0},
        {"empty file", Bytes{}, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.file);
        // Creation succeeds for each file here, even an empty one; having no tag is a normal
        // result, not an error.
        ASSERT_EQ(r.result, RESULT_OK);
        EXPECT_EQ(r.text(META_TITLE), c.title ? std::optional<std::string>(c.title) : std::nullopt);
        EXPECT_EQ(r.id3v2_size(), c.id3v2_size);
        EXPECT_EQ(r.host.position(), r.position_before) << "creation restores the host's position";
        // The ID3v1 record has an album and the ID3v2 tag has none. The album must stay absent,
        // since the two tags are not merged field by field.
        if (std::string(c.name) == "both tags: only ID3v2") EXPECT_EQ(r.text(META_ALBUM), std::nullopt);
    }
}

TEST_F(ReaderTest, TagCutShort_BytesBeyondTheFileReadAsZero_FramesBeforeKept) {
    // The declared body runs 40 bytes past the file: those read as zero,
    // which is padding, so the frames that are there still load.
    const Bytes body = cat({lf(3, "TIT2", "title"), Bytes(40, 0)});
    // The title frame takes 16 bytes, so the tag is 10 + 16 + 40 = 66 bytes, of which the file
    // below keeps 26.
    const Bytes t = tag(3, 0, body);
    Reader r(Bytes(t.begin(), t.end() - 40));
    EXPECT_EQ(r.text(META_TITLE), "title");
    // The skipped size is the declared 66 bytes, although the file ends after 26.
    EXPECT_EQ(r.id3v2_size(), t.size());
}

TEST_F(ReaderTest, LargeTags_Sizes_LoadedSkippedOrIgnored) {
    const Bytes v1 = build::id3v1("v1 title", "", "", "", "");
    // Zero padding after the title frame brings the body to exactly body_size. A body_size below
    // the frame's 14 bytes would cut the frame instead.
    auto big_tag = [](uint32_t body_size) {
        Bytes body = lf(3, "TIT2", "big");
        body.resize(body_size, 0);
        return tag(3, 0, body);
    };
    {
        SCOPED_TRACE("100 KiB tag with a picture frame: loaded");
        const Bytes picture(100 * 1024, 0x5A);
        // The bytes between MIME type and picture are the MIME terminator, picture type 3 and the
        // terminator of an empty description. The title in front shows that text still loads
        // beside a large picture.
        const Bytes t = tag(3, 0, cat({lf(3, "TIT2", "big"),
                                       frame(3, "APIC", cat({Bytes{0}, bytes_of("image/jpeg"), Bytes{0, 3, 0}, picture}))}));
        Reader r(cat({t, kAudio}));
        EXPECT_EQ(r.text(META_TITLE), "big");
        EXPECT_EQ(r.artwork(), picture);
        EXPECT_EQ(r.id3v2_size(), t.size());
    }
    {
        SCOPED_TRACE("body of exactly 3 MiB: loaded");
        // 0x300000 is the largest body that is still loaded, and the limit counts the body alone:
        // with the header the tag is 0x30000A bytes.
        const Bytes t = big_tag(0x300000);
        Reader r(cat({t, kAudio}));
        EXPECT_EQ(r.text(META_TITLE), "big");
        EXPECT_EQ(r.id3v2_size(), 0x30000Au);
    }
    {
        SCOPED_TRACE("4 MiB declared in a 10 MiB file: skipped, not loaded, ID3v1 tried");
        Bytes file = big_tag(4 << 20);
        // Growing the file to 10 MiB makes it hold the whole declared tag, which is what separates
        // this case from the next one.
        file.resize(10 << 20, 0);
        file = cat({file, v1});
        // Resetting here makes the peak below cover this reader alone and not the 3 MiB load
        // before it.
        testhost::Memory::reset();
        Reader r(file);
        // The declared size is still reported, so the caller can skip a tag whose contents were
        // not read.
        EXPECT_EQ(r.id3v2_size(), (4u << 20) + 10);
        EXPECT_EQ(r.text(META_TITLE), "v1 title");
        EXPECT_LT(testhost::Memory::peak_bytes(), 1u << 20) << "a tag too large to load is not read into memory";
    }
    {
        SCOPED_TRACE("the same tag in a file smaller than its declared size");
        Bytes file = big_tag(4 << 20);
        // Now the tag declares 4 MiB in a file of 1 MiB plus 128 bytes. Unlike a small tag cut
        // short, which keeps its declared size, one too large to load and also larger than the
        // file counts as no tag, so the size is 0.
        file.resize(1 << 20);
        Reader r(cat({file, v1}));
        EXPECT_EQ(r.id3v2_size(), 0u);
        EXPECT_EQ(r.text(META_TITLE), "v1 title");
    }
}

TEST_F(ReaderTest, WorkBuffer_16384And16385_SecondAllocationOnlyAboveTheFirst) {
    // One total per tag size, indexed by total - 16384. Both tags hold the same title frame and
    // differ by one byte of padding, so the cost of storing the title cancels out in the
    // difference.
    uint64_t allocated[2] = {};
    for (uint32_t total : {16384u, 16385u}) {
        SCOPED_TRACE(total);
        Bytes body = lf(3, "TIT2", "t");
        // total includes the 10-byte header, so the bodies are 16374 and 16375 bytes long.
        body.resize(total - 10, 0);
        // Without a reset in each round the second total would include the first one.
        testhost::Memory::reset();
        Reader r(tag(3, 0, body));
        EXPECT_EQ(r.text(META_TITLE), "t");
        allocated[total - 16384] = testhost::Memory::allocated_bytes();
    }
    // Above the first buffer a second one holds the whole tag, and the core
    // keeps it instead of copying the body: 16385 bytes in place of 16374.
    EXPECT_EQ(allocated[1] - allocated[0], 16385u - 16374u);
}

TEST_F(ReaderTest, StartOffset_TagFurtherIn_FoundThere) {
    const Bytes t = tag(4, 0, lf(4, "TIT2", "later"));
    // The third argument is the offset at which the reader starts looking. The reported size is
    // that of the tag alone and does not include the 100 bytes before it.
    Reader r(cat({build::junk(100), t, kAudio}), 1, 100);
    EXPECT_EQ(r.text(META_TITLE), "later");
    EXPECT_EQ(r.id3v2_size(), t.size());
}

TEST_F(ReaderTest, EmptyValues_TitleFrameWithoutText_Absent) {
    // A frame with nothing but its encoding byte, Latin-1 or UTF-8, gives no value, and it does
    // not stop the frames after it from loading.
    Reader r(tag(3, 0, cat({frame(3, "TIT2", {0}), frame(3, "TPE1", {3}), lf(3, "TALB", "album")})));
    EXPECT_EQ(r.text(META_TITLE), std::nullopt);
    EXPECT_EQ(r.text(META_ARTIST), std::nullopt);
    EXPECT_EQ(r.text(META_ALBUM), "album");
    // Only the first frame counts, even when a later one has text.
    Reader first(tag(3, 0, cat({frame(3, "TIT2", {0}), lf(3, "TIT2", "second")})));
    EXPECT_EQ(first.text(META_TITLE), std::nullopt);
}

// Each tag's year, read with text conversion on and off.
struct YearCase {
    const char *name;
    int version;
    Bytes frames;
    std::optional<std::string> year;
};
void expect_years(std::initializer_list<YearCase> cases) {
    for (const YearCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The year must come out the same with conversion on and off, also for UTF-16 text, so it
        // cannot depend on how other text values are stored.
        for (uint32_t convert : {1u, 0u}) {
            Reader r(tag(c.version, 0, c.frames), convert);
            EXPECT_EQ(r.text(META_YEAR), c.year);
        }
    }
}

TEST_F(ReaderTest, Year_V24RecordingTime_FirstFourDigitsWithoutTyer) {
    // The first four characters must all be digits and what follows is not checked, so "12345"
    // gives "1234" and " 2004" gives nothing. A TYER frame takes priority in either order, and an
    // empty one still blocks TDRC. The 9 covers 4 + 1 + 4 characters, since a plain C string would
    // end at the zero, and the literal is split because "\0" followed by digits would be read as
    // one octal escape.
    expect_years({
        {"year only", 4, lf(4, "TDRC", "2004"), "2004"},
        {"date and time", 4, lf(4, "TDRC", "2004-05-06T10:20:30"), "2004"},
        {"five digits", 4, lf(4, "TDRC", "12345"), "1234"},
        {"utf-16", 4, frame(4, "TDRC", text_data(1, utf16(u"1999-12", false, true))), "1999"},
        {"utf-8, second value", 4, frame(4, "TDRC", text_data(3, bytes_of(std::string("1987\0" "2001", 9)))), "1987"},
        {"not a year: two digits", 4, lf(4, "TDRC", "04"), std::nullopt},
        {"not a year: a letter", 4, lf(4, "TDRC", "20x4"), std::nullopt},
        {"not a year: leading blank", 4, lf(4, "TDRC", " 2004"), std::nullopt},
        {"empty", 4, frame(4, "TDRC", {0}), std::nullopt},
        {"TYER decides", 4, cat({lf(4, "TDRC", "2004"), lf(4, "TYER", "1999")}), "1999"},
        {"an empty TYER still decides", 4, cat({frame(4, "TYER", {0}), lf(4, "TDRC", "2004")}), std::nullopt},
        {"2.3: TYER only", 3, lf(3, "TDRC", "2004"), std::nullopt},
        {"2.3 with TYER", 3, cat({lf(3, "TDRC", "2004"), lf(3, "TYER", "1999")}), "1999"},
    });
}

// eyeD3's --release-year writes only TDRL, the release time: in a 2.4 tag
// without TYER it gives the year when TDRC gives none.
TEST_F(ReaderTest, Year_V24ReleaseTime_WhenNeitherTyerNorRecordingTimeHasOne) {
    // The order is TYER, then TDRC, then TDRL, wherever the frames stand in the tag. The steps
    // differ in how they give way: a TDRC that is empty or has no year, such as "sometime", hands
    // over to TDRL, while an empty TYER ends the search.
    expect_years({
        {"release time only", 4, lf(4, "TDRL", "2011"), "2011"},
        {"release date and time", 4, lf(4, "TDRL", "2011-03-04T10:20"), "2011"},
        {"utf-16 release time", 4, frame(4, "TDRL", text_data(1, utf16(u"1999-12", false, true))), "1999"},
        {"recording time first", 4, cat({lf(4, "TDRL", "2011"), lf(4, "TDRC", "2004")}), "2004"},
        {"recording time without a year", 4, cat({lf(4, "TDRC", "sometime"), lf(4, "TDRL", "2011")}), "2011"},
        {"empty recording time", 4, cat({frame(4, "TDRC", {0}), lf(4, "TDRL", "2011")}), "2011"},
        {"release time without a year", 4, cat({lf(4, "TDRC", "x"), lf(4, "TDRL", "11")}), std::nullopt},
        {"TYER decides", 4, cat({lf(4, "TDRL", "2011"), lf(4, "TYER", "1999")}), "1999"},
        {"an empty TYER still decides", 4, cat({frame(4, "TYER", {0}), lf(4, "TDRL", "2011")}), std::nullopt},
        {"2.3 has TYER", 3, lf(3, "TDRL", "2011"), std::nullopt},
    });
}

TEST_F(ReaderTest, Gapless_ItunSmpbComments_FirstDecides) {
    // The words are hexadecimal. The first is passed over, the second is the encoder delay (0x210
    // = 528) and the third the padding (0xA1C = 2588). Fewer than three words give no values.
    const std::string smpb = " 00000000 00000210 00000A1C 00000000000A1B2C 00000000 00000000";
    const Bytes good = frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", smpb));
    struct Case {
        const char *name;
        int version;
        Bytes frames;
        // A comment decides once its description is exactly iTunSMPB and it has text, even if that
        // text gives no values; good placed behind it must then stay unused. A different
        // description or an empty text lets the search go on. Where the first comment has values
        // they are 1 and 2, so they cannot be mistaken for the 528 and 2588 of good.
        std::optional<uint32_t> delay, padding;
    } cases[] = {
        {"example", 3, good, 528, 2588},
        {"after another comment", 3,
         cat({frame(3, "COMM", comment_data(0, "eng", "", "hello")), good}), 528, 2588},
        {"utf-8 comment", 4, frame(4, "COMM", comment_data(3, "eng", "iTunSMPB", " 0 10 20")), 16, 32},
        {"three words are enough", 3, frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", " 1 2 3")), 2, 3},
        {"two comments: first used", 3,
         cat({frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", " 0 1 2 3")), good}), 1, 2},
        {"first has two words: stops the search", 3,
         cat({frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", " 0 1")), good}), std::nullopt, std::nullopt},
        {"description differs", 3, frame(3, "COMM", comment_data(0, "eng", "iTunSMPBX", smpb)), std::nullopt,
         std::nullopt},
        {"utf-16 description, 8-bit text: the comment decides, unreadable", 3,
         cat({frame(3, "COMM", cat({Bytes{1, 'e', 'n', 'g'}, utf16(u"iTunSMPB", false, true), Bytes{0, 0},
                                    bytes_of(smpb)})),
              good}),
         std::nullopt, std::nullopt},
        {"no text: the search goes on", 3, cat({frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", "")), good}), 528,
         2588},
        {"ID3v2.2 COM", 2, frame(2, "COM", comment_data(0, "eng", "iTunSMPB", smpb)), 528, 2588},
        {"ID3v1 comment field", 1, {}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An ID3v1 record whose comment field holds a whole comment frame's data.
        const Bytes v1 = build::id3v1("t", "", "", "", std::string("\0engiTunSMPB\0 0 1 2 3", 22));
        // Version 1 marks the case whose whole file is the ID3v1 record. Its comment field holds
        // bytes that would give delay 1 and padding 2 if they were read as a comment frame, so
        // absent values show that the field is not searched.
        Reader r(c.version == 1 ? v1 : tag(c.version, 0, c.frames));
        EXPECT_EQ(r.number(META_ENCODER_DELAY), c.delay);
        EXPECT_EQ(r.number(META_ENCODER_PADDING), c.padding);
        if (c.delay) {
            // The query hands out the address of the field inside the reader, not a copy, so the
            // pointer must not be used after the reader is deleted.
            EXPECT_EQ(r.get(META_ENCODER_DELAY).data, reinterpret_cast<const uint8_t *>(&r.reader->encoder_delay));
        }
    }
}

// An 8-bit "iTunSMPB" comment whose text starts with a zero byte has, with
// text conversion on, no text: the search goes on to the next comment. With
// the text copied as it is, the empty text decides, without values.
TEST_F(ReaderTest, Gapless_EightBitCommentTextStartsWithZero_NextCommentWhenConverting) {
    const std::string smpb = " 00000000 00000210 00000A1C 00000000000A1B2C";
    const Bytes good = frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", smpb));
    struct Case {
        const char *name;
        Bytes first;
        // The UTF-16 case is false although its text also starts with a zero: there the comment
        // decides in both modes. The text " x" is false because it is not empty, merely without
        // usable numbers.
        bool converting_goes_on;  // else the first comment decides in both modes
    } cases[] = {
        {"latin-1", frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", std::string("\0 0 1 2 3", 9))), true},
        {"latin-1, only the zero", frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", std::string(1, '\0'))), true},
        {"latin-1, zeroed language", frame(3, "COMM", comment_data(0, std::string(3, '\0'), "iTunSMPB",
                                                                   std::string("\0 0 1 2 3", 9))),
         true},
        {"utf-8", frame(3, "COMM", comment_data(3, "eng", "iTunSMPB", std::string("\0 0 1 2 3", 9))), true},
        {"utf-16 text starting with a zero unit",
         frame(3, "COMM", cat({Bytes{1, 'e', 'n', 'g'}, utf16(u"iTunSMPB", false, true), Bytes{0, 0},
                               utf16(std::u16string(u"\0 0 1 2 3", 9), false, false)})),
         false},
        {"latin-1 text starting with a blank", frame(3, "COMM", comment_data(0, "eng", "iTunSMPB", " x")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t convert : {1u, 0u}) {
            SCOPED_TRACE(convert ? "converting" : "copying");
            Reader r(tag(3, 0, cat({c.first, good})), convert);
            // There are two possible outcomes: the values of good, or none. Reading past the zero
            // in the first comment would give 1 and 2 and fail in both modes.
            const bool next = convert && c.converting_goes_on;
            EXPECT_EQ(r.number(META_ENCODER_DELAY), next ? std::optional<uint32_t>(528) : std::nullopt);
            EXPECT_EQ(r.number(META_ENCODER_PADDING), next ? std::optional<uint32_t>(2588) : std::nullopt);
        }
    }
}

// Converters write the comment in every text encoding, and with language
// codes of zeros, blanks, "XXX" or bytes above 0x7F.
TEST_F(ReaderTest, Gapless_ItunSmpbCommentAnyEncodingOrLanguage_Found) {
    const std::string smpb = " 00000000 00000210 00000A1C 00000000000A1B2C";
    // Widening byte by byte is correct here because the text is plain ASCII.
    const std::u16string wide(smpb.begin(), smpb.end());
    // encoding, language, description and its terminator, text
    auto comment = [](uint8_t encoding, const Bytes &lang, const Bytes &description, const Bytes &text) {
        // The terminator is as wide as one character: one byte for encodings 0 and 3, two for the
        // rest. That includes 7, which the reader treats like 1.
        const Bytes terminator = (encoding == 0 || encoding == 3) ? Bytes{0} : Bytes{0, 0};
        return cat({Bytes{encoding}, lang, description, terminator, text});
    };
    const Bytes eng = bytes_of("eng");
    // In the utf16 calls the second argument chooses big-endian and the third puts a byte order
    // mark in front. Encoding 1 without a mark is read as little-endian, so big-endian text there
    // turns into other characters and the description no longer matches. The description has to
    // match in full: another last letter or one more character is enough to refuse it. The
    // language bytes play no part.
    struct Case {
        const char *name;
        Bytes data;
        bool found;
    } cases[] = {
        {"latin-1, zeroed language", comment(0, {0, 0, 0}, bytes_of("iTunSMPB"), bytes_of(smpb)), true},
        {"latin-1, XXX", comment(0, bytes_of("XXX"), bytes_of("iTunSMPB"), bytes_of(smpb)), true},
        {"latin-1, blanks", comment(0, bytes_of("   "), bytes_of("iTunSMPB"), bytes_of(smpb)), true},
        {"latin-1, bytes above 0x7F", comment(0, {0xE9, 0xFF, 0x80}, bytes_of("iTunSMPB"), bytes_of(smpb)), true},
        {"utf-8, zeroed language", comment(3, {0, 0, 0}, bytes_of("iTunSMPB"), bytes_of(smpb)), true},
        {"utf-16, mark FF FE", comment(1, eng, utf16(u"iTunSMPB", false, true), utf16(wide, false, true)), true},
        {"utf-16, mark FE FF", comment(1, eng, utf16(u"iTunSMPB", true, true), utf16(wide, true, true)), true},
        {"utf-16 without mark: little-endian", comment(1, eng, utf16(u"iTunSMPB", false, false), utf16(wide, false, false)),
         true},
        {"utf-16, zeroed language", comment(1, {0, 0, 0}, utf16(u"iTunSMPB", false, true), utf16(wide, false, true)),
         true},
        {"utf-16, text with an odd last byte", comment(1, eng, utf16(u"iTunSMPB", false, true),
                                                       cat({utf16(wide, false, true), Bytes{'7'}})),
         true},
        {"utf-16be", comment(2, eng, utf16(u"iTunSMPB", true, false), utf16(wide, true, false)), true},
        {"utf-16be with a mark", comment(2, eng, utf16(u"iTunSMPB", true, true), utf16(wide, true, true)), true},
        {"encoding 7 read as 1", comment(7, eng, utf16(u"iTunSMPB", false, true), utf16(wide, false, true)), true},
        {"utf-16, other description", comment(1, eng, utf16(u"iTunSMPC", false, true), utf16(wide, false, true)),
         false},
        {"utf-16, description with more after it", comment(1, eng, utf16(u"iTunSMPBé", false, true),
                                                            utf16(wide, false, true)),
         false},
        {"utf-16be read as little-endian", comment(1, eng, utf16(u"iTunSMPB", true, false), utf16(wide, true, false)),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int version : {3, 4}) {
            for (uint32_t convert : {1u, 0u}) {
                // The values must not depend on conversion, because an engine that asks for raw
                // text still needs the delay and padding.
                Reader r(tag(version, 0, frame(version, "COMM", c.data)), convert);
                EXPECT_EQ(r.number(META_ENCODER_DELAY), c.found ? std::optional<uint32_t>(528) : std::nullopt);
                EXPECT_EQ(r.number(META_ENCODER_PADDING), c.found ? std::optional<uint32_t>(2588) : std::nullopt);
            }
        }
        // The COM frame of ID3v2.2 has the same data layout as COMM, so the same bytes serve again
        // under the shorter ID.
        Reader v22(tag(2, 0, frame(2, "COM", c.data)));
        EXPECT_EQ(v22.number(META_ENCODER_DELAY).has_value(), c.found);
    }
}

TEST_F(ReaderTest, Create_BadArguments_RefusedWithoutAllocation) {
    testhost::Host host = testhost::Host::memory(tag(3, 0, lf(3, "TIT2", "t")));
    void *handle = host.file_ops.Open(nullptr, "rb", host.context());
    // A marker value that is never dereferenced. It shows below whether a failed creation wrote to
    // the result slot.
    ID3Parser *reader = reinterpret_cast<ID3Parser *>(0x1);
    const MemOps &mem = testhost::Memory::ops();
    EXPECT_EQ(ID3ParserCreate(nullptr, &mem, handle, host.context(), &reader, 1), RESULT_INVALID_PARAM);
    EXPECT_EQ(ID3ParserCreate(&host.file_ops, nullptr, handle, host.context(), &reader, 1), RESULT_INVALID_PARAM);
    EXPECT_EQ(ID3ParserCreate(&host.file_ops, &mem, handle, host.context(), nullptr, 1), RESULT_INVALID_PARAM);
    // Holds only while the arguments are checked before the reader is allocated.
    EXPECT_EQ(testhost::Memory::allocations(), 0);
    // The very first allocation is the reader itself, so its failure makes creation fail; later
    // failures merely lose values.
    testhost::Memory::fail_at(1);
    EXPECT_EQ(ID3ParserCreate(&host.file_ops, &mem, handle, host.context(), &reader, 1), RESULT_NO_MEMORY);
    EXPECT_EQ(reader, reinterpret_cast<ID3Parser *>(0x1)) << "the result slot is not written";
    // The host's file must be untouched when creation fails, so the allocation has to come before
    // the first read.
    EXPECT_EQ(host.reads, 0);
    EXPECT_EQ(ID3ParserDelete(nullptr), RESULT_INVALID_PARAM);
    uint32_t size = 0;
    EXPECT_EQ(ID3ParserGetID3V2Size(nullptr, &size), RESULT_INVALID_PARAM);
}

TEST_F(ReaderTest, HostFaults_Cases_NoTagButPositionRestored) {
    // No ID3v1 record follows the audio, so the fallback cannot supply a title when the ID3v2 tag
    // is lost.
    const Bytes file = cat({tag(3, 0, lf(3, "TIT2", "t")), kAudio});
    struct Case {
        const char *name;
        testhost::FileFaults faults;
        // False in each case: a file fault costs the tag, while creation itself still returns
        // RESULT_OK, as the FaultyHostReader constructor checks.
        bool title;
    } cases[] = {
        {"size unknown (0)", {.zero_size = true}, false},
        {"short reads", {.max_read = 5}, false},
        {"first read fails", {.fail_read_call = 1}, false},
        {"second read fails", {.fail_read_call = 2}, false},
        {"seeks fail: the body lands over the header", {.fail_all_seeks = true}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FaultyHostReader r(file, c.faults);
        EXPECT_EQ(r.title().has_value(), c.title);
        // Restoring the position takes a seek, so nothing can be expected of it when all seeks
        // fail.
        if (!c.faults.fail_all_seeks) EXPECT_EQ(r.host.position(), 0);
        EXPECT_EQ(r.host.sizes, 1) << "the size is asked once";
    }
}

// The tag header is checked on the first read, and the parse sees that
// header only: the body is read on from it, never the tag again from its
// start. Neither a seek back that fails nor a file rewritten in between can
// hand the parse a body size beyond the block it loaded.
TEST_F(ReaderTest, TagHeader_SeekFailsOrFileRewrittenAfterTheCheck_ParseUsesTheCheckedHeader) {
    // A header of almost 3 MiB, which a 16 KiB block cannot hold.
    const Bytes huge = build::id3v2_header(4, 0, 0x2FFFF0);
    // A 2.3 tag whose body starts with that header: read as 2.3 frames, the
    // header is a frame of be32(0, 0, size bytes 0 and 1) bytes, format flags
    // from size byte 3 (0x70: encrypted, skipped), and a title follows it.
    const uint32_t inner_frame = uint32_t(huge[6]) << 8 | huge[7];
    // The size 0x2FFFF0 is stored as the synchsafe bytes 01 3F 7F 70, so inner_frame is 0x013F =
    // 319. Read as a 2.3 frame, the inner header then spans exactly the 319 zeros and the title
    // frame comes next. A parse that took the inner header for the tag's own would expect almost 3
    // MiB and not arrive at "outer" this way.
    const Bytes nested = tag(3, 0, cat({huge, Bytes(inner_frame, 0), lf(3, "TIT2", "outer")}));
    const Bytes plain = tag(3, 0, lf(3, "TIT2", "checked"));
    struct Case {
        const char *name;
        Bytes tag;
        testhost::FileFaults faults;
        const char *title;
    } cases[] = {
        //X
        {"the seek back would fail, the body starts with a header", nested, {.fail_seek_call = 2}, "outer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FaultyHostReader r(cat({c.tag, kAudio}), c.faults);
        // The size must be that of the outer tag; the inner header would give 0x2FFFF0 + 10.
        EXPECT_EQ(r.id3v2_size(), c.tag.size());
        EXPECT_EQ(r.title(), c.title);
    }
}

// Without an ID3v2 tag the reader looks at the last 128 bytes. When the seek
// there fails, nothing is read: the bytes at the file position (here an
// ID3v1 record just after the first 10 bytes) are not the tag.
TEST_F(ReaderTest, Id3v1_SeekToTheRecordFails_NoTagTakenFromElsewhere) {
    // Ten bytes are what the check for an ID3v2 header reads, so afterwards the file position is
    // exactly on the misplaced record. Reading on after a failed seek would return "misplaced".
    const Bytes file = cat({Bytes(10, 0), build::id3v1("misplaced", "a", "b", "2000", "c"), kAudio,
                            build::id3v1("at the end", "a", "b", "2000", "c")});
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "seek fails" : "seek works");
        // The second seek: the first goes to the start.
        const FaultyHostReader r(file, {.fail_seek_call = fail ? 2 : 0});
        if (fail) {
            EXPECT_EQ(r.title(), std::nullopt);
        } else {
            // An absent title becomes an empty string, which fails the comparison instead of
            // throwing. The ten characters compared are the length of "at the end".
            EXPECT_EQ(r.title().value_or("").substr(0, 10), "at the end");
        }
    }
}

TEST_F(ReaderTest, AllocationSweep_FailEachInTurn_ZeroLiveBlocksAndDefinedResult) {
    // A tag that needs every kind of allocation: body, 2.4 backup (its sizes
    // are big-endian, so both passes run), a second work buffer, wide UTF-16
    // temporaries, Latin-1 strings, the gapless comment and the MIME string.
    const Bytes body = cat({
        frame(4, "TIT2", text_data(1, utf16(u"Tit\u20ac", false, true)), 0, true),
        frame(4, "TPE1", text_data(0, {'A', 0xE9}), 0, true),
        frame(4, "TALB", text_data(2, utf16(u"Alb\u00fcm", true, false)), 0, true),
        frame(4, "TPE2", text_data(3, bytes_of("AA")), 0, true),
        frame(4, "COMM", comment_data(0, "eng", "iTunSMPB", " 0 240 3C0 0"), 0, true),
        frame(4, "APIC", cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 0}, Bytes(20000, 7)}), 0, true),
    });
    // The words of the gapless comment give a delay of 0x240 = 576 and a padding of 0x3C0 = 960.
    const Bytes file = cat({tag(4, 0, body), kAudio});
    int allocations_when_clean = 0;
    {
        Reader clean(file);
        // Taken right after creation, before the queries below can add to the count.
        allocations_when_clean = testhost::Memory::allocations();
        ASSERT_EQ(clean.text(META_TITLE), "Tit\xE2\x82\xAC");
        ASSERT_EQ(clean.number(META_ENCODER_PADDING), 0x3C0u);
        ASSERT_EQ(clean.artwork().size(), 20000u);
    }
    // Makes sure the sweep has real work: a tag that failed to load would need few allocations and
    // let the loop pass with little tested.
    ASSERT_GT(allocations_when_clean, 10);
    // The loop has no fixed end, because a failed allocation can change how many follow it. Each
    // round's own count decides when to stop, not the count of the clean run.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        testhost::Memory::reset();
        testhost::Memory::fail_at(n);
        int32_t result = RESULT_ERROR;
        {
            Reader r(file);
            result = r.result;
            // Only the first allocation, the reader itself, is fatal. Any later failure drops what
            // needed the memory and creation still succeeds.
            EXPECT_EQ(result, n == 1 ? RESULT_NO_MEMORY : RESULT_OK);
            EXPECT_EQ(r.reader == nullptr, n == 1);
            if (r.reader) {
                for (uint32_t id = 0; id <= 40; ++id) (void)r.get(id);  // whatever is there is consistent
                EXPECT_EQ(r.host.position(), r.position_before);
            }
        }
        // Stands outside the inner block so that the Reader has been destroyed; whatever is still
        // live then has leaked, including blocks given up half way through a failed step.
        EXPECT_EQ(testhost::Memory::live_blocks(), 0);
        if (testhost::Memory::allocations() < n) break;  // the n-th allocation never came: done
        // A stop for the case that the count keeps growing with n, which would otherwise loop
        // forever.
        ASSERT_LT(n, 200);
    }
}

TEST_F(ReaderTest, SetMetaData_Ownership_TextReleasedUnlessStoredArtworkNever) {
    // An empty file has no tag, so the table starts without entries and the calls below are the
    // only ones that fill it.
    Reader r(Bytes{});
    const MemOps &mem = testhost::Memory::ops();
    // The text must come from the same allocator the reader was given, since the reader releases
    // it there. One byte more than the length is needed for the terminator.
    auto text = [&](const char *s) {
        auto *p = static_cast<char *>(mem.Malloc(uint32_t(std::strlen(s) + 1)));
        std::strcpy(p, s);
        return p;
    };
    // The baseline is taken after the reader exists, so its own blocks are included and later
    // differences come from the texts alone.
    const int live = testhost::Memory::live_blocks();
    ID3ParserSetMetaData(r.reader, "title", text(""), 0, META_KIND_TEXT);  // empty: released
    EXPECT_EQ(testhost::Memory::live_blocks(), live);
    ID3ParserSetMetaData(r.reader, "no-such-key", text("x"), 1, META_KIND_TEXT);  // not stored: released
    EXPECT_EQ(testhost::Memory::live_blocks(), live);
    uint8_t picture[4] = {1, 2, 3, 4};  // not from the allocator: releasing it would abort
    ID3ParserSetMetaData(r.reader, "artwork", picture, 0, META_KIND_PNG);
    EXPECT_EQ(r.get(META_ARTWORK).data, nullptr);
    // Artwork is stored as the caller's pointer without a copy, so the bytes must stay valid for
    // as long as the reader may hand them out.
    ID3ParserSetMetaData(r.reader, "artwork", picture, 4, META_KIND_PNG);
    EXPECT_EQ(r.get(META_ARTWORK).data, picture);
    // Storing passes ownership of the text to the reader. The first value for a key stays, as with
    // repeated frames in a tag.
    ID3ParserSetMetaData(r.reader, "title", text("first"), 5, META_KIND_TEXT);
    ID3ParserSetMetaData(r.reader, "title", text("again"), 5, META_KIND_TEXT);  // stored once: released
    EXPECT_EQ(r.text(META_TITLE), "first");
    // Of the four texts allocated, only "first" is still live; the empty one, the one for an
    // unknown key and the repeat are gone.
    EXPECT_EQ(testhost::Memory::live_blocks(), live + 1);
    // Null data with a nonzero size, and then a null reader, have to be tolerated. The function is
    // not checked for a result here, so the test is that neither call crashes.
    ID3ParserSetMetaData(r.reader, "title", nullptr, 5, META_KIND_TEXT);
    ID3ParserSetMetaData(nullptr, "title", nullptr, 5, META_KIND_TEXT);
}

}  // namespace
