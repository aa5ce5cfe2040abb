// mp3probe's other commands and options end to end: frames in every format
// and with chosen fields, the SVG plot, --version, the time formats of seek,
// and what index says of a constant-bit-rate stream.
#include <filesystem>
#include <fstream>
#include <set>

#include "tools/probe_support.h"

using probetest::json_int;
using probetest::json_query;
using probetest::json_text;
using probetest::contains;
using probetest::probe;
using probetest::quote;

namespace {

// Empty cells are kept, so "a,,b" gives three cells and an empty line gives one. Quoting isn't
// understood: a quoted cell with a comma in it would be cut in two, so this suits rows whose cells
// hold no separator.
std::vector<std::string> split(const std::string &line, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // For "64,0" the first find stops at 2 and pushes "64", then start moves past the comma to 3.
    // The next find fails, which leaves "0" for the push after the loop.
    for (size_t at; (at = line.find(sep, start)) != std::string::npos; start = at + 1)
        out.push_back(line.substr(start, at - start));
    out.push_back(line.substr(start));
    return out;
}

}  // namespace

// ffprobe serves as the independent reference for number, offset and size. The size is then
// derived a second time from the row's own bit rate and padding cells, in integer arithmetic: 128
// kbit/s gives 144000 * 128 / 44100 = 417 bytes, or 418 with the padding slot.
TEST(ProbeFrames, CsvRowsAreFfprobesPacketsWithTheirHeaderFields) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("ffprobe");
    const std::string file = fixtures::lame("probe_desc_vbr.mp3", "-V2", 4);
    SKIP_IF_EMPTY(file, "a VBR file");
    const auto packets = fixtures::ffprobe_packets(file);
    const auto r = probe("frames --format csv " + quote(file));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = probetest::lines(r.out);
    // One heading row comes before the packets, so packet i is row i + 1. This has to be an
    // ASSERT, since the loop below indexes rows by packet number.
    ASSERT_EQ(rows.size(), packets.size() + 1);
    EXPECT_EQ(rows[0], "number,offset,size,time_us,time,bitrate,padding,mode,flags");
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto cells = split(rows[i + 1], ',');
        ASSERT_EQ(cells.size(), 9u) << rows[i + 1];
        EXPECT_EQ(cells[0], std::to_string(i));
        EXPECT_EQ(cells[1], std::to_string(packets[i].pos));
        EXPECT_EQ(cells[2], std::to_string(packets[i].size));
        // MPEG-1 Layer III: 144000 × bit rate / sample rate bytes, plus the padding slot.
        EXPECT_EQ(std::stoul(cells[2]), 144000 * std::stoul(cells[5]) / 44100 + std::stoul(cells[6])) << rows[i + 1];
        EXPECT_EQ(cells[7], "joint stereo");
        // 33 is 32 + 1: the first frame has one more flag bit set than those after it. The table
        // format spells 33 out as whole+discontinuity, as the next test shows.
        EXPECT_EQ(cells[8], i == 0 ? "33" : "1");
    }
    // The summary keeps out of the CSV.
    EXPECT_TRUE(contains(r.err, "end: RESULT_END_OF_STREAM (1) after " + std::to_string(packets.size()))) << r.err;
}

