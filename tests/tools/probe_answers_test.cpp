// mp3probe says what it means: tag values as people read them unless asked
// for the raw ones, a picture written under a name of its own kind, seeks
// that say the time is the library's stamp and where the frame really
// starts, a note where an information frame's count and the file disagree,
// what a person asks first at the top of info, and an example that runs in
// every command's help.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "build/builder.h"
#include "tools/probe_support.h"

using probetest::contains;
using probetest::json_query;
using probetest::probe;
using probetest::quote;

namespace {

using probetest::save;

std::string save(const std::string &path, const build::Bytes &bytes) {
    return save(path, std::string(bytes.begin(), bytes.end()));
}

// mutagen's reading of a file's genre, its names joined as several are shown.
std::string mutagen_genre(const std::string &file) {
    return fixtures::run("/usr/bin/python3 -c " +
                         quote("import sys, mutagen.id3 as m\n"
                               "print(' / '.join(m.ID3(sys.argv[1])['TCON'].genres), end='')\n") +
                         " " + quote(file));
}

// ffprobe's clock from its first packet, by file offset.
std::map<int64_t, int64_t> pts_by_offset(const std::string &file) {
    std::map<int64_t, int64_t> out;
    const auto packets = fixtures::ffprobe_packets(file);
    for (const auto &p : packets) out[p.pos] = std::llround((p.pts_time - packets.front().pts_time) * 1e6);
    return out;
}

}  // namespace

// CREATE_FLAG_READABLE_TAGS is mp3probe's default; --raw-tags shows the
// values as stored. The readable genre is mutagen's reading of the same tag.
TEST(ProbeAnswers, TagsAreReadableByDefaultAndRawOnRequest) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("mutagen");
    const std::string cbr = fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5);
    const std::string png = probetest::cover_png(), jpeg = probetest::cover_jpeg();
    SKIP_IF_EMPTY(jpeg, "a JPEG picture");
    // A picture of type "other" first, the front cover second.
    const std::string file = probetest::tagged("probe_readable.mp3", cbr,
                                               {"TCON=(20)(9)", "TRCK=7", "png_other=" + png, "jpg=" + jpeg}, 3);
    SKIP_IF_EMPTY(file, "a tagged file");
    ASSERT_EQ(mutagen_genre(file), "Alternative / Metal");

    const auto readable = probe("info --json " + quote(file));
    ASSERT_EQ(readable.code, 0) << readable.err;
    EXPECT_EQ(json_query(readable.out, "d['readable_tags']"), "true");
    EXPECT_EQ(json_query(readable.out, "d['metadata']['genre']"), probetest::json_text(mutagen_genre(file)));
    EXPECT_EQ(json_query(readable.out, "d['metadata']['artwork']['kind']"), "\"jpeg\"");
    const auto raw = probe("info --json --raw-tags " + quote(file));
    EXPECT_EQ(json_query(raw.out, "[d['readable_tags'], d['metadata']['genre'], d['metadata']['artwork']['kind']]"),
              "[false, \"(20)(9)\", \"png\"]");
    EXPECT_TRUE(contains(probe("info --raw-tags " + quote(file)).out, "Created          raw tag values\n"));

    // artwork: the front cover, or with --raw-tags the first picture.
    const std::string dir = probetest::scratch("readable_artwork");
    ASSERT_EQ(probe("artwork " + quote(file) + " -o " + quote(dir + "/front")).code, 0);
    EXPECT_EQ(probetest::read_text(dir + "/front.jpg"), probetest::read_text(jpeg));
    ASSERT_EQ(probe("artwork --raw-tags " + quote(file) + " -o " + quote(dir + "/first")).code, 0);
    EXPECT_EQ(probetest::read_text(dir + "/first.png"), probetest::read_text(png));

    // ID3v1: "no genre" (255) and track 0 are no values to show.
    const build::Bytes record = build::id3v1("T", "A", "B", "2001", "", 0, 255);
    const std::string v1 = save(dir + "/v1.mp3", probetest::read_text(cbr) + std::string(record.begin(), record.end()));
    const auto v1_readable = probe("info --json " + quote(v1));
    EXPECT_EQ(json_query(v1_readable.out, "[d['metadata']['genre'], d['metadata']['track']]"), "[null, null]");
    const auto v1_raw = probe("info --json --raw-tags " + quote(v1));
    EXPECT_EQ(json_query(v1_raw.out, "[d['metadata']['genre'], d['metadata']['track']]"), "[\"255\", \"0\"]");
    // scan reads them alike.
    const auto scan = probe("scan " + quote(v1));
    EXPECT_EQ(json_query(scan.out, "[d[0]['genre'], d[0]['track']]", true), "[null, null]");
    const auto scan_raw = probe("scan --raw-tags " + quote(v1));
    EXPECT_EQ(json_query(scan_raw.out, "[d[0]['genre'], d[0]['track']]", true), "[\"255\", \"0\"]");
}

