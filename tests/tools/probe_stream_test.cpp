// mp3probe info end to end: the stream description beside ffprobe's and
// mediainfo's, labelled durations, the gapless summary beside mpg123's
// decoded output, several files, standard input, empty files and the host's
// byte counts.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "build/builder.h"
#include "tools/probe_support.h"

using probetest::json_int;
using probetest::json_query;
using probetest::json_text;
using probetest::contains;
using probetest::probe;
using probetest::quote;

namespace {

// tests/tools/stream_oracle.py: ffprobe's and mediainfo's view, key by key.
std::map<std::string, std::string> oracle(const std::string &file) {
    // The script's stderr is folded into its output, so when it exits non-zero the "error" entry
    // holds whatever it printed, error messages included. Callers have to check for that key
    // before they read any other.
    int status = 0;
    const std::string out = fixtures::run("/usr/bin/python3 " + quote(std::string(MP3P_SOURCE_DIR) +
                                                                       "/tests/tools/stream_oracle.py") +
                                              " " + quote(file) + " 2>&1",
                                          &status);
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Splitting at the first '=' leaves later ones in the value: "a=b=c" gives key "a" and
        // value "b=c". Lines without '=' are dropped, and a repeated key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (status != 0) fields["error"] = out;
    return fields;
}

// The MPEG version a sample rate belongs to.
std::string version_of_rate(const std::string &rate) {
    // The lowest MPEG-1 rate is 32000 Hz and the lowest MPEG-2 rate is 16000 Hz, so two thresholds
    // are enough: 44100 gives MPEG-1, 22050 MPEG-2 and 11025 MPEG-2.5. Text that is not a number
    // makes stoi throw.
    const int hz = std::stoi(rate);
    return hz >= 32000 ? "MPEG-1" : hz >= 16000 ? "MPEG-2" : "MPEG-2.5";
}

// Turns mediainfo's wording into mp3probe's, so the two can be compared as strings. A mode with no
// mapping comes back unchanged and then shows up as it is in the failed comparison.
std::string channel_mode_of(const std::string &mediainfo_mode) {
    if (mediainfo_mode == "Joint stereo") return "joint stereo";
    if (mediainfo_mode == "Dual mono") return "dual channel";
    if (mediainfo_mode == "Stereo") return "stereo";
    return mediainfo_mode;
}

// Selects which encoder string a row must show. It does not settle the layer, since ffmpeg makes
// both MP3 and Layer II rows here; checks that depend on the layer look at ffprobe's codec
// instead.
enum class Maker { Lame, Ffmpeg, Twolame };

// One row of the agreement test. The maker is a callable, so a file is encoded only when the loop
// reaches its row, and a failed encode costs that row alone. The bit-rate mode is written by hand
// from the encoder options, because it is not compared with either peer.
struct Encoded {
    const char *what;
    Maker maker;
    std::function<std::string()> make;
    const char *bit_rate_mode;
};

}  // namespace