// One mono MPEG-2 file goes through the JSON lines, CSV and table formats, and then through two
// commands that must be refused.
TEST(ProbeFrames, JsonLinesAndChosenFields) {
    REQUIRE_PROBE();
    const std::string file = fixtures::lame("probe_desc_m2.mp3", "-b 64", 4, 22050, 1);
    SKIP_IF_EMPTY(file, "an MPEG-2 file");
    const auto jsonl = probe("frames --format jsonl " + quote(file));
    ASSERT_EQ(jsonl.code, 0) << jsonl.err;
    // The last JSON line is the summary, not a frame. That is why d[-1] holds the count and the
    // number of frames is len(d) - 1.
    const std::string count = json_query(jsonl.out, "d[-1]['count']", true);
    EXPECT_EQ(json_query(jsonl.out, "len(d) - 1", true), count);
    EXPECT_EQ(json_query(jsonl.out, "list(d[0].keys())", true),
              "[\"number\", \"offset\", \"size\", \"time_us\", \"time\", \"bitrate\", \"padding\", \"mode\", "
              "\"flags\"]");
    // d[1] is the second frame, so its time is one frame duration: 576 * 1000000 / 22050 =
    // 26122.4, printed as the whole number 26122.
    EXPECT_EQ(json_query(jsonl.out, "[d[1]['bitrate'], d[1]['mode'], d[1]['time_us'], d[1]['time']]", true),
              "[64, \"mono\", 26122, 0.026122]");  // 576 samples at 22050 Hz
    EXPECT_EQ(json_query(jsonl.out, "d[-1]['end_result_name']", true), "\"RESULT_END_OF_STREAM\"");
    EXPECT_EQ(probe("frames --json " + quote(file)).out, jsonl.out);  // --json is the same

    // The fields are asked for in an order unlike the default one, and samplerate isn't among the
    // defaults. The keys must come out in the order of the request.
    const auto picked = probe("frames --format jsonl --fields mode,samplerate,number --limit 2 " + quote(file));
    ASSERT_EQ(picked.code, 0) << picked.err;
    EXPECT_EQ(json_query(picked.out, "d[:2]", true),
              "[{\"mode\": \"mono\", \"samplerate\": 22050, \"number\": 0}, "
              "{\"mode\": \"mono\", \"samplerate\": 22050, \"number\": 1}]");
    // The summary line still follows the two frames and records that the limit ended the listing.
    EXPECT_EQ(json_query(picked.out, "d[-1]['limited']", true), "true");
    const auto csv = probe("frames --format csv --fields samples,padding --limit 1 " + quote(file));
    EXPECT_EQ(probetest::lines(csv.out), (std::vector<std::string>{"samples,padding", "576,0"}));

    // Without --format the output is a table with headings of its own, such as "seconds" and
    // "kbit/s" where the other formats say time and bitrate.
    const auto table = probe("frames --limit 2 " + quote(file));
    const auto rows = probetest::lines(table.out);
    ASSERT_GE(rows.size(), 3u);
    for (const char *heading : {"sample", "offset", "size", "time_us", "seconds", "kbit/s", "pad", "mode", "flags"})
        EXPECT_TRUE(contains(rows[0], heading)) << rows[0];
    EXPECT_TRUE(contains(rows[1], " 64   0  mono         33 (whole+discontinuity)")) << rows[1];

    // An unknown field is a usage error, exit code 2, and the message must name the valid fields
    // so that the user can correct the command.
    const auto bad = probe("frames --fields number,colour " + quote(file));
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(contains(bad.err, "--fields: no field \"colour\"; the fields are number offset size")) << bad.err;
    EXPECT_EQ(probe("frames --format xml " + quote(file)).code, 2);
}

