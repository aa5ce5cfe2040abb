// Frame-accurate seeking (CREATE_FLAG_ACCURATE_SEEK) in real files: every
// seek lands at the start of the frame that ffprobe's packet list puts at
// the target, the time written back and the stamps from there on are the
// frames' true times, and an instance that imports the index image seeks
// the same without scanning. The frames' true times are counted here from
// the packets' own headers.
#include <algorithm>
#include <cstring>
#include <random>

#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Expect;
using realfiles::Recipe;
using realfiles::Session;

namespace {

constexpr uint32_t kAccurate = CREATE_FLAG_ACCURATE_SEEK;
constexpr size_t kFollowing = 10;       // stamps checked after the first sample of a seek
constexpr uint64_t kHeaderReads = 1024;  // bytes a seek reads once the index exists: headers only

// ---------------------------------------------------------------- files

// Digits and newlines in front of a file: junk without a 0xFF byte.
std::string junk_in_front(const std::string &name, const std::string &base, int bytes) {
    if (base.empty()) return "";
    return fixtures::make(name, "{ seq 1 1000000 | head -c " + std::to_string(bytes) + "; cat '" + base +
                                    "'; } > \"$OUT\"");
}

// An ID3v2 tag, then junk, then lame -V 2 without its Xing frame.
std::string id3v2_junk_vbr() {
    const std::string base = realfiles::recipe("lame_vbr_v2_notag").make();
    const std::string junk = junk_in_front("as_junk_vbr_notag.mp3", base, 3000);
    if (junk.empty() || !fixtures::have_tool("mutagen")) return "";
    return fixtures::make("as_id3v2_junk_vbr.mp3", "cp '" + junk + "' \"$OUT\" && /usr/bin/python3 -c 'import sys\n"
                                                   "from mutagen.id3 import ID3, TIT2\n"
                                                   "t = ID3(); t.add(TIT2(encoding=3, text=\"Title\"))\n"
                                                   "t.save(sys.argv[1])' \"$OUT\"");
}

// lame's CBR file with one frame repeated: its Info frame now counts one
// frame too few, and every frame after the copy lies one frame later than
// the bit rate puts it.
std::string cbr_repeated_frame() {
    const std::string base = realfiles::recipe("lame_cbr128").make();
    if (base.empty()) return "";
    return fixtures::make("as_cbr_repeated_frame.mp3",
                          "/usr/bin/python3 -c 'import sys\n"
                          "b = open(sys.argv[1], \"rb\").read()\n"
                          "pos, frames = 0, []\n"
                          "while pos + 4 <= len(b) and b[pos] == 0xFF:\n"
                          "    n = 144000 * 128 // 44100 + ((b[pos + 2] >> 1) & 1)\n"
                          "    frames.append((pos, n)); pos += n\n"
                          "p, n = frames[150]\n"
                          "sys.stdout.buffer.write(b[:p + n] + b[p:])' '" + base + "' > \"$OUT\"");
}

// lame's CBR file with an ID3v1 tag after its frames: 128 bytes where the
// Info frame's count ends.
std::string cbr_info_id3v1() {
    const std::string base = realfiles::recipe("lame_cbr128").make();
    if (base.empty()) return "";
    return fixtures::make("as_cbr_info_id3v1.mp3", "{ cat '" + base + "'; printf 'TAG%-30s%-30s%-30s%-4s%-30s\\014' "
                                                   "Title Artist Album 2024 Comment; } > \"$OUT\"");
}

const Recipe kId3v2Junk{"id3v2_junk_vbr_notag", "lame", id3v2_junk_vbr};
const Recipe kInfoId3v1{"cbr_info_id3v1", "lame", cbr_info_id3v1};
const Recipe kRepeatedFrame{"cbr_info_repeated_frame", "lame", cbr_repeated_frame};

std::vector<Recipe> corpus() {
    std::vector<Recipe> out = realfiles::recipes_named(
        {"lame_cbr128", "lame_cbr128_notag", "lame_vbr_v2", "lame_vbr_v2_notag", "lame_vbr_v2_notag_70s",
         "ffmpeg_shine_cbr", "ffmpeg_lame_vbr", "lame_mpeg2_22k", "lame_mpeg25_8k_mono", "lame_mpeg25_11k_mono",
         "twolame_layer2", "ffmpeg_layer2_48k", "junk16k_vbr_v2", "id3v2_picture_cbr", "id3v24_footer_vbr",
         "xing_no_toc_vbr", "long_vbr_mpeg1_30m", "long_cbr_mpeg2_30m"});
    out.push_back(kId3v2Junk);
    out.push_back(kInfoId3v1);
    out.push_back(kRepeatedFrame);
    return out;
}

// ---------------------------------------------------------------- the oracle

// The packets' true start times, and where ffprobe puts a target.
struct Frames {
    const Expect &e;
    std::vector<uint64_t> start;  // true start of each packet, in microseconds

