// Files made by real encoders, and the peers' test files: the frame walk
// finds what ffprobe and media3 find, and the first frame's tags say what
// lame wrote and mutagen reads.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "host/fixtures.h"
#include "mp3/mp3_test_util.h"
#include "mp3parser_frame.h"

namespace {

using build::Bytes;
using mp3test::after_id3v2;
using mp3test::read_file;
using mp3test::walk_frames;

struct Encoded {
    const char *name;
    std::string (*make)();
    uint32_t version, layer, sample_rate, channels;
    bool info_frame;  // the encoder writes a Xing/Info frame first
};

void PrintTo(const Encoded &e, std::ostream *os) { *os << e.name; }

// File names carry a prefix of their own: the fixture cache is shared by
// every suite, keyed by name.
// ffmpeg into a raw stream (its mp3 muxer takes Layer III only).
std::string ffmpeg_raw(const std::string &name, const std::string &args, int rate) {
    if (!fixtures::have_tool("ffmpeg")) return "";
    const std::string wav = fixtures::sine_wav(6, rate, 2);
    if (wav.empty()) return "";
    return fixtures::make(name, "ffmpeg -nostdin -v error -i '" + wav + "' " + args + " \"$OUT\"");
}

// A Layer III frame is only reported with its side information and 116 tag
// bytes in the data; a short frame that ends the file never is.
bool too_close_to_end(uint64_t pos, size_t file_size, const Mp3HeaderInfo &first) {
    if (first.layer != 3) return false;
    return pos + 4 + lay3_side_info_size[2 - first.channels][first.version] + 116 > file_size;
}

const Encoded kEncoded[] = {
    {"lame CBR 128", [] { return fixtures::lame("mp3l_cbr128.mp3", "-b 128"); }, 0, 3, 44100, 2, true},
    {"lame VBR V2", [] { return fixtures::lame("mp3l_vbr_v2.mp3", "-V2"); }, 0, 3, 44100, 2, true},
    {"lame no tag", [] { return fixtures::lame("mp3l_notag.mp3", "-b 160 -t"); }, 0, 3, 44100, 2, false},
    {"lame CRC", [] { return fixtures::lame("mp3l_crc.mp3", "-b 128 -p"); }, 0, 3, 44100, 2, true},
    {"lame MPEG-2 mono", [] { return fixtures::lame("mp3l_m2_mono.mp3", "-V4", 6, 22050, 1); }, 1, 3, 22050, 1, true},
    {"lame MPEG-2.5", [] { return fixtures::lame("mp3l_m25.mp3", "-b 24", 6, 8000, 2); }, 2, 3, 8000, 2, true},
    {"twolame Layer II", [] { return fixtures::twolame("mp3l_l2.mp2", "-b 192"); }, 0, 2, 44100, 2, false},
    {"twolame Layer II MPEG-2 mono", [] { return fixtures::twolame("mp3l_l2_m2.mp2", "-b 64 -m m", 6, 24000, 1); }, 1,
     2, 24000, 1, false},
    {"ffmpeg libmp3lame VBR", [] { return fixtures::ffmpeg("mp3l_ff_vbr.mp3", "-c:a libmp3lame -q:a 2"); }, 0, 3,
     44100, 2, true},
    {"ffmpeg libmp3lame 48 kHz", [] { return fixtures::ffmpeg("mp3l_ff_48k.mp3", "-c:a libmp3lame -b:a 96k", 5, 48000); },
     0, 3, 48000, 2, true},
    {"ffmpeg mp2", [] { return ffmpeg_raw("mp3l_ff_mp2.mp2", "-c:a mp2 -b:a 160k -f mp2", 32000); }, 0, 2, 32000, 2,
     false},
};

class EncodedFile : public testing::TestWithParam<Encoded> {};

TEST_P(EncodedFile, FrameWalk_LaterFramePath_SameFramesAsFfprobe) {
    SKIP_WITHOUT("ffprobe");
    const Encoded &e = GetParam();
    const std::string path = e.make();
    SKIP_IF_EMPTY(path, e.name);
    const Bytes file = read_file(path);
    const mp3test::Walk w = walk_frames(file, after_id3v2(file));
    ASSERT_FALSE(w.frames.empty());
    EXPECT_EQ(w.frames.front().info_tag, e.info_frame);
    EXPECT_EQ(w.rec.first_frame.version, e.version);
    EXPECT_EQ(w.rec.first_frame.layer, e.layer);
    EXPECT_EQ(w.rec.first_frame.sample_rate, e.sample_rate);
    EXPECT_EQ(w.rec.first_frame.channels, e.channels);

    // ffprobe hands out the audio frames only, not the information frame.
    const std::vector<fixtures::Packet> packets = fixtures::ffprobe_packets(path);
    ASSERT_FALSE(packets.empty());
    const size_t skip = e.info_frame ? 1 : 0;
    ASSERT_LE(w.frames.size(), packets.size() + skip);
    for (size_t i = w.frames.size() - skip; i < packets.size(); ++i)
        EXPECT_TRUE(too_close_to_end(uint64_t(packets[i].pos), file.size(), w.rec.first_frame))
            << "frame " << i << " at " << packets[i].pos << " missed";
    for (size_t i = 0; i + skip < w.frames.size(); ++i) {
        const mp3test::WalkedFrame &f = w.frames[i + skip];
        ASSERT_EQ(int64_t(f.offset), packets[i].pos) << "frame " << i;
        ASSERT_EQ(f.length, packets[i].size) << "frame " << i;
    }
    const fixtures::StreamInfo s = fixtures::ffprobe_stream(path);
    EXPECT_EQ(int(w.rec.sample_rate), s.sample_rate);
    EXPECT_EQ(int(w.rec.channels), s.channels);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedFile, testing::ValuesIn(kEncoded));

// mutagen's reading of the Xing and LAME tags of a file, as "key value" lines.
std::map<std::string, std::string> mutagen_xing(const std::string &path, size_t tag_at) {
    std::ostringstream py;
    py << "/usr/bin/python3 -c '\n"
          "import mutagen.mp3._util as u\n"
          "f = open(\"" << path << "\", \"rb\"); f.seek(" << tag_at << ")\n"
          "x = u.XingHeader(f)\n"
          "print(\"frames\", x.frames); print(\"bytes\", x.bytes)\n"
          "print(\"toc\", \",\".join(str(t) for t in x.toc))\n"
          "print(\"delay\", x.lame_header.encoder_delay_start)\n"
          "print(\"padding\", x.lame_header.encoder_padding_end)\n"
          "'";
    std::map<std::string, std::string> out;
    std::istringstream in(fixtures::run(py.str()));
    std::string key, value;
    while (in >> key >> value) out[key] = value;
    return out;
}

TEST(LameTag, LameV2_FirstFrame_TagValuesAsLameWroteThem) {
    SKIP_WITHOUT("mutagen");
    const std::string path = fixtures::lame("mp3l_vbr_v2.mp3", "-V2");
    SKIP_IF_EMPTY(path, "a lame -V2 file");
    const Bytes file = read_file(path);
    const mp3test::Walk w = walk_frames(file);
    ASSERT_FALSE(w.frames.empty());
    const Mp3HeaderInfo &first = w.rec.first_frame;
    ASSERT_EQ(first.has_xing, 1u);
    ASSERT_EQ(first.has_lame_tag, 1u);
    EXPECT_EQ(w.rec.gapless_present, 1u);

    // lame counts the audio frames after the tag frame; its delay is 576 and
    // the padding fills the last frame: 10 s at 44100 Hz.
    EXPECT_EQ(first.total_frames, w.frames.size() - 1);
    EXPECT_EQ(first.encoder_delay, 576);
    EXPECT_EQ(int64_t(first.encoder_padding), int64_t(first.total_frames) * 1152 - 576 - 441000);
    EXPECT_EQ(w.rec.encoder_delay, first.encoder_delay);
    EXPECT_EQ(w.rec.encoder_padding, first.encoder_padding);
    uint64_t bytes = 0;
    for (const auto &f : w.frames) bytes += f.length;
    EXPECT_EQ(first.total_bytes, bytes);  // the whole stream, the tag frame included

    const auto m = mutagen_xing(path, 36);
    ASSERT_FALSE(m.empty()) << "mutagen gave nothing";
    EXPECT_EQ(m.at("frames"), std::to_string(first.total_frames));
    EXPECT_EQ(m.at("bytes"), std::to_string(first.total_bytes));
    EXPECT_EQ(m.at("delay"), std::to_string(first.encoder_delay));
    EXPECT_EQ(m.at("padding"), std::to_string(first.encoder_padding));
    std::string toc;
    for (int i = 0; i < 100; ++i) toc += (i ? "," : "") + std::to_string(first.toc[i]);
    EXPECT_EQ(m.at("toc"), toc);
}

// ---- peer corpus ---------------------------------------------------------

// media3's dumps list every sample its extractor delivers from the start;
// each is one frame, the information frame excluded.
struct Media3Dump {
    std::vector<uint32_t> sizes;
    bool has_gapless = false;
    int delay = 0, padding = 0;
};

std::map<std::string, Media3Dump> media3_dumps(const std::string &root) {
    const std::string py = "/usr/bin/python3 -c '\n"
                           "import json\n"
                           "d = json.load(open(\"" + root + "/expectations.json\"))\n"
                           "for k, v in d[\"files\"].items():\n"
                           "  for dump in v.get(\"extractor_dumps\", []):\n"
                           "    if dump.get(\"run\") != \"read from the start\" or \"samples\" not in dump: continue\n"
                           "    f = dump.get(\"format\", {})\n"
                           "    print(k, f.get(\"encoderDelay\", -1), f.get(\"encoderPadding\", -1), len(dump[\"samples\"]),\n"
                           "          \" \".join(str(s[2]) for s in dump[\"samples\"]))\n"
                           "    break\n"
                           "'";
    std::map<std::string, Media3Dump> out;
    std::istringstream in(fixtures::run(py));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        int delay = 0, padding = 0;
        size_t n = 0;
        l >> key >> delay >> padding >> n;
        Media3Dump d;
        d.has_gapless = delay >= 0;
        d.delay = delay;
        d.padding = padding;
        uint32_t s = 0;
        while (d.sizes.size() < n && l >> s) d.sizes.push_back(s);
        out[key] = d;
    }
    return out;
}

