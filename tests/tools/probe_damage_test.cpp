// mp3probe plays past damage as the integrator's guide tells hosts to: after
// an end of stream short of the end of the audio it calls again. Damaged
// variants of one lame file, made here, against the frame list ffprobe gives
// of the undamaged file: frames, plot, compare, scan --frames and info's
// frame count each deliver what the file still holds and say where bytes
// were skipped.
#include <filesystem>
#include <fstream>

#include "tools/probe_support.h"

using probetest::contains;
using probetest::json_query;
using probetest::probe;
using probetest::quote;

namespace {

struct Original {
    std::string bytes;
    std::vector<fixtures::Packet> packets;  // ffprobe's, which leaves out the Info frame as the library does
    int64_t pos(size_t k) const { return packets[k].pos; }
    int64_t size(size_t k) const { return int64_t(packets[k].size); }
};

// Deterministic noise in which no run of frame headers occurs.
std::string noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char &c : s) c = char((x = x * 1103515245u + 12345u) >> 23);
    return s;
}

std::string save(const std::string &dir, const std::string &name, const std::string &bytes) {
    return probetest::save(dir + "/" + name, bytes);
}

// A damaged copy and what a playthrough of it delivers: the offsets of the
// undamaged file's frames that survive, where they now are.
struct Variant {
    std::string name, bytes;
    std::vector<int64_t> offsets;
    std::string skipped;  // the JSON list of {offset, length} the summary must give
    std::string cut;      // the JSON of the cut last frame, or "null"
};

std::string skip_json(int64_t offset, int64_t length) {
    return "[{\"offset\": " + std::to_string(offset) + ", \"length\": " + std::to_string(length) + "}]";
}

std::vector<Variant> variants(const Original &o) {
    const size_t n = o.packets.size();
    std::vector<int64_t> all;
    for (const auto &p : o.packets) all.push_back(p.pos);
    std::vector<Variant> out;

    // 200 kB of junk before the frame at 42 %: longer than one resynchronisation searches.
    const size_t k = n * 42 / 100;
    Variant junk{"junk_200k.mp3", o.bytes.substr(0, size_t(o.pos(k))) + noise(200000) + o.bytes.substr(size_t(o.pos(k))),
                 all, skip_json(o.pos(k), 200000), "null"};
    for (size_t i = k; i < n; ++i) junk.offsets[i] += 200000;
    out.push_back(junk);

    // A zeroed header: playing skips that frame, and only it.
    const size_t m = n / 2;
    Variant zero{"zeroed_header.mp3", o.bytes, {}, skip_json(o.pos(m), o.size(m)), "null"};
    zero.bytes.replace(size_t(o.pos(m)), 4, 4, '\0');
    for (size_t i = 0; i < n; ++i)
        if (i != m) zero.offsets.push_back(all[i]);
    out.push_back(zero);

    // The file ends 100 bytes into its last frame.
    out.push_back({"cut_last_frame.mp3", o.bytes.substr(0, size_t(o.pos(n - 1)) + 100), all, "[]",
                   "{\"offset\": " + std::to_string(o.pos(n - 1)) + ", \"size\": 100, \"length\": " +
                       std::to_string(o.size(n - 1)) + "}"});
    return out;
}

}  // namespace

class ProbeDamage : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PROBE();
        SKIP_WITHOUT("ffprobe");
        const std::string file = fixtures::lame("probe_damage_cbr.mp3", "-b 128", 20);
        SKIP_IF_EMPTY(file, "a CBR file");
        original.bytes = probetest::read_text(file);
        original.packets = fixtures::ffprobe_packets(file);
        ASSERT_GT(original.packets.size(), 700u);
        // ctest runs each test in a process of its own, at the same time: a folder each.
        dir = probetest::scratch(std::string("damage_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (const Variant &v : variants(original)) made.push_back({v, save(dir, v.name, v.bytes)});
    }

    Original original;
    std::string dir;
    std::vector<std::pair<Variant, std::string>> made;
};

