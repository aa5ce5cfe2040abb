// Values as people read them (a reader made readable, as the parser's open
// makes it with CREATE_FLAG_READABLE_TAGS): genres as names, ID3v1's "none"
// values absent, the front cover as the picture. Built tags state the rules;
// mutagen, eyeD3 and ffprobe are the oracles on real files.
#include <fstream>
#include <sstream>

#include "build/builder.h"
#include "host/fixtures.h"
#include "id3_support.h"
#include "interface/parser_instance.h"

namespace {

using namespace id3test;

// Fixture for the tests on built tags, which need no outside tool. Inside a test body the bare
// name Readable means this class, so the marker that picks a readable reader has to be written
// Reader::Readable. Several tests open the same bytes twice, once readable and once raw, so that a
// rule is shown beside the tag's own text.
class Readable : public Id3Test {};

// Built audio that follows an ID3v2 tag or comes before an ID3v1 record, so that a built file
// holds sound as well as a tag.
const Bytes kAudio = build::frames(build::Header{}, 5);

// Version 2.2 has three-letter frame identifiers, so the genre is TCO there and TCON in the later
// versions.
Bytes tcon(int version, uint8_t encoding, const Bytes &text) {
    return frame(version, version == 2 ? "TCO" : "TCON", text_data(encoding, text));
}

// text() returns a std::string of its own, so the answer stays valid after the reader is destroyed
// on return.
std::optional<std::string> readable_genre(const Bytes &tag_bytes, uint32_t convert = 1) {
    Reader r(Reader::Readable{}, cat({tag_bytes, kAudio}), convert);
    return r.text(META_GENRE);
}

TEST_F(Readable, Genre_NumbersAndReferences_AnsweredAsNames) {
    // The names of the references come first, then the text after them if it is new: (17)Rock &
    // Roll gives Rock / Rock & Roll, while (13)Pop gives Pop once. Digits alone count as a number
    // when they are within the list, so 013 is Pop; 300 stays text although the reference (192)
    // becomes Unknown. An unclosed bracket or an empty pair is left alone.
    struct Case {
        const char *text;
        std::optional<std::string> genre;
    } cases[] = {
        {"(13)", "Pop"},
        {"13", "Pop"},
        {"(13)Pop", "Pop"},
        {"(20)(9)", "Alternative / Metal"},
        {"(RX)", "Remix"},
        {"(CR)", "Cover"},
        {"RX", "Remix"},
        {"(17)Rock & Roll", "Rock / Rock & Roll"},
        {"(9)Heavy", "Metal / Heavy"},
        {"(0)(191)", "Blues / Psybient"},
        {"(192)", "Unknown"},  // past the list
        {"013", "Pop"},
        {"((13) is a number", "(13) is a number"},  // "((" stands for "("
        {"Rock", "Rock"},
        {"Trip-Hop / Dub", "Trip-Hop / Dub"},
        {"13 Pop", "13 Pop"},  // not a number, not a reference: free text
        {"300", "300"},
        {"(13", "(13"},
        {"()", "()"},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        for (int version : {2, 3, 4}) {
            // Encoding 0, one byte per character, exists in all three tag versions, so one
            // expected value serves for each.
            const Bytes t = tag(version, 0, tcon(version, 0, bytes_of(c.text)));
            EXPECT_EQ(readable_genre(t), c.genre) << "2." << version;
            Reader raw(cat({t, kAudio}));
            // *c.text tests the first character: for an empty text no value at all is expected,
            // from the raw reader too, and not an empty string.
            EXPECT_EQ(raw.text(META_GENRE), *c.text ? std::optional<std::string>(c.text) : std::nullopt)
                << "as the tag has it without the option";
        }
    }
}

TEST_F(Readable, Genre_SeveralValuesInEveryEncoding_EachNameOnce) {
    // The zeros are added as single characters because a char16_t literal with a zero inside would
    // be cut there when turned into a string.
    const std::u16string values = std::u16string(u"(20)(9)") + u'\0' + u"Metal" + u'\0' + u"Caf\u00e9";
    // (20)(9) already yields Metal, so the later value Metal adds nothing. The lengths given to
    // std::string count the zeros inside the literals: 7 + 1 + 5 + 1 + 4 = 18 for the first case.
    // In the marked UTF-16 case the first two values are little-endian and the last is big-endian,
    // so each value's own mark has to be followed. In the last case the lone x is half a unit and
    // is dropped.
    struct Case {
        const char *name;
        Bytes data;
        const char *converted;  // hex
        const char *raw;
    } cases[] = {
        {"latin-1", text_data(0, bytes_of(std::string("(20)(9)\0Metal\0Caf\xE9", 18))),
         "Alternative / Metal / Caf\xC3\xA9", "Alternative / Metal / Caf\xE9"},
        {"utf-8, a terminator at the end", text_data(3, bytes_of(std::string("13\0Pop\0", 7))), "Pop", "Pop"},
        {"utf-16, a mark on every value",
         text_data(1, cat({utf16(u"(20)(9)", false, true), Bytes{0, 0}, utf16(u"Metal", false, true), Bytes{0, 0},
                           utf16(u"Caf\u00e9", true, true)})),
         "Alternative / Metal / Caf\xC3\xA9", "Alternative / Metal / Caf\xE9"},
        {"utf-16be", text_data(2, utf16(values, true, false)), "Alternative / Metal / Caf\xC3\xA9",
         "Alternative / Metal / Caf\xC3\xA9"},
        {"empty values between", text_data(0, bytes_of(std::string("\0\0Rock\0\0Rock", 12))), "Rock", "Rock"},
        {"utf-16 with an odd last byte", text_data(1, cat({utf16(u"Jazz", false, true), Bytes{'x'}})), "Jazz", "Jazz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes t = tag(4, 0, frame(4, "TCON", c.data));
        EXPECT_EQ(readable_genre(t, 1), c.converted);
        // Without conversion the accented letter is the byte E9 from ISO-8859-1 and from UTF-16
        // with marks, but the UTF-16BE case expects C3 A9 in both modes.
        EXPECT_EQ(readable_genre(t, 0), c.raw);
    }
}

TEST_F(Readable, Id3v1_NoGenreAndTrackZero_AbsentOtherNumbersNamed) {
    // Genre 255 and track 0 mean that nothing was set, so both vanish when readable and stay 255
    // and 0 when raw. Genre 191 is the last with a name; 192 and 254 give Unknown, so a number
    // without a name is kept apart from no genre.
    struct Case {
        const char *name;
        int track;
        uint8_t genre;
        std::optional<std::string> readable_track, readable_genre, raw_track, raw_genre;
    } cases[] = {
        {"genre 255, track 0", 0, 255, std::nullopt, std::nullopt, "0", "255"},
        {"genre 0, track 1", 1, 0, "1", "Blues", "1", "0"},
        {"genre 17, track 255", 255, 17, "255", "Rock", "255", "17"},
        {"genre 191", 3, 191, "3", "Psybient", "3", "191"},
        {"genre 192: past the list", 3, 192, "3", "Unknown", "3", "192"},
        {"genre 254", 3, 254, "3", "Unknown", "3", "254"},
        {"ID3v1.0: no track", -1, 13, std::nullopt, "Pop", std::nullopt, "13"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // ID3v1.1 takes the last two of the 30 comment bytes for a zero and the track number. A
        // comment of 30 letters leaves no such zero, which makes the record ID3v1.0; a track of -1
        // marks that case.
        const std::string comment = c.track < 0 ? std::string(30, 'c') : "c";
        const Bytes file = cat({kAudio, build::id3v1("Title", "Artist", "Album", "1999", comment, c.track, c.genre)});
        Reader readable(Reader::Readable{}, file), raw(file);
        EXPECT_EQ(readable.text(META_TRACK_NUMBER), c.readable_track);
        EXPECT_EQ(readable.text(META_GENRE), c.readable_genre);
        EXPECT_EQ(raw.text(META_TRACK_NUMBER), c.raw_track);
        EXPECT_EQ(raw.text(META_GENRE), c.raw_genre);
        EXPECT_EQ(readable.text(META_TITLE), "Title");
    }
}

// APIC data: encoding, MIME, NUL, picture type, empty description, picture.
Bytes apic(const std::string &mime, uint8_t type, const Bytes &picture) {
    // The braces matter: Bytes{0} is one zero byte, while Bytes(0) would be an empty vector. In
    // the third part the first zero ends the MIME text and the last one ends the empty
    // description.
    return cat({Bytes{0}, bytes_of(mime), Bytes{0, type, 0}, picture});
}
// PIC data: encoding, format, picture type, empty description, picture.
Bytes pic(const std::string &format, uint8_t type, const Bytes &picture) {
    // The 2.2 format has a fixed three characters, so unlike the MIME text it has no zero after
    // it, and the picture type follows at once.
    return cat({Bytes{0}, bytes_of(format), Bytes{type, 0}, picture});
}

TEST_F(Readable, Picture_FrontCoverWhenThereIsOne_ElseTheFirst) {
    // The pictures differ in length and fill byte, so comparing bytes tells which frame was
    // chosen. They are not real images, so a choice that rested on decoding them would fail.
    const Bytes back(40, 'b'), front(50, 'f'), other(60, 'o');
    constexpr uint8_t OTHER = 0, FRONT = 3, BACK = 4;
    // A front cover wins if it can be given. With type image/webp, with no bytes, or as a 2.2 link
    // (-->), the answer falls back to the first picture. Of two front covers the earlier one is
    // taken. The raw column is the first frame in each case.
    struct Case {
        const char *name;
        int version;
        std::vector<Bytes> frames;
        Bytes readable, raw;  // empty: no picture
    } cases[] = {
        {"back, then front", 3, {apic("image/jpeg", BACK, back), apic("image/png", FRONT, front)}, front, back},
        {"2.4: other, back, front", 4,
         {apic("image/png", OTHER, other), apic("image/jpeg", BACK, back), apic("image/jpeg", FRONT, front)}, front,
         other},
        {"front first", 3, {apic("image/png", FRONT, front), apic("image/jpeg", BACK, back)}, front, front},
        {"two fronts: the first", 3, {apic("image/png", FRONT, front), apic("image/png", FRONT, back)}, front, front},
        {"no front cover: the first", 3, {apic("image/png", BACK, back), apic("image/png", OTHER, other)}, back, back},
        {"a front cover the host cannot show: the first picture", 3,
         {apic("image/png", BACK, back), apic("image/webp", FRONT, front)}, back, back},
        {"a front cover without bytes: the first picture", 3,
         {apic("image/png", BACK, back), apic("image/png", FRONT, {})}, back, back},
        {"2.2 PIC", 2, {pic("PNG", BACK, back), pic("JPG", FRONT, front)}, front, back},
        {"2.2 linked front cover", 2, {pic("JPG", BACK, back), pic("-->", FRONT, bytes_of("http://x"))}, back, back},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames;
        for (const Bytes &data : c.frames) frames.push_back(frame(c.version, c.version == 2 ? "PIC" : "APIC", data));
        const Bytes file = cat({build::id3v2_tag(c.version, frames), kAudio});
        Reader readable(Reader::Readable{}, file), raw(file);
        EXPECT_EQ(readable.artwork(), c.readable);
        EXPECT_EQ(raw.artwork(), c.raw);
    }
}

// Every allocation of a readable creation fails in turn (the genre's work
// block and values, the joined names, the usual ones): nothing leaks, and
// what is answered is whole.
TEST_F(Readable, AllocationSweep_FailEachInTurn_ZeroLiveBlocks) {
    // The back cover lies first and has 300 bytes against 200 for the front cover, so the readable
    // answer takes a search past the first picture. The genre has two UTF-16 values, so its names
    // have to be converted and joined.
    const Bytes body = cat({
        frame(4, "TCON", text_data(1, cat({utf16(u"(20)(9)", false, true), Bytes{0, 0}, utf16(u"Caf\u00e9", false, true)}))),
        frame(4, "APIC", apic("image/png", 4, Bytes(300, 1))),
        frame(4, "APIC", apic("image/jpeg", 3, Bytes(200, 2))),
    });
    const Bytes file = cat({tag(4, 0, body), kAudio});
    {
        // A run without a failure comes first, to show what a full answer is. Its braces end the
        // reader's life before the counters are reset below.
        Reader clean(Reader::Readable{}, file);
        ASSERT_EQ(clean.text(META_GENRE), "Alternative / Metal / Caf\xC3\xA9");
        ASSERT_EQ(clean.artwork(), Bytes(200, 2));
    }
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        // reset() comes before fail_at() so that n counts from the first allocation of the reader
        // made next.
        testhost::Memory::reset();
        testhost::Memory::fail_at(n);
        {
            Reader r(Reader::Readable{}, file);
            // When the first allocation fails there is no reader. A later failure costs at most a
            // value: creation still reports RESULT_OK.
            EXPECT_EQ(r.result, n == 1 ? RESULT_NO_MEMORY : RESULT_OK);
            if (r.reader) {
                const auto genre = r.text(META_GENRE);
                // An absent genre is allowed here, but a partial one, such as Alternative alone,
                // is not.
                if (genre) EXPECT_EQ(*genre, "Alternative / Metal / Caf\xC3\xA9");
            }
        }
        // This has to stand after the inner braces, because the reader is deleted at their end.
        EXPECT_EQ(testhost::Memory::live_blocks(), 0);
        // Fewer allocations than n mean that the failure was not reached and this run was
        // complete, so each allocation has had its turn. The limit of 100 ends the loop if the
        // count keeps growing.
        if (testhost::Memory::allocations() < n) break;
        ASSERT_LT(n, 100);
    }
}

std::string unhex(const std::string &h) {
    std::string out;
    // Reads two digits at a time without separators, so 4A6F gives Jo. A single digit left at the
    // end is ignored.
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Makes the two tools a condition for the tests on real files alone, so that the built-tag tests
// above still run where a tool is missing.
class ReadableOracle : public Readable {
protected:
    void SetUp() override {
        Readable::SetUp();
        if (!fixtures::have_tool("mutagen")) GTEST_SKIP() << "mutagen is not installed; this test needs it";
        if (!fixtures::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed; this test needs it";
    }
    // Same file name and options as the base file of the oracle tests; keep the two alike.
    static std::string base() { return fixtures::ffmpeg("id3_base.mp3", "-c:a libmp3lame -b:a 128k -id3v2_version 0", 1); }
};

// The genre list against mutagen's: every ID3v1 genre byte, and the genre
// texts of tests/id3/mutagen_genres.py in every version and encoding mutagen
// writes, each read with and without text conversion.
TEST_F(ReadableOracle, Genres_EveryId3v1NumberAndTextForm_EqualMutagen) {
    const std::string mp3 = base();
    ASSERT_FALSE(mp3.empty());
    const std::string script = std::string(MP3P_SOURCE_DIR) + "/tests/id3/mutagen_genres.py";
    // The script is given a folder beside $OUT for its files, and the redirection turns what it
    // prints into the listing that is read below.
    const std::string listing = fixtures::make("id3_readable_genres.txt", "/usr/bin/python3 '" + script + "' '" + mp3 +
                                                                              "' \"$(dirname \"$OUT\")/id3_readable_genres\" > \"$OUT\"");
    ASSERT_FALSE(listing.empty()) << "could not write the genre files";
    std::ifstream in(listing);
    std::string line;
    int v1 = 0, v2 = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // A line has three fields split by tabs: the path, the expected value with text conversion
        // and the one without it, both in hex, or - where no value is expected.
        std::string path, converted, raw;
        std::getline(fields, path, '\t');
        std::getline(fields, converted, '\t');
        std::getline(fields, raw, '\t');
        SCOPED_TRACE(path);
        (path.find("/v1_") != std::string::npos ? v1 : v2)++;
        for (uint32_t convert : {1u, 0u}) {
            Reader r(Reader::Readable{}, path, convert);
            const Value v = r.get(META_GENRE);
            // A null pointer becomes -, which keeps an absent value apart from an empty one.
            const std::string ours = v.data ? hex(v.data, v.size) : "-";
            const std::string expected = convert ? converted : raw;
            // hex() puts spaces between the bytes, as in 43 61, and unhex() expects none; sending
            // the listed value through both gives the two sides one form.
            EXPECT_EQ(ours, expected == "-" ? "-" : hex(unhex(expected))) << "convert " << convert;
        }
    }
    // The loop checks what the listing holds, so a short or empty one would pass it. The counts
    // close that gap: 256 files for the 256 values of the genre byte, and at least 150 for the
    // ID3v2 forms.
    EXPECT_EQ(v1, 256);
    EXPECT_GE(v2, 150);
}

// eyeD3 writes a back cover before the front cover. Read for people, the
// picture is the front cover, as mutagen's type and ffprobe's "Cover
// (front)" say; as the tag has it, the first.
TEST_F(ReadableOracle, FrontCover_EyeD3BackCoverFirst_EqualsMutagenAndFfprobe) {
    SKIP_WITHOUT("eyeD3");
    const std::string mp3 = base();
    // The two covers differ in format and size, so neither the bytes nor the kind can match by
    // chance.
    const std::string back = fixtures::make("id3_back.png", "ffmpeg -nostdin -v error -f lavfi -i testsrc=s=32x24 "
                                                            "-frames:v 1 -f image2 -c:v png \"$OUT\"");
    const std::string front = fixtures::make("id3_front.jpg", "ffmpeg -nostdin -v error -f lavfi -i testsrc=s=48x36 "
                                                              "-frames:v 1 -f image2 -c:v mjpeg \"$OUT\"");
    ASSERT_FALSE(mp3.empty() || back.empty() || front.empty());
    const std::string path = fixtures::make(
        "id3_eyed3_covers.mp3", "cp '" + mp3 + "' \"$OUT\" && eyeD3 -Q --add-image '" + back +
                                    "':BACK_COVER:back --add-image '" + front + "':FRONT_COVER:front \"$OUT\" >/dev/null");
    ASSERT_FALSE(path.empty());
    for (uint32_t convert : {1u, 0u}) {
        OracleOptions options;
        options.readable = true;
        EXPECT_EQ(expect_matches_mutagen(path, convert, options), 4);
    }
    Reader readable(Reader::Readable{}, path), raw(path);
    // The test rests on this condition: if the front cover were stored first, the readable reader
    // would pass without having to choose.
    ASSERT_EQ(raw.artwork(), testhost::read_file(back)) << "eyeD3 no longer writes the back cover first";
    EXPECT_EQ(readable.artwork(), testhost::read_file(front));
    EXPECT_EQ(readable.get(META_ARTWORK).kind, META_KIND_JPEG);
    // ffprobe's front cover, copied out of the tag as it lies there.
    const std::string streams = fixtures::run("ffprobe -v error -select_streams v -show_entries "
                                              "stream=index:stream_tags=comment -of csv=p=0 '" + path + "'");
    std::string index;
    // A wanted line looks like 2,Cover (front). The 14 characters of the ending, comma included,
    // are cut off and the stream index 2 remains; the length test makes sure that something is
    // left.
    std::istringstream lines(streams);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 14 && line.compare(line.size() - 14, 14, ",Cover (front)") == 0) index = line.substr(0, line.size() - 14);
    ASSERT_FALSE(index.empty()) << streams;
    // ffprobe's index counts the streams of the whole file, which is what -map 0: followed by a
    // number expects. Copying into the data format writes the picture bytes unchanged to standard
    // output.
    const std::string bytes = fixtures::run("ffmpeg -v error -i '" + path + "' -map 0:" + index + " -c copy -f data -");
    EXPECT_EQ(readable.artwork(), bytes_of(bytes));
}

// The parser's creation flag reaches the reader; without it every answer is
// the tag's own text.
TEST_F(ReadableOracle, CreationFlag_ParserAnswers_ReadableOnlyWithTheFlag) {
    const std::string mp3 = base();
    ASSERT_FALSE(mp3.empty());
    // A 128-byte ID3v1 record made by hand: 3 bytes for TAG, 90 for title, artist and album, 4 for
    // the year, 30 for the comment and 1 for the genre. The comment is all zeros, so its last two
    // bytes read as an ID3v1.1 track of 0.
    const std::string v1 = fixtures::make("id3_readable_v1.mp3", "cp '" + mp3 + "' \"$OUT\" && /usr/bin/python3 -c '"
                                          "import sys; f = open(sys.argv[1], \"ab\"); f.write(b\"TAG\" + b\"Title\".ljust(90, b\"\\0\")"
                                          " + b\"1999\" + b\"\\0\" * 30 + bytes([9]))' \"$OUT\"");
    const std::string v2 = fixtures::make("id3_readable_v2.mp3", "cp '" + mp3 + "' \"$OUT\" && /usr/bin/python3 -c '"
                                          "import sys; from mutagen.id3 import ID3, TCON, TIT2, TRCK; t = ID3(); "
                                          "t.add(TIT2(encoding=0, text=[\"Title\"])); t.add(TCON(encoding=0, text=[\"(13)Pop\"])); "
                                          "t.add(TRCK(encoding=0, text=[\"0\"])); "
                                          "t.save(sys.argv[1], v2_version=3)' \"$OUT\"");
    ASSERT_FALSE(v1.empty() || v2.empty());
    struct Case {
        std::string path;
        const char *genre_raw, *genre_readable, *track_raw, *track_readable;
    } cases[] = {
        {v1, "9", "Metal", "0", nullptr},
        {v2, "(13)Pop", "Pop", "0", "0"},  // an ID3v2 track of 0 is the tag's own text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The four combinations of two flags. The expected texts are ASCII, so the conversion flag
        // must leave them alone and a change can come from the readable flag only.
        for (const uint32_t flags : {0u, uint32_t(CREATE_FLAG_NO_TEXT_CONVERSION), uint32_t(CREATE_FLAG_READABLE_TAGS),
                                     uint32_t(CREATE_FLAG_READABLE_TAGS | CREATE_FLAG_NO_TEXT_CONVERSION)}) {
            SCOPED_TRACE(flags);
            testhost::Host host = testhost::Host::file(c.path);
            testhost::Parser p(host, flags);
            ASSERT_EQ(p.result, RESULT_OK);
            const bool readable = flags & CREATE_FLAG_READABLE_TAGS;
            auto text = [&](uint32_t id) -> std::optional<std::string> {
                uint32_t kind = 0, size = 0;
                const uint8_t *value = nullptr;
                // EXPECT is used because an ASSERT needs a function returning void, and this
                // lambda returns a value. An absent value is not an error: the call gives
                // RESULT_OK and a null pointer.
                EXPECT_EQ(MP3ParserGetMetaData(p.handle, id, &kind, &value, &size), RESULT_OK);
                if (!value) return std::nullopt;
                return std::string(reinterpret_cast<const char *>(value), size);
            };
            // A std::string must not be built from a null pointer, so null, the table's mark for
            // no value, is turned into nullopt first.
            auto maybe = [](const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; };
            EXPECT_EQ(text(META_GENRE), maybe(readable ? c.genre_readable : c.genre_raw));
            EXPECT_EQ(text(META_TRACK_NUMBER), maybe(readable ? c.track_readable : c.track_raw));
            EXPECT_EQ(text(META_TITLE), "Title") << "everything else reads as the tag has it";
        }
    }
}

}  // namespace
