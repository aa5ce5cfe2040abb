// mp3probe scan over a generated folder of several hundred files of mixed
// kinds (whole, truncated, prefixed with junk, damaged, tagged, garbage,
// empty), and over the peer corpus: a row for every file, never a stop.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tools/probe_support.h"

using probetest::json_query;
using probetest::contains;
using probetest::probe;
using probetest::quote;

namespace fs = std::filesystem;

namespace {

// The state carries over from one call to the next, so two calls on the same object give different
// bytes, while the same seed and order of calls give the same corpus on each run. The shift leaves
// nine bits and the cast to char keeps the lower eight of them.
struct Noise {
    uint32_t state;
    std::string bytes(size_t n) {
        std::string s(n, '\0');
        for (char &c : s) c = char((state = state * 1103515245u + 12345u) >> 23);
        return s;
    }
};

// Parent folders are made on demand. The stream is a temporary that closes at the end of the
// statement, so the bytes are on disk before a scan starts. An empty string still makes a file, of
// length 0.
void write(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Corpus {
    std::string dir;
    // The keys must be spelled exactly as scan prints a path, because the test looks a row's path
    // up here without normalising it.
    std::map<std::string, std::string> kind_of;  // path -> kind, for every file scan must list
    size_t ignored = 0;                         // files with other extensions
};

// The folder: variants of a few encoded files, spread over nested folders.
Corpus make_corpus(size_t count) {
    struct Base {
        std::string kind, ext, bytes;
    };
    std::vector<Base> bases;
    // An empty path means the fixture could not be made. Its kind is then left out of the corpus,
    // and the checks for that kind further down simply find no row to apply to.
    auto add = [&](const std::string &kind, const std::string &ext, const std::string &path) {
        if (!path.empty()) bases.push_back({kind, ext, probetest::read_text(path)});
    };
    add("cbr", ".mp3", fixtures::lame("probe_scan_cbr128.mp3", "-b 128", 2));
    add("vbr", ".mp3", fixtures::lame("probe_scan_vbr4.mp3", "-V4", 2));
    add("vbr_notag", ".mp3", fixtures::lame("probe_scan_vbr2_notag.mp3", "-V2 -t", 2));
    add("mpeg2", ".mp3", fixtures::lame("probe_scan_mpeg2_32.mp3", "-b 32", 2, 22050, 1));
    add("mpeg25", ".mp3", fixtures::lame("probe_scan_mpeg25_16.mp3", "-b 16", 2, 11025, 1));
    add("layer2", ".mp2", fixtures::twolame("probe_scan_l2_192.mp2", "-b 192", 2));
    const std::string png = probetest::cover_png();
    add("tagged", ".mp3",
        probetest::tagged("probe_scan_tagged.mp3", fixtures::lame("probe_scan_cbr128.mp3", "-b 128", 2),
                          {"TIT2=Scan Title", "TPE1=Scan Artist", "png=" + png}));

    Corpus c;
    c.dir = probetest::scratch("scan_corpus");
    // A fixed seed: which files count as garbage must not change between runs, since the test
    // demands that noise is rejected.
    Noise noise{2024};
    const char *const exts[] = {".mp3", ".MP3", ".bit", ".mpga", ".mp1"};
    // The stem holds i, so a pass adds exactly one new key and the loop ends after count passes.
    // With all seven bases present, i % 12 and i % 7 share no factor, so after 84 passes each
    // treatment has met each base; 520 files go round more than six times.
    for (size_t i = 0; c.kind_of.size() < count; ++i) {
        // The remainders by 7 and by 3 are independent, which spreads the files over 21 nested
        // folders.
        const fs::path folder = fs::path(c.dir) / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i % 3));
        const std::string stem = "f" + std::to_string(i);
        std::string kind, bytes, ext = ".mp3";
        const size_t pick = i % 12;
        // The test for no bases has to come before the last branch, which computes i %
        // bases.size() and would divide by zero.
        if (pick == 9 || bases.empty()) {
            kind = "garbage";
            // The product is taken before the remainder: i = 9 gives 333 % 20000 + 100 = 433
            // bytes. The constant 100 keeps garbage from ever being an empty file.
            bytes = noise.bytes(100 + i * 37 % 20000);
            ext = exts[i % 5];
        } else if (pick == 10) {
            kind = i % 2 ? "empty" : "text";
            bytes = i % 2 ? "" : "not audio at all\n";
        } else {
            const Base &b = bases[i % bases.size()];
            ext = b.ext;
            switch (pick) {
            case 0: case 1: case 2: kind = b.kind; bytes = b.bytes; break;
            // The cut ignores frame boundaries. i = 3 keeps 4/10 of the file, i = 15 keeps 7/10
            // and i = 27 keeps 1/10; the neighbours 4, 16 and 28 keep 5/10, 8/10 and 2/10.
            case 3: case 4: kind = "truncated"; bytes = b.bytes.substr(0, b.bytes.size() * (1 + i % 9) / 10); break;
            // The junk is never empty: i = 5 puts 6 bytes before the first byte of the file.
            case 5: kind = "prefixed"; bytes = noise.bytes(1 + i % 5000) + b.bytes; break;
            case 6: {
                kind = "damaged";
                const size_t at = b.bytes.size() / 3;
                // The noise is inserted, not written over anything, so all of the base's bytes are
                // still there on both sides of it. i = 6 inserts 506 bytes. The split point is a
                // third of the size, with no regard to where a frame starts.
                bytes = b.bytes.substr(0, at) + noise.bytes(500 + i % 3000) + b.bytes.substr(at);
                break;
            }
            // Unchanged content under an extension that may not fit it, such as Layer III in a
            // .bit file. The suffix gives it a kind of its own, so the checks on exact kind names
            // in the test do not apply to it.
            case 7: kind = b.kind + "_raw"; bytes = b.bytes; ext = exts[i % 5]; break;
            // Picks 8 and 11 land here and lose between 1 and 300 bytes at the end: i = 8 drops 9
            // bytes, i = 11 drops 12.
            default: kind = "short_tail"; bytes = b.bytes.substr(0, b.bytes.size() - 1 - i % 300); break;
            }
        }
        const fs::path path = folder / (stem + ext);
        write(path, bytes);
        c.kind_of[path.string()] = kind;
        if (i % 25 == 0) {  // neighbours that are not MPEG audio by name
            write(folder / (stem + ".txt"), "notes");
            // The .wav neighbour holds the same bytes as the listed file. A scan that chose files
            // by content instead of by name would list it, and the test would fail on an unknown
            // path.
            write(folder / (stem + ".wav"), bytes);
            c.ignored += 2;
        }
    }
    return c;
}

