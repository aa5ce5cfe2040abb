// mp3probe end to end: each subcommand on real encoded and tagged files, and
// what it says and returns for files and arguments it cannot use.
#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/probe_support.h"

using probetest::json_int;
using probetest::json_ints;
using probetest::contains;
using probetest::probe;
using probetest::quote;

namespace {

// The stream is a temporary, closed at the end of its statement, so the bytes are in the file
// before the path goes back to a caller that starts mp3probe on it. Binary mode keeps noise bytes
// unchanged, and a file left from an earlier run is replaced.
std::string write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

// Stream properties are measured against ffprobe's reading of the same file, tag values against
// the strings the file was tagged with. The second half repeats a few of them in the text form.
TEST(Probe, InfoReportsPropertiesAndTagsLikeFfprobeAndMutagen) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("mutagen");
    const std::string png = probetest::cover_png();
    const std::string file = probetest::tagged("probe_tagged.mp3", fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5),
                                               {"TIT2=Probe Title", "TPE1=Probe Artist", "TALB=Probe Album",
                                                "TPE2=Probe Band", "TCON=Ambient", "TRCK=3/12", "png=" + png});
    SKIP_IF_EMPTY(file, "a tagged file");

    const auto r = probe("info --json " + quote(file));
    ASSERT_EQ(r.code, 0) << r.err;
    const fixtures::StreamInfo ff = fixtures::ffprobe_stream(file);
    EXPECT_EQ(json_int(r.out, "sample_rate"), ff.sample_rate);
    EXPECT_EQ(json_int(r.out, "channels"), ff.channels);
    // From the Info tag's byte count over its duration: close to, not exactly, 128 kbit/s.
    EXPECT_NEAR(double(json_int(r.out, "bit_rate")), 128000.0, 1000.0);
    // 0.05 s is a little under two frames: 1152 samples at 44100 Hz last 26.12 ms, two of them
    // 52.2 ms.
    EXPECT_NEAR(double(json_int(r.out, "track_duration_us")) / 1e6, ff.duration, 0.05);
    EXPECT_TRUE(contains(r.out, "\"version\":\"MP3PARSER_03.03.12  build on Sep 26 2022 16:20:36\""));
    EXPECT_TRUE(contains(r.out, "\"seekable\":true"));
    EXPECT_TRUE(contains(r.out, "\"title\":\"Probe Title\""));
    EXPECT_TRUE(contains(r.out, "\"artist\":\"Probe Artist\""));
    EXPECT_TRUE(contains(r.out, "\"album\":\"Probe Album\""));
    EXPECT_TRUE(contains(r.out, "\"album_artist\":\"Probe Band\""));
    EXPECT_TRUE(contains(r.out, "\"genre\":\"Ambient\""));
    EXPECT_TRUE(contains(r.out, "\"track\":\"3/12\""));
    // No composer was written to the tag. The key must still be there with null, so a reader of
    // the JSON can tell an absent value from an unknown key.
    EXPECT_TRUE(contains(r.out, "\"composer\":null"));
    const auto png_size = std::filesystem::file_size(png);
    // This is matched as one piece of text, so the order of the keys and the lack of blanks
    // between them are part of the check, as is the size of the picture before it was embedded.
    EXPECT_TRUE(contains(r.out, "\"artwork\":{\"kind\":\"png\",\"kind_code\":6,\"size\":" + std::to_string(png_size)));
    // lame writes its encoder delay into the LAME tag of the first frame.
    EXPECT_EQ(json_int(r.out, "encoder_delay"), 576);

    const auto text = probe(quote(file));  // the default command is info
    ASSERT_EQ(text.code, 0) << text.err;
    // The blanks belong to the match. A stream label fills 17 columns ("Sample rate" is 11 and 6
    // blanks); a tag name with its code fills 21 ("title (0)" is 9 and 12 blanks). A change of
    // column width breaks these lines.
    EXPECT_TRUE(contains(text.out, "Sample rate      44100 Hz"));
    EXPECT_TRUE(contains(text.out, "title (0)            Probe Title"));
    EXPECT_TRUE(contains(text.out, "artwork (11)         png, " + std::to_string(png_size) + " bytes"));
    EXPECT_TRUE(contains(text.out, "encoder delay (31)   576"));
}