TEST(ProbePlot, SvgHasOnePointPerFrameAndAHistogramOfTheirBitRates) {
    REQUIRE_PROBE();
    const std::string file = fixtures::lame("probe_desc_vbr.mp3", "-V2", 4);
    SKIP_IF_EMPTY(file, "a VBR file");
    const std::string dir = probetest::scratch("plot");
    const std::string svg = dir + "/rate.svg";
    const auto r = probe("plot " + quote(file) + " -o " + quote(svg));
    ASSERT_EQ(r.code, 0) << r.err;
    // The expected number of points comes from a separate frames run, so plot and frames must
    // agree on what counts as a frame.
    const auto frames = probe("frames --json " + quote(file));
    const int64_t count = json_int(frames.out, "count");
    EXPECT_TRUE(contains(r.out, "wrote " + svg + " (" + std::to_string(count) + " frames)")) << r.out;

    // Parsed as XML: one polyline point per frame, the bars add up to every
    // frame, the axes and the file's name are written on it.
    const std::string code =
        "import sys, xml.etree.ElementTree as ET\n"
        "ns = {'s': 'http://www.w3.org/2000/svg'}\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "line = root.find(\".//s:polyline[@id='bitrate']\", ns)\n"
        "bars = root.findall(\".//s:rect[@class='bar']\", ns)\n"
        "texts = [t.text for t in root.iter('{http://www.w3.org/2000/svg}text')]\n"
        "print(len(line.get('points').split()))\n"
        "print(sum(int(b.get('data-frames')) for b in bars))\n"
        "print(','.join(sorted(b.get('data-kbps') for b in bars)))\n"
        "for t in ['time (s)', 'bit rate (kbit/s)', 'frames', 'frame bit rate (kbit/s)', sys.argv[2]]:\n"
        "    print(t in texts)\n";
    // stderr is merged into the output so that a Python traceback shows up in the failure message.
    // The script gets the SVG as its first argument and the file's base name, which it looks for
    // among the texts, as its second.
    int status = 0;
    const std::string out = fixtures::run("/usr/bin/python3 -c " + quote(code) + " " + quote(svg) + " " +
                                              quote(std::filesystem::path(file).filename().string()) + " 2>&1",
                                          &status);
    ASSERT_EQ(status, 0) << out;
    const auto lines = probetest::lines(out);
    // Eight lines are two counts, the list of bar rates and five answers on whether a text is
    // present.
    ASSERT_EQ(lines.size(), 8u) << out;
    EXPECT_EQ(lines[0], std::to_string(count));
    EXPECT_EQ(lines[1], std::to_string(count));
    for (size_t i = 3; i < 8; ++i) EXPECT_EQ(lines[i], "True") << i << ": " << out;
    // The bars are the bit rates the frames list.
    const auto rates = probe("frames --format csv --fields bitrate " + quote(file));
    // Row 0 is the heading "bitrate", so the set starts at the second row.
    const auto rate_rows = probetest::lines(rates.out);
    // The set orders its strings as text, "128" before "64", just as Python's sorted() orders the
    // data-kbps strings. Sorting by number on one side alone would break the comparison. Since the
    // set drops duplicates, two bars for the same rate would fail too.
    const std::set<std::string> distinct(rate_rows.begin() + 1, rate_rows.end());
    std::string joined;
    for (const auto &rate : distinct) joined += (joined.empty() ? "" : ",") + rate;
    EXPECT_EQ(lines[2], joined);

    // With "-" as output the SVG itself goes to stdout, with no "wrote" line, or it would differ
    // from the file. Leaving -o out is a usage error.
    const auto to_stdout = probe("plot " + quote(file) + " -o -");
    EXPECT_EQ(to_stdout.out, probetest::read_text(svg));
    EXPECT_EQ(probe("plot " + quote(file)).code, 2);
}

TEST(ProbeVersion, NamesTheToolTheLibraryAndItsVersionText) {
    REQUIRE_PROBE();
    const auto r = probe("--version");
    ASSERT_EQ(r.code, 0) << r.err;
    // The tool is expected to print the resolved path, so symbolic links in the build path are
    // followed here as well.
    const std::string lib = std::filesystem::canonical(std::string(MP3P_BINARY_DIR) + "/libmp3parser.so").string();
    EXPECT_EQ(probetest::lines(r.out),
              (std::vector<std::string>{"mp3probe " MP3P_RELEASE, "library  " + lib,
                                        "version  MP3PARSER_03.03.12  build on Sep 26 2022 16:20:36"}));
    // The tool's own version doesn't depend on the library: its line is still printed to stdout
    // before the load failure ends the run with code 1.
    const auto missing = probe("--version --lib /nonexistent/libmp3parser.so");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "mp3probe " MP3P_RELEASE "\n");
    EXPECT_TRUE(contains(missing.err, "cannot load the parser library /nonexistent/libmp3parser.so")) << missing.err;
}