// A plain text search, not a JSON parser. The value comes back as written, so strings keep their
// quotes, and it ends at the first comma or closing brace, which makes it unfit for lists and for
// text holding either. The quotes and colon around the key keep "result" from matching
// "end_result" or "result_name". A missing key gives an empty string.
std::string field(const std::string &row, const std::string &key) {
    const std::string k = "\"" + key + "\":";
    const auto at = row.find(k);
    if (at == std::string::npos) return "";
    const auto start = at + k.size();
    const auto end = row.find_first_of(",}", start);
    return row.substr(start, end - start);
}

// Relies on path being the first key of the row and undoes no JSON escapes, which the generated
// file names do not need. Any other row gives an empty string, which the caller's lookup then
// refuses.
std::string path_of(const std::string &row) {
    const std::string k = "{\"path\":\"";
    if (row.compare(0, k.size(), k) != 0) return "";
    return row.substr(k.size(), row.find('"', k.size()) - k.size());
}

}  // namespace

TEST(ProbeScan, FiveHundredMixedFilesEachGetARow) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("lame");
    const Corpus corpus = make_corpus(520);
    ASSERT_GE(corpus.kind_of.size(), 500u);

    // Garbage and text files are rejected, so the scan says so in its exit code.
    const auto r = probe("scan --frames " + quote(corpus.dir));
    ASSERT_EQ(r.code, 4) << r.err;
    const auto rows = probetest::lines(r.out);
    // Equal counts, together with the known-path and listed-once checks in the loop, prove one row
    // for each file: none missing, none extra, none repeated.
    ASSERT_EQ(rows.size(), corpus.kind_of.size()) << r.err;
    std::set<std::string> seen;
    size_t opened = 0, damaged = 0;
    for (const std::string &row : rows) {
        const std::string path = path_of(row);
        ASSERT_TRUE(corpus.kind_of.count(path)) << row;
        ASSERT_TRUE(seen.insert(path).second) << "listed twice: " << path;
        // An empty row cannot get this far, as the path lookup above has already ended the test;
        // back() needs at least one character.
        ASSERT_EQ(row.back(), '}') << row;
        const std::string kind = corpus.kind_of.at(path), result = field(row, "result");
        // However a file was cut or damaged, once it has opened it must report a frame count and
        // come to the same end result.
        if (result == "0") {
            EXPECT_NE(field(row, "frames"), "") << row;
            EXPECT_EQ(field(row, "end_result"), "1") << row;
        }
        // An empty file opens (as a live stream with no data) but is counted apart;
        // with --frames a file delivery skipped bytes in, or whose last frame is cut, is damaged.
        const std::string outcome = field(row, "outcome");
        if (kind == "empty") EXPECT_EQ(outcome, "\"empty\"") << row;
        else if (result == "0") EXPECT_TRUE(outcome == "\"opened\"" || outcome == "\"damaged\"") << row;
        if (result == "0" && kind != "empty")
            EXPECT_EQ(outcome == "\"damaged\"", field(row, "damaged") == "true") << row;
        // Inserted noise must always be reported. Truncated, prefixed and short-tailed files may
        // come out as opened or damaged, so nothing is fixed for them beyond the agreement checked
        // above.
        if (kind == "damaged") EXPECT_EQ(outcome, "\"damaged\"") << row;
        // The comparison adds 0 or 1. Both totals are held against the summary on stderr after the
        // loop, so rows and summary cannot drift apart.
        opened += outcome == "\"opened\"";
        damaged += outcome == "\"damaged\"";
        if (kind == "garbage" || kind == "text") EXPECT_EQ(result, "-1") << row;
        // These kinds are whole copies encoded at 44100 Hz, so nothing about them may count as
        // damage. The lower-rate kinds are checked below against the rates given to lame in
        // make_corpus.
        if (kind == "cbr" || kind == "vbr" || kind == "vbr_notag" || kind == "tagged") {
            EXPECT_EQ(result, "0") << row;
            EXPECT_EQ(field(row, "outcome"), "\"opened\"") << row;
            EXPECT_EQ(field(row, "sample_rate"), "44100") << row;
        }
        if (kind == "mpeg2") EXPECT_EQ(field(row, "sample_rate"), "22050") << row;
        if (kind == "mpeg25") EXPECT_EQ(field(row, "sample_rate"), "11025") << row;
        if (kind == "layer2") EXPECT_EQ(field(row, "channels"), "2") << row;
        if (kind == "tagged") EXPECT_EQ(field(row, "title"), "\"Scan Title\"") << row;
    }
    // The rows are well-formed JSON, one object a line.
    const std::string jsonl = corpus.dir + "/../scan.jsonl";
    // Written beside the corpus folder rather than into it, which leaves the scanned tree as it
    // was for the CSV run below.
    std::ofstream(jsonl) << r.out;
    int status = 0;
    // The loop stands on a line of its own because Python allows no compound statement after a
    // semicolon. json.loads raises on a malformed row, and the exit status then is not 0.
    fixtures::run("/usr/bin/python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' " + quote(jsonl) +
                      " 2>&1",
                  &status);
    EXPECT_EQ(status, 0) << "a row is not JSON";

    // Piped stderr: no progress bar, only the summary.
    EXPECT_FALSE(contains(r.err, "\r")) << r.err;
    EXPECT_TRUE(contains(r.err, "scanned " + std::to_string(rows.size()) + " files in ")) << r.err;
    EXPECT_TRUE(contains(r.err, std::to_string(opened) + " opened, ")) << r.err;
    EXPECT_TRUE(contains(r.err, ", " + std::to_string(damaged) + " damaged")) << r.err;
    // Without this the comparison of the damaged totals could pass as 0 against 0.
    EXPECT_GT(damaged, 0u);
    EXPECT_TRUE(contains(r.err, " rejected, ")) << r.err;
    EXPECT_TRUE(contains(r.err, "files/s")) << r.err;

    // The same folder with its rejected files now has to exit with 0, because of --keep-going.
    // Three jobs must still give one header and one line for each file.
    const auto csv = probe("scan --format csv --jobs 3 --keep-going " + quote(corpus.dir));
    ASSERT_EQ(csv.code, 0) << csv.err;
    const auto csv_rows = probetest::lines(csv.out);
    ASSERT_EQ(csv_rows.size(), corpus.kind_of.size() + 1);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(csv_rows[0].rfind("path,size,result,result_name,error,sample_rate,channels,", 0), 0u) << csv_rows[0];
    const auto commas = [](const std::string &row) { return std::count(row.begin(), row.end(), ','); };
    for (size_t i = 1; i < csv_rows.size(); ++i) {
        const std::string path = csv_rows[i].substr(0, csv_rows[i].find(','));
        ASSERT_TRUE(corpus.kind_of.count(path)) << csv_rows[i];
        // An equal number of commas means an equal number of columns, so a rejected file's row
        // must keep its empty cells.
        ASSERT_EQ(commas(csv_rows[i]), commas(csv_rows[0])) << csv_rows[i];  // no cell holds a comma here
    }
}