TEST(Probe, InfoNoConvertLeavesLatin1TextAndLiveHasNoTag) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("mutagen");
    const std::string file = probetest::tagged("probe_latin1.mp3", fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5),
                                               {"TIT2_latin1=Caf\xc3\xa9"}, 3);
    SKIP_IF_EMPTY(file, "a file with an ISO-8859-1 title");

    const auto converted = probe("info --json " + quote(file));
    ASSERT_EQ(converted.code, 0) << converted.err;
    // The tag holds the last letter as the single byte E9; conversion must turn it back into the
    // two UTF-8 bytes C3 A9 that the test started from.
    EXPECT_TRUE(contains(converted.out, "\"title\":\"Caf\xc3\xa9\"")) << converted.out;
    EXPECT_TRUE(contains(converted.out, "\"text_conversion\":true"));

    const auto raw = probe("info --no-convert " + quote(file));
    ASSERT_EQ(raw.code, 0) << raw.err;
    // A lone E9 is not valid UTF-8, so the text form prints it as four plain characters, a
    // backslash and xE9. The doubled backslash in the literal stands for that one printed
    // backslash.
    EXPECT_TRUE(contains(raw.out, "title (0)            Caf\\xE9")) << raw.out;
    // The bytes as they are, and the ISO-8859-1 characters they stand for.
    const auto raw_json = probe("info --no-convert --json " + quote(file));
    // 43 61 66 are the letters C, a, f and e9 the unconverted byte. json_query's result has blanks
    // after colons and commas, unlike the raw output that contains() searches elsewhere.
    EXPECT_EQ(probetest::json_query(raw_json.out, "d['metadata']['title']"),
              "{\"text\": \"Caf\u00e9\", \"utf8\": false, \"hex\": \"436166e9\"}")
        << raw_json.out;

    // A live stream is not examined: no tag reader, so no metadata at all.
    const auto live = probe("info --live " + quote(file));
    ASSERT_EQ(live.code, 0) << live.err;
    EXPECT_TRUE(contains(live.out, "Created          live"));
    EXPECT_TRUE(contains(live.out, "Sample rate      44100 Hz"));
    // This file does have a title, as the calls above show. The row stays in the listing and gives
    // the result name as the reason there is no value, while the sample rate is still found from
    // the audio itself.
    EXPECT_TRUE(contains(live.out, "title (0)            unavailable (RESULT_INVALID_PARAM)"));
}

TEST(Probe, FramesListsTheFramesFfprobeLists) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    // The three files differ in what decides a frame's length: a bit rate that changes from frame
    // to frame, a lower sampling rate, and Layer II instead of Layer III.
    for (const std::string &file : {fixtures::lame("probe_vbr_v2.mp3", "-V2"),
                                    fixtures::lame("probe_mpeg2_64.mp3", "-b 64", 10, 22050, 2),
                                    fixtures::twolame("probe_l2_192.mp2", "-b 192")}) {
        SKIP_IF_EMPTY(file, "an encoded file");
        const auto r = probe("frames --json " + quote(file));
        ASSERT_EQ(r.code, 0) << file << ": " << r.err;
        const auto offsets = json_ints(r.out, "offset"), sizes = json_ints(r.out, "size");
        const auto packets = fixtures::ffprobe_packets(file);
        // The lengths must agree before the loop runs, because it indexes both lists by the packet
        // number. A frame that one side skips and the other lists already fails here.
        ASSERT_EQ(offsets.size(), packets.size()) << file;
        ASSERT_EQ(sizes.size(), packets.size()) << file;
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_EQ(offsets[i], packets[i].pos) << file << " frame " << i;
            ASSERT_EQ(sizes[i], int64_t(packets[i].size)) << file << " frame " << i;
        }
        EXPECT_EQ(json_int(r.out, "count"), int64_t(packets.size()));
        EXPECT_EQ(json_int(r.out, "end_result"), 1);  // RESULT_END_OF_STREAM
        EXPECT_EQ(json_int(r.out, "buffers_released"), 0);
        const auto times = json_ints(r.out, "time_us");
        // Strictly later, so two frames with the same stamp fail too. The loop starts at 1 because
        // the first frame has none before it.
        for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << file << " frame " << i;
    }

    const std::string cbr = fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5);
    const auto text = probe("frames --limit 3 " + quote(cbr));
    ASSERT_EQ(text.code, 0) << text.err;
    const auto rows = probetest::lines(text.out);
    // Row 0 is the heading, so rows 1 to 3 are the three samples, and the line that says why the
    // listing stopped makes the fifth.
    ASSERT_GE(rows.size(), 5u);
    EXPECT_TRUE(contains(rows[1], "33 (whole+discontinuity)")) << rows[1];
    EXPECT_TRUE(contains(rows[2], " 26122 ")) << rows[2];  // 1152 samples at 44100 Hz
    // Two frames are 2304 samples, or 52244.9 us at 44100 Hz. The stamp is cut to whole
    // microseconds, not rounded up to 52245.
    EXPECT_TRUE(contains(rows[3], " 52244 ")) << rows[3];
    EXPECT_TRUE(contains(text.out, "stopped after 3 samples (--limit)"));
    const auto all = probe("frames " + quote(cbr));
    EXPECT_TRUE(contains(all.out, "end: RESULT_END_OF_STREAM (1) after "));
}