    explicit Frames(const Expect &expect) : e(expect) {
        uint64_t samples = 0;
        for (const realfiles::Packet &p : e.packets) {
            start.push_back(samples * 1000000 / e.sample_rate);
            samples += p.header.samples;
        }
    }
    size_t count() const { return start.size(); }
    // The last frame whose true start is at most t.
    size_t holding(uint64_t t) const {
        return size_t(std::upper_bound(start.begin(), start.end(), t) - start.begin()) - 1;
    }
    // ffprobe's clock agrees: the packet's time is at most t, the next one's
    // beyond it (ffprobe prints times rounded to the microsecond).
    ::testing::AssertionResult ffprobe_puts_at(size_t c, uint64_t t) const {
        const double t0 = e.packets.front().pts_time, at = double(t) / 1e6, slack = 1.5e-6;
        if (e.packets[c].pts_time - t0 > at + slack)
            return ::testing::AssertionFailure() << "ffprobe starts packet " << c << " after the target";
        if (c + 1 < count() && e.packets[c + 1].pts_time - t0 <= at - slack)
            return ::testing::AssertionFailure() << "ffprobe starts packet " << c + 1 << " at or before the target";
        return ::testing::AssertionSuccess();
    }
};

// Seek (the request, in the mode) and check the landing against the frame
// that holds `t` (the request after the end rule), and the samples after it.
// Returns the bytes the seek itself read.
uint64_t seek_and_check(Session &s, const Frames &f, uint64_t request, uint64_t t, uint32_t mode = 0) {
    SCOPED_TRACE("seek to " + std::to_string(request) + " us");
    const size_t c = f.holding(t);
    EXPECT_TRUE(f.ffprobe_puts_at(c, t));
    uint64_t written = request;
    const uint64_t before = s.host().bytes_read;
    EXPECT_EQ(s.seek(written, mode), RESULT_OK);
    const uint64_t read = s.host().bytes_read - before;
    EXPECT_EQ(written, f.start[c]) << "the time written back is not the frame's true start";
    for (size_t i = 0; i <= kFollowing; ++i) {
        const Delivered d = s.next();
        if (c + i >= f.count()) {
            EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
            break;
        }
        if (d.result != RESULT_OK) {
            ADD_FAILURE() << "sample " << i << " after the seek: result " << d.result;
            break;
        }
        EXPECT_EQ(d.pos, f.e.packets[c + i].pos) << "sample " << i << " after the seek";
        EXPECT_EQ(d.time_us, f.start[c + i]) << "sample " << i << " after the seek";
        EXPECT_EQ(d.flags, i == 0 ? SAMPLE_FLAG_WHOLE | SAMPLE_FLAG_DISCONTINUITY : SAMPLE_FLAG_WHOLE);
        EXPECT_TRUE(realfiles::is_file_bytes(d, f.e.bytes));
    }
    return read;
}

// About a hundred random targets, a few exact frame starts and the times
// just around them, the start, each of the last three frames and the end.
std::vector<uint64_t> targets(const Frames &f, uint64_t duration) {
    std::mt19937_64 rng(20240610);
    std::vector<uint64_t> out = {0, 1};
    for (int i = 0; i < 100; ++i) out.push_back(rng() % (duration + 1));
    for (int i = 0; i < 8; ++i) {
        const uint64_t at = f.start[1 + rng() % (f.count() - 1)];
        for (const uint64_t t : {at - 1, at, at + 1}) out.push_back(t);
    }
    for (size_t back = 1; back <= 3; ++back) out.push_back(f.start[f.count() - back]);
    out.push_back(f.start.back() + 1);
    out.push_back(duration - 1);
    out.push_back(duration);
    out.erase(std::remove_if(out.begin(), out.end(), [&](uint64_t t) { return t > duration; }), out.end());
    return out;
}

// Every target, then beyond the end: clamped to the last whole second
// before the end in modes 0 to 2, refused in mode 3. Once the index exists
// a seek reads frame headers only.
void seek_everywhere(Session &s, const Frames &f, uint64_t duration) {
    for (const uint64_t t : targets(f, duration)) EXPECT_LE(seek_and_check(s, f, t, t), kHeaderReads);
    const uint64_t clamped = (duration - 10) / 1000000 * 1000000;
    for (const uint32_t mode : {0u, 1u, 2u}) seek_and_check(s, f, duration + 1 + mode * 1000000, clamped, mode);
    // Refused: nothing changes, and delivery goes on after the samples the
    // last seek delivered.
    uint64_t beyond = duration + 1;
    EXPECT_EQ(s.seek(beyond, SEEK_MODE_REFUSE_BEYOND_END), RESULT_END_OF_STREAM);
    EXPECT_EQ(beyond, duration + 1);
    const size_t next = f.holding(clamped) + kFollowing + 1;
    const Delivered d = s.next();
    if (next >= f.count()) {
        EXPECT_EQ(d.result, RESULT_END_OF_STREAM);
    } else {
        EXPECT_EQ(d.pos, f.e.packets[next].pos);
        EXPECT_EQ(d.time_us, f.start[next]);
    }
}

class AccurateSeek : public realfiles::RealFileParamTest {};

TEST_P(AccurateSeek, Seek_AnyTarget_LandsOnTheFrameHoldingItWithTrueTimeStamps) {
    REAL_FILE_OR_SKIP(path, GetParam());
    const Expect e = realfiles::derive(path);
    ASSERT_GE(e.packets.size(), 4u);
    const Frames f(e);
    Session plain(path), s(path, {}, kAccurate);
    ASSERT_EQ(s.result(), RESULT_OK);

    // The first seek builds what the others go by; the answers stay those
    // of an instance without the flag.
    const uint64_t middle = f.start[f.count() / 2] + 5;
    seek_and_check(s, f, middle, middle);
    const uint64_t duration = s.track_duration();
    EXPECT_EQ(duration, plain.track_duration());
    EXPECT_EQ(s.bit_rate(), plain.bit_rate());
    seek_everywhere(s, f, duration);

    // A fresh instance that imports the image seeks the same, without a scan.
    const std::vector<uint8_t> image = s.export_index();
    Session imported(path, {}, kAccurate);
    ASSERT_EQ(imported.result(), RESULT_OK);
    if (image.size() > 32)
        ASSERT_EQ(MP3ParserImportIndex(imported.handle(), image.data(), uint32_t(image.size())), RESULT_OK);
    EXPECT_LE(seek_and_check(imported, f, middle, middle), kHeaderReads);
    EXPECT_EQ(imported.track_duration(), duration);
    seek_everywhere(imported, f, duration);
}

INSTANTIATE_TEST_SUITE_P(Encoded, AccurateSeek, ::testing::ValuesIn(corpus()), realfiles::recipe_name);

class AccurateSeekCases : public realfiles::RealFileTest {};

// The bytes of audio data after the first frame to deliver.
uint64_t audio_bytes(const Expect &e) { return e.bytes.size() - e.data_begin; }

// The bytes a first seek may read: from the first frame up to the frame
// that holds the target, and one chunk more.
constexpr uint64_t kChunk = 16384;
uint64_t walk_bound(const Expect &e, size_t frame) { return uint64_t(e.packets[frame].pos) - e.data_begin + kChunk + 5; }

TEST_F(AccurateSeekCases, Seek_ConstantBitRate_ArithmeticOnlyWhereTheWalkProvedTheGrid) {
    // A grid is proven frame by frame by the walk that passes them, never
    // by the totals an Info frame states: every frame at the first frame's
    // bit rate, one after the other, padded by one rule.
    const struct {
        const Recipe &recipe;
        bool whole_grid;
    } cases[] = {
        {realfiles::recipe("lame_cbr128"), true},        // lame, padded by its rule
        {realfiles::recipe("ffmpeg_shine_cbr"), true},   // ffmpeg over shine
        {kInfoId3v1, true},                              // an ID3v1 tag after the frames
        {realfiles::recipe("lame_cbr128_notag"), true},  // no Info frame: the walk needs none
        {realfiles::recipe("twolame_layer2"), false},    // never padded: 626 bytes where 626.9 is the average
        {kRepeatedFrame, false},                         // a frame repeated: the padding rule breaks after it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recipe.name);
        SKIP_WITHOUT(c.recipe.tool);
        const std::string path = c.recipe.make();
        ASSERT_FALSE(path.empty());
        const Expect e = realfiles::derive(path);
        const Frames f(e);
        Session s(path, {}, kAccurate);
        ASSERT_EQ(s.result(), RESULT_OK);
        const size_t far = f.count() * 2 / 3;
        const uint64_t t = f.start[far] + 1000;
        EXPECT_LE(seek_and_check(s, f, t, t), walk_bound(e, far)) << "the first seek walks up to its frame";
        const uint64_t back = f.start[far / 2] + 7;
        const uint64_t read = seek_and_check(s, f, back, back);
        if (c.whole_grid)
            EXPECT_EQ(read, 0u) << "a target on the proven grid reads nothing";
        else
            EXPECT_LE(read, kHeaderReads);
        s.track_duration();
        const uint64_t proven = s.handle()->engine.accurate.index.grid.frames;
        if (c.whole_grid)
            EXPECT_EQ(proven, f.count());
        else
            EXPECT_LT(proven, f.count());
    }
}

TEST_F(AccurateSeekCases, TrackDuration_WithTheFlag_BuildsTheIndexSeeksNeedAndAnswersAsWithout) {
    // A table of contents, and a constant bit rate without an Info frame:
    // without the flag the query reads nothing for either.
    for (const char *name : {"lame_vbr_v2", "lame_cbr128_notag", "lame_vbr_v2_notag"}) {
        SCOPED_TRACE(name);
        REAL_FILE_OR_SKIP(path, realfiles::recipe(name));
        const Expect e = realfiles::derive(path);
        const Frames f(e);
        Session plain(path), s(path, {}, kAccurate);
        const uint64_t before = s.host().bytes_read;
        EXPECT_EQ(s.track_duration(), plain.track_duration());
        EXPECT_GE(s.host().bytes_read - before, audio_bytes(e));
        EXPECT_EQ(s.movie_duration(), plain.movie_duration());
        const uint64_t t = f.start[f.count() / 3] + 7;
        EXPECT_LE(seek_and_check(s, f, t, t), kHeaderReads);
    }
}

TEST_F(AccurateSeekCases, Seek_IntoTheFirstFrame_NeedsNoIndex) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2_notag"));
    const Expect e = realfiles::derive(path);
    const Frames f(e);
    Session s(path, {}, kAccurate);
    for (const uint64_t t : {uint64_t(0), f.start[1] - 1}) EXPECT_LE(seek_and_check(s, f, t, t), 8u);
    EXPECT_EQ(s.handle()->engine.index_ready, 0u);
}