TEST(ProbeSeek, TakesTimesInEveryFormat) {
    REQUIRE_PROBE();
    const std::string file = fixtures::lame("probe_desc_cbr.mp3", "-b 128", 4);
    SKIP_IF_EMPTY(file, "a CBR file");
    // A bare number is seconds, and colons add minutes and hours: 1:02:03.5 is 3600 + 120 + 3.5 =
    // 3723.5 s. The leading part may exceed 59, so 90:00 is 5400 s.
    const std::pair<const char *, uint64_t> times[] = {
        {"90", 90000000},         {"90.5", 90500000},   {"1:30", 90000000},      {"1:02:03.5", 3723500000},
        {"90s", 90000000},        {"1500ms", 1500000},  {"12500000us", 12500000}, {"0:00.25", 250000},
        {"2.5", 2500000},         {"0.0005s", 500},     {"90:00", 5400000000},
    };
    std::string args;
    // All times go into one command, which also checks that the results come back in the order of
    // the arguments.
    for (const auto &[text, us] : times) args += std::string(" ") + text;
    const auto r = probe("seek --json " + quote(file) + args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto requests = probetest::json_ints(r.out, "request_us");
    ASSERT_EQ(requests.size(), std::size(times)) << r.out;
    for (size_t i = 0; i < std::size(times); ++i) EXPECT_EQ(uint64_t(requests[i]), times[i].second) << times[i].first;
    // Index 9 is the "0.0005s" entry, so reordering the table above breaks this line.
    EXPECT_EQ(json_query(r.out, "d['seeks'][9]['next']['time_us']"), "500");  // within the file: no clamp

    // Refused are seconds of 60 after a colon, a fourth part, empty parts at the start, middle or
    // end, a negative number, an unknown unit and a fraction of a microsecond. They are usage
    // errors, hence code 2.
    for (const char *bad : {"1:60", "1:2:3:4", "1::3", "abc", "-5", "5m", "1.5us", ":30", "1:30:"}) {
        const auto refused = probe("seek " + quote(file) + " " + quote(bad));
        EXPECT_EQ(refused.code, 2) << bad;
        EXPECT_TRUE(contains(refused.err, "is not a time")) << bad << ": " << refused.err;
    }
}

TEST(ProbeIndex, ConstantBitRateExportSaysWhyItHasNoIndex) {
    REQUIRE_PROBE();
    const std::string cbr = fixtures::lame("probe_cbr128_notag.mp3", "-b 128 -t");
    SKIP_IF_EMPTY(cbr, "a CBR file");
    const std::string dir = probetest::scratch("index_cbr");
    // Having no index isn't a failure: the export exits with 0 and still writes an image, which
    // the import below needs.
    const auto out = probe("index " + quote(cbr) + " --export " + quote(dir + "/cbr.idx"));
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_TRUE(contains(out.out, "no payload: the library treats this stream as constant bit rate and seeks in it "
                                  "by arithmetic, so it keeps no index; the image carries only the duration"))
        << out.out;
    const auto json = probe("index --json " + quote(cbr) + " --export " + quote(dir + "/cbr2.idx"));
    EXPECT_TRUE(contains(json_query(json.out, "d['image']['note']"), "constant bit rate")) << json.out;
    EXPECT_EQ(json_query(json.out, "d['image']['payload']"), "0");
    // Even the stream that produced the image can't take it back. The command line is valid, so
    // the code is 1 and not the 2 of a usage error.
    const auto refused = probe("index " + quote(cbr) + " --import " + quote(dir + "/cbr.idx"));
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, "refused the image (RESULT_INVALID_PARAM): it is the header alone, which a "
                                      "constant-bit-rate stream exports"))
        << refused.err;
}