TEST_F(ProbeDamage, FramesDeliverEveryFrameTheFileStillHoldsAndSayWhereBytesWereSkipped) {
    for (const auto &[v, path] : made) {
        SCOPED_TRACE(v.name);
        const auto r = probe("frames --json " + quote(path));
        ASSERT_EQ(r.code, 0) << r.err;
        const auto rows = probetest::lines(r.out);
        ASSERT_FALSE(rows.empty());
        const std::string summary = rows.back();
        std::vector<int64_t> offsets;
        for (size_t i = 0; i + 1 < rows.size(); ++i) offsets.push_back(probetest::json_int(rows[i], "offset"));
        EXPECT_EQ(offsets, v.offsets);
        EXPECT_EQ(json_query(summary, "d['count']"), std::to_string(v.offsets.size()));
        EXPECT_EQ(json_query(summary, "[{'offset': s['offset'], 'length': s['length']} for s in d['skipped']]"),
                  v.skipped);
        EXPECT_EQ(json_query(summary, "d['cut_last_frame']"), v.cut);
        EXPECT_EQ(json_query(summary, "d['damaged']"), "true");
        EXPECT_EQ(json_query(summary, "d['end_result_name']"), "\"RESULT_END_OF_STREAM\"");
    }
    // The junk is longer than one resynchronisation searches: delivery ended once short of the end.
    const auto junk = probe("frames " + quote(made[0].second));
    EXPECT_TRUE(contains(junk.out, "skipped 200000 bytes at offset " + std::to_string(original.pos(
                                       original.packets.size() * 42 / 100)) + " (before sample " +
                                       std::to_string(original.packets.size() * 42 / 100) + ")"))
        << junk.out;
    EXPECT_TRUE(contains(junk.out, "played on after 1 end-of-stream answer short of the end of the audio")) << junk.out;
    const auto cut = probe("frames " + quote(made[2].second));
    EXPECT_TRUE(contains(cut.out, "the last frame, at offset " + std::to_string(original.pos(original.packets.size() - 1)) +
                                      ", is cut short: 100 of its " +
                                      std::to_string(original.size(original.packets.size() - 1)) + " bytes"))
        << cut.out;
    // The undamaged file: nothing skipped, nothing said.
    const auto clean = probe("frames " + quote(fixtures::lame("probe_damage_cbr.mp3", "-b 128", 20)));
    EXPECT_FALSE(contains(clean.out, "skipped")) << clean.out;
    EXPECT_FALSE(contains(clean.out, "cut short")) << clean.out;
}

TEST_F(ProbeDamage, ScanCountsSkippedBytesAndACutLastFrameAsDamage) {
    const std::string clean = fixtures::lame("probe_damage_cbr.mp3", "-b 128", 20);
    std::filesystem::copy_file(clean, dir + "/clean.mp3");
    const auto r = probe("scan --frames " + quote(dir));
    EXPECT_EQ(r.code, 4) << r.err;  // like a rejected file
    EXPECT_TRUE(contains(r.err, ": 1 opened, 0 empty, 0 rejected, 0 unreadable, 3 damaged")) << r.err;
    const std::string by_name = "{x['path'].split('/')[-1]: [x['outcome'], x['damaged'], x['frames'], x['skipped'], "
                                "x['cut_last_frame'] is not None] for x in d}";
    const size_t n = original.packets.size();
    const std::string expected =
        "{\"clean.mp3\": [\"opened\", false, " + std::to_string(n) + ", [], false], "
        "\"cut_last_frame.mp3\": [\"damaged\", true, " + std::to_string(n) + ", [], true], "
        "\"junk_200k.mp3\": [\"damaged\", true, " + std::to_string(n) + ", " + made[0].first.skipped + ", false], "
        "\"zeroed_header.mp3\": [\"damaged\", true, " + std::to_string(n - 1) + ", " + made[1].first.skipped +
        ", false]}";
    EXPECT_EQ(json_query(r.out, by_name, true), expected);

    EXPECT_EQ(probe("scan --frames --keep-going " + quote(dir)).code, 0);
    // --failures: the damaged rows, not the whole file.
    const auto failures = probe("scan --frames --failures " + quote(dir));
    EXPECT_EQ(json_query(failures.out, "sorted(x['path'].split('/')[-1] for x in d)", true),
              "[\"cut_last_frame.mp3\", \"junk_200k.mp3\", \"zeroed_header.mp3\"]");
    // CSV: "offset:length" items, and the cut frame as "offset:size/length".
    const auto csv = probe("scan --frames --format csv --jobs 1 " + quote(dir));
    const auto rows = probetest::lines(csv.out);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(contains(rows[0], ",frames,end_result,skipped_bytes,skipped,cut_last_frame,damaged")) << rows[0];
    EXPECT_TRUE(contains(rows[3], ",200000," + std::to_string(original.pos(n * 42 / 100)) + ":200000,,1")) << rows[3];
    EXPECT_TRUE(contains(rows[2], "," + std::to_string(original.pos(n - 1)) + ":100/" +
                                      std::to_string(original.size(n - 1)) + ",1"))
        << rows[2];
}