TEST_F(AccurateSeekCases, Seek_FileSeekFails_ErrorAndTheNextSampleAsWithoutTheSeek) {
    // Every host seek the accurate seek makes fails in turn: through the
    // scan and the index, and on the grid.
    for (const char *name : {"lame_vbr_v2_notag", "lame_cbr128"}) {
        SCOPED_TRACE(name);
        REAL_FILE_OR_SKIP(path, realfiles::recipe(name));
        const Expect e = realfiles::derive(path);
        const Frames f(e);
        const uint64_t t = f.start[f.count() / 2 + 25] + 3;  // many frames after an index entry
        int errors = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE("host seek " + std::to_string(n) + " fails");
            Session s(path, {}, kAccurate), reference(path, {}, kAccurate);
            ASSERT_EQ(s.play(5).size(), 5u);
            ASSERT_EQ(reference.play(5).size(), 5u);
            const int seeks = s.host().seeks;
            s.host().faults.fail_seek_call = seeks + n;
            uint64_t target = t;
            const int32_t r = s.seek(target);
            const bool reached = s.host().seeks >= seeks + n;
            s.host().faults.fail_seek_call = 0;
            if (r == RESULT_ERROR) {
                ++errors;
                EXPECT_EQ(target, t);
                const Delivered d = s.next(), expected = reference.next();
                ASSERT_EQ(d.result, RESULT_OK);
                EXPECT_EQ(d.pos, expected.pos);
                EXPECT_EQ(d.time_us, expected.time_us);
                EXPECT_EQ(d.flags, SAMPLE_FLAG_WHOLE);
            } else {
                // A failure the seek could pass by (the scan's return to
                // where playback stood), or none was reached.
                ASSERT_EQ(r, RESULT_OK);
                EXPECT_EQ(target, f.start[f.holding(t)]);
                const Delivered d = s.next();
                EXPECT_EQ(d.pos, e.packets[f.holding(t)].pos);
                EXPECT_EQ(d.time_us, target);
            }
            if (!reached) break;
        }
        EXPECT_GE(errors, 2);
    }
}