TEST(PeerCorpus, Media3Dumps_FrameWalk_SameFrameSizesAndGapless) {
    SKIP_WITHOUT("python3");
    const std::string root = fixtures::peer_corpus();
    if (root.empty()) GTEST_SKIP() << "no peer corpus at ../shared/peer-corpus";
    const auto dumps = media3_dumps(root);
    ASSERT_FALSE(dumps.empty());
    int compared = 0, gapless = 0;
    for (const auto &[key, dump] : dumps) {
        SCOPED_TRACE(key);
        const Bytes file = read_file(root + "/" + key);
        ASSERT_FALSE(file.empty());
        const mp3test::Walk w = walk_frames(file, after_id3v2(file));
        if (w.frames.empty()) {
            // A lone frame with no tag has nothing to confirm it.
            EXPECT_EQ(dump.sizes.size(), 1u);
            continue;
        }
        std::vector<uint32_t> sizes;
        for (const auto &f : w.frames)
            if (!f.info_tag) sizes.push_back(f.length);
        // media3 stops at trailing garbage, where the walk may find more; it
        // also delivers a last short frame that the walk leaves out.
        if (sizes.size() < dump.sizes.size()) {
            uint64_t pos = w.frames.back().offset + w.frames.back().length;
            for (size_t i = sizes.size(); i < dump.sizes.size(); pos += dump.sizes[i++])
                EXPECT_TRUE(too_close_to_end(pos, file.size(), w.rec.first_frame)) << "sample " << i << " missed";
        }
        sizes.resize(std::min(sizes.size(), dump.sizes.size()));
        const std::vector<uint32_t> expected(dump.sizes.begin(), dump.sizes.begin() + long(sizes.size()));
        EXPECT_EQ(sizes, expected);
        // media3 shifts the stored values by the decoder's own delay of 529
        // samples; the record keeps them as stored.
        if (dump.has_gapless && w.rec.gapless_present) {
            EXPECT_EQ(w.rec.encoder_delay + 529, dump.delay);
            EXPECT_EQ(std::max(w.rec.encoder_padding - 529, 0), dump.padding);
            ++gapless;
        }
        ++compared;
    }
    EXPECT_GT(compared, 10);
    EXPECT_GT(gapless, 3);
}

