// Every file of the peers' test suites (../shared/peer-corpus): it opens or is
// refused with a defined code, plays to its end, answers the duration queries
// and seeks to its start, middle and end, without a crash, a hang or a leak.
// Where media3's extractor dumps list the samples of a file, our samples are
// compared with them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "interface/parser_instance.h"
#include "realfiles/realfiles.h"

using realfiles::Delivered;
using realfiles::Session;
using testhost::Memory;

namespace {

std::string short_name(const std::string &path) {
    const std::filesystem::path p(path);
    return p.parent_path().filename().string() + "/" + p.filename().string();
}

std::string param_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = short_name(info.param);
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n + "_" + std::to_string(info.index);  // names may repeat after the character mapping
}

// A delivered sample starts with a frame header that the test's own decoder accepts.
bool starts_with_header(const Delivered &d) {
    return d.data.size() >= 4 && realfiles::decode_header(d.data.data()).valid;
}

// Sample i's time stamp is the count so far over the rate of sample i - 1, so
// two time stamps compare by one rate when samples i - 1 and i - 2 share it.
bool clock_steady(const std::vector<Delivered> &v, size_t i) {
    return i < 2 || realfiles::decode_header(v[i - 1].data.data()).sample_rate ==
                        realfiles::decode_header(v[i - 2].data.data()).sample_rate;
}

class PeerCorpus : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { Memory::reset(); }
};

TEST_P(PeerCorpus, AnyPeerFile_OpensOrRefusedThenPlaysSeeksAndLeavesNothing) {
    const std::string path = GetParam();
    const std::vector<uint8_t> bytes = testhost::read_file(path);
    // Every delivered sample consumes at least a header's worth of the file.
    const size_t limit = bytes.size() / 4 + 16;
    {
        Session s(path);
        if (s.result() != RESULT_OK) {
            EXPECT_TRUE(s.result() == RESULT_ERROR || s.result() == RESULT_NOT_RECOGNISED) << s.result();
            EXPECT_EQ(s.handle(), nullptr);
            EXPECT_EQ(s.host().opens, 1);
            EXPECT_EQ(s.host().closes, 1);
            EXPECT_EQ(Memory::live_blocks(), 0);
            return;
        }
        // An empty file has neither a size nor data: it is taken for a live stream.
        const bool live = (s.handle()->engine.stream_flags & STREAM_LIVE) != 0;
        EXPECT_EQ(live, bytes.empty());
        const uint32_t rate = s.sample_rate(), channels = s.channels();
        EXPECT_TRUE(rate >= 8000 && rate <= 48000) << rate;
        if (live) EXPECT_EQ(channels, 0u);
        else EXPECT_TRUE(channels == 1 || channels == 2) << channels;

        int32_t end = 0;
        std::vector<Delivered> all = s.play(limit, &end);
        EXPECT_EQ(end, RESULT_END_OF_STREAM) << "no end after " << all.size() << " samples";
        for (size_t i = 0; i < all.size(); ++i) {
            ASSERT_TRUE(starts_with_header(all[i])) << "sample " << i << " at " << all[i].pos;
            ASSERT_TRUE(realfiles::is_file_bytes(all[i], bytes)) << "sample " << i;
            // The clock is the sample count over the current frame's rate: it runs
            // forward as long as the rate stays; a stream that changes its rate
            // (minimp3's l3-nonstandard-he_44_48khz) restarts the division.
            if (i > 0 && clock_steady(all, i))
                ASSERT_GE(all[i].time_us, all[i - 1].time_us) << "sample " << i;
            ASSERT_EQ(all[i].flags, i == 0 ? 33u : 1u) << "sample " << i;
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.next().result, RESULT_END_OF_STREAM);

        const uint64_t duration = s.track_duration();
        EXPECT_EQ(s.movie_duration(), duration);
        EXPECT_EQ(s.track_duration(), duration);

        for (const uint64_t t : {uint64_t(0), duration / 2, duration, duration + 1000000}) {
            uint64_t target = t;
            ASSERT_EQ(s.seek(target), RESULT_OK) << t;
            if (t <= duration) EXPECT_EQ(target, t);
            else if (duration >= 10) EXPECT_EQ(target, (duration - 10) / 1000000 * 1000000);
            const std::vector<Delivered> after = s.play(limit, &end);
            EXPECT_EQ(end, RESULT_END_OF_STREAM) << "no end after a seek to " << t;
            for (size_t i = 0; i < after.size(); ++i) {
                ASSERT_TRUE(starts_with_header(after[i])) << "after a seek to " << t << ", sample " << i;
                if (i > 0 && clock_steady(after, i)) ASSERT_GE(after[i].time_us, after[i - 1].time_us);
            }
            if (!after.empty()) EXPECT_EQ(after.front().time_us, target);
        }
        uint64_t refused = duration + 1;  // a live stream only resets its clock
        EXPECT_EQ(s.seek(refused, SEEK_MODE_REFUSE_BEYOND_END), live ? RESULT_OK : RESULT_END_OF_STREAM);

        // A fresh instance given this one's index seeks the same.
        const std::vector<uint8_t> image = s.export_index();
        if (image.size() > 32) {
            Session t(path);
            ASSERT_EQ(t.result(), RESULT_OK);
            EXPECT_EQ(MP3ParserImportIndex(t.handle(), image.data(), uint32_t(image.size())), RESULT_OK);
            uint64_t a = duration / 2, b = duration / 2;
            ASSERT_EQ(s.seek(a), RESULT_OK);
            ASSERT_EQ(t.seek(b), RESULT_OK);
            EXPECT_EQ(s.host().position(), t.host().position());
        }
    }
    EXPECT_EQ(Memory::live_blocks(), 0);
}