TEST(Probe, SeekReportsTargetAndTheSampleThatFollows) {
    REQUIRE_PROBE();
    const std::string file = fixtures::lame("probe_cbr128_notag.mp3", "-b 128 -t");
    SKIP_IF_EMPTY(file, "a CBR file");

    // A bare number is in seconds and the suffix us gives microseconds. The third time lies far
    // past the end of the clip, to show how the default mode handles it.
    const auto r = probe("seek --json " + quote(file) + " 2.5 5000000us 60");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto targets = json_ints(r.out, "target_us"), times = json_ints(r.out, "time_us");
    const auto flags = json_ints(r.out, "flags");
    ASSERT_EQ(targets.size(), 3u) << r.out;
    EXPECT_EQ(targets[0], 2500000);
    EXPECT_EQ(targets[1], 5000000);
    EXPECT_EQ(targets[2], 10000000);  // beyond the end: the last whole second before it
    // Three seeks but at least two stamps: the third goes so near the end that the test does not
    // insist on a sample after it.
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times[0], 2500000);  // the next sample restarts the clock at the target
    EXPECT_EQ(times[1], 5000000);
    // The same flags value that the frames listing shows for the first sample of a file: a seek
    // also starts a new run of samples.
    EXPECT_EQ(flags[0], 33);

    // The same time that was moved back to 10 s above is turned down in this mode. The exit code
    // stays 0, since a refused seek is an answer about the file and not a failure of the command.
    const auto refused = probe("seek " + quote(file) + " 60 --mode 3");
    ASSERT_EQ(refused.code, 0) << refused.err;
    EXPECT_TRUE(contains(refused.out, "mode 3: RESULT_END_OF_STREAM")) << refused.out;
    EXPECT_TRUE(contains(refused.out, "refused: the target lies beyond the duration"));

    const auto text = probe("seek " + quote(file) + " 1");
    EXPECT_TRUE(contains(text.out, "RESULT_OK, target 1000000 us")) << text.out;
    EXPECT_TRUE(contains(text.out, "next sample: offset ")) << text.out;

    const auto bad = probe("seek " + quote(file) + " soon");
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(contains(bad.err, "\"soon\" is not a time"));
}

