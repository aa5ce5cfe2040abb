// Every file of the peer corpus (other projects' test files) through the
// reader: no crash, over-read or leak, the position restored, agreement with
// mutagen's reading, and with the tag values the peers themselves assert.
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "host/fixtures.h"
#include "id3_support.h"
#include "interface/parser_instance.h"

namespace {

using namespace id3test;

// Where our answer is defined to differ from an oracle's.
struct Difference {
    // file is relative to the corpus root and must match exactly. why is for the reader of the
    // table; no code uses it.
    const char *file;
    uint32_t id;
    const char *why;
};
// mutagen reads on past what we treat as the end of a tag, and repairs text.
constexpr Difference kDifferences[] = {
    {"tinytag/id3_broken_frame_size.mp3", META_TITLE, "the frame runs past the tag: the walk ends"},
    {"tinytag/utf-8-id3v2-invalid-string.mp3", META_TITLE, "UTF-8 text is copied as it is, valid or not"},
};

class PeerCorpus : public Id3Test {
protected:
    // The skip is made in SetUp, which keeps the test bodies from running at all; an absent corpus
    // is then reported as skipped rather than as passed or failed.
    void SetUp() override {
        Id3Test::SetUp();
        if (fixtures::peer_corpus().empty()) GTEST_SKIP() << "../shared/peer-corpus is absent";
    }
    static std::vector<std::string> files() {
        std::vector<std::string> out = fixtures::peer_corpus_files();
        return out;
    }
};

TEST_F(PeerCorpus, EveryFile_BothConvertModes_ReadCleanlyAndConsistently) {
    const auto all = files();
    // Without a minimum, an empty or misread listing would run the loop zero times and pass.
    ASSERT_GT(all.size(), 100u);
    for (const std::string &path : all) {
        SCOPED_TRACE(path);
        for (uint32_t convert : {1u, 0u}) {
            // A new Reader for each mode, so that nothing loaded in one mode can help the other.
            Reader r(path, convert);
            ASSERT_EQ(r.result, RESULT_OK);
            EXPECT_EQ(r.host.position(), r.position_before);
            for (uint32_t id = 0; id <= 41; ++id) {
                const Value v = r.get(id);
                // The terminator lies just past the counted size: a text of 5 bytes has its zero
                // at index 5.
                if (v.data && v.kind == META_KIND_TEXT) EXPECT_EQ(v.data[v.size], 0);
            }
        }
        // Must stay outside the inner loop: both Readers have been destroyed by now, so a block
        // still live is a leak from this file.
        EXPECT_EQ(testhost::Memory::live_blocks(), 0);
    }
}

TEST_F(PeerCorpus, EveryFile_Mutagen_AgreesWhereMutagenReadsTheTag) {
    SKIP_WITHOUT("mutagen");
    std::map<int, int> by_version;
    for (const std::string &path : files()) {
        SCOPED_TRACE(path);
        OracleOptions options;
        options.mutagen_may_fail = true;  // several files are cut short inside their tag
        // The 1 drops the slash after the root, leaving a name such as tinytag/empty_frame.mp3,
        // the form used in the table.
        const std::string name = path.substr(fixtures::peer_corpus().size() + 1);
        for (const Difference &d : kDifferences)
            if (name == d.file) options.differ.push_back(d.id);
        for (uint32_t convert : {1u, 0u}) {
            const int version = expect_matches_mutagen(path, convert, options);
            // Counted in one mode only, so that a file compared twice counts once in the totals
            // below.
            if (convert) ++by_version[version];
        }
    }
    // The comparison is not vacuous: most tagged files are read by both.
    EXPECT_GE(by_version[2] + by_version[3] + by_version[4], 40);
    EXPECT_GE(by_version[2], 2);
    EXPECT_GE(by_version[1], 5);
    // Since mutagen is allowed to fail, this cap keeps a growing number of refusals from quietly
    // replacing comparisons.
    EXPECT_LE(by_version[-2], 12) << "files mutagen refused";
    EXPECT_EQ(by_version[-1], 0);
}

// Read as people read them, the answers still agree with mutagen's: its
// genre names, its ID3v1 values, and the front cover where it has one.
TEST_F(PeerCorpus, EveryFile_Readable_AgreesWithMutagen) {
    SKIP_WITHOUT("mutagen");
    int read_by_both = 0;
    for (const std::string &path : files()) {
        SCOPED_TRACE(path);
        OracleOptions options;
        options.mutagen_may_fail = true;
        options.readable = true;
        const std::string name = path.substr(fixtures::peer_corpus().size() + 1);
        for (const Difference &d : kDifferences)
            if (name == d.file) options.differ.push_back(d.id);
        for (uint32_t convert : {1u, 0u}) read_by_both += expect_matches_mutagen(path, convert, options) > 0;
    }
    EXPECT_GE(read_by_both, 2 * 45);
}

namespace {

Bytes unhex(const std::string &h);

// Where ffprobe names a genre differently: it keeps Winamp's first names
// for a few numbers that the list has renamed since (40 "AlternRock" for
// "Alt. Rock"), reads only the first value of a 2.4 frame and leaves
// "(RX)", "(CR)" and numbers past the list as they stand.
constexpr Difference kFfprobeDifferences[] = {
    {"mp3agic/obsolete.mp3", META_GENRE, "genre 40: ffprobe has Winamp's first name, AlternRock, for Alt. Rock"},
};

}  // namespace

// The host's view (the parser created with CREATE_FLAG_READABLE_TAGS) of
// every peer file the parser opens, against ffprobe's: genre, track and
// picture (ffprobe's front cover, else its first picture).
TEST_F(PeerCorpus, EveryFile_Readable_GenreTrackPictureAgreeWithFfprobe) {
    SKIP_WITHOUT("ffprobe");
    const std::string script = std::string(MP3P_SOURCE_DIR) + "/tests/id3/ffprobe_tags.py";
    std::string command = "/usr/bin/python3 '" + script + "'";
    for (const std::string &path : files()) command += " '" + path + "'";
    int status = 0;
    const std::string text = fixtures::run(command, &status);
    ASSERT_EQ(status, 0) << text;
    std::istringstream in(text);
    std::string line;
    std::map<uint32_t, int> compared;
    int files_compared = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string w; std::getline(words, w, '\t');) fields.push_back(w);
        ASSERT_GE(fields.size(), 2u) << line;
        const std::string &path = fields[0];
        const std::string name = path.substr(fixtures::peer_corpus().size() + 1);
        SCOPED_TRACE(name);
        testhost::Host host = testhost::Host::file(path);
        testhost::Parser parser(host, CREATE_FLAG_READABLE_TAGS);
        if (!parser || fields[1] == "refused") continue;  // not a file both read
        ASSERT_EQ(fields.size(), 4u) << line;
        ++files_compared;
        const uint32_t ids[3] = {META_GENRE, META_TRACK_NUMBER, META_ARTWORK};
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t id = ids[k];
            bool differs = false;
            for (const Difference &d : kFfprobeDifferences) differs = differs || (name == d.file && id == d.id);
            uint32_t kind = 0, size = 0;
            const uint8_t *value = nullptr;
            ASSERT_EQ(MP3ParserGetMetaData(parser.handle, id, &kind, &value, &size), RESULT_OK);
            const Bytes ours = value ? Bytes(value, value + size) : Bytes{};
            const Bytes theirs = fields[k + 1] == "-" ? Bytes{} : unhex(fields[k + 1]);
            if (!ours.empty()) ++compared[id];
            if (differs) {
                EXPECT_NE(ours, theirs) << "listed as a difference, but ffprobe agrees (id " << id << ")";
            } else if (id == META_ARTWORK) {
                EXPECT_EQ(ours.size(), theirs.size());
                EXPECT_TRUE(ours == theirs) << "picture bytes differ";
            } else {
                EXPECT_EQ(std::string(ours.begin(), ours.end()), std::string(theirs.begin(), theirs.end())) << "id " << id;
            }
        }
    }
    EXPECT_GE(files_compared, 150);
    EXPECT_GE(compared[META_GENRE], 25);
    EXPECT_GE(compared[META_TRACK_NUMBER], 20);
    EXPECT_GE(compared[META_ARTWORK], 5);
}