TEST(ProbeScan, PeerCorpusFilesAllGetARow) {
    REQUIRE_PROBE();
    const std::string root = fixtures::peer_corpus();
    if (root.empty()) GTEST_SKIP() << "../shared/peer-corpus is absent";
    size_t expected = 0;
    // The expected number comes from a separate walk of the tree, with extensions compared in
    // lower case, so the scan is not measured against itself.
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string ext = e.path().extension().string();
        // tolower takes an unsigned char value; a negative char would be undefined behaviour.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        if (e.is_regular_file() && (ext == ".mp3" || ext == ".mp2" || ext == ".mp1" || ext == ".bit" || ext == ".mpga"))
            ++expected;
    }
    const auto r = probe("scan --frames " + quote(root));
    // The wanted exit code is derived from the rows themselves, as the corpus may or may not hold
    // bad files. An unreadable file would give 3 and fail here.
    const bool rejected = contains(r.out, "\"outcome\":\"rejected\"") || contains(r.out, "\"outcome\":\"damaged\"");
    ASSERT_EQ(r.code, rejected ? 4 : 0) << r.err;
    EXPECT_EQ(probetest::lines(r.out).size(), expected);
    EXPECT_TRUE(contains(r.err, "scanned " + std::to_string(expected) + " files")) << r.err;
}