TEST(Probe, SeekAccurateVerifyShowsTheTrueStartOfEachLanding) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    const std::string file = fixtures::lame("probe_vbr_v2_notag.mp3", "-V2 -t");
    SKIP_IF_EMPTY(file, "a VBR file");
    // ffprobe's clock, from its first packet: pts by file offset.
    std::map<int64_t, double> pts;
    const auto packets = fixtures::ffprobe_packets(file);
    ASSERT_FALSE(packets.empty());
    // ffprobe's first packet need not be at zero, so its time is taken off each one to give both
    // clocks the same origin. The file offset is the key because both programs report it for the
    // same frame.
    for (const auto &p : packets) pts[p.pos] = p.pts_time - packets.front().pts_time;
    // The last time is earlier than the one before it, so one of the four seeks goes backwards. It
    // also covers the suffix ms.
    const std::string times = " 2.5 5.123 7.7 1500ms";

    const auto r = probe("seek --json --accurate --verify " + quote(file) + times);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"accurate\":true,\"verify\":true")) << r.out;
    const auto requests = json_ints(r.out, "request_us"), targets = json_ints(r.out, "target_us");
    const auto stamps = json_ints(r.out, "time_us"), offsets = json_ints(r.out, "offset");
    const auto starts = json_ints(r.out, "true_start_us"), against = json_ints(r.out, "error_vs_target_us");
    const auto errors = json_ints(r.out, "stamp_error_us");
    ASSERT_EQ(starts.size(), 4u) << r.out;
    ASSERT_EQ(offsets.size(), 4u);
    ASSERT_EQ(against.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The frame that holds the target, stamped with its true start, which ffprobe confirms.
        EXPECT_EQ(targets[i], starts[i]);
        EXPECT_EQ(stamps[i], starts[i]);
        EXPECT_EQ(errors[i], 0);
        EXPECT_LE(against[i], 0);
        // An accurate seek lands on the frame that holds the request, so the error is zero or
        // less, by under one frame of 26122.4 us. For 2.5 s that is frame 95, counted from 0: it
        // starts at 2481632 us, which gives -18368.
        EXPECT_GT(against[i], -26123);
        EXPECT_EQ(against[i], starts[i] - requests[i]);
        // Checked first because operator[] on a map adds a missing key with the value 0, which
        // would turn an unknown offset into a misleading time difference.
        ASSERT_TRUE(pts.count(offsets[i])) << offsets[i];
        // One side may round to a microsecond where the other truncates, which makes them differ
        // by up to 1 us; the other half microsecond leaves room for floating point.
        EXPECT_NEAR(pts[offsets[i]], double(starts[i]) / 1e6, 1.5e-6);
    }
    EXPECT_EQ(probetest::json_query(r.out, "d['verify_summary']['true_stamps']"), "4");

    // Without the flag the stamps are the requested times, off the frames' true starts.
    const auto plain = probe("seek --json --verify " + quote(file) + times);
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_TRUE(contains(plain.out, "\"accurate\":false,\"verify\":true")) << plain.out;
    const auto plain_errors = json_ints(plain.out, "stamp_error_us");
    ASSERT_EQ(plain_errors.size(), 4u) << plain.out;
    // A request may happen to fall on the start of a frame, so one zero proves nothing. What must
    // not happen is that all four are zero, for then plain seeks would look accurate.
    EXPECT_NE(std::count(plain_errors.begin(), plain_errors.end(), 0), 4);
    const auto plain_stamps = json_ints(plain.out, "time_us"), plain_starts = json_ints(plain.out, "true_start_us");
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(plain_errors[i], plain_stamps[i] - plain_starts[i]);

    const auto text = probe("seek --accurate --verify " + quote(file) + " 2.5");
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_TRUE(contains(text.out, ", accurate seeks")) << text.out;
    EXPECT_TRUE(contains(text.out, "against its time stamp 0 us")) << text.out;
    EXPECT_TRUE(contains(text.out, "verify: 1 seeks against the frame list, time stamps true on 1")) << text.out;

    // Standard input can be read once, and the check needs a second pass to list the frames. It is
    // turned down as a usage error, code 2.
    const auto piped = probe("seek --verify - 2.5", "", "<" + quote(file));
    EXPECT_EQ(piped.code, 2);
    EXPECT_TRUE(contains(piped.err, "--verify reads the file a second time")) << piped.err;
}