namespace {

// Two digits make a byte: 4a50 gives 4A 50. A single digit left at the end is dropped, and stoi
// throws on a pair that does not start with a hex digit.
Bytes unhex(const std::string &h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The integer a text starts with (after blanks), or after its first "/".
std::optional<long> leading_number(const std::string &s, bool after_slash) {
    // From "3/12" this gives 3, or 12 with after_slash; from "7" with after_slash it gives
    // nothing. An empty result is kept apart from a real 0, and text that does not start with a
    // digit, a sign included, counts as no number.
    size_t at = 0;
    if (after_slash) {
        at = s.find('/');
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    while (at < s.size() && s[at] == ' ') ++at;
    // The cast matters: isdigit is undefined for negative values, and bytes above 127 are negative
    // where char is signed.
    if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) return std::nullopt;
    return std::stol(s.substr(at));
}

// True for "17" and for anything that opens with a bracket, so "(17)Rock" counts as well. Empty
// text is not numeric, so a genre we failed to read is still compared and fails.
bool numeric_genre(const std::string &s) {
    return !s.empty() && (s[0] == '(' || std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(
                                                                                        static_cast<unsigned char>(c)); }));
}

// Peer values we are defined to answer differently.
struct PeerDifference {
    // A row excuses one check on one field. The picture with the stray zero therefore needs a row
    // for its size and another for its first bytes, while any check of its kind stays in force.
    const char *file;
    const char *check;
    uint32_t id;
    const char *why;
};
constexpr PeerDifference kPeerDifferences[] = {
    {"tinytag/utf-8-id3v2-invalid-string.mp3", "text", META_TITLE,
     "tinytag replaces the invalid byte; UTF-8 text is copied as it is"},
    {"tinytag/id3v22_with_image_stray_null.mp3", "art_size", META_ARTWORK,
     "the byte after the description's terminator is the picture's first byte"},
    {"tinytag/id3v22_with_image_stray_null.mp3", "art_prefix", META_ARTWORK,
     "the byte after the description's terminator is the picture's first byte"},
    {"mp3agic/v1tagwithnotrack.mp3", "v1text", META_TRACK_NUMBER,
     "a zero at byte 125 makes the record ID3v1.1: its track is the text 0"},
};