// Each row is encoded, described by the two peer tools through oracle(), then described by
// mp3probe, and the answers are compared field by field. Rows cover Layers II and III, the three
// MPEG versions, the channel modes and the constant, variable and average bit-rate modes.
TEST(ProbeStream, DescriptionAgreesWithFfprobeAndMediainfo) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("mediainfo");
    const Encoded files[] = {
        {"lame CBR", Maker::Lame, [] { return fixtures::lame("probe_desc_cbr.mp3", "-b 128", 4); }, "constant"},
        {"lame VBR", Maker::Lame, [] { return fixtures::lame("probe_desc_vbr.mp3", "-V2", 4); }, "variable"},
        {"lame ABR", Maker::Lame, [] { return fixtures::lame("probe_desc_abr.mp3", "--abr 160", 4); }, "average"},
        {"lame stereo", Maker::Lame, [] { return fixtures::lame("probe_desc_st.mp3", "-m s -b 160", 4); },
         "constant"},
        {"lame MPEG-2 mono", Maker::Lame,
         [] { return fixtures::lame("probe_desc_m2.mp3", "-b 64", 4, 22050, 1); }, "constant"},
        {"lame MPEG-2.5", Maker::Lame,
         [] { return fixtures::lame("probe_desc_m25.mp3", "-V5", 4, 11025, 2); }, "variable"},
        {"ffmpeg MP3", Maker::Ffmpeg,
         [] { return fixtures::ffmpeg("probe_desc_ff.mp3", "-c:a libmp3lame -b:a 128k", 4); }, "constant"},
        {"ffmpeg MP3 mono", Maker::Ffmpeg,
         [] { return fixtures::ffmpeg("probe_desc_ffm.mp3", "-c:a libmp3lame -b:a 64k -ac 1", 4); }, "constant"},
        {"ffmpeg Layer II", Maker::Ffmpeg,
         [] {
             const std::string wav = fixtures::sine_wav(4, 44100, 2);
             // An empty path means the WAV could not be made. Passing it on lets the loop report
             // this row as a failed encode instead of running ffmpeg on no input.
             return wav.empty() ? wav
                                : fixtures::make("probe_desc_ff.mp2", "ffmpeg -nostdin -v error -i " + quote(wav) +
                                                                          " -c:a mp2 -b:a 192k -f mp2 \"$OUT\"");
         },
         "constant"},
        {"twolame", Maker::Twolame, [] { return fixtures::twolame("probe_desc_tl.mp2", "-b 192", 4); }, "constant"},
        {"twolame dual channel", Maker::Twolame,
         [] { return fixtures::twolame("probe_desc_tld.mp2", "-m d -b 192", 4); }, "constant"},
    };
    for (const Encoded &e : files) {
        const std::string file = e.make();
        if (file.empty()) {
            // A missing file counts as a failure, not a skip, but the remaining rows still run.
            // The ASSERT checks further down are stricter: they return from the whole test and
            // leave later rows unchecked.
            ADD_FAILURE() << "could not make the " << e.what << " file";
            continue;
        }
        SCOPED_TRACE(std::string(e.what) + ": " + file);
        const auto peer = oracle(file);
        // This has to come before the at() calls below, which throw on a missing key. Reading
        // "error" in the message is fine, because the streamed operands are evaluated only when
        // the assertion fails.
        ASSERT_FALSE(peer.count("error")) << peer.at("error");
        const auto r = probe("info --json " + quote(file));
        ASSERT_EQ(r.code, 0) << r.err;
        // The result is JSON text, so a string keeps its quotes and is compared through
        // json_text(), while a number such as the layer, or null, is compared bare. The lambda
        // refers to this iteration's r.
        auto ours = [&](const std::string &key) { return json_query(r.out, "d['stream']['" + key + "']"); };

        // The version is checked from two independent sides: the number mediainfo reports, and the
        // one implied by the sample rate ffprobe reports.
        EXPECT_EQ(ours("version"), json_text("MPEG-" + peer.at("mediainfo.version")));
        EXPECT_EQ(ours("version"), json_text(version_of_rate(peer.at("ffprobe.rate"))));
        EXPECT_EQ(ours("layer"), peer.at("mediainfo.layer"));
        // ffprobe folds the layer into the codec name, so layer 3 must give "mp3" and layer 2
        // "mp2".
        EXPECT_EQ("mp" + ours("layer"), peer.at("ffprobe.codec"));
        // mediainfo names joint stereo and dual channel; plain stereo and mono it leaves unnamed.
        const std::string mode = ours("channel_mode");
        if (!peer.at("mediainfo.mode").empty()) EXPECT_EQ(mode, json_text(channel_mode_of(peer.at("mediainfo.mode"))));
        else EXPECT_TRUE(mode == json_text("stereo") || mode == json_text("mono")) << mode;
        // Comparing two booleans checks both directions: mono must be reported when ffprobe sees
        // mono, and must not be otherwise. This settles the stereo or mono choice that the branch
        // above leaves open.
        EXPECT_EQ(mode == json_text("mono"), peer.at("ffprobe.layout") == "mono") << mode;

        // ffprobe reports the encoder tag's string when it reads one; mediainfo
        // reads lame's own string, which ffmpeg-made files carry in their
        // frames rather than in the tag.
        const std::string encoder = ours("encoder");
        if (!peer.at("ffprobe.encoder").empty()) EXPECT_EQ(encoder, json_text(peer.at("ffprobe.encoder")));
        if (e.maker == Maker::Lame) EXPECT_EQ(encoder, json_text(peer.at("mediainfo.encoder")));
        if (e.maker == Maker::Ffmpeg && peer.at("ffprobe.codec") == "mp3") {
            // rfind with position 0 is a prefix test. The escaped quote is the opening quote of
            // the JSON string, and the rest of the Lavc string is left free because it varies with
            // the installed ffmpeg.
            EXPECT_EQ(encoder.rfind("\"Lavc", 0), 0u) << encoder;
        }
        // The Layer II rows carry no encoder tag and no Xing or Info frame, so both fields must be
        // null, whichever encoder made the file.
        if (peer.at("ffprobe.codec") == "mp2") {
            EXPECT_EQ(encoder, "null");
            EXPECT_EQ(ours("information_frame"), "null");
        }
        EXPECT_EQ(ours("bit_rate_mode"), json_text(e.bit_rate_mode));
    }
}