TEST(ProbeScan, ExitCodesFailuresEstimatesThreadsAndProgress) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("lame");
    const std::string dir = probetest::scratch("scan_options");
    const std::string cbr = fixtures::lame("probe_cbr128_notag.mp3", "-b 128 -t");
    const std::string xing = fixtures::lame("probe_dur_xing.mp3", "-V2", 4);
    const std::string vbr = fixtures::lame("probe_dur_scan.mp3", "-V2 -t", 4);
    SKIP_IF_EMPTY(cbr, "a CBR file");
    SKIP_IF_EMPTY(xing, "a VBR file");
    SKIP_IF_EMPTY(vbr, "a VBR file without information frame");
    const fs::path good = fs::path(dir) / "good", bad = fs::path(dir) / "bad";
    fs::create_directories(good);
    fs::copy_file(cbr, good / "cbr.mp3");
    fs::copy_file(xing, good / "xing.mp3");
    fs::copy_file(vbr, good / "vbr.mp3");
    write(bad / "garbage.mp3", Noise{7}.bytes(9000));
    write(bad / "empty.mp3", "");
    // A socket cannot be opened like a file: the host's Open fails.
    const std::string socket = (fs::path(dir) / "socket.mp3").string();
    int status = 0;
    // bind creates the socket's file, and it stays after the Python process has ended.
    fixtures::run("/usr/bin/python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' " +
                      quote(socket),
                  &status);
    ASSERT_EQ(status, 0);

    EXPECT_EQ(probe("scan " + quote(good.string())).code, 0);
    const auto rejected = probe("scan " + quote(dir + "/good") + " " + quote(bad.string()));
    EXPECT_EQ(rejected.code, 4) << rejected.err;
    EXPECT_TRUE(contains(rejected.err, ": 3 opened, 1 empty, 1 rejected, 0 unreadable")) << rejected.err;
    const auto unreadable = probe("scan " + quote(dir + "/good") + " " + quote(bad.string()) + " " + quote(socket));
    EXPECT_EQ(unreadable.code, 3) << unreadable.err;  // unreadable outweighs rejected
    EXPECT_TRUE(contains(unreadable.out, "\"outcome\":\"unreadable\"")) << unreadable.out;
    // --keep-going forgives bad files, even the unreadable one that gave 3 just above, but not a
    // path that does not exist.
    EXPECT_EQ(probe("scan --keep-going " + quote(bad.string()) + " " + quote(socket)).code, 0);
    EXPECT_EQ(probe("scan --keep-going " + quote(dir + "/missing")).code, 3);  // a mistake in the command

    // --failures: only the files that were not opened as audio.
    const auto failures = probe("scan --failures --keep-going " + quote(dir) + " " + quote(socket));
    const auto rows = probetest::lines(failures.out);
    ASSERT_EQ(rows.size(), 3u) << failures.out;
    EXPECT_TRUE(contains(rows[0], "empty.mp3\"") && contains(rows[0], "\"outcome\":\"empty\"")) << rows[0];
    EXPECT_TRUE(contains(rows[0], "\"duration_source\":\"unknown\"")) << rows[0];
    EXPECT_TRUE(contains(rows[1], "garbage.mp3\"") && contains(rows[1], "\"outcome\":\"rejected\"")) << rows[1];
    EXPECT_TRUE(contains(rows[2], "socket.mp3\"") && contains(rows[2], "\"outcome\":\"unreadable\"")) << rows[2];
    // Six is three good files, two bad ones and the socket, counted once although it lies inside
    // dir and is also named by itself. The summary counts all files scanned, not just the three
    // rows that --failures prints.
    EXPECT_TRUE(contains(failures.err, "scanned 6 files")) << failures.err;

    // --estimate leaves the duration scan out: the variable-bit-rate file
    // without information frame gets the open-time estimate, the others the
    // durations the library has without scanning anyway.
    const auto exact = probe("scan " + quote(good.string()));
    const auto estimate = probe("scan --estimate " + quote(good.string()));
    ASSERT_EQ(estimate.code, 0) << estimate.err;
    const std::string sources = "[[x['path'].split('/')[-1], x['duration_source']] for x in d]";
    // This also pins the row order cbr, vbr, xing, on which the indexes d[0], d[1] and d[2] below
    // depend.
    EXPECT_EQ(json_query(exact.out, sources, true),
              "[[\"cbr.mp3\", \"estimated\"], [\"vbr.mp3\", \"scanned\"], [\"xing.mp3\", \"frame_count\"]]");
    EXPECT_EQ(json_query(estimate.out, sources, true),
              "[[\"cbr.mp3\", \"estimated\"], [\"vbr.mp3\", \"estimated\"], [\"xing.mp3\", \"frame_count\"]]");
    EXPECT_EQ(json_query(estimate.out, "[d[0]['duration_us'], d[2]['duration_us']]", true),
              json_query(exact.out, "[d[0]['duration_us'], d[2]['duration_us']]", true));
    // The variable-rate file has to differ, or --estimate would have shown no effect on the one
    // file it is meant to change.
    EXPECT_NE(json_query(estimate.out, "d[1]['duration_us']", true),
              json_query(exact.out, "d[1]['duration_us']", true));
    EXPECT_EQ(json_query(estimate.out, "[d[1]['track_duration_us'], d[1]['movie_duration_us']]", true), "[null, null]");
    const auto csv = probe("scan --format csv --estimate " + quote(good.string()));
    EXPECT_TRUE(contains(probetest::lines(csv.out)[0], ",outcome,duration_us,duration_source,")) << csv.out;

    // Threads: as many as the CPUs the process may run on.
    if (fixtures::have_tool("taskset")) {
        // taskset pins the tool to a single CPU, so the summary must name one thread whatever
        // machine runs the test.
        const auto one = probe("scan " + quote(good.string()), "taskset -c 0");
        EXPECT_TRUE(contains(one.err, " files/s, 1 thread): ")) << one.err;
    }
    // On a terminal the progress bar shows an ETA.
    if (fixtures::have_tool("script")) {
        const std::string log = dir + "/tty.log";
        // script gives the tool a pseudo-terminal and logs what appears on it. The redirection
        // inside the quoted command drops only the rows on stdout, so the progress bar and summary
        // on stderr still reach the log.
        fixtures::run("script -qec " + quote(probetest::target_run() + quote(probetest::probe_path()) + " scan " + quote(good.string()) +
                                             " >/dev/null") +
                      " " + quote(log) + " </dev/null >/dev/null 2>&1");
        const std::string tty = probetest::read_text(log);
        EXPECT_TRUE(contains(tty, " files/s, ETA ")) << tty;
        EXPECT_TRUE(contains(tty, "scanned 3 files")) << tty;
    }
}

