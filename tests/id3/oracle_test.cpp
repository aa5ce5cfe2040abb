// Tags written by real taggers (mutagen, ffmpeg, id3v2, eyeD3) over a short
// MP3, read by the reader and by mutagen; every answer must agree.
#include <cstring>

#include "host/fixtures.h"
#include "id3_support.h"
#include "interface/parser_instance.h"

namespace {

using namespace id3test;

// Each test here follows one path: a fixture command makes a tagged MP3, check() compares the
// reader with mutagen in four modes, and a few fixed values are then read through Reader. The
// fixed values matter because two readers could agree on a wrong answer. An empty path stands for
// a file that could not be made.
class Oracle : public Id3Test {
protected:
    // The base part comes first because GoogleTest still calls TearDown after a skip in SetUp, and
    // the leak check there belongs to that pair. A skip here also keeps the test body from
    // running, so no test has to ask for these two tools again.
    void SetUp() override {
        Id3Test::SetUp();
        if (!fixtures::have_tool("mutagen")) GTEST_SKIP() << "mutagen is not installed; this test needs it";
        if (!fixtures::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed; this test needs it";
    }

    // A short untagged MP3 and two small real pictures.
    static std::string base() { return fixtures::ffmpeg("id3_base.mp3", "-c:a libmp3lame -b:a 128k -id3v2_version 0", 1); }
    // Codec and container are named outright because $OUT has no extension that ffmpeg could go
    // by. The JPEG is 64x48 and the PNG 40x30, so the two differ in content as well as in format.
    static std::string jpeg() {
        return fixtures::make("id3_cover.jpg", "ffmpeg -nostdin -v error -f lavfi -i testsrc=s=64x48 -frames:v 1 "
                                               "-f image2 -c:v mjpeg \"$OUT\"");
    }
    static std::string png() {
        return fixtures::make("id3_cover.png", "ffmpeg -nostdin -v error -f lavfi -i testsrc=s=40x30 -frames:v 1 "
                                               "-f image2 -c:v png \"$OUT\"");
    }

    // Every answer as mutagen reads the file, as the tag has it and as people
    // read it (CREATE_FLAG_READABLE_TAGS).
    static void check(const std::string &path, int expected_version) {
        // An ASSERT leaves the function it stands in, which must return void; here it ends
        // check(), and the calling test goes on with its next statement.
        ASSERT_FALSE(path.empty()) << "could not make the file";
        for (bool readable : {false, true}) {
            OracleOptions options;
            options.readable = readable;
            // Four comparisons for a file: readable off and on, both with text conversion on and
            // off. The callers expect 1, 3 or 4, so the oracle's -1 (could not run) and -2
            // (mutagen refused the file) fail here instead of passing unnoticed.
            for (uint32_t convert : {1u, 0u}) EXPECT_EQ(expect_matches_mutagen(path, convert, options), expected_version);
        }
    }

    // One of tests/id3/mutagen_tag.py's variants over the base file.
    static std::string mutagen_variant(const std::string &variant) {
        const std::string mp3 = base(), j = jpeg(), p = png();
        // All three inputs are needed because the script takes both pictures whatever the variant.
        // A missing one turns into an empty path, which check() reports, and no command is run
        // with an empty file name.
        if (mp3.empty() || j.empty() || p.empty()) return "";
        const std::string script = std::string(MP3P_SOURCE_DIR) + "/tests/id3/mutagen_tag.py";
        return fixtures::make("id3_mutagen_" + variant + ".mp3", "/usr/bin/python3 '" + script + "' " + variant +
                                                                     " '" + mp3 + "' '" + j + "' '" + p + "' \"$OUT\"");
    }
};

TEST_F(Oracle, Mutagen_EveryVersionAndEncoding_AgreesWithMutagen) {
    const std::string mp3 = base(), j = jpeg(), p = png();
    ASSERT_FALSE(mp3.empty() || j.empty() || p.empty());
    const std::string script = std::string(MP3P_SOURCE_DIR) + "/tests/id3/mutagen_tag.py";
    // The script is given both pictures for each variant, and the last column says which one the
    // tag must hold. The columns mix, so neither 2.3 nor 2.4 is tested with one picture format
    // alone.
    struct Variant {
        const char *name;
        int version;
        bool jpeg;  // else PNG
    } variants[] = {{"v23_latin1", 3, true}, {"v23_utf16", 3, false},  {"v24_latin1", 4, false},
                    {"v24_utf16", 4, true},  {"v24_utf16be", 4, false}, {"v24_utf8", 4, true}};
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::string path = fixtures::make(std::string("id3_mutagen_") + v.name + ".mp3",
                                                "/usr/bin/python3 '" + script + "' " + v.name + " '" + mp3 + "' '" +
                                                    j + "' '" + p + "' \"$OUT\"");
        check(path, v.version);
        // The oracle compares; these pin the points it exists for.
        Reader r(path);
        // 528 and 2588 are hexadecimal 210 and A1C, the same pair that the iTunSMPB text in the
        // gapless test below spells out.
        EXPECT_EQ(r.number(META_ENCODER_DELAY), 528u);
        EXPECT_EQ(r.number(META_ENCODER_PADDING), 2588u);
        EXPECT_EQ(r.get(META_ARTWORK).kind, v.jpeg ? META_KIND_JPEG : META_KIND_PNG);
        EXPECT_EQ(r.artwork(), testhost::read_file(v.jpeg ? j : p));
        // The sizes add up when id3v2_size() counts the header and any padding, and when nothing
        // was appended after the audio. Leaving out the 10-byte header, for example, would make
        // the sum 10 too small.
        EXPECT_EQ(r.id3v2_size() + testhost::read_file(mp3).size(), testhost::read_file(path).size());
    }
}

TEST_F(Oracle, Mutagen_ItunSmpbCommentEveryEncodingAndLanguage_GaplessValuesRead) {
    // Twenty files: each of the four language codes with text encodings 0 to 3 in 2.4, and with
    // encoding 1 in 2.3. Encodings 2 and 3 came with ID3v2.4, so they are not asked of 2.3.
    std::vector<std::pair<std::string, int>> variants;
    for (const char *lang : {"eng", "zero", "xxx", "odd"}) {
        for (int encoding = 0; encoding < 4; ++encoding)
            variants.emplace_back("smpb_v24_enc" + std::to_string(encoding) + "_" + lang, 4);
        variants.emplace_back(std::string("smpb_v23_enc1_") + lang, 3);
    }
    for (const auto &[variant, version] : variants) {
        SCOPED_TRACE(variant);
        const std::string path = mutagen_variant(variant);
        check(path, version);
        Reader r(path);
        EXPECT_EQ(r.number(META_ENCODER_DELAY), 528u);
        EXPECT_EQ(r.number(META_ENCODER_PADDING), 2588u);
    }
}

TEST_F(Oracle, Mutagen_ImageJpgMime_ArtworkIsTheJpeg) {
    // The registered MIME type is image/jpeg. A picture marked image/jpg must still be given as
    // META_KIND_JPEG, with its bytes unchanged, in both tag versions.
    for (const auto &[variant, version] : {std::pair{"v23_mime_jpg", 3}, std::pair{"v24_mime_jpg", 4}}) {
        SCOPED_TRACE(variant);
        const std::string path = mutagen_variant(variant);
        check(path, version);
        Reader r(path);
        EXPECT_EQ(r.get(META_ARTWORK).kind, META_KIND_JPEG);
        EXPECT_EQ(r.artwork(), testhost::read_file(jpeg()));
    }
}

// The year as the other readers see it: mutagen's year of TDRC (which it
// makes from TYER in a 2.3 tag), and ffprobe's date up to its fourth
// character.
std::string mutagen_year(const std::string &path) {
    // Printing with an empty end leaves no newline, so the output can be compared with a bare
    // year. In a file without TDRC the lookup raises an error in Python, and no year is printed.
    return fixtures::run("/usr/bin/python3 -c 'import sys, mutagen.id3; "
                         "print(mutagen.id3.ID3(sys.argv[1])[\"TDRC\"].text[0].year, end=\"\")' '" + path + "'");
}
std::string ffprobe_year(const std::string &path) {
    const std::string date =
        fixtures::run("ffprobe -v error -show_entries format_tags=date -of default=nw=1:nk=1 '" + path + "'");
    // A date such as 2011-03-04 and its line end are cut to 2011 here. On empty output substr(0,
    // 4) gives an empty string and does not throw, so a missing date shows up as a failed
    // comparison.
    return date.substr(0, 4);
}

TEST_F(Oracle, Year_TaggersWritingTdrc_EqualsFfprobeAndMutagen) {
    const std::string mp3 = base();
    ASSERT_FALSE(mp3.empty());
    // These two taggers are optional: the other files are checked without them, and the skip waits
    // for the end of the test so that it does not cut those checks short.
    const bool eyed3 = fixtures::have_tool("eyeD3"), kid3 = fixtures::have_tool("kid3-cli");
    struct File {
        const char *tagger;
        std::string path;
        int version;
        const char *year;
    };
    // mid3v2, eyeD3 and kid3-cli edit a file in place, so they work on a copy and the shared base
    // file stays untagged. Apart from the two ffmpeg files the years differ, so an answer taken
    // from the wrong file would show.
    std::vector<File> files = {
        {"mutagen", mutagen_variant("v24_tdrc"), 4, "2004"},
        {"mid3v2", fixtures::make("id3_mid3v2_tdrc.mp3", "cp '" + mp3 + "' \"$OUT\" && /usr/bin/python3 "
                                                         "/usr/bin/mid3v2 -t Title -y 1999 \"$OUT\""),
         4, "1999"},
        {"ffmpeg", fixtures::make("id3_ffmpeg_tdrc.mp3", "ffmpeg -nostdin -v error -i '" + mp3 +
                                                             "' -c copy -metadata title=Title -metadata date=2011-03-04 "
                                                             "-id3v2_version 4 -f mp3 \"$OUT\""),
         4, "2011"},
        // ffmpeg writes TYER in 2.3: the year there comes from TYER as always.
        {"ffmpeg, 2.3", fixtures::make("id3_ffmpeg_tyer.mp3", "ffmpeg -nostdin -v error -i '" + mp3 +
                                                                  "' -c copy -metadata date=2011 -id3v2_version 3 "
                                                                  "-f mp3 \"$OUT\""),
         3, "2011"},
    };
    if (eyed3) {
        files.push_back({"eyeD3", fixtures::make("id3_eyed3_tdrc.mp3", "cp '" + mp3 + "' \"$OUT\" && eyeD3 -Q "
                                                                       "--to-v2.4 -t Title --recording-date 1987-06-05 "
                                                                       "\"$OUT\" >/dev/null"),
                         4, "1987"});
    }
    if (kid3) {
        // kid3-cli writes 2.3 (TYER, TDAT) and converts a saved tag to 2.4. It
        // goes by the file name's extension, which $OUT does not have.
        files.push_back({"kid3-cli", fixtures::make("id3_kid3_tdrc.mp3",
                                                    "T=\"$OUT.mp3\" && cp '" + mp3 + "' \"$T\" && kid3-cli -c "
                                                    "'set title Title' -c 'set date 2016-07-08' -c save \"$T\" && "
                                                    "kid3-cli -c to24 -c save \"$T\" && mv \"$T\" \"$OUT\""),
                         4, "2016"});
    }
    for (const File &f : files) {
        SCOPED_TRACE(f.tagger);
        ASSERT_FALSE(f.path.empty()) << "could not tag the file";
        check(f.path, f.version);
        Reader r(f.path);
        // text() gives an optional, and an absent one compares unequal to a string, so a missing
        // year fails here without being dereferenced.
        EXPECT_EQ(r.text(META_YEAR), f.year);
        EXPECT_EQ(mutagen_year(f.path), f.year);
        EXPECT_EQ(ffprobe_year(f.path), f.year);
        // A 2.4 tag that also held TYER could supply the year without TDRC being read. The frame
        // is looked up without version translation, which would otherwise hide a TYER by turning
        // it into TDRC.
        if (f.version == 4) EXPECT_FALSE(mutagen_has_frame(f.path, "TYER")) << "the tagger wrote TYER";
    }
    // A failure recorded above still counts: GoogleTest reports a test as failed even when it is
    // skipped afterwards.
    if (!eyed3 || !kid3) GTEST_SKIP() << "eyeD3 or kid3-cli is not installed; their files were not checked";
}

// eyeD3's --release-year (-Y) writes a 2.4 tag whose only time is TDRL, the
// release time; its --release-date writes TDRL with a date. Both readers
// show that year.
TEST_F(Oracle, Year_EyeD3ReleaseYearOnly_EqualsFfprobeAndMediainfo) {
    SKIP_WITHOUT("eyeD3");
    const std::string mp3 = base();
    ASSERT_FALSE(mp3.empty());
    // One form gives a bare year and the other a full date; both must come out as 2011, so the
    // month and day have to be cut off.
    struct File {
        const char *args;
        std::string path;
    } files[] = {
        {"-Y 2011", fixtures::make("id3_eyed3_tdrl.mp3", "cp '" + mp3 + "' \"$OUT\" && eyeD3 -Q -t Title -Y 2011 \"$OUT\" >/dev/null")},
        {"--release-date", fixtures::make("id3_eyed3_tdrl_date.mp3", "cp '" + mp3 + "' \"$OUT\" && eyeD3 -Q -t Title "
                                                                     "--release-date 2011-03-04 \"$OUT\" >/dev/null")},
    };
    const bool mediainfo = fixtures::have_tool("mediainfo");
    for (const File &f : files) {
        SCOPED_TRACE(f.args);
        ASSERT_FALSE(f.path.empty()) << "could not tag the file";
        check(f.path, 4);
        Reader r(f.path);
        // With a recording time in the tag the year could come from there, and the test would say
        // nothing about TDRL.
        EXPECT_FALSE(mutagen_has_frame(f.path, "TDRC")) << "eyeD3 wrote a recording time";
        EXPECT_EQ(r.text(META_YEAR), "2011");
        EXPECT_EQ(ffprobe_year(f.path), "2011");
        if (mediainfo) {
            const std::string released = fixtures::run("mediainfo --Inform='General;%Released_Date%' '" + f.path + "'");
            EXPECT_EQ(released.substr(0, 4), "2011");
        }
    }
    if (!mediainfo) GTEST_SKIP() << "mediainfo is not installed; its year was not compared";
}

// The encoder tag of the first frame still outranks the comment; without one
// the comment, here in UTF-16 with a zeroed language code, answers.
TEST_F(Oracle, Gapless_EncoderTagOutranksTheComment_CommentAnswersWithoutOne) {
    // The second and third hexadecimal fields are the ones checked: 00000210 is 2*256 + 16 = 528
    // of delay, and 00000A1C is 10*256 + 28 = 2588 of padding. The doubled backslashes leave the
    // zero language bytes for Python to make; real zero bytes would end the shell command early.
    const std::string comment = "/usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3, COMM; t = ID3(); "
                                "t.add(COMM(encoding=1, lang=\"\\0\\0\\0\", desc=\"iTunSMPB\", "
                                "text=[\" 00000000 00000210 00000A1C 00000000000A1B2C\"])); t.save(sys.argv[1])' \"$OUT\"";
    // Both sources get the same comment later. lame puts its own encoder tag in the first frame,
    // while -write_xing 0 stops ffmpeg from writing one, so the audio decides which delay is
    // answered.
    const std::string lame = fixtures::lame("id3_gapless_lame_src.mp3", "-b 128", 1);
    const std::string plain = fixtures::ffmpeg("id3_gapless_noxing_src.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0 "
                                                                            "-id3v2_version 0", 1);
    ASSERT_FALSE(lame.empty() || plain.empty());
    struct Case {
        const char *name;
        std::string path;
        bool encoder_tag;
    } cases[] = {
        {"LAME tag", fixtures::make("id3_gapless_lame.mp3", "cp '" + lame + "' \"$OUT\" && " + comment), true},
        {"no encoder tag", fixtures::make("id3_gapless_noxing.mp3", "cp '" + plain + "' \"$OUT\" && " + comment),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        // Here 528 is expected for both files, whatever their first frame holds. This shows that
        // the comment can be read, so another answer from the parser below comes from ranking and
        // not from a comment that failed to parse.
        Reader id3(c.path);
        ASSERT_EQ(id3.number(META_ENCODER_DELAY), 528u) << "the comment itself is read";
        testhost::Host host = testhost::Host::file(c.path);
        testhost::Parser p(host);
        ASSERT_EQ(p.result, RESULT_OK);
        ASSERT_EQ(p.handle->gapless_present != 0, c.encoder_tag);
        for (const uint32_t id : {META_ENCODER_DELAY, META_ENCODER_PADDING}) {
            uint32_t kind = 0, size = 0;
            const uint8_t *value = nullptr;
            ASSERT_EQ(MP3ParserGetMetaData(p.handle, id, &kind, &value, &size), RESULT_OK);
            // The size is checked before the copy so that memcpy stays within the value. Copying
            // also avoids a read through a uint32_t pointer, as value is a byte pointer with no
            // promised alignment.
            ASSERT_EQ(size, 4u);
            uint32_t n = 0;
            std::memcpy(&n, value, 4);
            const uint32_t from_tag =
                uint32_t(id == META_ENCODER_DELAY ? p.handle->encoder_delay : p.handle->encoder_padding);
            const uint32_t from_comment = id == META_ENCODER_DELAY ? 528u : 2588u;
            EXPECT_EQ(n, c.encoder_tag ? from_tag : from_comment);
        }
        // If lame's delay happened to be 528 as well, the loop above could not tell tag from
        // comment; pinning 576 rules that out.
        if (c.encoder_tag) EXPECT_EQ(p.handle->encoder_delay, 576) << "lame's delay, not the comment's 528";
    }
}

TEST_F(Oracle, Mutagen_MendedUtf16Path_NarrowTextConvertedOnlyWithFlag) {
    const std::string mp3 = base(), j = jpeg(), p = png();
    const std::string script = std::string(MP3P_SOURCE_DIR) + "/tests/id3/mutagen_tag.py";
    // Same file name and same command as the v23_utf16 variant of the first test, so both tests
    // mean the same file. Keep the two alike when changing either.
    const std::string path = fixtures::make("id3_mutagen_v23_utf16.mp3", "/usr/bin/python3 '" + script +
                                                                             "' v23_utf16 '" + mp3 + "' '" + j +
                                                                             "' '" + p + "' \"$OUT\"");
    ASSERT_FALSE(path.empty());
    // "Caf\u00e9" in UTF-16: every unit fits a byte.
    Reader converted(path, 1), raw(path, 0);
    // U+00E9 becomes C3 A9 in UTF-8 with conversion, and the single ISO-8859-1 byte E9 without it.
    EXPECT_EQ(hex(*converted.text(META_ALBUM)), "43 61 66 C3 A9");
    EXPECT_EQ(hex(*raw.text(META_ALBUM)), "43 61 66 E9");
    // Wide text is UTF-8 either way, with the pair outside the BMP joined.
    EXPECT_EQ(converted.text(META_ARTIST), "\xCE\xA9mega \xF0\x9F\x98\x80");
    // U+03A9 is above FF, so the text cannot be given as one byte per character and the flag makes
    // no difference. U+1F600 lies in UTF-16 as D83D DE00 and must give the four bytes F0 9F 98 80,
    // not three bytes for each half.
    EXPECT_EQ(raw.text(META_ARTIST), converted.text(META_ARTIST));
}

TEST_F(Oracle, Ffmpeg_Id3v23And24WithId3v1_AgreesWithMutagen) {
    const std::string j = jpeg();
    ASSERT_FALSE(j.empty());
    // A C++ hex escape takes in any hex digits that follow it, so a digit or a letter from a to f
    // right after one would change the byte; the words here avoid that.
    const std::string meta =
        "-metadata title='Caf\xC3\xA9 \xE2\x98\x95 No\xC3\xABl' -metadata artist='Bj\xC3\xB6rk' "
        "-metadata album='\xC3\x85lbum' -metadata composer='Dvo\xC5\x99\xC3\xA1k' -metadata genre=Ambient "
        "-metadata date=2004 -metadata track=3/12 -metadata disc=1/2 -metadata copyright='\xC2\xA9 2004' "
        "-metadata album_artist='Sigur R\xC3\xB3s' -write_id3v1 1";
    const std::string sine = fixtures::sine_wav(1, 44100, 2);
    ASSERT_FALSE(sine.empty());
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string v = std::to_string(version);
        // Input 0 is the sound and input 1 the picture. The picture stream is copied and not
        // encoded again, which is why the artwork can later be compared byte for byte with the
        // JPEG file.
        const std::string path = fixtures::make(
            "id3_ffmpeg_v2" + v + ".mp3",
            "ffmpeg -nostdin -v error -i '" + sine + "' -i '" + j +
                "' -map 0 -map 1 -c:a libmp3lame -b:a 128k -c:v copy -metadata:s:v title='Album cover' "
                "-metadata:s:v comment='Cover (front)' " + meta + " -id3v2_version " + v + " -f mp3 \"$OUT\"");
        check(path, version);
        Reader r(path);
        // The two copies can be told apart: the ID3v1 record holds UTF-8 bytes, and read as
        // ISO-8859-1 its C3 B6 would come out as C3 83 C2 B6.
        EXPECT_EQ(r.text(META_ARTIST), "Bj\xC3\xB6rk");  // the ID3v1 copy at the end is not used
        EXPECT_EQ(r.artwork(), testhost::read_file(j));
    }
    // ID3v1 only: ffmpeg's record with its ID3v2 tag removed by mutagen.
    // ffmpeg writes UTF-8 into ID3v1, which any reader takes as ISO-8859-1.
    const std::string v1 = fixtures::make(
        "id3_ffmpeg_v1.mp3", "ffmpeg -nostdin -v error -i '" + sine + "' -c:a libmp3lame -b:a 128k " + meta +
                                 " -id3v2_version 3 -f mp3 \"$OUT\" && /usr/bin/python3 -c 'import sys, mutagen.id3; "
                                 "mutagen.id3.delete(sys.argv[1], delete_v1=False, delete_v2=True)' \"$OUT\"");
    check(v1, 1);
    Reader r(v1);
    // The track was given as 3/12, but ID3v1.1 keeps it in one byte, so the total is lost.
    EXPECT_EQ(r.text(META_TRACK_NUMBER), "3");
    // The bytes are B, j and then C3 83: the first UTF-8 byte of the accented letter, C3, is taken
    // as U+00C3 and encoded in UTF-8 again.
    EXPECT_EQ(hex(r.text(META_ARTIST)->substr(0, 4)), "42 6A C3 83");
    EXPECT_EQ(r.id3v2_size(), 0u);
}

TEST_F(Oracle, Id3v2Tool_Latin1V23AndV11_AgreesWithMutagen) {
    SKIP_WITHOUT("id3v2");
    const std::string mp3 = base();
    // id3lib writes ISO-8859-1 frames (ffmpeg would choose UTF-16) and, with
    // -1, an ID3v1.1 record alone.
    const std::string v23 = fixtures::make(
        "id3_id3v2tool_v23.mp3", "cp '" + mp3 + "' \"$OUT\" && id3v2 -2 -t 'Titl\xE9' -a 'Art\xEDst' -A Album "
                                 "-y 1999 -T 3/12 -g 17 --TCOM 'C\xF3mposer' --TPOS 1/2 --TCOP Copy --TPE2 Band "
                                 "\"$OUT\"");
    check(v23, 3);
    Reader r(v23);
    // The genre given with -g 17 is stored as a reference in brackets in the 2.3 frame and,
    // without the readable option, answered as it stands. The ID3v1 record below stores the byte
    // 17, which is answered as bare digits.
    EXPECT_EQ(r.text(META_GENRE), "(17)");
    EXPECT_EQ(hex(*r.text(META_TITLE)), "54 69 74 6C C3 A9");
    const std::string v11 = fixtures::make(
        "id3_id3v2tool_v11.mp3",
        "cp '" + mp3 + "' \"$OUT\" && id3v2 -1 -t 'V1 T\xEDtle' -a Artist -A Album -y 1999 -T 5 -g 17 \"$OUT\"");
    check(v11, 1);
    Reader v1(v11);
    EXPECT_EQ(v1.text(META_TRACK_NUMBER), "5");
    EXPECT_EQ(v1.text(META_GENRE), "17");
}

TEST_F(Oracle, EyeD3_Utf16BigEndianV24AndV23_AgreesWithMutagen) {
    SKIP_WITHOUT("eyeD3");
    const std::string mp3 = base(), p = png();
    // eyeD3 is the one tagger here that writes encoding 2 (UTF-16BE) from
    // its command line, pictures included.
    const std::string args = "--encoding utf16-be -t 'Zo\xC3\xAB \xE2\x82\xAC' -a '\xC3\x84rtist' -A 'Alb\xC3\xBCm' "
                             "-G Jazz -n 4 -N 9 -d 1 -D 2 --text-frame 'TCOM:B\xC3\xA4rt\xC3\xB3k' "
                             "--text-frame 'TCOP:x' -b 'Band \xC3\x9F' --add-image '" + p + "':FRONT_COVER:desc";
    const std::string v24 =
        fixtures::make("id3_eyed3_v24.mp3", "cp '" + mp3 + "' \"$OUT\" && eyeD3 -Q " + args + " \"$OUT\"");
    check(v24, 4);
    Reader r(v24);
    EXPECT_EQ(r.text(META_TITLE), "Zo\xC3\xAB \xE2\x82\xAC");
    // The description is in UTF-16BE, so its first byte is 00 (00 64 for d). A reader looking for
    // a one-byte terminator would stop right there and start the picture too early; the byte
    // comparison catches that.
    EXPECT_EQ(r.artwork(), testhost::read_file(p));
    const std::string v23 = fixtures::make("id3_eyed3_v23.mp3", "cp '" + mp3 + "' \"$OUT\" && eyeD3 -Q --to-v2.3 " +
                                                                   args + " \"$OUT\"");
    // No fixed values are set for the 2.3 file; made with the same text and picture, it is
    // compared with mutagen alone.
    check(v23, 3);
}

}  // namespace