TEST_F(ProbeDamage, PlotCompareAndInfoPlayPastTheJunk) {
    const std::string junk = made[0].second;
    const size_t k = original.packets.size() * 42 / 100;
    const std::string where = "skipped 200000 bytes at offset " + std::to_string(original.pos(k));

    const auto plot = probe("plot " + quote(junk) + " -o " + quote(dir + "/junk.svg"));
    ASSERT_EQ(plot.code, 0) << plot.err;
    EXPECT_TRUE(contains(plot.out, "(" + std::to_string(original.packets.size()) + " frames)")) << plot.out;
    EXPECT_TRUE(contains(plot.err, where)) << plot.err;
    const std::string svg = probetest::read_text(dir + "/junk.svg");
    EXPECT_TRUE(contains(svg, "class=\"skip\" data-offset=\"" + std::to_string(original.pos(k)) +
                                  "\" data-length=\"200000\""))
        << svg.substr(0, 2000);

    // compare lists every frame of the library's playthrough beside ffprobe's.
    const auto compare = probe("compare " + quote(junk));
    EXPECT_TRUE(contains(compare.out, "  frames         " + std::to_string(original.packets.size()) + " ")) << compare.out;
    EXPECT_TRUE(contains(compare.out, "library: " + where)) << compare.out;
    EXPECT_FALSE(contains(compare.out, "trailing bytes")) << compare.out;

    // info's check of the Info frame's count plays past the junk: the count holds.
    const auto info = probe("info --json " + quote(junk));
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(json_query(info.out, "d['frame_count_disagrees']"), "null");
    EXPECT_EQ(json_query(info.out, "[[s['offset'], s['length']] for s in d['playthrough']['skipped']]"),
              "[[" + std::to_string(original.pos(k)) + ", 200000]]");
    EXPECT_TRUE(contains(probe("info " + quote(junk)).out, "\nDelivery         " + where + " (before sample "));
    // A cut file does not hold what its Info frame counts.
    const std::string cut = save(dir, "cut_half.mp3", original.bytes.substr(0, size_t(original.pos(300)) + 10));
    const auto half = probe("info --json " + quote(cut));
    EXPECT_EQ(json_query(half.out, "[d['frame_count_disagrees']['information_frame'], "
                                   "d['frame_count_disagrees']['file_holds_about']]"),
              "[" + std::to_string(original.packets.size()) + ", 301]");
}

// The 1 to 3 stray bytes of a damaged copy are skipped, and nothing more:
// the frame after them is delivered, as ffprobe lists it. (A resynchronisation
// that searches on behind the rejected header's 4 bytes loses that frame.)
TEST_F(ProbeDamage, StrayBytesBeforeAFrameAreAllThatIsSkipped) {
    const size_t m = 300;
    for (size_t stray = 1; stray <= 3; ++stray) {
        SCOPED_TRACE(std::to_string(stray) + " stray bytes");
        const std::string path = save(dir, "stray" + std::to_string(stray) + ".mp3",
                                      original.bytes.substr(0, size_t(original.pos(m))) + std::string(stray, '\x11') +
                                          original.bytes.substr(size_t(original.pos(m))));
        const auto r = probe("frames --json " + quote(path));
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string summary = probetest::lines(r.out).back();
        EXPECT_EQ(json_query(summary, "[d['count'], [[s['offset'], s['length']] for s in d['skipped']]]"),
                  "[" + std::to_string(original.packets.size()) + ", [[" + std::to_string(original.pos(m)) + ", " +
                      std::to_string(stray) + "]]]");
    }
}