// The checks tests/id3/peer_expectations.py makes of the peers' values.
std::string peer_checks() {
    const std::string script = std::string(MP3P_SOURCE_DIR) + "/tests/id3/peer_expectations.py";
    int status = 0;
    const std::string text =
        fixtures::run("/usr/bin/python3 '" + script + "' '" + fixtures::peer_corpus() + "/expectations.json'", &status);
    EXPECT_EQ(status, 0) << text;
    return status == 0 ? text : "";
}

}  // namespace

TEST_F(PeerCorpus, PeerExpectations_TagValues_AgreeAfterOurDecoding) {
    const std::string root = fixtures::peer_corpus();
    std::istringstream in(peer_checks());
    std::string line;
    std::map<std::string, int> checks;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, check, id_text, value_hex, source;
        std::getline(fields, file, '\t');
        std::getline(fields, check, '\t');
        std::getline(fields, id_text, '\t');
        std::getline(fields, value_hex, '\t');
        std::getline(fields, source, '\t');
        const uint32_t id = uint32_t(std::stoul(id_text));
        const Bytes value = unhex(value_hex);
        const std::string expected(value.begin(), value.end());
        SCOPED_TRACE(file + " " + check + " id " + id_text + " (" + source + ")");
        bool differs = false;
        for (const PeerDifference &d : kPeerDifferences)
            differs = differs || (file == d.file && check == d.check && id == d.id);
        if (differs) continue;

        Reader r(root + "/" + file);
        ASSERT_EQ(r.result, RESULT_OK);
        const uint32_t version = ID3Ver(&r.reader->core);
        const Value v = r.get(id);
        const std::string ours = v.data ? std::string(reinterpret_cast<const char *>(v.data), v.size) : "";
        ++checks[check];
        if (check == "text") {
            if (id == META_YEAR && !v.data && version != ID3_V2_4 &&
                (!fixtures::have_tool("mutagen") || !mutagen_has_frame(root + "/" + file, "TYER"))) {
                --checks[check];
                continue;  // the peer reads TDRC in a 2.3 tag; only a 2.4 tag's TDRC stands in for TYER
            }
            EXPECT_EQ(ours, expected);
        } else if (check == "v1text") {
            if (version != ID3_V1 && version != ID3_V1_1) {
                --checks[check];
                continue;  // we report this file's ID3v2 tag
            }
            std::string trimmed = ours;
            while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
            EXPECT_EQ(trimmed, expected);
        } else if (check == "number" || check == "total") {
            EXPECT_EQ(leading_number(ours, check == "total"), std::stol(expected)) << "ours: " << ours;
        } else if (check == "genre") {
            if (numeric_genre(ours)) {
                --checks[check];
                continue;  // names for genre numbers are the host's business
            }
            EXPECT_EQ(ours, expected);
        } else if (check == "art_kind") {
            EXPECT_EQ(v.kind, uint32_t(std::stoul(expected)));
        } else if (check == "art_size") {
            EXPECT_EQ(v.size, uint32_t(std::stoul(expected)));
        } else if (check == "art_prefix") {
            ASSERT_GE(v.size, value.size());
            EXPECT_TRUE(std::equal(value.begin(), value.end(), v.data));
        } else if (check == "art_bytes") {
            EXPECT_EQ(Bytes(v.data, v.data + v.size), value);
        } else if (check == "comm_text") {
            FrameIterator it;
            IteratorInit(&it, &r.reader->core, "COMM");
            char *after = nullptr;
            FetchFrameVal(&it, &after, FETCH_AFTER_DESCRIPTION);
            IteratorExit(&it);
            EXPECT_EQ(after ? std::string(after) : std::string("(none)"), expected);
            testhost::Memory::ops().Free(after);
        } else {
            ADD_FAILURE() << "unknown check " << check;
        }
    }
    EXPECT_GE(checks["text"], 100);
    EXPECT_GE(checks["art_size"], 6);
    EXPECT_GE(checks["number"], 15);
}