// Follows one tagged VBR file from its first byte: ID3v2 tag, Xing frame, then audio. The JSON
// offsets are checked against ffprobe's packets, and the text report is then held to the same
// figures.
TEST(ProbeStream, DescribesTheInformationFrameTagsAndWhereTheAudioStarts) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("mutagen");
    SKIP_WITHOUT("ffprobe");
    const std::string vbr = fixtures::lame("probe_desc_vbr.mp3", "-V2", 4);
    // The last argument asks for an ID3v2.3 tag, which is why the version below reads "2.3.0".
    const std::string tagged = probetest::tagged("probe_desc_tagged.mp3", vbr, {"TIT2=Described"}, 3);
    SKIP_IF_EMPTY(tagged, "a tagged VBR file");
    // The packet list gives two expected values, the offset of the first audio frame and the
    // number of frames. The check that it is not empty protects packets[0].
    const auto packets = fixtures::ffprobe_packets(tagged);
    ASSERT_FALSE(packets.empty());

    const auto r = probe("info --json " + quote(tagged));
    ASSERT_EQ(r.code, 0) << r.err;
    // The tag starts at byte 0, so its size is also the offset where the audio starts. That works
    // only if the reported size is that of the whole tag, its ten-byte header included; the size
    // stored in the header leaves those bytes out.
    const std::string id3_size = json_query(r.out, "d['stream']['tags']['id3v2']['size']");
    EXPECT_EQ(json_query(r.out, "d['stream']['tags']['id3v2']['version']"), "\"2.3.0\"");
    EXPECT_EQ(json_query(r.out, "d['stream']['tags']['id3v1']"), "false");
    // The Xing frame sits right after the tag; ffprobe's first packet is the first audio frame after it.
    EXPECT_EQ(json_query(r.out, "d['stream']['audio_start']"), id3_size);
    EXPECT_EQ(json_query(r.out, "d['stream']['information_frame']['kind']"), "\"Xing\"");
    EXPECT_EQ(json_query(r.out, "d['stream']['information_frame']['table_of_contents']"), "true");
    EXPECT_EQ(json_query(r.out, "d['stream']['first_frame_offset']"), std::to_string(packets[0].pos));
    EXPECT_EQ(json_query(r.out, "d['frame_count']"), std::to_string(packets.size()));
    EXPECT_EQ(json_query(r.out, "d['stream']['lame_method']"), "4");  // vbr-new, lame's -V default

    const auto text = probe("info " + quote(tagged));
    EXPECT_TRUE(contains(text.out, "Stream           MPEG-1 Layer III, joint stereo, 44100 Hz")) << text.out;
    EXPECT_TRUE(contains(text.out, "Bit-rate mode    variable (LAME tag, vbr-new)")) << text.out;
    EXPECT_TRUE(contains(text.out, "Info frame       Xing at offset " + id3_size + ", ")) << text.out;
    EXPECT_TRUE(contains(text.out, "Encoder          LAME3.100")) << text.out;
    EXPECT_TRUE(contains(text.out, "Frames           " + std::to_string(packets.size()) + " (from the Xing frame)"));
    EXPECT_TRUE(contains(text.out, "Tags             ID3v2.3.0, " + id3_size + " bytes; no ID3v1 tag")) << text.out;

    // ffmpeg's -write_id3v1 appends the 128-byte record.
    const std::string v1 = fixtures::ffmpeg("probe_desc_v1.mp3", "-c:a libmp3lame -b:a 96k -write_id3v1 1 "
                                            "-metadata title=One", 2);
    SKIP_IF_EMPTY(v1, "a file with an ID3v1 tag");
    const auto with_v1 = probe("info --json " + quote(v1));
    EXPECT_EQ(json_query(with_v1.out, "d['stream']['tags']['id3v1']"), "true");
}