TEST_F(AccurateSeekCases, Seek_NoMemoryForTheIndex_WalksHeadersAndTheIndexGrowsLater) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2_notag"));
    const Expect e = realfiles::derive(path);
    const Frames f(e);
    Session s(path, {}, kAccurate);
    const size_t far = f.count() - 20;
    const uint64_t t = f.start[far] + 11;
    testhost::Memory::fail_all(true);
    const uint64_t read = seek_and_check(s, f, t, t);
    testhost::Memory::fail_all(false);
    EXPECT_LE(read, uint64_t(far + 1) * 5) << "a header and one byte a frame";
    const uint64_t covered = s.handle()->engine.accurate.index.reach_us;
    EXPECT_LT(covered, f.start[far]) << "the index keeps only what needs no memory";
    // With memory, the next seek walks on from where the index ends.
    EXPECT_LE(seek_and_check(s, f, t / 2, t / 2), walk_bound(e, f.holding(t / 2)));
    EXPECT_GT(s.handle()->engine.accurate.index.reach_us, t / 2);
    EXPECT_LE(seek_and_check(s, f, t / 3, t / 3), kHeaderReads);
    EXPECT_EQ(s.handle()->engine.index_ready, 0u) << "walks leave the duration's scan to the duration query";
}

TEST_F(AccurateSeekCases, Seek_ImageWithAHugeDuration_LandsOnTheLastFrame) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2_notag"));
    const Expect e = realfiles::derive(path);
    const Frames f(e);
    Session scanned(path, {}, kAccurate);
    scanned.track_duration();
    std::vector<uint8_t> image = scanned.export_index();
    ASSERT_GT(image.size(), 32u);
    const uint64_t huge = uint64_t(INT64_MAX);
    std::memcpy(image.data() + 16, &huge, sizeof huge);
    Session s(path, {}, kAccurate);
    ASSERT_EQ(MP3ParserImportIndex(s.handle(), image.data(), uint32_t(image.size())), RESULT_OK);
    for (const uint64_t t : {huge - 1, huge, huge / 2}) seek_and_check(s, f, t, t);
}