// Where ffprobe and we should agree: the frames themselves. ffprobe also hands
// out bytes that are no frame (trailing garbage, a lone byte at the end) and
// skips the first frames of some conformance streams whose headers vary; we
// do the opposite in both cases. Behind DEADBEEF garbage ffprobe takes the
// garbage for 8 kHz frames and never finds the stream: no comparison there.
bool ffprobe_misreads(const std::string &path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name == "100kB-garbage-prefix.mp3" || name == "200kB-garbage-prefix.mp3";
}

TEST_P(PeerCorpus, Delivery_PeerFile_FramesAreFfprobesFrames) {
    SKIP_WITHOUT("ffprobe");
    const std::string path = GetParam();
    const std::vector<uint8_t> bytes = testhost::read_file(path);
    std::vector<Delivered> ours;
    uint32_t rate = 0, channels = 0;
    {
        Session s(path);
        if (s.result() != RESULT_OK || bytes.empty()) return;  // the test above covers refusals
        rate = s.sample_rate();
        channels = s.channels();
        ours = s.play(bytes.size() / 4 + 16);
    }
    if (ffprobe_misreads(path) || ours.empty()) return;
    const std::vector<fixtures::Packet> theirs = fixtures::ffprobe_packets(path);
    const fixtures::StreamInfo probe = fixtures::ffprobe_stream(path);
    if (probe.sample_rate != 0) {
        EXPECT_EQ(int(channels), probe.channels);
        // A stream that changes its rate reports the rate its probe saw last.
        const auto first = realfiles::decode_header(ours.front().data.data());
        const bool one_rate = std::all_of(ours.begin(), ours.end(), [&](const Delivered &d) {
            return realfiles::decode_header(d.data.data()).sample_rate == first.sample_rate;
        });
        if (one_rate) EXPECT_EQ(int(rate), probe.sample_rate);
    }
    const realfiles::FrameHeader stream = realfiles::decode_header(ours.front().data.data());
    auto ours_at = [&](int64_t pos) {
        return std::find_if(ours.begin(), ours.end(), [&](const Delivered &d) { return d.pos == pos; });
    };
    const int64_t theirs_first = theirs.empty() ? INT64_MAX : theirs.front().pos;
    // Every sample of ours is one of ffprobe's, unless ffprobe started later.
    for (const Delivered &d : ours) {
        const auto it = std::find_if(theirs.begin(), theirs.end(), [&](const auto &p) { return p.pos == d.pos; });
        if (it != theirs.end()) {
            EXPECT_EQ(it->size, d.size) << "at " << d.pos;
            continue;
        }
        EXPECT_LT(d.pos, theirs_first) << "a sample ffprobe does not list, at " << d.pos;
        // Then it is a real frame: the next header follows it, or the file ends with it
        // (a cut last frame, which ffprobe drops).
        const uint64_t next = uint64_t(d.pos) + d.size;
        EXPECT_TRUE(next == bytes.size() || (next + 4 <= bytes.size() && realfiles::decode_header(&bytes[next]).valid))
            << "at " << d.pos;
    }
    // Every frame ffprobe lists from our first sample on is one of ours.
    for (const auto &p : theirs) {
        if (p.pos < ours.front().pos || uint64_t(p.pos) + 4 > bytes.size()) continue;
        const realfiles::FrameHeader h = realfiles::decode_header(&bytes[p.pos]);
        const bool frame = h.valid && h.version == stream.version && h.layer == stream.layer;
        if (!frame) continue;  // garbage that ffprobe hands out as a packet
        const auto it = ours_at(p.pos);
        EXPECT_TRUE(it != ours.end()) << "ffprobe's frame at " << p.pos << " (" << p.size << " bytes) is not delivered";
    }
}

std::vector<std::string> corpus() { return fixtures::peer_corpus_files(); }

INSTANTIATE_TEST_SUITE_P(Peers, PeerCorpus, ::testing::ValuesIn(corpus()), param_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PeerCorpus);