// A duration is only as good as its source, so both the JSON field and the text label must name
// it. Four encodes lead to the different sources, and live instances then show what is left when
// less can be known in advance.
TEST(ProbeStream, DurationsSayWhereTheyComeFrom) {
    REQUIRE_PROBE();
    // The same source in its two spellings: the JSON value and the wording of the text report.
    struct Case {
        std::string file, source, text;
    };
    // lame's -t leaves out the Xing or Info frame. With that frame the count comes from it, for
    // VBR and CBR alike; without it the VBR file has to be scanned, while the CBR file is
    // estimated from its bit rate. Later checks pick entries 0, 2 and 3 by index, so the order
    // matters.
    const Case cases[] = {
        {fixtures::lame("probe_dur_xing.mp3", "-V2", 4), "frame_count", "from the Xing frame count"},
        {fixtures::lame("probe_dur_info.mp3", "-b 128", 4), "frame_count", "from the Info frame count"},
        {fixtures::lame("probe_dur_scan.mp3", "-V2 -t", 4), "scanned", "exact (scanned)"},
        {fixtures::lame("probe_dur_est.mp3", "-b 128 -t", 4), "estimated", "estimated (from the bit rate)"},
    };
    for (const Case &c : cases) {
        SKIP_IF_EMPTY(c.file, "an encoded file");
        const auto r = probe("info --json " + quote(c.file));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(json_query(r.out, "d['track_duration_source']"), json_text(c.source)) << c.file;
        EXPECT_EQ(json_query(r.out, "d['movie_duration_source']"), json_text(c.source)) << c.file;
        const auto text = probe("info " + quote(c.file));
        const auto track = text.out.find("Track duration   ");
        // Without this stop, a missing label would hand npos to substr(), which throws.
        ASSERT_NE(track, std::string::npos) << text.out;
        // Only the track-duration line is searched, from its label to the next newline. Otherwise
        // the wording on another line, such as the movie duration's, could satisfy the check.
        EXPECT_TRUE(contains(text.out.substr(track, text.out.find('\n', track) - track), " us), " + c.text))
            << c.file << "\n" << text.out;
    }
    // Without an information frame the scan counts the frames.
    const auto scanned = probe("info --json " + quote(cases[2].file));
    EXPECT_EQ(json_query(scanned.out, "d['frame_count_source']"), "\"counted by the library's duration scan\"");
    // An estimate comes from the bit rate without counting frames, so the frame count is null and
    // not a guessed number.
    const auto estimated = probe("info --json " + quote(cases[3].file));
    EXPECT_EQ(json_query(estimated.out, "d['frame_count']"), "null");

    // A live instance over a file whose length is known still scans on the
    // track-duration query; over a pipe of unknown length it knows nothing.
    const auto live = probe("info --live --json " + quote(cases[0].file));
    EXPECT_EQ(json_query(live.out, "[d['live'], d['track_duration_source'], d['movie_duration_source']]"),
              "[true, \"scanned\", \"unknown\"]");
    // The second and third arguments are shell text placed before and after the command, which is
    // how the probe gets a pipe here. The duration of 0 goes with the source "unknown" and must
    // not be read as an empty track.
    const auto piped = probe("info --live --json -", "cat " + quote(cases[0].file) + " |", "");
    EXPECT_EQ(json_query(piped.out, "[d['track_duration_source'], d['track_duration_us']]"), "[\"unknown\", 0]");
}