TEST(Probe, IndexExportedAfterTheScanImportsWithoutReading) {
    REQUIRE_PROBE();
    const std::string file = fixtures::lame("probe_vbr_v2_notag.mp3", "-V2 -t");
    SKIP_IF_EMPTY(file, "a VBR file without information tag");
    const std::string dir = probetest::scratch("index");
    const std::string image = dir + "/vbr.idx";

    const auto out = probe("index " + quote(file) + " --export " + quote(image));
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_TRUE(contains(out.out, "kind 8 (table), interval 1000 ms, count 11")) << out.out;
    // 32-byte header, 36-byte table header, one minute block of 60 positions.
    EXPECT_EQ(std::filesystem::file_size(image), 32u + 36u + 480u);

    const auto in = probe("index " + quote(file) + " --import " + quote(image) + " --json");
    ASSERT_EQ(in.code, 0) << in.err;
    EXPECT_EQ(json_int(in.out, "import_result"), 0);
    EXPECT_EQ(json_int(in.out, "import_reads"), 0);
    EXPECT_EQ(json_int(in.out, "duration_reads"), 0);  // the imported index makes the duration final
    // A fresh scan of the same file is the reference for the imported index. It is exported under
    // another name so the image that was imported is not overwritten.
    const auto exported = probe("index " + quote(file) + " --export " + quote(dir + "/again.idx") + " --json");
    EXPECT_EQ(json_ints(in.out, "offset"), json_ints(exported.out, "offset"));  // seeks land alike
    EXPECT_EQ(json_int(in.out, "duration_us"), json_int(exported.out, "duration_us"));

    // A constant-bit-rate stream needs no index: a bare 32-byte header, which no import accepts.
    const std::string cbr = fixtures::lame("probe_cbr128_notag.mp3", "-b 128 -t");
    const auto small = probe("index " + quote(cbr) + " --export " + quote(dir + "/cbr.idx"));
    ASSERT_EQ(small.code, 0) << small.err;
    EXPECT_EQ(std::filesystem::file_size(dir + "/cbr.idx"), 32u);
    // The image was exported from this very file, so the refusal is due to its lack of an index
    // and not to a mismatch of files. It ends with 1, the command line being correct.
    const auto refused = probe("index " + quote(cbr) + " --import " + quote(dir + "/cbr.idx"));
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, "refused the image (RESULT_INVALID_PARAM)")) << refused.err;
}

TEST(Probe, ArtworkSavesThePictureWithItsExtension) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("mutagen");
    const std::string png = probetest::cover_png();
    const std::string file = probetest::tagged("probe_cover_only.mp3",
                                               fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5), {"png=" + png});
    SKIP_IF_EMPTY(file, "a file with a picture");
    const std::string dir = probetest::scratch("artwork");

    const auto r = probe("artwork " + quote(file) + " -o " + quote(dir + "/cover"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "cover.png (png, "));
    EXPECT_EQ(probetest::read_text(dir + "/cover.png"), probetest::read_text(png));
    // An extension of the picture's kind is kept.
    ASSERT_EQ(probe("artwork " + quote(file) + " -o " + quote(dir + "/named.PNG")).code, 0);
    // The upper case must survive: where file names are case sensitive, a picture saved as
    // named.png would not be found here.
    EXPECT_EQ(probetest::read_text(dir + "/named.PNG"), probetest::read_text(png));

    // "-" is standard output, not a file named "-.png"; what was written goes to stderr.
    const std::string here = probetest::scratch("artwork_stdout");
    // The command runs inside an empty folder, so a file written by mistake under a relative name
    // would turn up there and fail the is_empty check below.
    const auto piped = probe("artwork " + quote(file) + " -o -", "cd " + quote(here) + " &&");
    ASSERT_EQ(piped.code, 0) << piped.err;
    // Equal byte for byte, so a single line of report on standard output would spoil the picture.
    // That is why the report is looked for on stderr.
    EXPECT_EQ(piped.out, probetest::read_text(png));
    EXPECT_TRUE(contains(piped.err, "wrote png, ")) << piped.err;
    EXPECT_TRUE(std::filesystem::is_empty(here));

    const auto none = probe("artwork " + quote(fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5)) + " -o " +
                            quote(dir + "/none"));
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(contains(none.err, "no picture in the tag"));
}