TEST(PeerCorpusPresence, PeerCorpus_Folder_Present) {
    if (fixtures::peer_corpus().empty())
        GTEST_SKIP() << "../shared/peer-corpus is absent: the peer-file tests do not run";
    EXPECT_GT(fixtures::peer_corpus_files().size(), 100u);
}

// ---------------------------------------------------------------------------
// media3's samples of the files it reads from the start.

// Size and content hash of every sample media3 delivers reading the file from
// its start. The hash is Java's Arrays.hashCode over the sample's bytes.
struct Media3Sample {
    uint32_t size;
    std::string hash;
};
std::vector<Media3Sample> media3_samples(const std::string &file) {
    const std::string json = fixtures::peer_corpus() + "/expectations.json";
    const std::string out = fixtures::run(
        "/usr/bin/python3 -c 'import json,sys\n"
        "files=json.load(open(sys.argv[1]))[\"files\"]\n"
        "d=files.get(\"androidx-media/\"+sys.argv[2],{})\n"
        "d=files.get(d.get(\"extractor_dumps_same_as\",\"\"),d)\n"
        "for r in d.get(\"extractor_dumps\",[]):\n"
        "    if r[\"run\"]==\"read from the start\":\n"
        "        print(\" \".join(\"%d:%s\" % (s[2],s[3]) for s in r[\"samples\"])); break' '" +
        json + "' '" + file + "'");
    std::vector<Media3Sample> samples;
    std::istringstream in(out);
    for (std::string item; in >> item;) {
        const auto colon = item.find(':');
        samples.push_back({uint32_t(std::stoul(item.substr(0, colon))), item.substr(colon + 1)});
    }
    return samples;
}

std::string java_hash(const std::vector<uint8_t> &bytes) {
    uint32_t h = 1;
    for (const uint8_t b : bytes) h = 31 * h + uint32_t(int32_t(int8_t(b)));
    char text[16];
    std::snprintf(text, sizeof text, "%X", h);
    return text;
}

struct Media3Case {
    std::string file;
    bool we_refuse;  // a single frame without an information tag is never confirmed
};

void PrintTo(const Media3Case &c, std::ostream *os) { *os << c.file; }

// media3's files without leading garbage; their trailing garbage and cut
// frames come out the same in both.
const std::vector<Media3Case> kMedia3Cases = {
    {"bear-vbr-no-seek-table.mp3", false},
    {"bear-vbr-xing-header.mp3", false},
    {"bear-vbr-xing-header-no-toc.mp3", false},
    {"bear-vbr-xing-header-replaygain-accurate.mp3", false},
    {"bear-vbr-xing-header-replaygain-fast.mp3", false},
    {"bear-vbr-vbri-header.mp3", false},
    {"bear-vbr-vbri-header-truncated-toc.mp3", false},
    {"bear-cbr-variable-frame-size-no-seek-table.mp3", false},
    {"bear-cbr-no-seek-table-trailing-garbage.mp3", false},
    {"bear-id3.mp3", false},
    {"bear-id3-numeric-genre.mp3", false},
    {"test-cbr-info-header.mp3", false},
    {"test-cbr-info-header-pcut-frame.mp3", false},
    {"test-cbr-info-header-trailing-garbage.mp3", false},
    {"play-trimmed.mp3", true},  // media3 delivers its one 418-byte frame; we refuse the file
};

class Media3Samples : public ::testing::TestWithParam<Media3Case> {
protected:
    void SetUp() override { Memory::reset(); }
    void TearDown() override { EXPECT_EQ(Memory::live_blocks(), 0); }
};

TEST_P(Media3Samples, Delivery_Media3File_SameSamplesAsMedia3) {
    if (fixtures::peer_corpus().empty()) GTEST_SKIP() << "../shared/peer-corpus is absent";
    SKIP_WITHOUT("/usr/bin/python3");  // reads media3's dumps from the JSON
    const std::string path = fixtures::peer_corpus() + "/androidx-media/" + GetParam().file;
    const std::vector<Media3Sample> theirs = media3_samples(GetParam().file);
    ASSERT_FALSE(theirs.empty()) << "no media3 dump for " << GetParam().file;
    Session s(path);
    if (GetParam().we_refuse) {
        EXPECT_EQ(s.result(), RESULT_ERROR);
        return;
    }
    ASSERT_EQ(s.result(), RESULT_OK);
    const std::vector<Delivered> ours = s.play(100000);
    EXPECT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        ASSERT_EQ(ours[i].size, theirs[i].size) << "sample " << i;
        ASSERT_EQ(java_hash(ours[i].data), theirs[i].hash) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, Media3Samples, ::testing::ValuesIn(kMedia3Cases),
                         [](const ::testing::TestParamInfo<Media3Case> &info) {
                             std::string n = info.param.file.substr(0, info.param.file.size() - 4);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