// The encoder delay and padding are taken off the decoded length, which should leave just the
// samples that were encoded. mpg123's decoded WAV confirms the figure independently of mp3probe's
// arithmetic.
TEST(ProbeStream, GaplessSummaryTrimsWhatMpg123Trims) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("mpg123");
    // 4 s at 44100 Hz: 176400 samples went into lame.
    const std::string file = fixtures::lame("probe_dur_xing.mp3", "-V2", 4);
    SKIP_IF_EMPTY(file, "a VBR file");
    const auto r = probe("info --json " + quote(file));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json_query(r.out, "d['gapless']['encoder_delay']"), "576");
    EXPECT_EQ(json_query(r.out, "d['gapless']['source']"), "\"the encoder tag\"");
    EXPECT_EQ(json_query(r.out, "d['gapless']['exact']"), "true");
    // 4 s x 44100 Hz = 176400 samples, and 176400 / 44100 is again 4 s, or 4000000 microseconds. A
    // wrong delay or padding would move both figures.
    EXPECT_EQ(json_query(r.out, "d['gapless']['trimmed_samples']"), "176400");
    EXPECT_EQ(json_query(r.out, "d['gapless']['trimmed_duration_us']"), "4000000");

    // mpg123 decodes gaplessly: its output has exactly the trimmed samples.
    const std::string dir = probetest::scratch("gapless");
    int status = 0;
    fixtures::run("mpg123 -q -w " + quote(dir + "/out.wav") + " " + quote(file) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    // getnframes() counts one frame per sampling instant whatever the number of channels, so a
    // stereo file gives 176400 and not 352800. The newline in the expected text comes from print.
    const std::string frames = fixtures::run("/usr/bin/python3 -c 'import wave,sys; print(wave.open(sys.argv[1])"
                                             ".getnframes())' " + quote(dir + "/out.wav"));
    EXPECT_EQ(frames, "176400\n");

    const auto text = probe("info " + quote(file));
    // The text stops before the padding figure, which is left open here; the trimmed total checked
    // next depends on it.
    EXPECT_TRUE(contains(text.out, "Gapless          delay 576 + padding ")) << text.out;
    EXPECT_TRUE(contains(text.out, ", 176400 after trimming, 4.000000 s")) << text.out;
    // A Layer II file has no encoder tag to take a delay from, so the report must say so and not
    // print zeros.
    const auto none = probe("info " + quote(fixtures::twolame("probe_desc_tl.mp2", "-b 192", 4)));
    EXPECT_TRUE(contains(none.out, "Gapless          no encoder delay or padding in the stream")) << none.out;
}