// The exit codes told apart here: 2 for a command line that cannot be used, 3 for a file that
// cannot be opened, 4 for one that opens but holds no MPEG audio, and 1 when the parser library
// does not load.
TEST(Probe, BadFilesAndArgumentsGetClearMessagesAndExitCodes) {
    REQUIRE_PROBE();
    const std::string dir = probetest::scratch("bad");
    std::string noise(20000, '\0');
    uint32_t x = 12345;
    // A linear congruential generator with a fixed start, so the noise is the same on each run.
    // The product wraps at 32 bits, and the byte is bits 23 to 30, since the low bits of such a
    // generator repeat quickly. From 12345 the first state is 3554416254; shifted by 23 it is 423,
    // and its low eight bits are 167.
    for (char &c : noise) c = char((x = x * 1103515245u + 12345u) >> 23);
    const std::string garbage = write_file(dir + "/garbage.mp3", noise);
    const std::string text = write_file(dir + "/notes.mp3", "These are notes, not audio.\n");

    auto missing = probe("info " + quote(dir + "/missing.mp3"));
    EXPECT_EQ(missing.code, 3);
    EXPECT_TRUE(contains(missing.err, "missing.mp3: cannot open: No such file or directory (RESULT_OPEN_FAILED)"))
        << missing.err;
    auto folder = probe("frames " + quote(dir));
    EXPECT_EQ(folder.code, 3);
    EXPECT_TRUE(contains(folder.err, "cannot open: Is a directory (RESULT_OPEN_FAILED)")) << folder.err;
    for (const std::string &file : {garbage, text}) {
        for (const std::string cmd : {"info", "frames", "seek", "index", "artwork", "plot", "compare"}) {
            std::string args = cmd + " " + quote(file);
            // Each command gets the arguments it requires. Without them it would stop at the
            // command line with code 2 and never reach the file.
            if (cmd == "seek") args += " 1";
            if (cmd == "index") args += " --export " + quote(dir + "/x.idx");
            if (cmd == "artwork") args += " -o " + quote(dir + "/x");
            if (cmd == "plot") args += " -o " + quote(dir + "/x.svg");
            // Without ffprobe this command ends with its own message and code 1, which says
            // nothing about the file.
            if (cmd == "compare" && !fixtures::have_tool("ffprobe")) continue;
            const auto r = probe(args);
            EXPECT_EQ(r.code, 4) << args << ": " << r.err;
            EXPECT_TRUE(contains(r.err, "no MPEG audio frame found (RESULT_ERROR)")) << args << ": " << r.err;
        }
    }
    const auto json = probe("info --json " + quote(garbage));
    EXPECT_EQ(json.code, 4);
    // Even on failure the output is a JSON object that carries the result, so a script can read
    // the reason there as well as from the exit code.
    EXPECT_EQ(json_int(json.out, "result"), -1);
    EXPECT_TRUE(contains(json.out, "\"result_name\":\"RESULT_ERROR\""));

    EXPECT_EQ(probe("").code, 2);
    EXPECT_EQ(probe("info").code, 2);
    const auto unknown = probe("info --loud " + quote(garbage));
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(contains(unknown.err, "unknown option --loud for info"));
    // The file is the garbage that gives code 4 above. Code 2 here shows that the arguments are
    // judged before the file is, and the same holds for the other usage errors around it.
    EXPECT_EQ(probe("frames " + quote(garbage) + " --limit many").code, 2);
    const auto typo = probe("frmaes " + quote(garbage));
    EXPECT_EQ(typo.code, 2);
    EXPECT_TRUE(contains(typo.err, "no command \"frmaes\"")) << typo.err;
    // The index command needs to be told to export or to import; a file alone is not enough.
    EXPECT_EQ(probe("index " + quote(garbage)).code, 2);
    EXPECT_EQ(probe("scan --format xml " + quote(dir)).code, 2);
    const auto nolib = probe("--lib " + quote(dir + "/nolib.so") + " info " + quote(garbage));
    EXPECT_EQ(nolib.code, 1);
    EXPECT_TRUE(contains(nolib.err, "cannot load the parser library")) << nolib.err;

    const auto overview = probe("--help");
    EXPECT_EQ(overview.code, 0);
    for (const std::string cmd : {"info", "frames", "seek", "index", "artwork", "plot", "scan", "compare"}) {
        const auto h = probe(cmd + " --help");
        EXPECT_EQ(h.code, 0) << cmd;
        EXPECT_TRUE(contains(h.out, "Usage: mp3probe ")) << cmd;
        EXPECT_TRUE(contains(overview.out, "  " + cmd + " ")) << cmd;
        // Both ways of asking must print the same text, so the help of a command cannot drift
        // apart between them.
        EXPECT_EQ(probe("help " + cmd).out, h.out) << cmd;
    }
}