// The peers' own genre values (tinytag names the genres it reads), against
// ours read as people read them: no value left out as numeric this time.
TEST_F(PeerCorpus, PeerExpectations_ReadableGenre_AgreesWithThePeers) {
    constexpr Difference kGenreDifferences[] = {
        {"tinytag/id3_genre_id_out_of_bounds.mp3", META_GENRE,
         "tinytag keeps (255); past the list it is Unknown, as in mutagen"},
        {"tinytag/id3v24-long-title.mp3", META_GENRE,
         "genre 40: tinytag has Winamp's first name, AlternRock, for Alt. Rock"},
    };
    const std::string root = fixtures::peer_corpus();
    std::istringstream in(peer_checks());
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string file, check, id, value;
        std::getline(fields, file, '\t');
        std::getline(fields, check, '\t');
        std::getline(fields, id, '\t');
        std::getline(fields, value, '\t');
        if (check != "genre") continue;
        SCOPED_TRACE(file);
        const Bytes expected = unhex(value);
        Reader r(Reader::Readable{}, root + "/" + file);
        const std::optional<std::string> ours = r.text(META_GENRE);
        bool differs = false;
        for (const Difference &d : kGenreDifferences) differs = differs || file == d.file;
        if (differs) {
            EXPECT_NE(ours, std::string(expected.begin(), expected.end())) << "listed as a difference, but it agrees";
            continue;
        }
        EXPECT_EQ(ours, std::string(expected.begin(), expected.end()));
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

}  // namespace