// Every peer file, valid or not, walked through the frame callback: nothing
// reads outside the bytes (sanitizer build), every frame found starts with a
// header that Mp3GetFrameSize accepts with the same length, and frames
// follow each other.
TEST(PeerCorpus, EveryFile_FrameWalk_FramesAreValidAndContiguous) {
    const std::vector<std::string> files = fixtures::peer_corpus_files();
    if (files.empty()) GTEST_SKIP() << "no peer corpus at ../shared/peer-corpus";
    size_t with_frames = 0;
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        const Bytes file = read_file(path);
        const mp3test::Walk w = walk_frames(file, after_id3v2(file));
        for (size_t i = 0; i < w.frames.size(); ++i) {
            const mp3test::WalkedFrame &f = w.frames[i];
            ASSERT_LE(f.offset + 4, file.size());
            const uint8_t *p = file.data() + f.offset;
            uint32_t len = 0, rate = 0, br = 0, spf = 0;
            ASSERT_EQ(Mp3GetFrameSize(build::word(p[0], p[1], p[2], p[3]), &len, &rate, nullptr, &br, &spf),
                      HEADER_VALID);
            ASSERT_EQ(len, f.length);
            if (i > 0) ASSERT_GE(f.offset, w.frames[i - 1].offset + w.frames[i - 1].length);
        }
        with_frames += w.frames.empty() ? 0 : 1;
    }
    EXPECT_GT(with_frames, files.size() / 2);
}

}  // namespace