// scan opens with CREATE_FLAG_QUICK_OPEN, by default and with --estimate,
// because the quick open answers what a row shows alike: every cell equals
// the full open's (--full-open), on files with and without a complete
// information frame, cut ones included. (Until the library knows the flag,
// both opens are the full one.)
TEST(ProbeScan, TheQuickOpenGivesTheFullOpensRows) {
    REQUIRE_PROBE();
    SKIP_WITHOUT("lame");
    const std::string dir = probetest::scratch("scan_quick");
    const std::pair<const char *, std::string> files[] = {
        {"info.mp3", fixtures::lame("probe_scan_cbr128.mp3", "-b 128", 2)},
        {"xing.mp3", fixtures::lame("probe_dur_xing.mp3", "-V2", 4)},
        {"abr.mp3", fixtures::lame("probe_desc_abr.mp3", "--abr 160", 4)},
        {"notag.mp3", fixtures::lame("probe_scan_vbr2_notag.mp3", "-V2 -t", 2)},
        {"mpeg25.mp3", fixtures::lame("probe_scan_mpeg25_16.mp3", "-b 16", 2, 11025, 1)},
        {"layer2.mp2", fixtures::twolame("probe_scan_l2_192.mp2", "-b 192", 2)},
        {"sample.mp3", std::string(MP3P_SOURCE_DIR) + "/samples/sample.mp3"},
    };
    for (const auto &[name, path] : files) {
        if (path.empty()) continue;
        fs::copy_file(path, fs::path(dir) / name);
        if (std::string(name) == "xing.mp3") {  // the same, cut to half: its Xing frame still counts the whole
            const std::string bytes = probetest::read_text(path);
            write(fs::path(dir) / "xing_cut.mp3", bytes.substr(0, bytes.size() / 2));
        }
    }
    const std::string same = "[{k: v for k, v in x.items()} for x in d]";
    // Reading the next files ahead changes what the kernel holds, not what a row says.
    for (const std::string options : {"", "--estimate ", "--frames ", "--no-prefetch "}) {
        SCOPED_TRACE(options);
        const auto quick = probe("scan --jobs 2 " + options + quote(dir));
        const auto full = probe("scan --jobs 2 --full-open " + options + quote(dir));
        // Eight rows: the seven files listed above and xing_cut.mp3.
        ASSERT_EQ(probetest::lines(quick.out).size(), 8u) << quick.err;
        // The code itself is not fixed, since --frames may find damage that the other runs do not
        // look for; the two opens just have to agree.
        EXPECT_EQ(quick.code, full.code);
        EXPECT_EQ(json_query(quick.out, same, true), json_query(full.out, same, true));
    }
}