TEST_F(AccurateSeekCases, Delivery_WithoutSeeks_StampsAsWithoutTheFlag) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_vbr_v2"));
    Session plain(path), s(path, {}, kAccurate);
    const std::vector<Delivered> expected = plain.play(100000);
    // The duration query walks the whole file in the middle of playback; delivery goes on where it was.
    std::vector<Delivered> got = s.play(50);
    s.track_duration();
    EXPECT_EQ(s.handle()->engine.accurate.index.complete, 1u);
    const std::vector<Delivered> rest = s.play(100000);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].pos, expected[i].pos);
        EXPECT_EQ(got[i].time_us, expected[i].time_us);
        EXPECT_EQ(got[i].flags, expected[i].flags);
    }
}

TEST_F(AccurateSeekCases, Seek_LiveStream_AsWithoutTheFlag) {
    REAL_FILE_OR_SKIP(path, realfiles::recipe("lame_cbr128_notag"));
    Session plain(path, {}, CREATE_FLAGS_LIVE), s(path, {}, CREATE_FLAGS_LIVE | kAccurate);
    ASSERT_EQ(s.play(3).size(), 3u);
    ASSERT_EQ(plain.play(3).size(), 3u);
    for (const uint64_t request : {uint64_t(1234567), uint64_t(3600000000)}) {
        uint64_t t = request, u = request;
        EXPECT_EQ(s.seek(t), plain.seek(u));
        EXPECT_EQ(t, u);
        const Delivered d = s.next(), expected = plain.next();
        EXPECT_EQ(d.pos, expected.pos);
        EXPECT_EQ(d.time_us, expected.time_us);
        EXPECT_EQ(d.time_us, request);
    }
}

}  // namespace