// One bad file must not stop the others from being reported, and the single exit code has to
// reflect the most serious outcome in the list.
TEST(ProbeStream, InfoTakesSeveralFilesAndExitsWithTheWorstOutcome) {
    REQUIRE_PROBE();
    const std::string a = fixtures::lame("probe_desc_cbr.mp3", "-b 128", 4);
    const std::string b = fixtures::twolame("probe_desc_tl.mp2", "-b 192", 4);
    SKIP_IF_EMPTY(a, "an MP3 file");
    SKIP_IF_EMPTY(b, "an MP2 file");
    const std::string dir = probetest::scratch("info_many");
    const std::string garbage = dir + "/garbage.mp3";
    // 5000 bytes of 'x' contain no 0xFF, so no frame sync can be found, and the file is not empty,
    // which would be a different error. The temporary stream closes at the end of the statement,
    // so the contents are on disk before the probe runs.
    std::ofstream(garbage) << std::string(5000, 'x');

    const auto text = probe("info " + quote(a) + " " + quote(b));
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "File             " + a + " (")) << text.out;
    // The two newlines check that a blank line separates one file's report from the next.
    EXPECT_TRUE(contains(text.out, "\n\nFile             " + b + " (")) << text.out;
    EXPECT_TRUE(contains(text.out, "MPEG-1 Layer II, stereo")) << text.out;

    const auto json = probe("info --json " + quote(a) + " " + quote(b));
    ASSERT_EQ(json.code, 0) << json.err;
    // Several files give a JSON array in command-line order, where a single file gives a plain
    // object; the queries therefore loop over d.
    EXPECT_EQ(json_query(json.out, "[x['file'] for x in d]", true), "[\"" + a + "\", \"" + b + "\"]");
    EXPECT_EQ(json_query(json.out, "[x['stream']['layer'] for x in d]", true), "[3, 2]");

    const auto rejected = probe("info " + quote(a) + " " + quote(garbage));
    // Exit code 4 stands for a file that opened but was rejected. The good file before it must
    // still be described.
    EXPECT_EQ(rejected.code, 4);
    EXPECT_TRUE(contains(rejected.out, "File             " + a)) << rejected.out;
    // The unreadable file sits between a rejected one and a good one, so neither the first nor the
    // last outcome would give 3. Nor would the highest number: 3 has to win over 4.
    const auto worst = probe("info --json " + quote(garbage) + " " + quote(dir + "/missing.mp3") + " " + quote(a));
    EXPECT_EQ(worst.code, 3);  // unreadable outweighs rejected
    EXPECT_EQ(json_query(worst.out, "[x['result'] for x in d]", true), "[-1, -10, 0]");
    EXPECT_TRUE(contains(worst.err, "garbage.mp3: no MPEG audio frame found")) << worst.err;
    EXPECT_TRUE(contains(worst.err, "missing.mp3: cannot open")) << worst.err;
}

// The same tagged file is read by path, through a pipe and by redirection, and the description
// must not depend on the route. A live run and a repeated "-" then mark the limits of reading
// standard input.
TEST(ProbeStream, StandardInputIsBufferedSoTheLibrarysSeeksSucceed) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("mutagen");
    SKIP_WITHOUT("ffprobe");
    const std::string file = probetest::tagged("probe_stdin_tagged.mp3", fixtures::lame("probe_desc_vbr.mp3", "-V2", 4),
                                               {"TIT2=Piped", "TPE1=Artist"});
    SKIP_IF_EMPTY(file, "a tagged file");
    const auto direct = probe("info --json " + quote(file));
    ASSERT_EQ(direct.code, 0) << direct.err;
    // Only the fields that describe the audio are compared. The file name is left out because it
    // differs by design: a path in one run, "-" in the other.
    const std::string same = "[d['sample_rate'], d['track_duration_us'], d['track_duration_source'], d['stream'], "
                             "d['metadata'], d['gapless']]";

    // A pipe: read to its end to learn its length, every byte kept for the seeks.
    const auto piped = probe("info --json -", "cat " + quote(file) + " |", "");
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(json_query(piped.out, same), json_query(direct.out, same));
    EXPECT_EQ(json_query(piped.out, "d['file']"), "\"-\"");
    EXPECT_EQ(json_query(piped.out, "d['metadata']['title']"), "\"Piped\"");
    // No command word is given here, yet the file report is expected, so a bare input is treated
    // as info.
    const auto text = probe("--verbose -", "cat " + quote(file) + " |", "");
    EXPECT_TRUE(contains(text.out, "File             standard input (")) << text.out;
    EXPECT_TRUE(contains(text.out, " pipe reads fetched ")) << text.out;

    // A redirected file is a file.
    const auto redirected = probe("info --json -", "", "< " + quote(file));
    EXPECT_EQ(json_query(redirected.out, same), json_query(direct.out, same));

    // Live: nothing is read ahead, and delivery resynchronises past the tag by
    // reading on and seeking back within what the pipe has given.
    const auto packets = fixtures::ffprobe_packets(file);
    const auto live = probe("frames --live --json -", "cat " + quote(file) + " |", "");
    ASSERT_EQ(live.code, 0) << live.err;
    const auto offsets = probetest::json_ints(live.out, "offset");
    // Besides checking the count, this stops the test before offsets[0] and offsets[i + 1] could
    // run past the end.
    ASSERT_EQ(offsets.size(), packets.size() + 1);  // live delivers the Xing frame too
    EXPECT_EQ(offsets[0], json_int(direct.out, "audio_start"));
    // The indexes are shifted by one because entry 0 is the Xing frame, which ffprobe does not
    // list as a packet.
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(offsets[i + 1], packets[i].pos) << i;

    // The first "-" would use up the pipe and leave nothing for the second, so the command is
    // refused with exit code 2.
    const auto twice = probe("info - -", "cat " + quote(file) + " |", "");
    EXPECT_EQ(twice.code, 2);
    EXPECT_TRUE(contains(twice.err, "standard input (\"-\") can be read only once")) << twice.err;
}