TEST(ProbeAnswers, ArtworkCorrectsOrRefusesAnExtensionOfAnotherKind) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("mutagen");
    const std::string cbr = fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5);
    const std::string png = probetest::cover_png(), jpeg = probetest::cover_jpeg();
    SKIP_IF_EMPTY(jpeg, "a JPEG picture");
    const std::string with_png = probetest::tagged("probe_cover_only.mp3", cbr, {"png=" + png});
    const std::string with_jpeg = probetest::tagged("probe_cover_jpeg.mp3", cbr, {"jpg=" + jpeg});
    SKIP_IF_EMPTY(with_jpeg, "a file with a JPEG picture");
    const std::string dir = probetest::scratch("artwork_names");

    struct Case {
        std::string file, out, written, note;  // note: "" when nothing is said
        int code;
    };
    const Case cases[] = {
        {with_png, "a.jpg", "a.png", "a.jpg names a JPEG picture, but the picture is PNG: writing " + dir + "/a.png instead", 0},
        {with_png, "b.GIF", "b.png", "b.GIF names a GIF picture, but the picture is PNG: writing " + dir + "/b.png instead", 0},
        {with_jpeg, "c.png", "c.jpg", "c.png names a PNG picture, but the picture is JPEG: writing " + dir + "/c.jpg instead", 0},
        {with_jpeg, "d.jpeg", "d.jpeg", "", 0},
        {with_png, "e.png", "e.png", "", 0},
        {with_png, "f", "f.png", "", 0},
        {with_png, "g.txt", "", "g.txt: the extension .txt is not that of a picture, and the picture is PNG; name the "
                                "file g.png, or give no extension and mp3probe adds it", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const auto r = probe("artwork " + quote(c.file) + " -o " + quote(dir + "/" + c.out));
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.note.empty()) EXPECT_EQ(r.err, "");
        else EXPECT_EQ(r.err, "mp3probe: " + dir + "/" + c.note + "\n");
        if (c.written.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir + "/" + c.out));
            continue;
        }
        EXPECT_EQ(probetest::read_text(dir + "/" + c.written), probetest::read_text(c.file == with_png ? png : jpeg));
        if (c.written != c.out) EXPECT_FALSE(std::filesystem::exists(dir + "/" + c.out));
    }
}