TEST(Probe, CompareAgreesWithFfprobeAndNamesWhereAFileDiffers) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    const std::string cbr = fixtures::lame("probe_cbr128_5s.mp3", "-b 128", 5);
    SKIP_IF_EMPTY(cbr, "a CBR file");
    const auto same = probe("compare " + quote(cbr));
    EXPECT_EQ(same.code, 0) << same.out << same.err;
    EXPECT_TRUE(contains(same.out, "frame list     identical")) << same.out;

    // 3000 bytes of noise in the middle of the stream: the two resynchronise differently.
    const std::string bytes = probetest::read_text(cbr);
    const std::string dir = probetest::scratch("compare");
    const std::string damaged = dir + "/damaged.mp3";
    std::string noise(3000, '\0');
    uint32_t x = 99;
    for (char &c : noise) c = char((x = x * 1103515245u + 12345u) >> 23);
    // The noise is inserted, not written over the audio, so no audio byte is lost and all that
    // follows moves by 3000. At 128 kbit/s a second takes 16000 bytes, so offset 40000 is about
    // 2.5 s into the 5 s clip.
    write_file(damaged, bytes.substr(0, 40000) + noise + bytes.substr(40000));
    const auto differ = probe("compare " + quote(damaged));
    // Code 1 also stands for a comparison that could not be made, as below, so the two text checks
    // are needed to show that a difference was really found.
    EXPECT_EQ(differ.code, 1) << differ.out << differ.err;
    EXPECT_TRUE(contains(differ.out, "first difference at ")) << differ.out;
    EXPECT_TRUE(contains(differ.out, "why: ")) << differ.out;

    // The changed PATH applies to mp3probe alone, which hides ffprobe from it even on a machine
    // that has it installed.
    const auto missing = probe("compare " + quote(cbr), "env PATH=/nonexistent");
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(contains(missing.err, "compare needs ffprobe, and ffprobe is not installed")) << missing.err;
}

TEST(Probe, CommandLineForms) {
    REQUIRE_PROBE();
    const std::string sample = std::string(MP3P_SOURCE_DIR) + "/samples/sample.mp3";
    // info is the command when the line starts with a file or with one of its options.
    const auto json = probe("--json " + quote(sample));
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(probetest::json_query(json.out, "d['file']"), probetest::json_text(sample));
    EXPECT_EQ(probe("--lib " + quote(std::string(MP3P_BINARY_DIR) + "/libmp3parser.so") + " " + quote(sample)).code, 0);
    // After "--" every word is a file, even one that looks like an option.
    EXPECT_EQ(probe("info -- " + quote(sample)).code, 0);
    const auto dashed = probe("info -- --json");
    // Code 3 shows that the word got as far as being opened as a file; taken as an option it would
    // have left no file and given code 2.
    EXPECT_EQ(dashed.code, 3);
    EXPECT_TRUE(contains(dashed.err, "--json: cannot open")) << dashed.err;
    // A command name later on the line is an argument, not a second command.
    const auto two = probe("frames " + quote(sample) + " info");
    EXPECT_EQ(two.code, 2);
    EXPECT_TRUE(contains(two.err, "frames needs exactly one FILE")) << two.err;
    const auto lib = probe("--lib");
    EXPECT_EQ(lib.code, 2);
    EXPECT_TRUE(contains(lib.err, "option --lib needs a value")) << lib.err;
    // The sample is taken as the value of --lib, which leaves nothing to run. Code 2 rather than 1
    // shows that the missing command is noticed before an attempt to load an MP3 file as a library
    // can fail.
    EXPECT_EQ(probe("--lib " + quote(sample)).code, 2);  // and no command
}