// An empty file holds no audio: every command that opens one says so in one
// line and exits with 3, a file that cannot be read, rather than describing
// the live stream with no data that the library opens for it.
TEST(ProbeStream, AnEmptyFileExitsThreeWithOneLine) {
    REQUIRE_PROBE();
    const std::string dir = probetest::scratch("empty");
    const std::string empty = dir + "/empty.mp3";
    // Braces are needed: with parentheses the statement would parse as the declaration of a
    // variable named empty. The temporary creates the file and closes it at once, leaving 0 bytes.
    std::ofstream{empty};
    const std::string line = "mp3probe: " + empty + ": the file is empty (0 bytes): there is no audio in it\n";
    // Each command gets the extra arguments it needs, such as a seek time or an output path, so
    // that the empty file is the only thing left to complain about. Standard error is compared
    // whole, so a second line would fail too.
    for (const std::string args : {"info", "frames", "seek", "index", "artwork", "plot"}) {
        std::string cmd = args + " " + quote(empty);
        if (args == "seek") cmd += " 1";
        if (args == "index") cmd += " --export " + quote(dir + "/x.idx");
        if (args == "artwork") cmd += " -o " + quote(dir + "/x");
        if (args == "plot") cmd += " -o " + quote(dir + "/x.svg");
        const auto r = probe(cmd);
        EXPECT_EQ(r.code, 3) << cmd;
        EXPECT_EQ(r.err, line) << cmd;
        EXPECT_EQ(r.out, "") << cmd;
    }
    // The same rule holds for redirected input, with "standard input" in place of the path.
    const auto piped = probe("info -", "", "< " + quote(empty));
    EXPECT_EQ(piped.code, 3);
    EXPECT_EQ(piped.err, "mp3probe: standard input: the file is empty (0 bytes): there is no audio in it\n");
    // With --json the error also goes to standard output as an object, unlike the plain runs
    // above, whose output must be empty.
    const auto json = probe("info --json " + quote(empty));
    EXPECT_EQ(json.code, 3);
    EXPECT_EQ(json_query(json.out, "[d['empty'], d['error']]"),
              "[true, \"the file is empty (0 bytes): there is no audio in it\"]");
}

// Three byte counts are kept apart: what the library asked for, what it was given, and what was
// fetched from the file. For this sample they must satisfy requested >= given >= file size, with
// fetched equal to the file size.
TEST(ProbeStream, HostFiguresSayWhatTheyCount) {
    REQUIRE_PROBE();
    const std::string sample = std::string(MP3P_SOURCE_DIR) + "/samples/sample.mp3";
    const auto json = probe("info --json " + quote(sample));
    ASSERT_EQ(json.code, 0) << json.err;
    const int64_t requested = json_int(json.out, "bytes_requested"), given = json_int(json.out, "bytes_read");
    const int64_t fetched = json_int(json.out, "bytes_fetched");
    EXPECT_GT(requested, 0);
    EXPECT_LE(given, requested);  // a read at the end is given less than it asked for
    // The library reads the whole of the short file (the probe's segments cover it); the host
    // fetched each byte from the file once.
    EXPECT_GE(given, int64_t(std::filesystem::file_size(sample)));
    // Bytes given may exceed the file size when the library reads a region again, but bytes
    // fetched may not, so this one is an exact match.
    EXPECT_EQ(fetched, int64_t(std::filesystem::file_size(sample)));
    const auto text = probe("info --verbose " + quote(sample));
    // The text comes from a second run but is compared with the JSON run's numbers, so the read
    // pattern has to be the same each time.
    EXPECT_TRUE(contains(text.out, "Host             " + std::to_string(json_int(json.out, "reads")) +
                                       " reads asked for " + std::to_string(requested) + " bytes and were given " +
                                       std::to_string(given) + "; "))
        << text.out;
    // The sample is short enough for one pread to fetch all of it; a larger sample could break
    // this expectation.
    EXPECT_TRUE(contains(text.out, "1 pread fetched " + std::to_string(fetched) + " bytes from the file")) << text.out;
}