// A plain seek's time stamp is the library's, the requested time; mp3probe
// says so and, by a walk over the headers, where the frame it landed on
// starts, which ffprobe's packet times confirm.
TEST(ProbeAnswers, SeekLabelsTheStampAndShowsWhereTheFrameStarts) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    const std::string times = " 0.7 2.5 5.123 7.7";
    for (const std::string &file : {fixtures::lame("probe_vbr_v2_notag.mp3", "-V2 -t"),
                                    fixtures::lame("probe_cbr128_notag.mp3", "-b 128 -t"),
                                    fixtures::lame("probe_dur_xing.mp3", "-V2", 4)}) {
        SKIP_IF_EMPTY(file, "an encoded file");
        SCOPED_TRACE(file);
        const auto pts = pts_by_offset(file);
        for (const std::string mode : {"", "--accurate "}) {
            const auto r = probe("seek --json " + mode + quote(file) + times);
            ASSERT_EQ(r.code, 0) << r.err;
            const auto offsets = probetest::json_ints(r.out, "offset"), starts = probetest::json_ints(r.out, "frame_start_us");
            const auto stamps = probetest::json_ints(r.out, "time_us");
            const auto after = probetest::json_ints(r.out, "stamp_after_frame_start_us");
            ASSERT_GE(offsets.size(), 2u) << r.out;
            ASSERT_EQ(starts.size(), offsets.size()) << r.out;
            ASSERT_EQ(after.size(), offsets.size()) << r.out;
            for (size_t i = 0; i < offsets.size(); ++i) {
                ASSERT_TRUE(pts.count(offsets[i])) << offsets[i];
                EXPECT_NEAR(double(starts[i]), double(pts.at(offsets[i])), 1.0) << r.out;  // ffprobe rounds, the library truncates
                EXPECT_EQ(after[i], stamps[i] - starts[i]);
            }
            EXPECT_EQ(json_query(r.out, "sorted(set(s['frame_start_source'] for s in d['seeks'] if 'next' in s))"),
                      mode.empty() ? "[\"header walk\"]" : "[\"accurate seek\"]");
        }
        const auto text = probe("seek " + quote(file) + " 2.5");
        EXPECT_TRUE(contains(text.out, ", library stamp 2500000 us (2.500000 s)\n")) << text.out;
        EXPECT_TRUE(contains(text.out, " s, by a header walk from the first frame): the library's stamp is ")) << text.out;
        const auto accurate = probe("seek --accurate " + quote(file) + " 2.5");
        EXPECT_TRUE(contains(accurate.out, "): an accurate seek stamps a frame with its true start\n")) << accurate.out;
    }

    // Past damage the walk cannot follow the frames; --verify plays the file and can.
    const std::string cbr = fixtures::lame("probe_cbr128_notag.mp3", "-b 128 -t");
    const auto packets = fixtures::ffprobe_packets(cbr);
    const std::string bytes = probetest::read_text(cbr);
    const std::string dir = probetest::scratch("seek_damage");
    const std::string damaged = save(dir + "/damaged.mp3", bytes.substr(0, size_t(packets[50].pos)) +
                                                               std::string(1000, '\0') +
                                                               bytes.substr(size_t(packets[50].pos)));
    const auto walk = probe("seek --json " + quote(damaged) + " 5");
    EXPECT_EQ(json_query(walk.out, "d['seeks'][0]['frame_start_us']"), "null");
    EXPECT_TRUE(contains(json_query(walk.out, "d['seeks'][0]['frame_start_unknown']"),
                         "meets bytes that are no frame header at offset " + std::to_string(packets[50].pos)))
        << walk.out;
    const auto verify = probe("seek --json --verify " + quote(damaged) + " 5");
    EXPECT_EQ(json_query(verify.out, "[d['seeks'][0]['frame_start_source'], d['seeks'][0]['frame_start_us'] == "
                                     "d['seeks'][0]['verify']['true_start_us']]"),
              "[\"frame list\", true]");
}

// An information frame counts the frames of the file it was written for; a
// cut file holds fewer. ffprobe's packet list of the cut file is the count.
TEST(ProbeAnswers, InfoSaysWhenTheInformationFramesCountAndTheFileDisagree) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    const std::string xing = fixtures::lame("probe_vbr_v2.mp3", "-V2");
    SKIP_IF_EMPTY(xing, "a VBR file");
    const auto whole = fixtures::ffprobe_packets(xing);
    const std::string dir = probetest::scratch("count_disagrees");
    const std::string bytes = probetest::read_text(xing);
    const std::string cut = save(dir + "/cut.mp3", bytes.substr(0, bytes.size() / 3));
    const auto cut_packets = fixtures::ffprobe_packets(cut);

    const std::string note = "the Xing frame counts " + std::to_string(whole.size()) + " frames; the file holds about " +
                             std::to_string(cut_packets.size()) + " (frames delivered from the open to the end)";
    const auto text = probe("info " + quote(cut));
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "\nNote             " + note + "\n")) << text.out;
    const auto json = probe("info --json " + quote(cut));
    EXPECT_EQ(json_query(json.out, "d['frame_count_disagrees']['text']"), probetest::json_text(note));
    // The whole file holds what its frame counts.
    EXPECT_EQ(json_query(probe("info --json " + quote(xing)).out, "d['frame_count_disagrees']"), "null");
    EXPECT_FALSE(contains(probe("info " + quote(xing)).out, "Note "));

    // A VBRI frame that counts 100 frames before 40 of them.
    build::Header l3;
    const build::Bytes audio = build::frames(l3, 40, 0x55);
    const std::string vbri = save(dir + "/vbri.mp3",
                                  build::concat({build::vbri_frame(l3, 100, uint32_t(audio.size() * 100 / 40)), audio}));
    EXPECT_TRUE(contains(probe("info " + quote(vbri)).out,
                         "Note             the VBRI frame counts 100 frames; the file holds about 40 "))
        << probe("info " + quote(vbri)).out;

    // tinytag's VBRI file is the first 8 KiB of a longer one.
    const std::string root = fixtures::peer_corpus();
    if (root.empty()) return;
    const std::string peer = root + "/tinytag/vbri.mp3";
    const auto peer_text = probe("info " + quote(peer));
    EXPECT_TRUE(contains(peer_text.out, "Note             the VBRI frame counts 8506 frames; the file holds about " +
                                            std::to_string(fixtures::ffprobe_packets(peer).size()) + " ("))
        << peer_text.out;
}