TEST(ProbeStream, BuiltStreamsAVbriFrameLayerIAndAnId3v1Tag) {
    REQUIRE_PROBE();
    const std::string dir = probetest::scratch("built_streams");
    auto save = [&](const std::string &name, const build::Bytes &bytes) {
        const std::string path = dir + "/" + name;
        // Binary mode keeps the bytes as they are on every platform. The temporary stream is
        // closed when the statement ends, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return path;
    };
    build::Header l3;
    const build::Bytes audio = build::frames(l3, 100, 0x55);
    // The order matters: the VBRI frame comes first so that it is found at offset 0, and the ID3v1
    // record comes last because it is looked for at the very end of a file. The frame count of 100
    // and the byte count cover the audio only, not the VBRI frame itself.
    const std::string vbri = save("vbri.mp3", build::concat({build::vbri_frame(l3, 100, uint32_t(audio.size())), audio,
                                                            build::id3v1("T", "A", "B", "2001", "")}));
    const auto r = probe("info --json " + quote(vbri));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json_query(r.out, "[d['stream']['information_frame'][k] for k in ('kind', 'offset', 'frames')]"),
              "[\"VBRI\", 0, 100]");
    // The VBRI frame takes up one frame length, 417 bytes according to the text report below, so
    // the first audio frame starts at that offset.
    EXPECT_EQ(json_query(r.out, "d['stream']['first_frame_offset']"), std::to_string(l3.frame_length()));
    // The whole object is compared, so a missing ID3v2 tag must appear as null and not be left
    // out, and the key order counts as well.
    EXPECT_EQ(json_query(r.out, "d['stream']['tags']"), "{\"id3v2\": null, \"id3v1\": true}");
    // Every frame of the built stream has one bit rate, as the open's probe finds.
    EXPECT_EQ(json_query(r.out, "[d['stream']['encoder'], d['stream']['bit_rate_mode'], "
                                "d['stream']['bit_rate_mode_source']]"),
              "[null, \"constant\", \"the open's probe of three segments\"]");
    const auto text = probe("info " + quote(vbri));
    EXPECT_TRUE(contains(text.out, "Info frame       VBRI at offset 0, 417 bytes: 100 frames, ")) << text.out;
    EXPECT_TRUE(contains(text.out, "Tags             no ID3v2 tag; ID3v1 tag")) << text.out;
    EXPECT_TRUE(contains(text.out, "Encoder          not named (no encoder tag)")) << text.out;

    build::Header l1;
    l1.layer = 1;
    l1.bit_rate = 384;
    l1.sample_rate = 48000;
    l1.channels = 1;
    const std::string layer1 = save("layer1.mp1", build::frames(l1, 60));
    const auto one = probe("info " + quote(layer1));
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_TRUE(contains(one.out, "Stream           MPEG-1 Layer I, mono, 48000 Hz, 384 kbit/s in the first frame"))
        << one.out;
    EXPECT_TRUE(contains(one.out, "Info frame       none")) << one.out;
    const auto frames = probe("frames --format csv --fields samples,samplerate,bitrate,mode --limit 1 " +
                              quote(layer1));
    EXPECT_EQ(probetest::lines(frames.out)[1], "384,48000,384,mono");
}