TEST(ProbeAnswers, InfoShowsWhatAPersonAsksFirstAndVerboseAddsTheRest) {
    REQUIRE_PROBE();
    const std::string sample = std::string(MP3P_SOURCE_DIR) + "/samples/sample.mp3";
    const auto text = probe("info " + quote(sample));
    ASSERT_EQ(text.code, 0) << text.err;
    const auto rows = probetest::lines(text.out);
    ASSERT_GE(rows.size(), 8u);
    const char *const first[] = {"File ", "Track duration ", "Sample rate ", "Channels ", "Bit rate ", "Metadata",
                                 "  title (0) ", "  artist (3) "};
    for (size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(rows[i].rfind(first[i], 0), 0u) << rows[i];
    EXPECT_LT(text.out.find("Metadata"), text.out.find("Stream "));
    for (const char *developer : {"Version ", "Host ", "Library "}) EXPECT_FALSE(contains(text.out, developer));

    const auto verbose = probe("info --verbose " + quote(sample));
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_EQ(verbose.out.rfind(text.out, 0), 0u);  // the same first, then the rest
    EXPECT_TRUE(contains(verbose.out, "\nVersion          MP3PARSER_03.03.12")) << verbose.out;
    EXPECT_TRUE(contains(verbose.out, "\nHost             ")) << verbose.out;
    EXPECT_TRUE(contains(verbose.out, "\nLibrary          ")) << verbose.out;
}

// Every command's help ends with examples, and each one runs as written
// (song.mp3 and Music stand for a file and a folder of one's own).
TEST(ProbeAnswers, EveryCommandsHelpHasExamplesThatRun) {
    REQUIRE_PROBE();
    const std::string dir = probetest::scratch("help_examples");
    const std::string sample = std::string(MP3P_SOURCE_DIR) + "/samples/sample.mp3";
    std::filesystem::create_directories(dir + "/Music");
    for (const char *name : {"song.mp3", "other.mp3", "Music/one.mp3"})
        std::filesystem::copy_file(sample, dir + "/" + name);
    size_t ran = 0;
    for (const std::string cmd : {"info", "frames", "seek", "index", "artwork", "plot", "scan", "compare"}) {
        if (cmd == "compare" && !fixtures::have_tool("ffprobe")) continue;
        const auto help = probe(cmd + " --help");
        ASSERT_EQ(help.code, 0) << cmd;
        const auto at = help.out.find("\nExample");
        ASSERT_NE(at, std::string::npos) << cmd << ": no example\n" << help.out;
        size_t examples = 0;
        for (const std::string &line : probetest::lines(help.out.substr(help.out.find('\n', at + 1) + 1))) {
            if (line.rfind("  ", 0) != 0) break;
            std::string run = line.substr(2);
            for (size_t p; (p = run.find("mp3probe ")) != std::string::npos;)
                run.replace(p, 9, probetest::target_run() + quote(probetest::probe_path()) + "\x01");
            for (char &c : run) c = c == '\x01' ? ' ' : c;
            int status = 0;
            const std::string out = fixtures::run("cd " + quote(dir) + " && " + run + " 2>&1", &status);
            EXPECT_EQ(status, 0) << cmd << ": " << line << "\n" << out;
            EXPECT_TRUE(contains(line, "mp3probe " + cmd) || (cmd == "info" && line == "  mp3probe song.mp3")) << line;
            ++examples;
        }
        EXPECT_GE(examples, 1u) << cmd;
        ran += examples;
    }
    EXPECT_GE(ran, 12u);
}
